/*
 * Manages batch jobs: creating them with defaults, copying them, releasing their source readers,
 * re-counting frames when the output rate differs from the source's, and checking settings before
 * an encode. job_alloc zeroes the source and then applies the defaults. job_copy copies the job
 * field by field and gives the destination a clone of the source's reader, never the same pointer.
 * job_free destroys the reader before deleting the job. Every destroy and clone goes through
 * g_reader_ops, so operations installed by job_set_reader_ops apply to opens, copies and releases
 * alike.
 */
#include "app/job.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "app/setting_ranges.h"
#include "media/source_reader.h"
#include "media/timecode.h"

encode_job default_job;
encode_job edit_job;
encode_job* current_job = nullptr;

namespace {

// Adapters that let the operations table hold plain function pointers to the reader's own destroy
// and clone.
void reader_destroy(media::CAV* reader) { reader->destroy(1); }
media::CAV* reader_clone(const media::CAV* reader) { return reader->clone(); }
const source_reader_ops reader_ops = {reader_destroy, reader_clone};
// All reader destruction and cloning in this file reads this pointer at call time, so a swap takes
// effect on the next call.
const source_reader_ops* g_reader_ops = &reader_ops;

// A value times a ratio, truncated toward zero into 32 bits (saturated outside them).
int32_t scaled(int64_t value, double ratio, double rounding)
{
    // The rounding term is added before truncation. The comparisons are negated so that a NaN
    // product fails both and comes back as INT32_MIN instead of reaching an out-of-range cast.
    const double x = static_cast<double>(value) * ratio + rounding;
    if (!(x > -2147483648.0))
        return INT32_MIN;
    if (!(x < 2147483648.0))
        return INT32_MAX;
    return static_cast<int32_t>(x);
}

// ---- The frame ring's view of the current job ----

encode_job* ring_current() { return current_job; }

// These accessors are the frame ring's only view of a job; they read fields and decide nothing.
void ring_out_size(const encode_job* job, int32_t* width, int32_t* height)
{
    *width = job->video.out_width;
    *height = job->video.out_height;
}

// While output_format still holds the 0xFFFFFFFF source-rate marker, this cast yields -1.
int32_t ring_output_rate(const encode_job* job) { return static_cast<int32_t>(job->audio.output_format.nSamplesPerSec); }
int32_t ring_audio_start(const encode_job* job) { return job->source.audio_start; }
int16_t* ring_last_samples(encode_job* job) { return job->audio.last_samples; }
media::job_audio_routine ring_audio_reader(const encode_job* job) { return job->audio_reader; }

}  // namespace

// Positional aggregate initialisation: the order must match the fields of
// media::frame_ring_job_link.
const media::frame_ring_job_link encode_job_ring_link = {
    ring_current, ring_out_size, ring_output_rate, ring_audio_start, ring_last_samples, ring_audio_reader,
};

// Null restores the built-in adapters, so g_reader_ops is never null.
void job_set_reader_ops(const source_reader_ops* ops) { g_reader_ops = ops ? ops : &reader_ops; }

int source_open(char* errbuf, job_source* source)
{
    // An existing reader is destroyed and the field cleared before the open, so a failed open
    // cannot leave the source pointing at a destroyed reader.
    if (source->reader)
        g_reader_ops->destroy(source->reader);
    source->reader = nullptr;
    return media::source_open(errbuf, source->video_path, &source->reader);
}

int source_check_open(job_source* source) { return media::source_check_open(&source->reader); }

bool job_copy_path(char (&field)[job_path_size], const char* path)
{
    // The path must be non-null and zero-terminated.
    const size_t n = std::strlen(path);
    // The field needs n + 1 bytes. A 259-character path fits with its terminator; a 260-character
    // path is refused and the field is left unchanged.
    if (n >= job_path_size)
        return false;
    std::memcpy(field, path, n + 1);
    return true;
}

std::string job_path_too_long(const char* path)
{
    return std::string(path) + ": the path is longer than " + std::to_string(job_path_size - 1) + " characters";
}

const char* source_file_name(const job_source* source)
{
    const char* path = source->video_path;
    // Only '/' counts as a separator. A path without one is returned whole.
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

bool video_type_known(int32_t type)
{
    // type & (type - 1) clears the lowest set bit, so it is zero only for a single-bit code. 32 &
    // 31 = 0 is accepted; 48 & 47 = 32 is refused. The upper bound stops at the vcd two-pass bit.
    return type > 0 && type <= video_type_vcd_2pass && (type & (type - 1)) == 0;
}

int32_t video_type_analysis(int32_t type)
{
    // Each two-pass code maps to the one-pass code its analysis runs as; system-stream types
    // analyse as the elementary type. One-pass and unknown codes give 0.
    switch (type) {
    case video_type_es_cbr_2pass:
    case video_type_ps_cbr_2pass:
        return video_type_es_cbr;
    case video_type_es_vbr_2pass:
        return video_type_es_vbr;
    case video_type_mpeg1_es_2pass:
    case video_type_mpeg1_system_2pass:
        return video_type_mpeg1_es;
    case video_type_svcd_2pass:
        return video_type_svcd;
    case video_type_vcd_2pass:
        return video_type_vcd;
    default:
        return 0;
    }
}

void source_init(job_source* source)
{
    // Zeroing leaves no reader and empty paths. scale starts at 1 rather than 0 because fps is
    // rate / scale.
    std::memset(source, 0, sizeof *source);
    source->scale = 1;
}

void source_copy(job_source* destination, const job_source* source)
{
    // A self-copy returns at once and keeps the reader, instead of swapping it for a clone of
    // itself.
    if (destination == source)
        return;
    // The clone is taken before the destination's reader is destroyed, so it is always made from a
    // live reader even if both sources held the same pointer.
    media::CAV* clone = nullptr;
    if (source->reader)
        clone = g_reader_ops->clone(source->reader);
    if (destination->reader)
        g_reader_ops->destroy(destination->reader);
    *destination = *source;
    destination->reader = clone;
}

void video_setting_defaults(video_setting* v)
{
    *v = video_setting{};
    // Non-zero, so a new job starts with a reference time code pending, which job_check tests
    // against tc_ref_frm.
    v->tc_ref = media::timecode_pack(1, 0, 0, 0);
    v->video_type = video_type_ps_cbr;
    v->packet_size = 2048;
    v->top_first = 1;
    v->offset_line = 1;
    v->cbr_brate = 6000;
    v->vbr_brate_avg = 6000;
    v->vbr_brate_min = 2000;
    v->vbr_brate_max = 9000;
    v->seq_hdr = 1;
    v->gop_hdr = 15;
    v->gop_nm = 5;
    v->gop_m = 3;
    v->seq_endcode = 1;
    v->aspect_ratio = 2;
    v->remove_vaf = 1;
    v->pict_complexity = 2;
    v->pict_qchar = 16;
    v->alternate_scan = 1;
    v->intra_dc_prec = 2;
}

// Leaves job->source untouched; job_alloc calls source_init first. The result of
// timecode_conversions_for is not checked here.
void job_init(encode_job* job)
{
    // Routines and buffers stay null until the source is opened for a run.
    job->trim_position_converters[0] = job->trim_position_converters[1] = nullptr;
    timecode_conversions_for(4, &job->timecode);
    job->file_focused = 0;
    job->job_frames = 0;
    job->aud_out = 1;
    job->template_action = 0;
    job->compressed_buffer = job->decode_buffer = nullptr;
    job->fetcher = nullptr;
    job->audio_reader = job->pcm_reader = nullptr;
    job->title[0] = job->vid_file[0] = job->vaf_file[0] = job->aud_file[0] = '\0';
    video_setting_defaults(&job->video);

    job_audio& a = job->audio;
    // Zeroing the whole group first clears the feed state and source_format before the defaults
    // are set.
    std::memset(&a, 0, sizeof a);
    a.aud_mode = aud_mode_layer2;
    a.brate_idx = 7;  // 256 kbit/s
    a.stereo = 2;     // joint stereo
    a.crc = 1;
    a.output_format.wFormatTag = media::wave_format_pcm;
    a.output_format.nChannels = 2;
    a.output_format.nSamplesPerSec = 0xFFFFFFFFu;  // -1: the source's rate
    a.output_format.nBlockAlign = 4;
    a.output_format.wBitsPerSample = 16;

    // A zeroed group disables cropping and resizing; only the interpolation gets a non-zero
    // default.
    std::memset(&job->pre, 0, sizeof job->pre);
    job->pre.resize_intplt = 2;
}

encode_job* job_alloc()
{
    // The parentheses value-initialise every field to zero before source_init and job_init run.
    auto* job = new (std::nothrow) encode_job();
    if (!job)
        return nullptr;
    source_init(&job->source);
    job_init(job);
    return job;
}

// Not copied: trim_position_converters, template_action, fetcher, audio_reader, pcm_reader and
// both buffer pointers, so the destination keeps its own.
encode_job* job_copy(encode_job* destination, const encode_job* source)
{
    if (destination == source)
        return destination;
    destination->timecode = source->timecode;
    destination->file_focused = source->file_focused;
    destination->job_frames = source->job_frames;
    destination->aud_out = source->aud_out;
    // Assigning video copies both pulldown tables deeply through their vectors.
    destination->video = source->video;
    destination->audio = source->audio;
    destination->pre = source->pre;
    source_copy(&destination->source, &source->source);
    // The whole arrays are copied, including any bytes after the terminator, so the copy matches
    // byte for byte.
    std::memcpy(destination->title, source->title, sizeof destination->title);
    std::memcpy(destination->vid_file, source->vid_file, sizeof destination->vid_file);
    std::memcpy(destination->vaf_file, source->vaf_file, sizeof destination->vaf_file);
    std::memcpy(destination->aud_file, source->aud_file, sizeof destination->aud_file);
    return destination;
}

void job_release_reader(encode_job* job)
{
    // Clearing the pointer after destroying it makes a second call a no-op.
    if (!job->source.reader)
        return;
    g_reader_ops->destroy(job->source.reader);
    job->source.reader = nullptr;
}

void job_free(encode_job* job)
{
    // A null job is accepted and ignored.
    if (!job)
        return;
    job_release_reader(job);
    delete job;
}

int32_t converted_source_frame(double ratio, int64_t g)
{
    // A millionth of a frame more: output frame 5 of 23.976 at 29.97 shows source frame 4,
    // which the quotient of the two rates could otherwise make 3.9999999999999996.
    return scaled(g, ratio, 1e-6);
}

int32_t converted_frame_count(double ratio, int64_t frames)
{
    // An empty or reversed range gives 0 output frames.
    if (frames <= 0)
        return 0;
    // A zero, negative, NaN or infinite ratio leaves the count unconverted, capped at INT32_MAX.
    if (!(ratio > 0) || !std::isfinite(ratio))
        return frames > INT32_MAX ? INT32_MAX : static_cast<int32_t>(frames);
    // Every output frame whose source frame lies in the range, and no more: the quotient is
    // only a first guess, the reader loop's own mapping decides.
    const double guess = std::ceil(static_cast<double>(frames) / ratio);
    // Example with ratio 0.8 (23.976 to 29.97) and frames 4: the guess is ceil(4 / 0.8) = 5. Frame
    // 4 shows source trunc(3.2) = 3 < 4, so there is no decrease. Frame 5 shows trunc(4.000001) =
    // 4 ≥ 4, so there is no increase. The result is 5.
    int64_t count = guess >= 2147483647.0 ? INT32_MAX : static_cast<int64_t>(guess);
    // The first loop drops output frames that would show a frame past the range; the second adds
    // ones still inside it. Both stop at 0 or INT32_MAX.
    while (count > 0 && converted_source_frame(ratio, count - 1) >= frames)
        --count;
    while (count < INT32_MAX && converted_source_frame(ratio, count) < frames)
        ++count;
    return static_cast<int32_t>(count);
}

// Equal rate codes mean no conversion even when the measured fps is not exactly the standard rate.
double job_conversion_ratio(const encode_job* job)
{
    const video_setting& v = job->video;
    const double fps = job->source.fps;
    const double output_rate = frame_rate_of_code(v.frame_rate_idx2);
    // Without a source rate the frames cannot be re-timed; they stay counted as they are.
    if (v.frame_rate_idx == v.frame_rate_idx2 || !(fps > 0) || !std::isfinite(fps) || !(output_rate > 0))
        return 0;
    return fps / output_rate;
}

void job_frame_count(encode_job* job)
{
    // Subtracting in 64 bits keeps extreme frame numbers from overflowing.
    const int64_t frames = int64_t{job->source.encode_last} - job->source.encode_first;
    const double ratio = job_conversion_ratio(job);
    job->job_frames = ratio > 0 ? converted_frame_count(ratio, frames) : static_cast<int32_t>(frames);
}

int32_t job_select_timecode(encode_job* job, int32_t code, char* errbuf)
{
    timecode_conversions found;
    // found is assigned to the job only on success, so a refused code leaves the current
    // conversions in place.
    if (!timecode_conversions_for(code, &found)) {
        if (errbuf)
            media::timecode_rate_refusal(errbuf, job_error_size, code);
        return -1;
    }
    job->timecode = found;
    return 0;
}

uint32_t job_frames_to_tc(const encode_job* job, uint32_t frames)
{
    // Slot 1 holds the drop-frame routine, slot 0 the non-drop one.
    return job->timecode.to_tc[job->video.drop_frame != 0 ? 1 : 0](frames);
}

uint32_t job_tc_to_frames(const encode_job* job, uint32_t timecode)
{
    return job->timecode.to_frames[job->video.drop_frame != 0 ? 1 : 0](timecode);
}

int32_t job_check(const encode_job* job, char* errbuf)
{
    const video_setting& v = job->video;
    // Formats the reason into errbuf and yields -1, so each check is a single return statement.
    const auto refuse = [errbuf](const char* format, auto... values) {
        std::snprintf(errbuf, job_error_size, format, values...);
        return -1;
    };
    // Every setting within its row of the one table, so that the engine is never handed a
    // value it refuses.
    if (settings_check(*job, errbuf, job_error_size) != 0)
        return -1;
    timecode_conversions conversions;
    // Conversions for the output rate, held locally; the job's own conversions are neither used
    // nor changed.
    if (!timecode_conversions_for(v.frame_rate_idx2, &conversions)) {
        media::timecode_rate_refusal(errbuf, job_error_size, v.frame_rate_idx2);
        return -1;
    }
    // A pending reference time code: frame tc_ref_frm carries tc_ref, so frame 0 carries tc_ref
    // less that many frames, which must not fall before 00:00:00:00.
    if (v.tc_ref != 0) {
        // Converts tc_ref to its frame number. If that is 100, tc_ref_frm may be 0 to 100; 101
        // would put frame 0 one frame before 00:00:00:00.
        const uint32_t reference = conversions.to_frames[v.drop_frame ? 1 : 0](v.tc_ref);
        if (v.tc_ref_frm < 0 || static_cast<uint32_t>(v.tc_ref_frm) > reference)
            return refuse("tc_ref_frm=%d is not allowed for this job (0 to %u: the reference time code "
                          "%02u:%02u:%02u:%02u is frame %u, and frame 0 cannot come before 00:00:00:00)",
                          v.tc_ref_frm, reference, v.tc_ref >> 24, v.tc_ref >> 16 & 0xFF, v.tc_ref >> 8 & 0xFF,
                          v.tc_ref & 0xFF, reference);
    }
    // The same condition under which job_conversion_ratio returns 0 despite differing codes, so it
    // is refused here instead of encoding unconverted.
    if (v.frame_rate_idx != v.frame_rate_idx2 && !(job->source.fps > 0 && std::isfinite(job->source.fps)))
        return refuse("The source's frame rate is unknown, so it cannot be converted to frame-rate index %d",
                      v.frame_rate_idx2);
    if (v.pulldown_count < 0 || v.pulldown_count > tam_pulldown_count)
        return refuse("%d inverse 3:2 pulldown entries: at most %d are kept", v.pulldown_count, tam_pulldown_count);
    // Only two-pass types use vaf_file. Its length must leave room for the terminator within
    // tam_name_size.
    if ((v.video_type & video_type_two_pass_mask) && std::strlen(job->vaf_file) >= tam_name_size)
        return refuse("The video information file name is longer than %d characters", tam_name_size - 1);
    // The pre-filters' settings that the job alone decides; the margins are checked against
    // the picture when the source opens.
    const job_preprocess& pre = job->pre;
    // Only the lower bound of 2 is tested here.
    if (pre.resize_enable && (pre.resize_width < 2 || pre.resize_height < 2))
        return refuse("A resize to %d x %d is outside 2 x 2 to %d x %d", pre.resize_width, pre.resize_height,
                      media::frame_width, media::frame_height);
    return 0;
}
