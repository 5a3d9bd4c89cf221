/*
 * Serves the engine's frame and audio requests from the frame ring and the current job.
 * host_get_frame hands out the running time code, records the frame as asked for, waits for the
 * slot's filled signal and takes its picture. host_release_frame gives the buffer back and frees
 * the slot for the producer. Every audio hook goes through fetch_audio. Under media_lock it fills
 * a request from leading silence, then samples carried over in the ring from the last request,
 * then the job's audio routine, and finally repeats the last sample for anything still missing.
 */
#include "media/host_hooks.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "media/frame_ring.h"
#include "media/log.h"
#include "media/ring_prims.h"

namespace media {

namespace {

// Room the hooks' own short messages take in the engine's buffer.
constexpr size_t hook_text_size = 256;
// Reads of the job's audio routine per request before a shortfall is padded.
constexpr int audio_reads = 5;
// The most sample frames the engine asks for at a time for its own PCM output.
constexpr int32_t pcm_request_frames = 2048;
// The channels of the engine's own PCM output that the hook serves; 0: none.
std::atomic<int32_t> engine_pcm_channels{0};

// snprintf always terminates, so a longer text is cut to hook_text_size - 1 characters.
void set_text(char* errbuf, const char* text)
{
    std::snprintf(errbuf, hook_text_size, "%s", text);
}

// The job the hooks serve, with its link; false with a message when there is none.
bool ring_job(char* errbuf, const frame_ring_job_link** link, encode_job** job)
{
    *link = frame_ring_job();
    *job = media_ring.job;
    // Needs both the link from frame_ring_link_job and the job taken at frame_ring_reset, so the
    // hooks fail with -1 until a reset has taken a job.
    if (*link && *job)
        return true;
    set_text(errbuf, "No encoding job is attached to the frame ring");
    return false;
}

// One audio request for one or two channels; `out[1]` is null for mono.
int32_t fetch_audio(char* errbuf, int64_t position, int32_t count, int16_t* out[2], bool warn)
{
    // Held until return, or until a failed read is logged, so the carry, its pointers and
    // audio_scratch change only under media_lock.
    std::unique_lock<plat::critical_section> held(media_lock);
    const frame_ring_job_link* link;
    encode_job* job;
    if (!ring_job(errbuf, &link, &job))
        return -1;
    const bool stereo = out[1] != nullptr;
    const int channels = stereo ? 2 : 1;
    // Sample frames the scratch holds: 10,000 for stereo, 20,000 for mono.
    const int32_t scratch_samples = static_cast<int32_t>(audio_scratch_bytes / (2 * channels));
    // Stereo and mono keep separate carry pointers into the same scratch but share one carry
    // count.
    const int16_t*& carry_ptr = stereo ? media_ring.carry_stereo : media_ring.carry_mono;
    int32_t& carry = media_ring.audio_carry;

    // Takes n samples per channel from interleaved (or mono) source into the outputs.
    auto take = [&](const int16_t* src, int32_t n) {
        if (n <= 0)
            return;
        auto* s = reinterpret_cast<const uint16_t*>(src);
        if (stereo)
            ring_prims().split_u16_pairs(s, reinterpret_cast<uint16_t*>(out[0]), reinterpret_cast<uint16_t*>(out[1]), n);
        else
            ring_prims().copy_u16(s, reinterpret_cast<uint16_t*>(out[0]), n);
        for (int c = 0; c < channels; ++c)
            out[c] += n;
    };
    auto silence = [&](int32_t n) {
        for (int c = 0; c < channels; ++c) {
            ring_prims().set_u16(0, reinterpret_cast<uint16_t*>(out[c]), n);
            out[c] += n;
        }
    };

    if (count <= 0)
        return 0;
    int64_t p = position;
    int32_t missing = count;
    const int64_t start = link->audio_start(job);
    // Example: audio starting at 100, position 40 and count 200 give 60 samples of silence, then
    // 140 from position 100. A request wholly before the start is all silence and leaves the carry
    // untouched.
    if (p < start) {
        const int64_t lead = start - p;
        if (lead >= missing) {
            silence(missing);
            return 0;
        }
        silence(static_cast<int32_t>(lead));
        missing -= static_cast<int32_t>(lead);
        p += lead;
    }
    // When the samples read past the last request cover this whole request, no read is made.
    if (carry >= missing) {
        take(carry_ptr, missing);
        carry_ptr += missing * channels;
        carry -= missing;
        return 0;
    }
    // A positive carry is used up here, and p then skips the positions it supplied.
    if (carry > 0) {
        take(carry_ptr, carry);
        missing -= carry;
    }
    // A negative carry is a shortfall of the last request: read those samples again.
    p += carry;
    carry = 0;

    int16_t* last = link->last_samples(job);
    const job_audio_routine read = link->audio_reader(job);
    if (!read) {
        set_text(errbuf, "The job's audio is not open");
        return -1;
    }
    // Each read asks for what is still missing, at a position counted from the audio start. A read
    // that gives nothing still uses one of the five tries.
    for (int i = 0; i < audio_reads && missing > 0; ++i) {
        int32_t bytes = 0, got = 0;
        const int32_t rc = read(job, errbuf, p - start, missing, audio_scratch,
                                static_cast<int32_t>(audio_scratch_bytes), &bytes, &got);
        if (rc != 0) {
            // The lock is released before the warning is logged. The mono hooks pass warn false
            // and return the failure without logging.
            held.unlock();
            if (warn)
                log_warning_text(errbuf);
            return rc;
        }
        // Never more than the scratch holds, whatever the routine reports.
        got = std::clamp(got, 0, scratch_samples);
        const int32_t t = std::min(missing, got);
        take(audio_scratch, t);
        // The job keeps the last sample of each channel delivered, for padding a later shortfall
        // in this pass.
        if (t > 0) {
            for (int c = 0; c < channels; ++c)
                last[c] = out[c][-1];
        }
        // Example: 1,000 missing and 1,200 read takes 1,000 and leaves carry 200, starting 1,000
        // sample frames into the scratch. missing becomes -200, which ends the loop. With only 700
        // read, carry is -300 and the next read asks for the 300 still missing.
        carry_ptr = audio_scratch + t * channels;
        p += got;
        carry = got - missing;
        missing -= got;
    }
    // After five short reads, the rest of each channel repeats its last delivered sample, which is
    // zero after host_audio_reset. The carry stays negative, so the next request moves back to
    // reread those positions.
    if (missing > 0) {
        for (int c = 0; c < channels; ++c)
            ring_prims().set_u16(static_cast<uint16_t>(last[c]), reinterpret_cast<uint16_t*>(out[c]), missing);
    }
    return 0;
}

}  // namespace

}  // namespace media

using namespace media;

int32_t host_get_frame(char* errbuf, void*, int32_t frame, void** picture, uint32_t* timecode, int32_t* flags)
{
    // The time code is handed out and advanced once per call, before the wait, so it counts calls
    // and does not follow the frame number.
    const timecode_stepper step = media_ring.stepper.load(std::memory_order_relaxed);
    if (!step) {
        set_text(errbuf, "No time code counting was selected for this pass");
        return -1;
    }
    const uint32_t tc = media_ring.running_timecode.load(std::memory_order_relaxed);
    *timecode = tc;
    media_ring.running_timecode.store(step(tc), std::memory_order_relaxed);

    frame_slot& slot = frame_ring_slot(frame);
    // The ask comes before the wait, so the producer, which fills frame g only after frame g -
    // frame_lead was asked for, can move ahead while this call waits.
    frame_ring_asked(frame);
    plat::event_wait(slot.filled_event, plat::wait_infinite);
    *flags = slot.flags.load(std::memory_order_relaxed);
    const int32_t status = slot.status.load(std::memory_order_relaxed);
    // Only an error status carries text. At most 255 bytes are copied, then terminated.
    if (status != 0 && status != 1) {
        const size_t n = strnlen(slot.error_text, frame_slot_text_size - 1);
        std::memcpy(errbuf, slot.error_text, n);
        errbuf[n] = '\0';
    }
    // The picture is taken for every status, error statuses included, so each frame handed out is
    // counted until released.
    uint8_t* taken = frame_ring_take(slot);
    *picture = taken;
    if (status == 1) {
        // The size passed is 360 by 576 four-byte units over rows of frame_line_bytes. Each unit
        // holds two packed pixels, so all 720 x 576 pixels turn black.
        ring_prims().fill_pixel32(black_yuy2, taken, frame_line_bytes,
                                  img::image_size{frame_width / 2, frame_height});
        return 0;
    }
    return status;
}

int32_t host_release_frame(char*, int32_t frame, void* picture)
{
    frame_slot& slot = frame_ring_slot(frame);
    // The buffer goes back before the free signal, so the producer's next fill of this slot finds
    // it released.
    frame_ring_release(slot, picture);
    plat::event_set(slot.free_event);
    return 0;
}

int32_t host_audio_rate_index()
{
    const frame_ring_job_link* link = frame_ring_job();
    // Without a link or a job the rate is 0, which answers 3.
    return audio_rate_index(link && media_ring.job ? link->output_rate(media_ring.job) : 0);
}

int32_t host_audio_reset(char* errbuf)
{
    const frame_ring_job_link* link;
    encode_job* job;
    if (!ring_job(errbuf, &link, &job))
        return -1;
    int16_t* last = link->last_samples(job);
    // Both fields are cleared, also for a mono job, so padding in a new pass starts from silence.
    last[0] = last[1] = 0;
    return 0;
}

int32_t host_get_audio_stereo(char* errbuf, int64_t position, int32_t count, int16_t* left, int16_t* right)
{
    int16_t* out[2] = {left, right};
    return fetch_audio(errbuf, position, count, out, true);
}

int32_t host_get_audio_mono(char* errbuf, int64_t position, int32_t count, int16_t* samples)
{
    int16_t* out[2] = {samples, nullptr};
    return fetch_audio(errbuf, position, count, out, false);
}

void host_serve_engine_pcm(int32_t channels)
{
    // Any count other than 1 or 2 turns the service off.
    engine_pcm_channels.store(channels == 1 || channels == 2 ? channels : 0, std::memory_order_release);
}

int32_t host_get_audio_pcm(char* errbuf, int64_t position, int32_t count, void* buffer)
{
    const int32_t channels = engine_pcm_channels.load(std::memory_order_acquire);
    // No text is set when the PCM output is not served.
    if (channels == 0)
        return -1;
    if (count < 0 || count > pcm_request_frames) {
        set_text(errbuf, "The engine asked for more PCM than one request carries");
        return -1;
    }
    auto* out = static_cast<int16_t*>(buffer);
    if (channels == 1) {
        int16_t* mono[2] = {out, nullptr};
        return fetch_audio(errbuf, position, count, mono, false);
    }
    // Stereo is fetched into two stack arrays of pcm_request_frames samples, which is why count is
    // capped. The samples are then interleaved left, right.
    int16_t left[pcm_request_frames], right[pcm_request_frames];
    int16_t* both[2] = {left, right};
    const int32_t rc = fetch_audio(errbuf, position, count, both, true);
    if (rc != 0)
        return rc;
    for (int32_t i = 0; i < count; ++i) {
        out[2 * i] = left[i];
        out[2 * i + 1] = right[i];
    }
    return 0;
}

int32_t host_end_hook(char*)
{
    return 0;
}
