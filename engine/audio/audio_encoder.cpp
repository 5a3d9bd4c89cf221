// The audio encoder: its thread, the pacing of a run by the coded video, and the steps that
// fetch, code and deliver one Layer II frame after the other.
//
// The worker that finishes a picture raises the target to the end of that picture's display
// time; the step codes whole frames of 1,152 samples until the coded count reaches it, so the
// audio runs at most one frame ahead of the video. With two workers the steps run on the audio
// thread, woken by its event; with the single worker they run inline on it.
//
// An audio elementary stream may instead be the engine's own PCM: a WAVE or AIFF file whose
// header is reserved at the pass's first picture and filled at its end, with the samples up
// to the target in between, exactly, in pieces of at most 2,048 sample frames.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "engine/audio/audio_service.h"
#include "engine/audio/layer2.h"
#include "engine/audio/pcm_header.h"
#include "engine/core/log.h"
#include "platform/event.h"
#include "platform/lock.h"

namespace tam {

namespace {

enum : int32_t { state_resetting = 0, state_stopping = 1, state_running = 2 };

struct audio_encoder_state {
    plat::thread* thread = nullptr;
    plat::event* wake = nullptr;  // auto-reset
    std::atomic<int32_t> thread_state{state_running};
    // Set by the first failure of a run; every later step returns at once until the next reset.
    // failed_at: where the frame that failed starts, in samples of the run, stored first. A
    // failure on the thread is reported later, by the worker that meets it (audio_wait_coded,
    // audio_finish), from failure_place and failure_text; `reported` once it has been.
    std::atomic<int32_t> error_flag{0};
    std::atomic<int64_t> failed_at{0};
    int failure_place = 0;
    char failure_text[tam_errbuf_room] = {};
    std::atomic<int32_t> reported{0};

    // The run's set-up, placed by the reset and the set-up and read by the steps, all under
    // step_lock.
    int32_t sampling_rate = 0;
    int32_t channels = 0;
    int32_t ae_mpg_mode = 0;
    tam_frame_rate video_rate{0, 1};
    int64_t start_sample = 0;
    fexp_writer* device = nullptr;
    const audio_au_ops* queue = nullptr;
    bool set_up = false;
    // The engine's own PCM output: AE_EXEC_MODE_WAVE or AE_EXEC_MODE_AIFF, else 0 (Layer II);
    // whether its header went out, and the sample bytes written after it.
    int32_t pcm_kind = 0;
    bool pcm_header_out = false;
    uint32_t pcm_data_bytes = 0;

    // The pacing worker alone raises the target and the step alone advances the coded count;
    // each side reads the other's without a lock.
    std::atomic<int64_t> target{0};
    std::atomic<int64_t> coded{0};

    char thread_errbuf[tam_errbuf_room] = {};
    // One packed frame, first stream bit in the most significant bit of word 0.
    alignas(64) uint32_t words[layer2_max_frame_words];
};

audio_encoder_state audio;

// One step at a time: the thread's steps and the single worker's inline ones never overlap,
// even when the wake of a pass's end reaches the thread after the next pass has begun.
plat::critical_section step_lock;

// The samples before video field `fields`: fields x sampling rate / (2 x frame rate), rounded
// down, counted exactly so that the sound keeps to the pictures however long the pass.
int64_t samples_before(int64_t fields)
{
    const int64_t den = 2 * int64_t(audio.video_rate.frames);
    if (den <= 0 || fields <= 0)
        return 0;
    return fields * audio.sampling_rate * audio.video_rate.seconds / den;
}

// Fetches, codes and delivers the frame that starts `coded` samples into the run. 0, or the
// place of the failure with its text in errbuf.
int code_frame(char* errbuf, int64_t coded)
{
    const int64_t position = audio.start_sample + coded;
    int bytes;
    if (audio.channels == 1) {
        int16_t* samples;
        bytes = layer2_next_input_mono(&samples);
        if (host_get_audio_mono(errbuf, position, layer2_frame_samples, samples) != 0)
            return __LINE__;
        layer2_encode_mono(audio.words);
    } else {
        int16_t* left;
        int16_t* right;
        bytes = layer2_next_input_stereo(&left, &right);
        if (host_get_audio_stereo(errbuf, position, layer2_frame_samples, left, right) != 0) {
            // The host's audio has ended before the video.
            errbuf_set(errbuf, "Audio data seems shorter than Video");
            return __LINE__;
        }
        layer2_encode_stereo(audio.words);
    }

    // Whole words are copied; exactly the frame's bytes are kept.
    const int room = (bytes + 3) & ~3;
    if (audio.queue) {
        uint8_t* out = audio.queue->reserve(errbuf, room);
        if (!out)
            return __LINE__;
        swap32_copy(out, audio.words, room / 4);
        if (audio.queue->commit(errbuf, bytes, layer2_frame_samples) < 0)
            return __LINE__;
    } else if (audio.device) {
        uint8_t* out = fexp_get_buffer(audio.device, errbuf, room);
        if (!out)
            return __LINE__;
        swap32_copy(out, audio.words, room / 4);
        if (fexp_commit(audio.device, errbuf, bytes) < 0)
            return __LINE__;
    }
    return 0;
}

// The host hands the engine's PCM over as 16-bit samples in the machine's order, which is a
// WAVE file's; an AIFF file's are big-endian.
static_assert(std::endian::native == std::endian::little);

constexpr int32_t pcm_piece_frames = 2048;  // the most the host gives at a time

bool pcm_output()
{
    return audio.pcm_kind != 0;
}

int32_t pcm_header_bytes()
{
    return audio.pcm_kind == AE_EXEC_MODE_AIFF ? aiff_header_size : wav_header_size;
}

void pcm_header(uint8_t* header, uint32_t data_bytes)
{
    if (audio.pcm_kind == AE_EXEC_MODE_AIFF)
        aiff_header(header, data_bytes, audio.channels, audio.sampling_rate);
    else
        wav_header(header, audio.channels, audio.sampling_rate, data_bytes);
}

// Fetches the `frames` sample frames that start `coded` samples into the run straight into the
// device's room and writes them. 0, or the place of the failure with its text in errbuf.
// Samples past what the header's 32-bit sizes can count are left out: the file ends with the
// last whole sample frame that fits.
int write_pcm(char* errbuf, int64_t coded, int32_t frames)
{
    const uint32_t frame_bytes = uint32_t(audio.channels) * 2;
    const uint32_t limit = audio.pcm_kind == AE_EXEC_MODE_AIFF ? aiff_data_limit : wav_data_limit;
    const uint32_t room_left = (limit - audio.pcm_data_bytes) / frame_bytes;
    frames = int32_t(std::min<uint32_t>(uint32_t(frames), room_left));
    if (frames <= 0 || !audio.device)
        return 0;
    const int bytes = frames * int(frame_bytes);
    uint8_t* out = fexp_get_buffer(audio.device, errbuf, bytes);
    if (!out)
        return __LINE__;
    if (host_get_audio_pcm(errbuf, audio.start_sample + coded, frames, out) != 0)
        return __LINE__;
    if (audio.pcm_kind == AE_EXEC_MODE_AIFF) {
        for (int i = 0; i < bytes; i += 2)
            std::swap(out[i], out[i + 1]);
    }
    if (fexp_commit(audio.device, errbuf, bytes) < 0)
        return __LINE__;
    audio.pcm_data_bytes += uint32_t(bytes);
    return 0;
}

// Latches the run's failure when the step that met it left it to the workers; once.
void report_failure()
{
    if (audio.error_flag.load(std::memory_order_acquire) && !audio.reported.exchange(1, std::memory_order_acq_rel))
        engine_error("aethr", audio.failure_place, -1, audio.failure_text);
}

// Codes the frames up to the target. A failure is latched at once, or with `defer` (the
// thread's steps) kept for the worker that meets it, so that the pass stops after the same
// picture whenever the thread gets there. 0, or -1 once the run has failed.
int step(char* errbuf, bool defer)
{
    std::lock_guard<plat::critical_section> held(step_lock);
    if (audio.error_flag.load(std::memory_order_acquire))
        return -1;
    // Between passes (a wake left from the end of the last one) there is nothing to code.
    if (!audio.set_up)
        return 0;
    int64_t coded = audio.coded.load(std::memory_order_relaxed);
    for (int64_t target; coded < (target = audio.target.load(std::memory_order_acquire));) {
        // PCM goes exactly up to the target, Layer II in whole frames.
        const int32_t samples =
            pcm_output() ? int32_t(std::min<int64_t>(target - coded, pcm_piece_frames)) : layer2_frame_samples;
        const int place = pcm_output() ? write_pcm(errbuf, coded, samples) : code_frame(errbuf, coded);
        if (place != 0) {
            if (!defer) {
                engine_error("aethr", place, -1, errbuf);
                audio.reported.store(1, std::memory_order_relaxed);
            }
            audio.failure_place = place;
            std::snprintf(audio.failure_text, sizeof audio.failure_text, "%s", errbuf);
            audio.failed_at.store(coded, std::memory_order_relaxed);
            audio.error_flag.store(1, std::memory_order_release);
            return -1;
        }
        coded += samples;
        audio.coded.store(coded, std::memory_order_release);
    }
    return 0;
}

unsigned audio_thread_proc(void*)
{
    for (;;) {
        plat::event_wait(audio.wake, plat::wait_infinite);
        if (audio.thread_state.load(std::memory_order_acquire) == state_stopping)
            return 0;
        // A failed step leaves the error flag set; the thread stays for the next passes.
        audio.thread_errbuf[0] = '\0';
        step(audio.thread_errbuf, true);
    }
}

// The end of a PCM pass: the header counts the samples written, also when the audio failed
// on the way (the file then ends with the samples it got).
void fill_pcm_header(char* errbuf)
{
    std::lock_guard<plat::critical_section> held(step_lock);
    if (!audio.pcm_header_out)
        return;
    audio.pcm_header_out = false;
    uint8_t header[aiff_header_size];
    pcm_header(header, audio.pcm_data_bytes);
    if (fexp_rewrite(audio.device, errbuf, 0, header, pcm_header_bytes()) < 0)
        engine_error("aethr", __LINE__, -1, errbuf);
}

}  // namespace

plat::thread* audio_thread_start(int priority)
{
    audio.target.store(0);
    audio.coded.store(0);
    audio.start_sample = 0;
    audio.error_flag.store(0);
    audio.thread_state.store(state_running);
    audio.wake = plat::event_create(false, false);
    if (!audio.wake)
        return nullptr;
    audio.thread = plat::thread_create_held(audio_thread_proc, nullptr);
    if (!audio.thread) {
        plat::event_destroy(audio.wake);
        audio.wake = nullptr;
        return nullptr;
    }
    plat::thread_set_priority(audio.thread, priority);
    plat::thread_resume(audio.thread);
    return audio.thread;
}

void audio_thread_stop()
{
    if (!audio.thread)
        return;
    audio.thread_state.store(state_stopping, std::memory_order_release);
    plat::event_set(audio.wake);
    plat::thread_wait(audio.thread, plat::wait_infinite);
    plat::thread_close(audio.thread);
    audio.thread = nullptr;
    plat::event_destroy(audio.wake);
    audio.wake = nullptr;
}

int audio_run_reset(char*, fexp_writer* audio_device, const audio_au_ops* queue)
{
    std::lock_guard<plat::critical_section> held(step_lock);
    audio.thread_state.store(state_resetting, std::memory_order_release);
    audio.device = audio_device;
    audio.queue = queue;
    audio.set_up = false;
    audio.pcm_kind = 0;
    audio.pcm_header_out = false;
    audio.pcm_data_bytes = 0;
    audio.start_sample = 0;
    audio.target.store(0, std::memory_order_release);
    audio.coded.store(0, std::memory_order_release);
    audio.failed_at.store(0, std::memory_order_relaxed);
    audio.reported.store(0, std::memory_order_relaxed);
    audio.error_flag.store(0, std::memory_order_release);
    audio.thread_state.store(state_running, std::memory_order_release);
    return 0;
}

int audio_setup(char* errbuf, int ae_exec_mode, int ae_mpg_mode, int ae_mpg_brate, int sampling_rate, int ae_mpg_crc,
                tam_frame_rate video_rate, int first_field)
{
    std::lock_guard<plat::critical_section> held(step_lock);
    audio.set_up = false;
    audio.sampling_rate = sampling_rate;
    audio.ae_mpg_mode = ae_mpg_mode;
    audio.video_rate = video_rate;
    audio.start_sample = samples_before(first_field);
    audio.channels = ae_mpg_mode == 0 ? 1 : 2;
    // A multiplexed pass carries Layer II whatever the kind; PCM needs no coder.
    const bool pcm = !audio.queue && (ae_exec_mode == AE_EXEC_MODE_WAVE || ae_exec_mode == AE_EXEC_MODE_AIFF);
    audio.pcm_kind = pcm ? ae_exec_mode : 0;
    audio.pcm_header_out = false;
    audio.pcm_data_bytes = 0;
    if (pcm) {
        audio.set_up = true;
        return 0;
    }
    layer2_settings s;
    s.ae_mpg_mode = ae_mpg_mode;
    s.ae_mpg_brate = ae_mpg_brate;
    s.sampling_rate = sampling_rate;
    s.ae_mpg_crc = ae_mpg_crc;
    if (layer2_configure(errbuf, s) != 0)
        return -1;
    if (audio.queue)
        audio.queue->init(sampling_rate, ae_mpg_brate * 1000);
    audio.set_up = true;
    return 0;
}

int pcm_header_reserve(char* errbuf)
{
    std::lock_guard<plat::critical_section> held(step_lock);
    if (!audio.set_up || !pcm_output() || !audio.device)
        return 0;
    // Until the end of the pass fills it, the header says the file holds no samples.
    const int32_t size = pcm_header_bytes();
    uint8_t* out = fexp_get_buffer(audio.device, errbuf, size);
    if (!out)
        return -1;
    pcm_header(out, 0);
    if (fexp_commit(audio.device, errbuf, size) < 0)
        return -1;
    audio.pcm_header_out = true;
    return 0;
}

int audio_pace(int worker, char* errbuf, int fields)
{
    // Pictures come in coding order: a picture displayed before one already coded leaves the
    // target where it is.
    const int64_t target = samples_before(fields);
    if (target <= audio.target.load(std::memory_order_relaxed))
        return 0;
    audio.target.store(target, std::memory_order_release);
    if (worker < 0 || !audio.thread)
        return audio_step(errbuf);
    plat::event_set(audio.wake);
    return 0;
}

int audio_step(char* errbuf)
{
    return step(errbuf, false);
}

int64_t audio_target()
{
    return audio.target.load(std::memory_order_acquire);
}

int audio_wait_coded(int64_t samples)
{
    for (int round = 0;; ++round) {
        if (audio.error_flag.load(std::memory_order_acquire)) {
            if (audio.failed_at.load(std::memory_order_relaxed) >= samples)
                return 0;
            report_failure();
            return -1;
        }
        if (audio.coded.load(std::memory_order_acquire) >= samples)
            return 0;
        // The thread has had a picture's coding to get there: it seldom has not.
        if (round < 64)
            std::this_thread::yield();
        else
            plat::sleep_ms(1);
    }
}

int audio_finish(char* errbuf)
{
    if (!audio.error_flag.load(std::memory_order_acquire)) {
        if (audio.thread)
            plat::event_set(audio.wake);
        else
            audio_step(errbuf);
        // The thread may still be coding the last pictures' frames.
        while (!audio.error_flag.load(std::memory_order_acquire) &&
               audio.coded.load(std::memory_order_acquire) < audio.target.load(std::memory_order_acquire))
            plat::sleep_ms(2);
    }
    report_failure();
    if (audio.queue)
        audio.queue->end();
    fill_pcm_header(errbuf);
    return 0;
}

audio_run_counts audio_counts()
{
    audio_run_counts c;
    c.target = audio.target.load(std::memory_order_acquire);
    c.coded = audio.coded.load(std::memory_order_acquire);
    c.error = audio.error_flag.load(std::memory_order_acquire);
    std::lock_guard<plat::critical_section> held(step_lock);
    c.start_sample = audio.start_sample;
    return c;
}

}  // namespace tam
