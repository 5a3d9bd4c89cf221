#include "app/pcm_export.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/job_feed.h"
#include "app/named_file.h"
#include "app/timecode_conversion.h"
#include "media/frame_ring.h"
#include "media/log.h"
#include "media/source_reader.h"
#include "platform/error.h"
#include "platform/file.h"

std::atomic<int32_t> output_abort{0};

namespace {
std::atomic<output_progress*> installed_progress{nullptr};
}

namespace {

constexpr size_t export_errbuf_room = 2048;

// "WriteFile("<path>") : " or "CreateFile("<path>") : " with the system's text of the last
// error (or what the path is, when it is no regular file), so that the message says which file
// failed.
void system_failure(char* errbuf, const char* call, const char* path)
{
    char text[media::error_text_size];
    media::format_open_failure(text, path);
    const bool held = plat::last_error() == plat::file_in_use;
    std::snprintf(errbuf, export_errbuf_room, "%s(\"%s\") : %s%s%s", call, path, held ? plat::file_in_use_text : "",
                  held ? ": " : "", text);
}

bool write_all(plat::file* f, const void* data, size_t size)
{
    size_t done = 0;
    return plat::file_write(f, data, size, &done) && done == size;
}

// Reads through the job's PCM reader.
struct job_source_context {
    encode_job* job;
};
int32_t read_job(void* context, char* errbuf, int64_t position, int32_t count, void* buffer, int32_t buffer_size,
                 int32_t* out_bytes)
{
    encode_job* job = static_cast<job_source_context*>(context)->job;
    int32_t samples = 0;
    *out_bytes = 0;
    return job->pcm_reader(job, errbuf, position, count, buffer, buffer_size, out_bytes, &samples);
}

int32_t job_channels(const encode_job* job) { return job->audio.output_format.nChannels == 1 ? 1 : 2; }
int32_t job_rate(const encode_job* job) { return static_cast<int32_t>(job->audio.output_format.nSamplesPerSec); }

int32_t export_job(output_progress* owner, encode_job* job, char* errbuf, bool aiff)
{
    errbuf[0] = '\0';
    const bool external = job->source.ext_audio && job->source.audio_path[0] != '\0';
    char scratch[media::reader_error_room];
    // The file holds the job's range from its first sample, whatever a run before left.
    job->audio.feed_end_sample = 0;
    if (!job->compressed_buffer)
        job->compressed_buffer = media::compressed_buffer;
    if (!job->decode_buffer)
        job->decode_buffer = media::decode_buffer;
    if (!external) {
        const int32_t r = job_open_video(scratch, job);
        // The AIFF export goes on without the video: its audio may still come from the file.
        if (r && !aiff) {
            std::snprintf(errbuf, export_errbuf_room, "%s", scratch);
            job_close_source(job, scratch);
            return r;
        }
    }
    int32_t r = job_open_audio(job, scratch);
    if (r) {
        std::snprintf(errbuf, export_errbuf_room, "%s", scratch);
        job_close_source(job, scratch);
        return r;
    }
    const int32_t first = job->source.encode_first;
    if (job->source.reader->start_audio(first) != 0) {
        std::snprintf(errbuf, export_errbuf_room, "The source's audio cannot be started at frame %d.", first);
        job_close_source(job, scratch);
        return -1;
    }
    job_source_context context{job};
    pcm_export_request request{};
    request.path = job->aud_file;
    request.aiff = aiff;
    request.channels = job_channels(job);
    request.rate = job_rate(job);
    request.read = read_job;
    request.context = &context;
    request.data_limit = aiff ? tam::aiff_data_limit : tam::wav_data_limit;
    request.progress = owner;
    request.progress_range = output_progress_range(job);
    r = pcm_export_write(request, errbuf);
    job_close_source(job, scratch);
    return r;
}

}  // namespace

int32_t output_progress_range(const encode_job* job)
{
    const double fps = frame_rate_of_code(job->video.frame_rate_idx2);
    if (fps <= 0)
        return 0;
    const int64_t bytes = int64_t{job->job_frames} * job_channels(job) * job_rate(job) * 2;
    return static_cast<int32_t>(static_cast<int64_t>(static_cast<double>(bytes) / fps) >> 16);
}

int32_t pcm_export_write(const pcm_export_request& q, char* errbuf)
{
    errbuf[0] = '\0';
    // No other writer may have the file while it is written, and one that has it keeps it as it is.
    plat::file* f =
        plat::file_open(q.path, plat::open_read | plat::open_write | plat::open_create_always | plat::open_share_read);
    if (!f) {
        system_failure(errbuf, "CreateFile", q.path);
        return -1;
    }
    if (q.progress)
        q.progress->open(q.path, q.progress_range);
    output_abort.store(0);
    const int32_t header_size = q.aiff ? tam::aiff_header_size : tam::wav_header_size;
    const uint32_t frame_bytes = static_cast<uint32_t>(q.channels) * 2;
    const uint32_t limit = q.data_limit / frame_bytes * frame_bytes;
    int64_t at = 0;
    int32_t result = 0;
    uint32_t data = 0;
    auto finish = [&](int32_t r) {
        if (f)
            plat::file_close(f);
        f = nullptr;
        if (q.progress)
            q.progress->close();
        return r;
    };
    // A file that could not be written (a full disk) holds samples without the header that
    // says how many, or a header for samples it lacks: it goes, and the log says so.
    auto failed_write = [&] {
        system_failure(errbuf, "WriteFile", q.path);
        finish(-1);
        if (remove_unfinished_file(q.path))
            media::log_printf("The unfinished file %s was removed.\n", q.path);
        return -1;
    };
    if (!plat::file_seek(f, header_size, plat::seek_from::begin, nullptr))
        return failed_write();

    uint8_t* block = reinterpret_cast<uint8_t*>(media::audio_scratch);
    const int32_t block_room = static_cast<int32_t>(sizeof media::audio_scratch);
    for (;;) {
        int32_t bytes = 0;
        char read_error[media::reader_error_room] = {};
        const int32_t r = q.read(q.context, read_error, at, pcm_block_samples, block, block_room, &bytes);
        if (r) {
            // The file keeps what was read, with its header; the failure is still one.
            std::snprintf(errbuf, export_errbuf_room, "%s", read_error[0] ? read_error : "The source's audio could not be read.");
            result = r;
            break;
        }
        bytes = std::clamp(bytes, 0, block_room) / static_cast<int32_t>(frame_bytes) * static_cast<int32_t>(frame_bytes);
        if (bytes == 0)
            break;
        bool cut = false;
        if (uint64_t{data} + static_cast<uint32_t>(bytes) > limit) {
            bytes = static_cast<int32_t>(limit - data);
            cut = true;
        }
        at += bytes / static_cast<int32_t>(frame_bytes);
        if (q.aiff) {
            for (int32_t i = 0; i + 1 < bytes; i += 2)
                std::swap(block[i], block[i + 1]);
        }
        if (bytes > 0 && !write_all(f, block, static_cast<size_t>(bytes)))
            return failed_write();
        data += static_cast<uint32_t>(bytes);
        if (q.progress) {
            q.progress->set_position(static_cast<int32_t>(data >> 16));
            q.progress->pump();
        }
        if (cut) {
            std::snprintf(errbuf, export_errbuf_room,
                          "The audio was cut at %u bytes, the most a%s file can hold.", data, q.aiff ? "n AIFF" : " WAVE");
            result = -1;
            break;
        }
        if (output_abort.load())
            break;
    }

    uint8_t header[tam::aiff_header_size];
    if (q.aiff)
        tam::aiff_header(header, data, q.channels, q.rate);
    else
        tam::wav_header(header, q.channels, q.rate, data);
    if (!plat::file_seek(f, 0, plat::seek_from::begin, nullptr) || !write_all(f, header, static_cast<size_t>(header_size)))
        return failed_write();
    // A file removed with its folder, or moved, while it was written holds the sound nowhere the
    // job names: a failure. Its name is left alone, as it may be another file's by now.
    const plat::file_place place = plat::file_place_of(f, q.path);
    if (!place.at_path) {
        std::snprintf(errbuf, export_errbuf_room, "%s: the file was %s while it was written; %s.", q.path,
                      place.removed ? "removed" : "moved",
                      place.path_taken ? "another file has its name now" : "nothing has its name now");
        return finish(-1);
    }
    // The last bytes may meet the full disk only when the file is closed.
    const bool closed = plat::file_close(f);
    f = nullptr;
    if (!closed)
        return failed_write();
    return finish(result);
}

int32_t export_wav(output_progress* owner, encode_job* job, char* errbuf) { return export_job(owner, job, errbuf, false); }

int32_t export_aiff(encode_job* job, char* errbuf, output_progress* owner) { return export_job(owner, job, errbuf, true); }

void set_output_progress(output_progress* progress) { installed_progress.store(progress); }

int32_t export_audio_file(encode_job* job, char* errbuf)
{
    const int32_t mode = job->audio.aud_mode;
    if (mode != aud_mode_wave && mode != aud_mode_aiff)
        return 0;
    char message[export_errbuf_room] = {};
    output_progress* progress = installed_progress.load();
    const int32_t r = mode == aud_mode_wave ? export_wav(progress, job, message) : export_aiff(job, message, progress);
    std::snprintf(errbuf, job_error_size, "%s", message);
    return r;
}
