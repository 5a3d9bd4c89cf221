// Test host: drives the engine the way a front end does. It reads a YUV4MPEG2 or raw packed
// 4:2:2 video file (and a WAVE file for the audio hooks), feeds the frames through the frame
// ring that the engine pulls from, writes the engine's streams through the output file
// writer, and supplies its own notification hooks. It is test and benchmark equipment.
//
// Per pass, in the front ends' order: the parameter record from the defaults and the options,
// the time-code counting and the ring's reset, the output files on fdev0 (and fdev1),
// tam_encoding_init, tam_encoding_start, the reader loop until the engine reports the end of
// the pass (or the host stops it), tam_encoding_stop, every frame slot marked empty,
// tam_encoding_stop_sync, the error count and text, the files closed.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "engine/core/engine.h"
#include "engine/kernels/kernel_set.h"
#include "engine/tam.h"
#include "media/file_writer.h"
#include "media/frame_ring.h"
#include "media/host_hooks.h"
#include "media/log.h"
#include "platform/cpu.h"
#include "platform/debug_output.h"
#include "platform/event.h"
#include "tests/audio/wave.h"
#include "tests/host/host_video.h"

// The job being encoded, as the frame ring and the audio hooks see it.
struct encode_job {
    int32_t width = 0;
    int32_t height = 0;
    int32_t sampling_rate = 0;  // 0: no audio
    int16_t last[2] = {};
    const tamtest::wave_pcm* audio = nullptr;
};

namespace {

std::atomic<bool>& verbose_progress();

void usage()
{
    std::puts(
        "usage: tamhost [options] --video FILE\n"
        "       tamhost --probe\n"
        "Drives the encoding engine the way a front end does: feeds the frames of FILE through the\n"
        "frame ring, writes the engine's streams through the output file writer.\n"
        "\n"
        "  --video FILE       source: YUV4MPEG2 when the name ends in .y4m, else raw packed\n"
        "                     4:2:2 (YUY2) of the size given by --size\n"
        "  --size WxH         picture size of a raw YUY2 source\n"
        "  --rate CODE        frame-rate code 1..5 (23.976, 24, 25, 29.97, 30); a Y4M file's\n"
        "                     own rate is used otherwise, a raw source's default is 4\n"
        "  --audio FILE       16-bit PCM WAVE file behind the engine's audio hooks (silence\n"
        "                     without it)\n"
        "  --out FILE         the video elementary stream, or with --mux the multiplexed\n"
        "                     stream (through fdev0)\n"
        "  --mux KIND         multiplex video and audio into one stream: ps (MPEG-2 program\n"
        "                     stream), mpeg1 (MPEG-1 system stream), vcd (Video CD) or svcd\n"
        "                     (Super Video CD, with its scan information filled in after the\n"
        "                     pass)\n"
        "  --audio-out FILE   the audio elementary stream (through fdev1); needs --audio, whose\n"
        "                     end before the video's ends the pass\n"
        "  --audio-mode M     stereo, joint or dual for a two-channel WAVE file (default stereo;\n"
        "                     a one-channel file is coded mono)\n"
        "  --audio-bitrate K  Layer II rate in kbit/s (default 224, 192 for mono)\n"
        "  --audio-format F   what --audio-out holds: mp2 (Layer II, the default), or the\n"
        "                     engine's own 16-bit PCM in a wave or an aiff file\n"
        "  --frames N         feed at most N frames (needed when the source's size is unknown)\n"
        "  --threads N        at most N video workers (1 or 2; default 2)\n"
        "  --mpeg1            MPEG-1 video syntax\n"
        "  --quant Q          test equipment: code every picture at the constant quantiser Q\n"
        "                     (1..112) instead of rate control; refused with any rate or mode\n"
        "  --mode M           rate control: cbr (one pass, the default), mpva (one-pass variable\n"
        "                     rate, the analysis pass of two-pass VBR), opv (quality scale),\n"
        "                     mpc or vbr (the final passes of two-pass CBR and VBR, which read\n"
        "                     --vaf)\n"
        "  --two-pass KIND    cbr or vbr: an analysis pass (mode cbr or mpva) writes --vaf, then\n"
        "                     the final pass (mode mpc or vbr) reads it and writes --out\n"
        "  --vaf FILE         the video information file of the analysis and final passes (an\n"
        "                     analysis pass of mode cbr or mpva writes it when given)\n"
        "  --bitrate KBPS     the constant rate, or the average of the variable-rate modes, in\n"
        "                     kbit/s (default 6000); least: the least rate at which the engine\n"
        "                     keeps the buffer of the final pass with its smallest pictures,\n"
        "                     which it prints\n"
        "  --min-bitrate KBPS the minimum rate of modes mpva, vbr and opv\n"
        "  --max-bitrate KBPS the maximum rate of modes mpva, vbr and opv\n"
        "  --quality N        the quality of mode opv: its nominal scale is 1 + N / 10\n"
        "                     (default 60)\n"
        "  --gop N            an I picture every N pictures (default 15; 1: I pictures only)\n"
        "  --gop-length N     a GOP header every N pictures, a whole number of I-picture periods\n"
        "                     (rounded down, at least one; default: one period)\n"
        "  --seq-hdr N        a sequence header every N GOPs (default 1)\n"
        "  --fix-vbv-delay    constant-rate GOPs of equal bits (the front ends' fix_vbv_delay)\n"
        "  --bframes B        B pictures between two anchors, 0..2 (default 2)\n"
        "  --closed-gops      every GOP closed\n"
        "  --no-dvd           without the DVD rules (the engine's default has them): the\n"
        "                     headers of the variable-rate modes announce --max-bitrate, not\n"
        "                     9,800 kbit/s\n"
        "  --progressive      code progressive frames (frame prediction and frame DCT only)\n"
        "  --no-sse2          the engine's other kernel set\n"
        "  --overlapped       the overlapped file writer (default: synchronous)\n"
        "  --stop-after N     stop the pass after feeding N frames, as a user's cancel does\n"
        "  --repeat N         run the pass N times, each between tam_create and tam_terminate,\n"
        "                     and fail when threads are left behind\n"
        "  --verbose          a line per progress report\n"
        "  --probe            report the processor facts the engine starts from and the form of\n"
        "                     its SSE2 set (TAM_NO_AVX2=1: plain), then create and terminate\n"
        "                     the engine and print its log\n"
        "  --help             this text\n"
        "The engine's log goes to the debugger output: TAM_DEBUG_OUTPUT=stderr shows it.");
}

struct options {
    std::string video, audio, out, audio_out;
    int audio_mode = AE_MPG_MODE_STEREO;
    int audio_bitrate = 0;
    int audio_format = AE_EXEC_MODE_MPG;  // ae_exec_mode of --audio-out
    int width = 0, height = 0;
    int rate = 0;
    int64_t frames = -1;
    int threads = 2;
    bool mpeg1 = false;
    int quant = 0;
    int bitrate = 0;
    int min_bitrate = 0;
    int max_bitrate = 0;
    int quality = -1;
    int mode = -1;      // ve_exec_mode; -1: CBR
    int two_pass = -1;  // the final pass's mode of a two-pass run, or -1
    std::string vaf;
    int gop = 15;
    int gop_length = 0;  // 0: one I-picture period
    int seq_hdr = 1;
    bool fix_vbv_delay = false;
    bool least_rate = false;  // --bitrate least
    int bframes = 2;
    bool closed_gops = false;
    bool no_dvd = false;
    bool progressive = false;
    bool sse2 = true;
    bool overlapped = false;
    int64_t stop_after = -1;
    int repeat = 1;
    int32_t exec_mode = 0;  // xe_exec_mode
};

// Two names of one file: the same device and inode when both exist, else the same path once
// made absolute with its links and "." and ".." resolved.
bool same_file(const std::string& a, const std::string& b)
{
    namespace fs = std::filesystem;
    std::error_code ea, eb;
    const bool a_exists = fs::exists(a, ea), b_exists = fs::exists(b, eb);
    if (a_exists && b_exists)
        return fs::equivalent(a, b, ea);
    if (a_exists != b_exists)
        return false;
    return fs::weakly_canonical(fs::absolute(a, ea), ea) == fs::weakly_canonical(fs::absolute(b, eb), eb);
}

bool parse_number(const char* text, int64_t low, int64_t high, int64_t* value)
{
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (errno || !end || *end || end == text || v < low || v > high)
        return false;
    *value = v;
    return true;
}

// 0 ok, 1 --help, 2 bad options (message printed).
int parse_options(int argc, char** argv, options* o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        int64_t n = 0;
        auto number = [&](int64_t low, int64_t high) {
            if (!has_value || !parse_number(argv[++i], low, high, &n)) {
                std::fprintf(stderr, "tamhost: %s needs a number from %lld to %lld\n", a.c_str(),
                             static_cast<long long>(low), static_cast<long long>(high));
                return false;
            }
            return true;
        };
        std::string* const file = a == "--video"       ? &o->video
                                  : a == "--audio"     ? &o->audio
                                  : a == "--out"       ? &o->out
                                  : a == "--audio-out" ? &o->audio_out
                                  : a == "--vaf"       ? &o->vaf
                                                       : nullptr;
        if (a == "--help") {
            return 1;
        } else if (file) {
            if (!has_value) {
                std::fprintf(stderr, "tamhost: %s needs a file name\n", a.c_str());
                return 2;
            }
            *file = argv[++i];
        } else if (a == "--mux") {
            const std::string kind = has_value ? argv[++i] : "";
            o->exec_mode = kind == "ps"      ? XE_EXEC_MODE_PS
                           : kind == "mpeg1" ? XE_EXEC_MODE_MPEG1_SYSTEM
                           : kind == "vcd"   ? XE_EXEC_MODE_VCD
                           : kind == "svcd"  ? XE_EXEC_MODE_SVCD
                                             : -1;
            if (o->exec_mode < 0) {
                std::fprintf(stderr, "tamhost: --mux needs ps, mpeg1, vcd or svcd\n");
                return 2;
            }
        } else if (a == "--mode" || a == "--two-pass") {
            const std::string m = has_value ? argv[++i] : "";
            int* const to = a == "--mode" ? &o->mode : &o->two_pass;
            if (a == "--mode")
                *to = m == "opv"    ? VE_EXEC_MODE_OPV
                      : m == "cbr"  ? VE_EXEC_MODE_CBR
                      : m == "vbr"  ? VE_EXEC_MODE_VBR
                      : m == "mpc"  ? VE_EXEC_MODE_MPC
                      : m == "mpva" ? VE_EXEC_MODE_MPVA
                                    : -2;
            else
                *to = m == "cbr" ? VE_EXEC_MODE_MPC : m == "vbr" ? VE_EXEC_MODE_VBR : -2;
            if (*to == -2) {
                std::fprintf(stderr, "tamhost: %s needs %s\n", a.c_str(),
                             a == "--mode" ? "cbr, mpva, opv, mpc or vbr" : "cbr or vbr");
                return 2;
            }
        } else if (a == "--min-bitrate" || a == "--max-bitrate") {
            if (!number(0, 100000))
                return 2;
            (a == "--min-bitrate" ? o->min_bitrate : o->max_bitrate) = int(n);
        } else if (a == "--quality") {
            if (!number(0, 10000))
                return 2;
            o->quality = int(n);
        } else if (a == "--size") {
            if (!has_value || std::sscanf(argv[++i], "%dx%d", &o->width, &o->height) != 2) {
                std::fprintf(stderr, "tamhost: --size needs WIDTHxHEIGHT\n");
                return 2;
            }
        } else if (a == "--rate") {
            if (!number(1, 8))
                return 2;
            o->rate = int(n);
        } else if (a == "--frames") {
            if (!number(0, 1 << 30))
                return 2;
            o->frames = n;
        } else if (a == "--threads") {
            if (!number(1, 2))
                return 2;
            o->threads = int(n);
        } else if (a == "--stop-after") {
            if (!number(0, 1 << 30))
                return 2;
            o->stop_after = n;
        } else if (a == "--repeat") {
            if (!number(1, 1000000))
                return 2;
            o->repeat = int(n);
        } else if (a == "--quant") {
            if (!number(1, 112))
                return 2;
            o->quant = int(n);
        } else if (a == "--bitrate") {
            if (has_value && std::strcmp(argv[i + 1], "least") == 0) {
                ++i;
                o->least_rate = true;
                o->bitrate = 1;
            } else if (!number(1, 100000)) {
                return 2;
            } else {
                o->bitrate = int(n);
            }
        } else if (a == "--gop") {
            if (!number(1, 1000))
                return 2;
            o->gop = int(n);
        } else if (a == "--gop-length") {
            if (!number(1, 65535))
                return 2;
            o->gop_length = int(n);
        } else if (a == "--seq-hdr") {
            if (!number(1, 128))
                return 2;
            o->seq_hdr = int(n);
        } else if (a == "--fix-vbv-delay") {
            o->fix_vbv_delay = true;
        } else if (a == "--bframes") {
            if (!number(0, 2))
                return 2;
            o->bframes = int(n);
        } else if (a == "--closed-gops") {
            o->closed_gops = true;
        } else if (a == "--no-dvd") {
            o->no_dvd = true;
        } else if (a == "--audio-mode") {
            const std::string m = has_value ? argv[++i] : "";
            o->audio_mode = m == "stereo" ? AE_MPG_MODE_STEREO : m == "joint" ? 2 : m == "dual" ? 3 : -1;
            if (o->audio_mode < 0) {
                std::fprintf(stderr, "tamhost: --audio-mode needs stereo, joint or dual\n");
                return 2;
            }
        } else if (a == "--audio-format") {
            const std::string f = has_value ? argv[++i] : "";
            o->audio_format = f == "mp2"    ? AE_EXEC_MODE_MPG
                              : f == "wave" ? AE_EXEC_MODE_WAVE
                              : f == "aiff" ? AE_EXEC_MODE_AIFF
                                            : -1;
            if (o->audio_format < 0) {
                std::fprintf(stderr, "tamhost: --audio-format needs mp2, wave or aiff\n");
                return 2;
            }
        } else if (a == "--audio-bitrate") {
            if (!number(0, 1000))
                return 2;
            o->audio_bitrate = int(n);
        } else if (a == "--progressive") {
            o->progressive = true;
        } else if (a == "--mpeg1") {
            o->mpeg1 = true;
        } else if (a == "--no-sse2") {
            o->sse2 = false;
        } else if (a == "--overlapped") {
            o->overlapped = true;
        } else if (a == "--verbose") {
            verbose_progress().store(true);
        } else {
            std::fprintf(stderr, "tamhost: unknown option %s (see --help)\n", a.c_str());
            return 2;
        }
    }
    if (o->gop < o->bframes + 1) {
        std::fprintf(stderr, "tamhost: --gop %d leaves no room for %d B pictures between anchors\n", o->gop,
                     o->bframes);
        return 2;
    }
    const bool rated = o->bitrate || o->min_bitrate || o->max_bitrate || o->quality >= 0 || o->mode >= 0 ||
                       o->two_pass >= 0;
    if (o->quant && rated) {
        std::fprintf(stderr, "tamhost: --quant codes without rate control: it takes no rate, quality or mode\n");
        return 2;
    }
    if (o->two_pass >= 0 && o->mode >= 0) {
        std::fprintf(stderr, "tamhost: --two-pass chooses the modes of its passes itself: no --mode\n");
        return 2;
    }
    const bool reads_vaf = o->two_pass >= 0 || o->mode == VE_EXEC_MODE_MPC || o->mode == VE_EXEC_MODE_VBR;
    if (reads_vaf && o->vaf.empty()) {
        std::fprintf(stderr, "tamhost: a final pass needs the analysis pass's --vaf file\n");
        return 2;
    }
    // Two passes of MPEG-1, as the front ends' two-pass MPEG-1 types run them: the engine codes
    // the final pass at a constant rate too.
    if (o->mpeg1 && (o->two_pass == VE_EXEC_MODE_VBR || (o->mode >= 0 && o->mode != VE_EXEC_MODE_CBR))) {
        std::fprintf(stderr, "tamhost: MPEG-1 is coded at a constant rate\n");
        return 2;
    }
    if (o->video.empty()) {
        std::fprintf(stderr, "tamhost: no --video source (see --help)\n");
        return 2;
    }
    if (o->exec_mode != 0 && !o->audio_out.empty()) {
        std::fprintf(stderr, "tamhost: --mux writes the audio into the multiplexed stream, not into --audio-out\n");
        return 2;
    }
    if (!o->audio_out.empty() && o->audio.empty()) {
        std::fprintf(stderr, "tamhost: --audio-out needs an --audio source\n");
        return 2;
    }
    if (o->audio_format != AE_EXEC_MODE_MPG && o->audio_out.empty()) {
        std::fprintf(stderr, "tamhost: --audio-format says what --audio-out holds: it needs --audio-out\n");
        return 2;
    }
    // No file the run writes may be one it reads or another it writes, under any of its names:
    // opening the output empties it before a frame is read.
    const bool writes_vaf = !o->vaf.empty() && !(o->two_pass < 0 && reads_vaf);
    const std::pair<const char*, const std::string*> written[] = {
        {"--out", &o->out}, {"--audio-out", &o->audio_out}, {"--vaf", writes_vaf ? &o->vaf : nullptr}};
    const std::pair<const char*, const std::string*> named[] = {
        {"--video", &o->video}, {"--audio", &o->audio}, {"--vaf", &o->vaf},
        {"--out", &o->out},     {"--audio-out", &o->audio_out}};
    for (const auto& [w_option, w_file] : written) {
        if (!w_file || w_file->empty())
            continue;
        for (const auto& [option, file] : named) {
            if (file == w_file || file->empty() || !same_file(*w_file, *file))
                continue;
            std::fprintf(stderr, "tamhost: %s %s is the %s file: it is not written over\n", w_option,
                         w_file->c_str(), option);
            return 2;
        }
    }
    return 0;
}

// ---- The job as the frame ring sees it ---------------------------------------------------------

encode_job job;

encode_job* current_job()
{
    return &job;
}

void out_size(const encode_job* j, int32_t* width, int32_t* height)
{
    *width = j->width;
    *height = j->height;
}

int32_t output_rate(const encode_job* j)
{
    return j->sampling_rate;
}

int32_t audio_start(const encode_job*)
{
    return 0;
}

int16_t* last_samples(encode_job* j)
{
    return j->last;
}

// Samples from `position` on, at most `count` and what the buffer holds. A read that finds
// nothing left fails: the audio has ended before the video.
int32_t read_audio(encode_job* j, char* errbuf, int64_t position, int32_t count, void* buffer, int32_t buffer_size,
                   int32_t* out_bytes, int32_t* out_samples)
{
    const tamtest::wave_pcm& pcm = *j->audio;
    const int64_t frames = int64_t(pcm.frames());
    if (position >= frames) {
        std::snprintf(errbuf, tam_errbuf_room, "tamhost: the audio ends at sample %lld", static_cast<long long>(frames));
        return -1;
    }
    int64_t n = position >= 0 ? std::min<int64_t>(count, frames - position) : 0;
    n = std::clamp<int64_t>(n, 0, buffer_size / (2 * pcm.channels));
    std::memcpy(buffer, pcm.samples.data() + size_t(position) * size_t(pcm.channels),
                size_t(n) * 2 * size_t(pcm.channels));
    *out_bytes = int32_t(n * 2 * pcm.channels);
    *out_samples = int32_t(n);
    return 0;
}

// Without a WAVE file the job's audio is silence without end, as a front end's reader gives
// for a source without sound (a multiplexed stream carries audio whatever the source has).
int32_t read_silence(encode_job*, char*, int64_t, int32_t count, void* buffer, int32_t buffer_size,
                     int32_t* out_bytes, int32_t* out_samples)
{
    const int32_t n = std::clamp<int32_t>(count, 0, buffer_size / 4);
    std::memset(buffer, 0, size_t(n) * 4);
    *out_bytes = n * 4;
    *out_samples = n;
    return 0;
}

media::job_audio_routine audio_reader(const encode_job* j)
{
    return j->audio ? read_audio : read_silence;
}

const media::frame_ring_job_link job_link{current_job, out_size, output_rate, audio_start, last_samples, audio_reader};

// Set by host_encoding_stopped (manual reset, reset before each pass).
plat::event* stop_event = nullptr;

// ---- One pass ------------------------------------------------------------------------------------

constexpr uint32_t start_timecode = 0x01000000;  // 01:00:00:00

int task_count()
{
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

bool open_device(fexp_writer* device, const std::string& name)
{
    if (name.empty())
        return true;
    tam_errbuf msg;
    if (media::fexp_table.fexp_open(device, msg.start("fexp_open() failed: "), name.c_str(), 0) != 0) {
        std::fprintf(stderr, "tamhost: %s\n", msg.text);
        return false;
    }
    return true;
}

bool close_device(fexp_writer* device, const std::string& name)
{
    if (name.empty())
        return true;
    tam_errbuf msg;
    if (media::fexp_table.fexp_close(device, msg.start("fexp_close() failed: ")) != 0) {
        std::fprintf(stderr, "tamhost: %s\n", msg.text);
        return false;
    }
    return true;
}

// Feeds frames [0, count) and then the end of the source, or stops after `stop_after` frames.
// Returns the frames fed; *engine_ended when the engine ended the pass first.
int64_t feed(tamhost::video_file& video, int64_t count, int64_t stop_after, bool* engine_ended)
{
    const int64_t limit = stop_after >= 0 ? std::min(stop_after, count) : count;
    std::string why;
    for (int64_t g = 0; g < limit; ++g) {
        if (media::frame_ring_wait_free(stop_event, int32_t(g)) != 0) {
            media::frame_ring_unblock(int32_t(g));
            *engine_ended = true;
            return g;
        }
        media::frame_slot& slot = media::frame_ring_slot(int32_t(g));
        if (!tamhost::video_read(video, g, slot.picture, media::frame_line_bytes, &why)) {
            // The engine fails the pass with the slot's text.
            media::frame_slot_set_error(slot, ("tamhost: " + why).c_str());
            slot.status.store(-1);
            media::frame_ring_publish(int32_t(g + 1));
            return g;
        }
        slot.status.store(0);
        slot.flags.store(0);
        media::frame_ring_publish(int32_t(g));
    }
    if (limit == count) {
        // The slot after the last frame has no picture; its time code ends the range.
        if (media::frame_ring_wait_free(stop_event, int32_t(count)) != 0) {
            media::frame_ring_unblock(int32_t(count));
            *engine_ended = true;
        } else {
            media::frame_ring_finish(int32_t(count));
        }
    }
    return limit;
}

// One pass of a run: its rate-control mode, whether it writes or reads the information file,
// and whether it writes the streams.
struct pass_plan {
    int mode;
    bool vaf;
    bool output;
};

// The rates and quality of the pass's mode from the options; kbit/s to units of 400 bit/s.
void set_rates(const options& o, int mode, tam_params& p)
{
    const auto units = [](int kbps) { return int32_t(int64_t(kbps) * 1000 / 400); };
    if (o.bitrate)
        p.ve_CBR_brate_avg_idx = units(o.bitrate);
    if (mode == VE_EXEC_MODE_MPVA || mode == VE_EXEC_MODE_VBR) {
        if (o.bitrate)
            p.ve_VBR_brate_avg_idx = units(o.bitrate);
        p.ve_VBR_brate_min_idx = o.min_bitrate ? units(o.min_bitrate)
                                               : std::min(p.ve_VBR_brate_min_idx, p.ve_VBR_brate_avg_idx);
        p.ve_VBR_brate_max_idx = o.max_bitrate ? units(o.max_bitrate)
                                               : std::max(p.ve_VBR_brate_max_idx, p.ve_VBR_brate_avg_idx);
    }
    if (mode == VE_EXEC_MODE_OPV) {
        if (o.min_bitrate)
            p.ve_OPV_brate_min_idx = units(o.min_bitrate);
        if (o.max_bitrate)
            p.ve_OPV_brate_max_idx = units(o.max_bitrate);
        if (o.quality >= 0)
            p.ve_OPV_factor = o.quality;
    }
}

// The MPEG-1 pel aspect ratio the front ends choose for a 4:3 picture: 8 at 25 frames a
// second, 12 at 29.97 and 30, square pixels otherwise.
int32_t mpeg1_aspect(int32_t rate_code)
{
    return rate_code == 3 ? 8 : rate_code == 4 || rate_code == 5 ? 12 : 1;
}

// The parameter record of a pass from the options, before the final pass reads the analysis
// pass's settings back.
void fill_params(const options& o, const tamhost::video_file& video, const pass_plan& plan, tam_params& params)
{
    tam_params_default(&params);
    params.ve_w = video.width;
    params.ve_h = video.height;
    params.ve_frame_rate_code = o.rate ? o.rate : video.rate_code ? video.rate_code : 4;
    params.ve_mpeg1 = o.mpeg1;
    if (o.mpeg1)
        params.ve_aspect_ratio = mpeg1_aspect(params.ve_frame_rate_code);
    tam::engine_test_fixed_quant(o.quant);
    params.ve_exec_mode = plan.mode;
    set_rates(o, plan.mode, params);
    if (plan.vaf) {
        params.xe_vinfo_on = 1;
        std::snprintf(params.xe_vinfo_name, sizeof params.xe_vinfo_name, "%s", o.vaf.c_str());
    }
    // An I picture every --gop pictures: as many anchors as fit, the GOP that long.
    params.ve_gop_b_count = o.bframes;
    params.ve_gop_p_count = std::max(1, (o.gop + o.bframes) / (o.bframes + 1)) - 1;
    params.ve_gop_length = o.gop_length > 0 ? o.gop_length : o.gop;
    params.ve_seq_hdr_gops = o.seq_hdr;
    params.ve_fix_vbv_delay = o.fix_vbv_delay ? 1 : 0;
    params.ve_all_closed_gop = o.closed_gops ? 1 : 0;
    if (o.no_dvd)
        params.ve_DVD = 0;
    params.ve_pps_default.progressive = o.progressive;
    params.ve_src_pitch = media::frame_line_bytes;
    params.ve_src_offset = 0;
    params.ve_offset_line = 0;  // the picture starts at the source's first line
    if (video.interlace == 't' || video.interlace == 'b')
        params.ve_top_first = video.interlace == 't';
    // The analysis pass of two codes the video alone, as the front ends run it, in the GOPs of
    // the final pass.
    params.xe_exec_mode = plan.output ? o.exec_mode : 0;
    if (!plan.output && o.exec_mode == XE_EXEC_MODE_SVCD)
        tam_svcd_entry_gops(&params);
    params.xe_video_out = plan.output && !o.out.empty();
    params.xe_audio_out = plan.output && o.exec_mode == 0 && !o.audio_out.empty();
    // An elementary audio stream is Layer II, as the front ends have it, or the engine's own
    // PCM, whose samples the audio hooks then hand over with the source's channels.
    if (params.xe_audio_out)
        params.ae_exec_mode = o.audio_format;
    if (job.audio) {
        params.ae_mpg_mode = job.audio->channels == 1 ? 0 : o.audio_mode;
        params.ae_mpg_brate = o.audio_bitrate ? o.audio_bitrate : job.audio->channels == 1 ? 192 : 224;
    }
    host_serve_engine_pcm(params.xe_audio_out && o.audio_format != AE_EXEC_MODE_MPG && job.audio
                              ? job.audio->channels
                              : 0);
    std::snprintf(params.xe_source_name, sizeof params.xe_source_name, "%s", o.video.c_str());
    params.xe_source_name_ptr = params.xe_source_name;
}

// The final pass's plan of the options.
pass_plan final_plan(const options& o)
{
    if (o.two_pass >= 0)
        return pass_plan{o.two_pass, true, true};
    return pass_plan{o.mode >= 0 ? o.mode : VE_EXEC_MODE_CBR, !o.vaf.empty(), true};
}

// What --bitrate least codes at: the least rate in whole kbit/s whose units of 400 bit/s reach
// the engine's least rate, as the front ends convert a rate.
int least_rate_kbps(const options& o, const tamhost::video_file& video)
{
    static tam_params params;  // 371,008 bytes
    fill_params(o, video, final_plan(o), params);
    const double least = tam_least_video_rate(&params);
    int64_t kbps = int64_t(std::ceil(least / 1000.0));
    while (double(kbps * 1000 / 400) * 400.0 < least)
        ++kbps;
    return int(std::min<int64_t>(kbps, 100000));
}

int run_pass(const options& o, tamhost::video_file& video, const pass_plan& plan)
{
    static tam_params params;  // 371,008 bytes
    fill_params(o, video, plan, params);

    // A final pass reads the analysis pass's settings back first, as the front ends do.
    if (plan.mode == VE_EXEC_MODE_MPC || plan.mode == VE_EXEC_MODE_VBR) {
        tam_errbuf msg;
        int32_t created = 0;
        if (tam::vinfo_open(msg.start("vinfo_open() failed: "), &params, o.vaf.c_str(), 0, &created, 1) != 0) {
            std::fprintf(stderr, "tamhost: %s\n", msg.text);
            return 1;
        }
        if (tam::vinfo_close(msg.start("vinfo_close() failed: ")) != 0) {
            std::fprintf(stderr, "tamhost: %s\n", msg.text);
            return 1;
        }
    }

    // Time codes: the ring hands out the running time code with every frame; the frame after
    // the last one to code carries the end of the range.
    char text[256];
    media::media_ring.running_timecode.store(start_timecode);
    if (media::timecode_select(text, 0, params.ve_frame_rate_code) != 0) {
        std::fprintf(stderr, "tamhost: %s\n", text);
        return 2;
    }
    int64_t count = video.frames;
    if (o.frames >= 0)
        count = count < 0 ? o.frames : std::min(count, o.frames);
    if (count < 0) {
        std::fprintf(stderr, "tamhost: the source's length is unknown: give --frames\n");
        return 2;
    }
    const media::timecode_stepper step = media::media_ring.stepper.load();
    uint32_t end_tc = media::media_ring.running_timecode.load();
    params.ve_gop_tc_start = end_tc;
    for (int64_t i = 0; i < count; ++i)
        end_tc = step(end_tc);
    params.ve_tc_end_on = 1;
    params.ve_tc_end = end_tc;

    if (media::frame_ring_reset() != 0) {
        std::fprintf(stderr, "tamhost: the frame ring is not allocated\n");
        return 2;
    }
    const std::string out = plan.output ? o.out : std::string();
    const std::string audio_out = plan.output ? o.audio_out : std::string();
    if (!open_device(media::fdev0, out) || !open_device(media::fdev1, audio_out)) {
        close_device(media::fdev0, out);
        return 1;
    }

    tam_errbuf msg;
    int status = 0;
    if (tam_encoding_init(msg.start("tam_encoding_init() failed: "), &params, &job, media::fdev0, media::fdev1) != 0) {
        std::fprintf(stderr, "tamhost: %s\n", msg.text);
        status = 1;
    } else {
        plat::event_reset(stop_event);
        if (tam_encoding_start(msg.start("tam_encoding_start() failed: ")) != 0) {
            std::fprintf(stderr, "tamhost: %s\n", msg.text);
            status = 1;
        } else {
            bool engine_ended = false;
            const int64_t fed = feed(video, count, o.stop_after, &engine_ended);
            // Unless the host cancels, the engine ends the pass itself.
            if (o.stop_after < 0 && !engine_ended)
                plat::event_wait(stop_event, plat::wait_infinite);
            tam_encoding_stop(msg.start(""));
            media::frame_ring_mark_all_empty();
            tam_encoding_stop_sync(msg.start(""));
            media::log_printf("tamhost: %lld frames fed%s\n", static_cast<long long>(fed),
                       o.stop_after >= 0 ? ", stopped by the host" : "");
            static char error_text[65536];
            if (tam_error_count() != 0) {
                tam_error_text(error_text, sizeof error_text);
                std::fprintf(stderr, "tamhost: tam encoding failed: %s\n", error_text);
                status = 1;
            }
        }
    }
    const bool video_closed = close_device(media::fdev0, out);
    // A Super Video CD stream gets its scan information once its file is closed, as the front
    // ends do after every such pass.
    if (video_closed && o.exec_mode == XE_EXEC_MODE_SVCD && !out.empty() &&
        tam_SVCD_phase2(msg.start("tam_SVCD_phase2() failed: "), out.c_str()) != 0) {
        std::fprintf(stderr, "tamhost: %s\n", msg.text);
        status = 1;
    }
    const bool audio_closed = close_device(media::fdev1, audio_out);
    return status ? status : video_closed && audio_closed ? 0 : 1;
}

int run(options o)
{
    tamhost::video_file video;
    std::string why;
    if (!tamhost::video_open(o.video, o.width, o.height, media::frame_width, media::frame_height, &video, &why)) {
        std::fprintf(stderr, "tamhost: %s: %s\n", o.video.c_str(), why.c_str());
        return 2;
    }
    if (!o.rate && video.rate_code == 0 && !video.rate_text.empty()) {
        std::fprintf(stderr, "tamhost: %s: the frame rate %s has no frame-rate code: give --rate\n", o.video.c_str(),
                     video.rate_text.c_str());
        return 2;
    }
    if (video.partial_bytes > 0)
        std::fprintf(stderr, "tamhost: %s ends inside frame %lld: its last %lld bytes are no whole frame and are left "
                             "out\n",
                     o.video.c_str(), static_cast<long long>(video.frames), static_cast<long long>(video.partial_bytes));
    // The engine codes interlaced pictures unless asked for progressive ones or MPEG-1.
    video.field_chroma = !o.progressive && !o.mpeg1;
    job.width = video.width;
    job.height = video.height;
    tamtest::wave_pcm pcm;
    if (!o.audio.empty()) {
        if (!tamtest::wave_read(o.audio, &pcm, &why)) {
            std::fprintf(stderr, "tamhost: %s: %s\n", o.audio.c_str(), why.c_str());
            return 2;
        }
        job.audio = &pcm;
        job.sampling_rate = pcm.sampling_rate;
    }
    if (o.least_rate) {
        o.bitrate = least_rate_kbps(o, video);
        media::log_printf("tamhost: the least rate, %d kbit/s\n", o.bitrate);
    }

    // Start-up in the front ends' order: the ring, the writers, then the engine per pass.
    if (media::frame_ring_alloc() != 0) {
        std::fprintf(stderr, "tamhost: the frame ring could not be allocated\n");
        return 2;
    }
    media::frame_ring_link_job(&job_link);
    media::fexp_select(o.overlapped);
    media::fexp_set_error_probe(tam_error_count);
    stop_event = plat::event_create(true, false);
    int status = 0;
    if (media::fexp_devices_create() != 0 || !stop_event) {
        std::fprintf(stderr, "tamhost: the file writers could not be created\n");
        status = 2;
    }

    int tasks = 0;
    for (int r = 0; r < o.repeat && status == 0; ++r) {
        tam_errbuf msg;
        if (tam_create(msg.start("tam_create() failed: "), o.threads, o.sse2, 0, 0) != 0) {
            std::fprintf(stderr, "tamhost: %s\n", msg.text);
            status = 1;
            break;
        }
        if (o.two_pass >= 0) {
            // The analysis pass writes the information file, the final pass reads it.
            const int analysis = o.two_pass == VE_EXEC_MODE_VBR ? VE_EXEC_MODE_MPVA : VE_EXEC_MODE_CBR;
            status = run_pass(o, video, pass_plan{analysis, true, false});
            if (status == 0)
                status = run_pass(o, video, pass_plan{o.two_pass, true, true});
        } else {
            status = run_pass(o, video, final_plan(o));
        }
        tam_terminate(msg.start("tam_terminate() failed: "));
        // The first pass makes the threads that live on (the writers', a sanitizer's).
        if (r == 0)
            tasks = task_count();
    }
    if (status == 0 && o.repeat > 1) {
        const int left = task_count();
        media::log_printf("tamhost: %d passes, %d threads after the first and %d after the last\n", o.repeat, tasks,
                          left);
        if (left > tasks)
            status = 1;
    }

    media::fexp_devices_destroy();
    plat::event_destroy(stop_event);
    media::frame_ring_link_job(nullptr);
    media::frame_ring_free();
    return status;
}

int probe()
{
    const plat::cpu_facts f = plat::cpu_query();
    std::printf("SSE: %s\nSSE2: %s\nprocessors: %d\n", f.sse ? "yes" : "no", f.sse2 ? "yes" : "no", f.processors);
    std::printf("SSE2 set: %s\n", tam::kernels_have_avx2() ? "with AVX2" : "plain");

    plat::debug_capture_start();
    tam_errbuf msg;
    int status = 0;
    if (tam_create(msg.start("tam_create() failed: "), 2, 1, 0, 0) != 0) {
        status = 1;
    } else if (tam_terminate(msg.start("tam_terminate() failed: ")) != 0) {
        status = 1;
    }
    const std::string log = plat::debug_capture_stop();
    std::fputs(log.c_str(), stdout);
    if (status != 0)
        std::fprintf(stderr, "%s\n", msg.text);
    else
        std::puts("engine: created and terminated");
    return status;
}

std::atomic<bool>& verbose_progress()
{
    static std::atomic<bool> on{false};
    return on;
}

}  // namespace

// ---- The host's notification hooks ----------------------------------------------------------

void host_loop_hook() {}

void host_encoding_started()
{
    media::log_printf(">> received encoding start notification\n");
}

void host_encoding_stopped()
{
    media::log_printf(">> received encoding stop notification\n");
    plat::event_set(stop_event);
}

void host_progress(int32_t pictures, int32_t fields, int64_t, double current_mbps, double average_mbps, uint32_t,
                   uint32_t, double quant_i, double quant_p, double quant_b, int32_t closed_gop)
{
    if (verbose_progress().load())
        media::log_printf("%d (%d): cur %.2f, avg %.2f, I %.2f, P %.2f, B %.2f (%s)\n", pictures, fields, current_mbps,
                   average_mbps, quant_i, quant_p, quant_b, closed_gop ? "closed" : "open");
}

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--probe") == 0)
        return probe();
    options o;
    switch (parse_options(argc, argv, &o)) {
    case 1:
        usage();
        return 0;
    case 2:
        return 2;
    default:
        return run(o);
    }
}
