#include "app/encode_run.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/job_feed.h"
#include "app/job_outcome.h"
#include "app/job_preflight.h"
#include "app/job_params.h"
#include "app/job_rate_note.h"
#include "app/named_file.h"
#include "app/pcm_export.h"
#include "app/perf_report.h"
#include "engine/tam.h"
#include "media/file_writer.h"
#include "media/frame_ring.h"
#include "media/log.h"
#include "media/perf_counters.h"
#include "media/source_reader.h"
#include "platform/clock.h"
#include "platform/event.h"

std::atomic<int32_t> encode_verbose{0};
std::atomic<int32_t> encode_pass{encode_pass_only};
std::atomic<bool> encode_cancel_job{false};

namespace {

// The display of the run in progress; the engine's hooks report to it.
std::atomic<encode_display*> active_display{nullptr};
std::atomic<audio_file_export> audio_export{&export_audio_file};

// Message buffers of the run: a call's name, then the callee's text.
constexpr size_t message_size = 8192;

void warn(const char* text) { media::log_warning_text(text); }

// "<what> at %Y/%m/%d %H:%M:%S." and a line end, in local time.
void log_time_line(const char* what)
{
    char stamp[64] = {};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
    char line[message_size];
    std::snprintf(line, sizeof line, "%s at %s.", what, stamp);
    media::log_line(line);
}

// A warning from the reader loop: logged, and a box unless unattended (log_warning_text
// decides).
void loop_warning(const tam_errbuf& msg) { warn(msg.text); }

}  // namespace

struct encode_run::state {
    encode_job* job;
    int32_t* abort_result;
    kept_files kept;  // the batch's other files, which no output may name
    output_holds own_holds;
    output_holds* holds = &own_holds;  // of the job's outputs, from the check to the job's end
    encode_display* display = nullptr;
    plat::event* stop_event = nullptr;  // manual reset
    std::atomic<int32_t> user_abort{0};
    std::thread thread;
    // The first failure of the run, the reason the job did not finish.
    std::string failure;
    // What the end line of a finished job says of its rate (job_rate_note), or empty.
    std::string rate_note;
    // Output files the final pass opened: a failure after they were made removes them.
    std::vector<made_output> made;
    // The final pass ran its reader loop: its performance report follows, whatever the loop
    // returned.
    bool final_loop_ran = false;

    int thread_proc();
    int analysis_pass(int32_t* abort_out);
    int final_pass(int32_t* abort_out);
    int open_pass(tam_params* params, bool analysis);
    int read_loop(int32_t* abort_out);
    void start_of_pass(int32_t pass);
    void fail(const char* text);
    void read_failed_at(const char* text);
    bool open_output(fexp_writer* device, const char* path);
    bool close_device(fexp_writer* device, bool report);
    void remove_made();
    void take_pulldown_list();
};

encode_run::encode_run(encode_job* job, int32_t* abort_result, kept_files kept, output_holds* holds) : s_(new state)
{
    s_->job = job;
    s_->abort_result = abort_result;
    s_->kept = std::move(kept);
    if (holds)
        s_->holds = holds;
    s_->stop_event = plat::event_create(true, false);
}

encode_run::~encode_run()
{
    wait();
    plat::event_destroy(s_->stop_event);
    delete s_;
}

bool encode_run::start(encode_display& display)
{
    if (!s_->stop_event || s_->thread.joinable())
        return false;
    s_->display = &display;
    active_display.store(&display);
    try {
        s_->thread = std::thread([this] { s_->thread_proc(); });
    } catch (...) {
        active_display.store(nullptr);
        return false;
    }
    return true;
}

void encode_run::user_abort()
{
    s_->user_abort.store(1);
    plat::event_set(s_->stop_event);
}

void encode_run::stop() { plat::event_set(s_->stop_event); }

void encode_run::wait()
{
    if (s_->thread.joinable())
        s_->thread.join();
    encode_display* expected = s_->display;
    active_display.compare_exchange_strong(expected, nullptr);
}

const std::string& encode_run::failure() const { return s_->failure; }

const std::string& encode_run::rate_note() const { return s_->rate_note; }

// ---- The encoding thread ---------------------------------------------------------------------

void encode_run::state::start_of_pass(int32_t pass)
{
    encode_pass.store(pass);
    encode_stats.pictures.store(0);
    encode_stats.fields.store(0);
    encode_stats.bytes.store(0);
    encode_stats.current_mbps.store(0);
    encode_stats.average_mbps.store(0);
    encode_stats.quant_i.store(0);
    encode_stats.quant_p.store(0);
    encode_stats.quant_b.store(0);
    encode_stats.closed_gop.store(0);
    const uint32_t now = plat::tick_ms();
    encode_stats.pass_start_tick.store(now);
    encode_stats.last_refresh_tick.store(now);
}

// The running time code, the user-abort flag, the stop event, the time-code stepper and the
// frame ring, before a pass's writer opens.
static void prepare_ring(encode_job* job, plat::event* stop_event, std::atomic<int32_t>& user_abort)
{
    const uint32_t base = job_tc_to_frames(job, job->video.tc_offset);
    media::media_ring.running_timecode.store(
        job_frames_to_tc(job, base + static_cast<uint32_t>(job->source.encode_first)));
    user_abort.store(0);
    plat::event_reset(stop_event);
    const int32_t code = job->video.frame_rate_idx2;
    if (code >= 1 && code <= 5) {
        char errbuf[256] = {};
        if (media::timecode_select(errbuf, job->video.drop_frame, code) != 0)
            media::log_printf("%s\n", errbuf);
    }
    media::frame_ring_reset();
}

void encode_run::state::fail(const char* text)
{
    warn(text);
    if (failure.empty())
        failure = text;
}

// A frame that could not be read ends the pass: logged with the source's name (a reader's text
// may not hold it), and the run's failure.
void encode_run::state::read_failed_at(const char* text)
{
    const char* source = job->source.video_path;
    const std::string named = source[0] == '\0' || std::strstr(text, source) ? std::string(text)
                                                                            : std::string(source) + ": " + text;
    media::log_printf("get_frame : %s\n", named.c_str());
    if (failure.empty())
        failure = "get_frame : " + named;
    plat::event_set(stop_event);
}

bool encode_run::state::open_output(fexp_writer* device, const char* path)
{
    tam_errbuf msg;
    if (media::fexp_table.fexp_open(device, msg.start("fexp_open() failed: "), path, 0) != 0) {
        fail(msg.text);
        return false;
    }
    made.push_back(note_made_output(path));
    return true;
}

bool encode_run::state::close_device(fexp_writer* device, bool report)
{
    tam_errbuf msg;
    if (media::fexp_table.fexp_close(device, msg.start("fexp_close() failed: ")) == 0)
        return true;
    if (report)
        fail(msg.text);
    return false;
}

// A file the failed pass wrote holds a stream cut anywhere: it goes, and the log says so.
void encode_run::state::remove_made()
{
    for (const made_output& file : made) {
        if (remove_made_output(file))
            media::log_printf("The unfinished file %s was removed.\n", file.path.c_str());
    }
    made.clear();
}

void encode_run::state::take_pulldown_list()
{
    video_setting& v = job->video;
    tam_pulldown_list(v.pulldown_list.data());
    v.pulldown_count = 0;
    const uint32_t base = job_tc_to_frames(job, v.tc_offset);
    for (int32_t i = 0; i < tam_pulldown_count && v.pulldown_list[i].timecode != 0; ++i) {
        v.pulldown_frames[i].offset =
            static_cast<int32_t>(job_tc_to_frames(job, v.pulldown_list[i].timecode) - base);
        ++v.pulldown_count;
    }
    // The job keeps the entries in use, not the whole table the engine wrote into.
    v.pulldown_list.keep(static_cast<size_t>(v.pulldown_count));
    v.pulldown_frames.keep(static_cast<size_t>(v.pulldown_count));
}

int encode_run::state::thread_proc()
{
    *abort_result = 0;
    video_setting& v = job->video;

    // Everything the job's settings and files decide is checked before any file is made.
    {
        char errbuf[job_preflight_size] = {};
        if (job_preflight(job, errbuf, sizeof errbuf, kept, holds) != 0) {
            fail(errbuf);
            display->finished(0);
            return -1;
        }
    }

    // A pending time-code reference becomes the offset of source frame 0 (the check above has
    // made sure that frame 0 does not fall before 00:00:00:00).
    if (v.tc_ref != 0) {
        v.tc_offset = job_frames_to_tc(job, job_tc_to_frames(job, v.tc_ref) - static_cast<uint32_t>(v.tc_ref_frm));
        v.tc_ref = 0;
    }

    const int32_t own_type = v.video_type;
    const bool two_pass = (own_type & video_type_two_pass_mask) != 0;
    if (two_pass) {
        v.video_type = video_type_analysis(own_type);
        int32_t aborted = 0;
        const int r = analysis_pass(&aborted);
        v.video_type = own_type;
        if (r < 0) {
            display->finished(0);
            return -1;
        }
        if (aborted) {
            remove_unfinished_file(job->vaf_file);
            *abort_result = 1;
            display->finished(0);
            return 0;
        }
    }

    int32_t aborted = 0;
    const int r = final_pass(&aborted);
    *abort_result = aborted;
    if (r < 0) {
        // A failed job removes what it wrote, as a finished one does with remove_vaf set: the
        // analysis is of no use to a later run, which analyses the source again.
        if (two_pass && v.remove_vaf && job->vaf_file[0] != '\0' && remove_unfinished_file(job->vaf_file))
            media::log_printf("The video information file %s was removed.\n", job->vaf_file);
        display->finished(0);
        if (final_loop_ran)
            perf_report(v.frame_rate_idx2);
        return -1;
    }
    display->finished(1);
    if (v.remove_vaf && job->vaf_file[0] != '\0')
        remove_unfinished_file(job->vaf_file);
    perf_report(v.frame_rate_idx2);
    return 0;
}

// The part of a pass before its frames: the source is opened first, then the engine takes
// the parameters, and only then are the output files made, so that a job which cannot run
// leaves no file behind and an earlier run's output stays as it was. 0, or -1 with the
// failure shown and everything opened closed again.
int encode_run::state::open_pass(tam_params* params, bool analysis)
{
    char source_text[media::reader_error_room] = {};
    if (job_open_source(source_text) != 0) {
        char text[message_size];
        job_name_failure(job, source_text, text, sizeof text);
        fail(text);
        char scratch[media::reader_error_room];
        job_close_source(job, scratch);
        return -1;
    }
    auto give_up = [this] {
        char scratch[media::reader_error_room];
        job_close_source(job, scratch);
        if (!made.empty()) {
            close_device(media::fdev1, false);
            close_device(media::fdev0, false);
            remove_made();
        }
        return -1;
    };
    tam_errbuf msg;
    if (tam_encoding_init(msg.start("tam_encoding_init() failed: "), params, nullptr, media::fdev0,
                          analysis ? nullptr : media::fdev1) != 0) {
        fail(msg.text);
        return give_up();
    }
    media::log_printf("encoder initialized.\n");
    made.clear();
    if (analysis) {
        // The analysis pass writes no stream, so the output is not opened (an earlier run's stays
        // as it was, held for the final pass).
        display->saving(job->vaf_file);
    } else {
        if (!open_output(media::fdev0, job->vid_file))
            return give_up();
        display->saving(job->vid_file);
        const bool separate_audio = job->aud_out && (job->video.video_type & video_type_separate_audio_mask) != 0;
        if (separate_audio && !open_output(media::fdev1, job->aud_file))
            return give_up();
    }
    job->source.reader->clear_flag();
    if (tam_encoding_start(msg.start("tam_encoding_start() failed: ")) != 0) {
        fail(msg.text);
        job->source.reader->clear_flag();
        return give_up();
    }
    return 0;
}

int encode_run::state::final_pass(int32_t* abort_out)
{
    *abort_out = 0;
    video_setting& v = job->video;
    const bool two_pass = (v.video_type & video_type_two_pass_mask) != 0;
    char errbuf[job_error_size] = {};
    if (prepare_final_params(&final_params, job, errbuf) != 0) {
        char text[message_size];
        std::snprintf(text, sizeof text, "prepare_final_params() failed: %s", errbuf);
        fail(text);
        return -1;
    }
    char picture_text[job_preflight_size] = {};
    if (job_picture_check(job, final_params, picture_text, sizeof picture_text) != 0) {
        fail(picture_text);
        return -1;
    }
    if (two_pass) {
        tam_errbuf msg;
        int32_t created = 0;
        if (tam::vinfo_open(msg.start("vinfo_open() failed: "), &final_params, final_params.xe_vinfo_name, 0, &created,
                            1) != 0) {
            fail(msg.text);
            return -1;
        }
        if (tam::vinfo_close(msg.start("vinfo_close() failed: ")) != 0) {
            fail(msg.text);
            return -1;
        }
    }

    if (job->aud_out && job->audio.aud_mode == aud_mode_layer2 &&
        (v.video_type & (video_type_multiplexed_mask | video_type_separate_audio_mask)) == 0)
        media::log_printf("Video type %d writes the video stream alone: its sound is not encoded and no audio file "
                          "is written.\n",
                          v.video_type);

    start_of_pass(two_pass ? encode_pass_final : encode_pass_only);
    media::wave_format_ex& out = job->audio.output_format;
    out.nChannels = job->audio.stereo == 0 ? 1 : 2;
    out.nBlockAlign = static_cast<uint16_t>(out.nChannels * 2);
    out.nAvgBytesPerSec = out.nSamplesPerSec * out.nBlockAlign;

    prepare_ring(job, stop_event, user_abort);
    if (open_pass(&final_params, false) != 0)
        return -1;
    const bool separate_audio = job->aud_out && (v.video_type & video_type_separate_audio_mask) != 0;
    const int loop_result = read_loop(abort_out);
    final_loop_ran = true;
    if (loop_result != 0 || !failure.empty()) {
        // The engine or the source failed while the stream was written: what it holds is cut
        // at an arbitrary place.
        if (separate_audio)
            close_device(media::fdev1, false);
        media::log_printf("fdev1 closed.\n");
        remove_made();
        return -1;
    }

    tam_errbuf msg;
    if (final_params.xe_exec_mode == XE_EXEC_MODE_SVCD &&
        tam_SVCD_phase2(msg.start("tam_SVCD_phase2() failed: "), job->vid_file) != 0)
        fail(msg.text);
    if (separate_audio && !close_device(media::fdev1, true)) {
        // Its last bytes may not have reached the file.
        for (const made_output& file : made) {
            if (file.path == job->aud_file && remove_made_output(file))
                media::log_printf("The unfinished file %s was removed.\n", job->aud_file);
        }
    }
    media::log_printf("fdev1 closed.\n");
    made.clear();
    if (v.pulldown_detect)
        take_pulldown_list();
    tam_pass_figures figures{};
    tam_pass_summary(&figures);
    rate_note = job_rate_note(*job, figures);
    // The stream is whole: a second phase or audio file that failed is reported and makes the
    // job one that did not finish, but the run goes on to its end.
    return 0;
}

int encode_run::state::analysis_pass(int32_t* abort_out)
{
    *abort_out = 0;
    char errbuf[job_error_size] = {};
    if (prepare_analysis_params(&analysis_params, job, errbuf) != 0) {
        char text[message_size];
        std::snprintf(text, sizeof text, "prepare_analysis_params() failed: %s", errbuf);
        fail(text);
        return -1;
    }
    char picture_text[job_preflight_size] = {};
    if (job_picture_check(job, analysis_params, picture_text, sizeof picture_text) != 0) {
        fail(picture_text);
        return -1;
    }
    start_of_pass(encode_pass_analysis);
    prepare_ring(job, stop_event, user_abort);
    if (open_pass(&analysis_params, true) != 0)
        return -1;
    const int r = read_loop(abort_out);
    perf_report(job->video.frame_rate_idx2);
    if (r != 0 || !failure.empty()) {
        // An information file of a failed analysis would only mislead the final pass.
        if (remove_unfinished_file(job->vaf_file))
            media::log_printf("The unfinished file %s was removed.\n", job->vaf_file);
        return -1;
    }
    if (job->video.pulldown_detect)
        take_pulldown_list();
    return 0;
}

// ---- The reader loop ---------------------------------------------------------------------------

int encode_run::state::read_loop(int32_t* abort_out)
{
    log_time_line("encoding started");
    media::perf_counters_reset();

    const video_setting& v = job->video;
    // The same conversion as the job's frame count, so that the last output frame shows the
    // last source frame.
    const double ratio = job_conversion_ratio(job);
    const bool equal_rates = !(ratio > 0);
    const bool halve_width = v.half_width && !v.dvd;
    const bool halve_height = v.half_height && !v.dvd;
    const size_t r = static_cast<size_t>(((halve_width ? v.out_width : v.out_width * 2) & ~15) & 0x7FFFFFFF);
    const size_t h = static_cast<size_t>(((halve_height ? v.out_height / 2 : v.out_height) & ~15) & 0x7FFFFFFF);
    // Both fit the ring's frames and margins whatever the job says.
    const size_t rows = std::min(r, size_t{media::frame_line_bytes});
    const size_t lines = std::min(h, size_t{media::frame_height});
    const bool margins_fit = 2 * rows <= media::frame_margin && rows * lines <= media::frame_bytes;

    int32_t last_read = -1;
    uint8_t* previous = nullptr;
    int32_t g = 0;
    char text[media::reader_error_room];
    for (;; ++g) {
        if (media::frame_ring_wait_free(stop_event, g) != 0)
            break;
        if (g >= job->job_frames) {
            media::frame_ring_finish(g);
            break;
        }
        media::frame_slot& slot = media::frame_ring_slot(g);
        uint8_t* picture = slot.picture;
        bool read_failed = false;
        if (equal_rates) {
            text[0] = '\0';
            const int32_t status = get_frame(g, text, picture);
            slot.status.store(status);
            media::frame_slot_set_error(slot, text);
            if (status != 0 && text[0] != '\0') {
                read_failed_at(text);
                break;
            }
        } else {
            const int32_t s = converted_source_frame(ratio, g);
            if (s == last_read && previous && margins_fit) {
                std::memcpy(picture - 2 * rows, previous - 2 * rows, (lines + 4) * rows);
                slot.status.store(0);
            } else {
                for (int32_t k = last_read + 1; k <= s; ++k) {
                    text[0] = '\0';
                    const int32_t status = get_frame(k, text, picture);
                    slot.status.store(status);
                    media::frame_slot_set_error(slot, text);
                    if (status != 0 && text[0] != '\0' && !read_failed) {
                        read_failed_at(text);
                        read_failed = true;
                    }
                }
                if (s < last_read + 1)
                    slot.status.store(0);
            }
            last_read = s;
            previous = picture;
        }
        if (margins_fit && lines >= 2) {
            std::memcpy(picture - 2 * rows, picture, 2 * rows);
            std::memcpy(picture + lines * rows, picture + (lines - 2) * rows, 2 * rows);
        }
        slot.flags.store(0);
        media::frame_ring_publish(g);
    }
    media::frame_ring_unblock(g);

    plat::event_wait(stop_event, plat::wait_infinite);

    tam_errbuf msg;
    if (tam_encoding_stop(msg.start("tam_encoding_stop() failed: ")) != 0)
        loop_warning(msg);
    *abort_out = user_abort.load();
    if (*abort_out)
        job->source.reader->clear_flag();
    media::frame_ring_mark_all_empty();
    plat::event_set(media::frame_ring_slot(0).filled_event);
    if (tam_encoding_stop_sync(msg.start("tam_encoding_stop_sync() failed: ")) != 0)
        loop_warning(msg);
    int result = 0;
    if (tam_error_count() != 0) {
        result = -1;
        char* at = msg.start("tam encoding failed: ");
        tam_error_text(at, tam_errbuf_room);
        // A rate too low for the source: the engine's line goes to the log, the job's line says
        // it in the user's words. A failed audio read reaches the engine's error without the
        // reader's words, which say which file failed and how.
        char words[2 * job_error_size];
        const std::string audio = job_audio_failure();
        tam_overflow figures;
        if (tam_error_overflow(&figures)) {
            job_rate_too_low(job, figures, words, sizeof words);
            media::log_printf("%s\n", msg.text);
            fail(words);
        } else if (!audio.empty() && !std::strstr(msg.text, audio.c_str())) {
            std::string text = std::string(msg.text) + " (" + audio + ")";
            fail(text.c_str());
        } else {
            fail(msg.text);
        }
    }
    media::log_printf("sync stopped.\n");
    log_time_line("encoding stopped");

    job_close_source(job, text);
    close_device(media::fdev0, true);
    media::log_printf("fdev0 closed.\n");
    return result;
}

// ---- One job -------------------------------------------------------------------------------------

void encode_set_audio_export(audio_file_export routine) { audio_export.store(routine); }

encode_display* encode_active_display() { return active_display.load(); }

bool encode_writers_ready() { return media::fdev0 != nullptr && media::fdev1 != nullptr; }

int encode_job_run(encode_job* job, const encode_display_runner& display, int32_t* abort_result,
                   const kept_files& kept)
{
    *abort_result = 0;
    // The job's reader, with its parser, decoders and buffers, goes when the job's run ends
    // (a later run makes another): kept, a list's memory grew with every job that ran.
    struct reader_release {
        encode_job* job;
        ~reader_release() { job_release_reader(job); }
    } release{job};
    if (!encode_writers_ready()) {
        char text[message_size];
        std::snprintf(text, sizeof text, "%s: the output file writers could not be created at start-up; nothing can be "
                                         "encoded.", job->title);
        warn(text);
        outcome_job(*job, job_end::failed, text);
        return 0;
    }
    // A job made without the encoder setting dialog may lack the information file's name.
    job_default_vaf_file(job);
    // The outputs are held from the first check to the job's end; what the job wrote is then
    // known to the batch (job_run_outputs).
    output_holds holds;
    struct holds_release {
        output_holds& holds;
        const encode_job* job;
        ~holds_release() { holds.release(job); }
    } let_go{holds, job};
    const int32_t dvd = job->video.dvd;
    const int32_t aud_out = job->aud_out;
    if (job->video.video_type & video_type_mpeg1_mask)
        job->video.dvd = 0;
    current_job = job;

    std::string reason;
    job_end end = job_end::finished;
    // The audio file is written first: what would make the video fail is refused before it.
    const bool audio_file = job->aud_out && (job->audio.aud_mode == aud_mode_wave || job->audio.aud_mode == aud_mode_aiff);
    char errbuf[job_preflight_size] = {};
    if (audio_file && job_preflight(job, errbuf, sizeof errbuf, kept, &holds) != 0) {
        warn(errbuf);
        outcome_job(*job, job_end::failed, errbuf);
        job->video.dvd = dvd;
        return 0;
    }
    if (audio_file) {
        const audio_file_export routine = audio_export.load();
        if (!routine)
            std::snprintf(errbuf, sizeof errbuf, "%s: writing WAVE and AIFF files is not available.", job->aud_file);
        output_abort.store(0);
        encode_cancel_job.store(false);
        if (!routine || routine(job, errbuf) != 0) {
            // The job has failed: its video is not encoded after it (onto the disk that was
            // just found full, in the usual case), as a job whose stream fails ends there.
            warn(errbuf);
            outcome_job(*job, job_end::failed, errbuf);
            job->video.dvd = dvd;
            return 0;
        }
        if (encode_cancel_job.load()) {
            // Ctrl-C or a signal: the job and the batch after it are cancelled, so its video is
            // not encoded after the file (which is whole up to the cancel).
            media::log_printf("The export of %s was cancelled: the file holds the audio written until then, and the "
                              "video is not encoded.\n",
                              job->aud_file);
            *abort_result = 1;
            outcome_job(*job, job_end::cancelled, reason);
            job->video.dvd = dvd;
            return 0;
        }
        if (output_abort.load()) {
            // The file is whole up to where the user stopped it; the video is still encoded.
            media::log_printf("The export of %s was cancelled: the file holds the audio written until then.\n",
                              job->aud_file);
            end = job_end::cancelled;
        }
        job->aud_out = 0;
    }

    encode_run run(job, abort_result, kept, &holds);
    const intptr_t result = display(run, *job);
    run.wait();

    job->video.dvd = dvd;
    job->aud_out = aud_out;
    if (*abort_result != 0) {
        end = job_end::cancelled;
    } else if (!run.failure().empty() || result != 1) {
        end = job_end::failed;
        reason = !run.failure().empty() ? run.failure() : "the encoding did not finish";
    } else if (end == job_end::finished) {
        reason = run.rate_note();
    }
    outcome_job(*job, end, reason);
    return 0;
}
