/*
 * Opens a job's source and fills its video and source fields from the reader's video info: frame
 * size, rate, frame range, frame-rate index and time code. It then sets the output audio format
 * from the source and maps its sample rate to 32000, 44100 or 48000. probe_source runs these in
 * order (open, video, audio only after video succeeded, then frame count) and, once the open has
 * succeeded, closes the reader's files whatever the result. Failures write errbuf and return -1.
 */
#include "app/source_probe.h"

#include <cstdio>

#include "app/timecode_conversion.h"
#include "media/source_reader.h"

int32_t probe_video(char* errbuf, int32_t end_limit, encode_job* job, int32_t start)
{
    media::CAV* reader = job->source.reader;
    if (!reader) {
        media::reader_error_copy(errbuf, "The source is not open.");
        return -1;
    }
    media::source_video_info info{};
    if (reader->video_info(errbuf, &info) != 0)
        return -1;
    // A zero or negative width or height fails here as well as one above the limits.
    if (info.width > probe_max_width || info.height > probe_max_height || info.width <= 0 || info.height <= 0) {
        media::reader_error(errbuf, "Frame size %dx%d is not supported. Supported frame size is up to %dx%d.",
                            info.width, info.height, probe_max_width, probe_max_height);
        return -1;
    }
    video_setting& v = job->video;
    job_source& s = job->source;
    v.width = v.out_width = info.width;
    v.height = v.out_height = info.height;
    s.scale = static_cast<int32_t>(info.scale);
    s.rate = static_cast<int32_t>(info.rate);
    // A scale of 0 leaves fps at 0 rather than dividing by zero.
    s.fps = info.scale != 0 ? static_cast<double>(info.rate) / static_cast<double>(info.scale) : 0.0;
    // The range in 64 bits: a length near 2^32 must not wrap into a small end.
    const int64_t end = int64_t{info.start} + info.length;
    // Start 10 and length 100 give frame_first 10 and frame_last 110; an end_limit of 50 then
    // makes encode_last 50, while 0 or 200 leaves it at 110.
    const int32_t last = end > INT32_MAX ? INT32_MAX : static_cast<int32_t>(end);
    s.frame_first = info.start > INT32_MAX ? INT32_MAX : static_cast<int32_t>(info.start);
    s.frame_last = s.encode_last = last;
    s.encode_first = start;
    if (end_limit > 0 && end_limit < last)
        s.encode_last = end_limit;

    const int32_t code = frame_rate_index_from_ratio(s.rate, s.scale);
    v.frame_rate_idx = v.frame_rate_idx_nearest = v.frame_rate_idx2 = code;
    // When the rate ratio gives code 0 or its time code cannot be selected, frame_rate_idx becomes
    // 0 and the other two indexes take the one nearest fps.
    if (code == 0 || job_select_timecode(job, code) != 0) {
        v.frame_rate_idx = 0;
        v.frame_rate_idx_nearest = v.frame_rate_idx2 = frame_rate_index_from_double(s.fps);
        job_select_timecode(job, v.frame_rate_idx2);
    }
    return 0;
}

int32_t probe_audio(encode_job* job, char* errbuf)
{
    media::CAV* reader = job->source.reader;
    media::wave_format_ex& out = job->audio.output_format;
    // Without a reader, audio or an audio_format function, the output format already in the job is
    // kept and only its rate is remapped.
    if (reader && reader->has_audio() && reader->audio_format) {
        int32_t start = 0;
        if (reader->audio_format(reader, errbuf, &out, &start) != 0)
            return -1;
        job->source.audio_start = start;
        job->audio.source_format = out;
        if (out.nChannels == 1)
            job->audio.stereo = 0;
    }
    // Each rate maps to its family's highest listed rate: 8000 becomes 32000, 22050 becomes 44100,
    // and any other value, 96000 or 0, becomes 48000.
    switch (out.nSamplesPerSec) {
    case 4000:
    case 8000:
    case 16000:
    case 32000:
        out.nSamplesPerSec = 32000;
        break;
    case 11025:
    case 22050:
    case 44100:
        out.nSamplesPerSec = 44100;
        break;
    default:
        out.nSamplesPerSec = 48000;
        break;
    }
    return 0;
}

int32_t probe_source(encode_job* job, char* errbuf)
{
    if (source_open(errbuf, &job->source) != 0)
        return -1;
    // A start of 0 and an end_limit of 0 probe the whole source.
    int32_t r = probe_video(errbuf, 0, job, 0);
    if (r == 0)
        r = probe_audio(job, errbuf);
    if (r == 0)
        job_frame_count(job);
    // Close errors go into scratch, so errbuf keeps the probe's own message.
    char scratch[media::reader_error_room];
    if (job->source.reader)
        job->source.reader->close_all(scratch);
    return r;
}
