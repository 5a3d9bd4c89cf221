/*
 * Connects the job being encoded to its source reader and serves the engine and export with frames
 * and audio samples. job_open_source attaches the shared buffers, then opens video: it chooses a
 * decoded layout, picks a frame fetcher for that layout and the half-size settings, and seeks to
 * the first frame. If the engine needs audio, it then opens audio and chooses direct or resampled
 * readers. get_frame and the four read routines work on current_job's reader and the feed state
 * that job_open_audio sets up: first and end sample, read position, chunk size and end flag. The
 * engine-facing readers answer silence past the range or after the sound ends, so audio lasts as
 * long as the pictures; the pcm readers answer nothing. Read failures are kept under a mutex for
 * job_audio_failure.
 */
#include "app/job_feed.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "app/frame_fetchers.h"
#include "media/avi_reader.h"
#include "media/frame_ring.h"
#include "media/resampler.h"
#include "media/source_reader.h"

namespace {

// Atomic so a table installed by job_set_fetchers is seen whole by a concurrent job_fetcher_for.
std::atomic<const frame_fetcher_table*> g_fetchers{&frame_fetchers};

// job_audio_failure: written by the engine's audio thread, read by the run after the pass.
std::mutex audio_failure_lock;
std::string audio_failure;

// Only the first failure since the last audio open is kept; later ones are dropped. An empty
// errbuf is replaced with a general message.
void note_audio_failure(int32_t r, const char* errbuf)
{
    if (r == 0)
        return;
    std::lock_guard<std::mutex> held(audio_failure_lock);
    if (audio_failure.empty())
        audio_failure = errbuf[0] ? errbuf : "the audio could not be read";
}

// Row of a decoded layout in the fetcher table, or -1.
int32_t layout_row(int32_t decode_format)
{
    // The returned row indexes the first dimension of the fetcher table, so the order must match
    // that table's rows.
    switch (decode_format) {
    case media::decode_yuy2:
        return 0;
    case media::decode_rgb32_bu:
        return 1;
    case media::decode_rgb32_td:
        return 2;
    case media::decode_rgb24_bu:
        return 3;
    case media::decode_rgb24_td:
        return 4;
    default:
        return -1;
    }
}

// Any channel count other than 1 is treated as stereo. At 16 bits a sample frame is 2 bytes mono
// or 4 bytes stereo.
int32_t output_channels(const encode_job* job) { return job->audio.output_format.nChannels == 1 ? 1 : 2; }
int32_t output_block(const encode_job* job) { return output_channels(job) * 2; }

// The most sample frames a buffer of `size` bytes holds.
int32_t samples_in(int32_t size, int32_t block) { return size > 0 ? size / block : 0; }

// Silence for `count` output samples, as many as the buffer holds.
void answer_silence(const encode_job* job, int32_t count, void* buffer, int32_t buffer_size, int32_t* out_bytes,
                    int32_t* out_samples)
{
    const int32_t block = output_block(job);
    // Clamped to 0 and to what fits. Example: count 1152 with a 2000-byte stereo buffer gives 500
    // samples of silence, 2000 bytes.
    const int32_t n = std::max(0, std::min(count, samples_in(buffer_size, block)));
    if (n > 0)
        std::memset(buffer, 0, static_cast<size_t>(n) * block);
    *out_samples = n;
    *out_bytes = n * block;
}

// Source position of output sample P in a job without resampling.
int32_t source_position(const encode_job* job, int64_t position)
{
    // Offset from the pass's first output sample, added to the trimmed start. trim_start 48048,
    // feed_first_sample 0, position 100 gives source sample 48148.
    const int64_t p = int64_t{job->source.trim_start} - job->audio.feed_first_sample + position;
    return static_cast<int32_t>(std::clamp<int64_t>(p, 0, INT32_MAX));
}

// Reads up to `count` source samples at the feed's read position into the resampler's input
// and resamples them into the caller's buffer. The count is cut to what the input block holds
// and to what the caller's buffer can take after resampling (the resampler drops what does
// not fit, so it must never be asked for more).
// Readers give no sample only at the end of their sound: the converter then gets its end
// flag once, and the feed answers silence (engine) or nothing (export) from then on.
int32_t read_and_resample(encode_job* job, char* errbuf, int32_t count, void* buffer, int32_t buffer_size,
                          int32_t* out_bytes, int32_t* out_samples)
{
    *out_bytes = *out_samples = 0;
    if (job->audio.feed_source_ended)
        return 0;
    const int32_t block = output_block(job);
    const int32_t out_room = samples_in(buffer_size, block);
    // The count is first cut to whole sample frames of the resampler's input block, then lowered
    // by a sixteenth (at least 1) per step until the output fits. For example, 1600 steps down by
    // 100 at a time.
    int32_t n = std::min(std::max(count, 0), samples_in(static_cast<int32_t>(media::resample_input_bytes), block));
    while (n > 0 && media::resample_output_room(n) > out_room)
        n -= std::max(1, n / 16);
    // Returns without reading and without setting the end flag, so a later call with more room
    // resumes at the same position.
    if (n <= 0 && count > 0)
        return 0;  // a buffer too small for one resampled sample: nothing read, nothing lost

    media::CAV* reader = job->source.reader;
    int32_t got = 0;
    if (n > 0) {
        int32_t bytes = 0;
        const int32_t r = reader->audio_read(reader, errbuf, job->audio.feed_read_position, n, media::resample_input,
                                             static_cast<int32_t>(media::resample_input_bytes), &bytes, &got);
        if (r)
            return r;
        // Clamped so a reader reporting more than asked, or a negative count, cannot push the read
        // position wrong.
        got = std::clamp(got, 0, n);
    }
    job->audio.feed_read_position += got;
    // Zero samples marks the end. resample then gets its end flag in this call, and only this one,
    // since later calls return early while the flag is set.
    if (got == 0)
        job->audio.feed_source_ended = 1;
    const int32_t written = media::resample(got, got == 0, buffer, buffer_size);
    *out_bytes = written;
    *out_samples = written / block;
    return 0;
}

// 0 and the 0xFFFFFFFF marker both mean that no rate is set yet.
bool rate_unknown(uint32_t rate) { return rate == 0 || rate == 0xFFFFFFFFu; }

}  // namespace

// Null restores the built-in table.
void job_set_fetchers(const frame_fetcher_table* table) { g_fetchers.store(table ? table : &frame_fetchers); }

frame_fetcher job_fetcher_for(const encode_job* job, int32_t decode_format)
{
    const int32_t row = layout_row(decode_format);
    if (row < 0)
        return nullptr;
    // A DVD job always uses the full-size fetcher, whatever the half-size flags say.
    int32_t mode = fetch_full;
    if (!job->video.dvd) {
        if (job->video.half_width && job->video.half_height)
            mode = fetch_half_both;
        else if (job->video.half_width)
            mode = fetch_half_width;
        else if (job->video.half_height)
            mode = fetch_half_height;
    }
    return (*g_fetchers.load())[row][mode];
}

int32_t job_open_video(char* errbuf, encode_job* job)
{
    job_source& source = job->source;
    // The reader is built on demand, and its video is opened only if not already open.
    if (!source.reader && source_open(errbuf, &source) != 0)
        return -1;
    media::CAV* reader = source.reader;
    if (!reader->is_video_open()) {
        const int r = reader->open_video(errbuf, source.video_path);
        if (r)
            return r;
    }

    const uint8_t allowed = media::reader_decoded_formats();
    // YUY2 is preferred when bit 0 is allowed, then bottom-up RGB32 for bit 1. format is passed by
    // address, and its value after the call selects the fetcher.
    int32_t format = (allowed & 1) ? media::decode_yuy2 : (allowed & 2) ? media::decode_rgb32_bu : media::decode_none;
    char scratch[media::reader_error_room];
    if (reader->prepare_decoder0(errbuf, &format) != 0) {
        // Closing errors go to scratch so errbuf keeps the decoder's message.
        reader->close_video(scratch);
        return -1;
    }
    job->fetcher = job_fetcher_for(job, format);
    if (!job->fetcher) {
        media::reader_error_copy(errbuf, "unknown video format.");
        return -1;
    }

    const job_preprocess& pre = job->pre;
    // Writes through job because pre is a const view: with all four margins zero, cropping is
    // turned off.
    if (pre.crop_top == 0 && pre.crop_left == 0 && pre.crop_right == 0 && pre.crop_bottom == 0)
        job->pre.crop_enable = 0;

    // The fetchers place the picture by the job's source size: it must be the one the reader
    // decodes (a job that does not know it yet takes the reader's).
    media::source_video_info info{};
    if (reader->video_info(scratch, &info) == 0 && info.width > 0 && info.height != 0) {
        // A negative height, as bottom-up layouts report it, is compared by its magnitude.
        const int32_t height = info.height < 0 ? -info.height : info.height;
        video_setting& v = job->video;
        if (v.width <= 0 || v.height <= 0) {
            v.width = info.width;
            v.height = height;
        } else if (v.width != info.width || v.height != height) {
            media::reader_error(errbuf, "The source's picture of %d x %d differs from the job's %d x %d.", info.width,
                                height, v.width, v.height);
            return -1;
        }
    }
    // Runs only after the source size is settled, because the fetchers place the picture by it.
    if (job_fetch_prepare(job, format, errbuf) != 0)
        return -1;

    // Frames before frame_first clamp to 0. Seeking and preroll use decode_buffer, which
    // job_open_source attaches first.
    const int32_t first = source.encode_first > source.frame_first ? source.encode_first - source.frame_first : 0;
    if (reader->seek_video(errbuf, first) != 0 || reader->preroll_video(errbuf, first, job->decode_buffer) != 0)
        return -1;
    return 0;
}

int32_t job_open_audio(encode_job* job, char* errbuf)
{
    job_source& source = job->source;
    if (!source.reader && source_open(errbuf, &source) != 0)
        return -1;
    media::CAV* reader = source.reader;
    job_audio& audio = job->audio;
    const char* external = source.ext_audio ? source.audio_path : nullptr;
    {
        // Each audio open starts with no recorded failure.
        std::lock_guard<std::mutex> held(audio_failure_lock);
        audio_failure.clear();
    }
    int r = reader->open_audio(errbuf, external, static_cast<int32_t>(audio.output_format.nSamplesPerSec),
                               output_channels(job));
    if (r)
        return r;
    int32_t start = 0;
    std::memset(&audio.source_format, 0, sizeof audio.source_format);
    // The result is not checked. source_format was zeroed first, so a format left unreported reads
    // as rate 0, which skips the rate checks below.
    reader->audio_format(reader, errbuf, &audio.source_format, &start);
    source.audio_start = start;
    job->audio_reader = job_audio_read;
    job->pcm_reader = job_pcm_read;

    // The resampler's buffers are sized for the plausible rates: anything else is refused
    // rather than converted into garbage or past its buffers.
    const uint32_t source_rate = audio.source_format.nSamplesPerSec;
    if (source_rate != 0 && !media::audio_rate_plausible(source_rate)) {
        media::reader_error(errbuf, "The source's audio rate of %u Hz is not supported.", source_rate);
        return -1;
    }
    // The source-rate marker is replaced. Example: 48000 Hz stereo gives nAvgBytesPerSec 48000 × 4
    // = 192000.
    if (rate_unknown(audio.output_format.nSamplesPerSec) && source_rate != 0) {
        audio.output_format.nSamplesPerSec = source_rate;
        audio.output_format.nAvgBytesPerSec = source_rate * static_cast<uint32_t>(output_block(job));
    }
    const uint32_t output_rate = rate_unknown(audio.output_format.nSamplesPerSec) ? 0 : audio.output_format.nSamplesPerSec;
    if (output_rate != 0 && !media::audio_rate_plausible(output_rate)) {
        media::reader_error(errbuf, "An output audio rate of %u Hz is not supported.", output_rate);
        return -1;
    }

    if (source_rate != 0 && output_rate != 0 && source_rate != output_rate) {
        job->audio_reader = job_audio_read_resampled;
        job->pcm_reader = job_pcm_read_resampled;
        media::resampler_setup(static_cast<int32_t>(source_rate), static_cast<int32_t>(output_rate),
                               output_channels(job));
        // Source samples per 1152 output samples, rounded up to a multiple of 16 with margin.
        // 44100 to 48000 gives 1058, then 16 × ((1058 + 31) / 16) = 1088.
        const int64_t per_frame = int64_t{source_rate} * 1152 / output_rate;
        audio.feed_chunk_size = static_cast<int32_t>(16 * ((per_frame + 31) / 16));
    }

    const double fps = source.fps > 0 ? source.fps : 0;
    audio.feed_source_ended = 0;
    // Continues from the last end sample; job_open_source resets it to 0 first, so a run through
    // it starts at 0. Without both rates the end stays equal to the start, and every read is past
    // the range.
    audio.feed_first_sample = audio.feed_end_sample;
    if (output_rate > 0 && fps > 0) {
        // Output samples for the encode range: 300 frames at 29.97 fps and 48000 Hz give 480480.
        // The clamp keeps the end within 32 bits.
        const double range = static_cast<double>(source.encode_last - source.encode_first) * output_rate / fps;
        audio.feed_end_sample = audio.feed_first_sample + static_cast<int32_t>(std::clamp(range, 0.0, 2147483647.0 - audio.feed_first_sample));
    }
    if (source_rate > 0 && fps > 0)
        source.trim_start = static_cast<int32_t>(std::clamp(source.encode_first * double(source_rate) / fps, 0.0, 2147483647.0));
    audio.feed_read_position = source.trim_start;
    char scratch[media::reader_error_room];
    // A seek error is written to scratch and ignored; reads start from feed_read_position.
    reader->audio_seek(reader, scratch, source.trim_start);
    return 0;
}

int32_t job_open_source(char* errbuf)
{
    encode_job* job = current_job;
    if (!job) {
        media::reader_error_copy(errbuf, "No job is being encoded.");
        return -1;
    }
    // The shared buffers must be attached before job_open_video, whose preroll decodes into
    // decode_buffer.
    job->compressed_buffer = media::compressed_buffer;
    job->decode_buffer = media::decode_buffer;
    job->audio.feed_end_sample = 0;
    const int32_t r = job_open_video(errbuf, job);
    if (r)
        return r;
    // Audio is opened only when the engine encodes it: Layer II output, or a multiplexed type that
    // always carries audio.
    const bool engine_audio = (job->aud_out && job->audio.aud_mode == aud_mode_layer2) ||
                              (job->video.video_type & video_type_multiplexed_mask) != 0;
    return engine_audio ? job_open_audio(job, errbuf) : 0;
}

int32_t get_frame(int32_t n, char* errbuf, uint8_t* destination)
{
    encode_job* job = current_job;
    if (!job || !job->source.reader || !job->fetcher) {
        media::reader_error_copy(errbuf, "The source is not open.");
        return -1;
    }
    const job_source& source = job->source;
    // 1 signals the end of the range. An n below frame_first returns 0 without filling
    // destination.
    if (n >= source.encode_last - source.encode_first)
        return 1;
    if (n < source.frame_first)
        return 0;
    media::CAV* reader = source.reader;
    reader->lock();
    // The index is n frames past encode_first, counted from the source's first frame.
    const int32_t r = job->fetcher(job, errbuf, source.encode_first - source.frame_first + n, destination);
    reader->unlock();
    return r;
}

int32_t job_close_source(encode_job* job, char* errbuf)
{
    // Fetch resources are released even when no reader is open.
    job_fetch_release();
    media::CAV* reader = job->source.reader;
    if (!reader)
        return 0;
    const int32_t video = reader->close_video(errbuf);
    char scratch[media::reader_error_room];
    // The first error to occur wins: audio's message reaches errbuf only if video closed cleanly.
    const int32_t audio = reader->audio_close(reader, video ? scratch : errbuf);
    return video ? video : audio;
}

int32_t job_audio_read(encode_job* job, char* errbuf, int64_t position, int32_t count, void* buffer,
                       int32_t buffer_size, int32_t* out_bytes, int32_t* out_samples)
{
    const int32_t end = job->audio.feed_end_sample;
    // Past the range, and once the source's sound has ended before the video does: silence,
    // so that the engine's audio runs on to the end of the pictures.
    if (position >= end || job->audio.feed_source_ended) {
        answer_silence(job, count, buffer, buffer_size, out_bytes, out_samples);
        return 0;
    }
    // The request is cut to the samples left in the range.
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, end - position));
    media::CAV* reader = job->source.reader;
    const int32_t r = reader->audio_read(reader, errbuf, source_position(job, position), n, buffer, buffer_size,
                                         out_bytes, out_samples);
    note_audio_failure(r, errbuf);
    // No error, no samples, something asked for and room for at least one sample: the sound has
    // ended. This call and every later one answer silence.
    if (r == 0 && *out_samples <= 0 && n > 0 && samples_in(buffer_size, output_block(job)) > 0) {
        job->audio.feed_source_ended = 1;
        answer_silence(job, count, buffer, buffer_size, out_bytes, out_samples);
    }
    return r;
}

int32_t job_audio_read_resampled(encode_job* job, char* errbuf, int64_t position, int32_t count, void* buffer,
                                 int32_t buffer_size, int32_t* out_bytes, int32_t* out_samples)
{
    if (position >= job->audio.feed_end_sample || job->audio.feed_source_ended) {
        answer_silence(job, count, buffer, buffer_size, out_bytes, out_samples);
        return 0;
    }
    // The resampler produces what one chunk gives, whatever was asked; the engine's hook keeps
    // the surplus for its next request. The converter's last samples come with the end of the
    // source; after them, silence.
    const int32_t r =
        read_and_resample(job, errbuf, job->audio.feed_chunk_size, buffer, buffer_size, out_bytes, out_samples);
    note_audio_failure(r, errbuf);
    // Once the converter has flushed its last samples after the end, an empty result becomes
    // silence.
    if (r == 0 && *out_samples <= 0 && job->audio.feed_source_ended)
        answer_silence(job, count, buffer, buffer_size, out_bytes, out_samples);
    return r;
}

int32_t job_pcm_read(encode_job* job, char* errbuf, int64_t position, int32_t count, void* buffer,
                     int32_t buffer_size, int32_t* out_bytes, int32_t* out_samples)
{
    const int32_t end = job->audio.feed_end_sample;
    *out_bytes = *out_samples = 0;
    // Unlike the engine reader, export gets nothing past the range, not silence.
    if (position >= end)
        return 0;
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, end - position));
    media::CAV* reader = job->source.reader;
    return reader->audio_read(reader, errbuf, source_position(job, position), n, buffer, buffer_size, out_bytes,
                              out_samples);
}

int32_t job_pcm_read_resampled(encode_job* job, char* errbuf, int64_t position, int32_t count, void* buffer,
                               int32_t buffer_size, int32_t* out_bytes, int32_t* out_samples)
{
    const int32_t end = job->audio.feed_end_sample;
    *out_bytes = *out_samples = 0;
    if (position >= end)
        return 0;
    int32_t n = count;
    // Remaining output samples converted to source samples: 100 left at 44100 to 48000 gives 91.
    // Both rates are non-zero, because this reader is installed only when they differ and both are
    // known.
    if (position + count > end) {
        const int64_t source_rate = job->audio.source_format.nSamplesPerSec;
        const int64_t output_rate = job->audio.output_format.nSamplesPerSec;
        n = static_cast<int32_t>((end - position) * source_rate / output_rate);
    }
    return read_and_resample(job, errbuf, n, buffer, buffer_size, out_bytes, out_samples);
}

std::string job_audio_failure()
{
    // Returns a copy taken under the lock, since the audio thread may still write it.
    std::lock_guard<std::mutex> held(audio_failure_lock);
    return audio_failure;
}
