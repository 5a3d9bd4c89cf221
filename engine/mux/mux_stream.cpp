#include "engine/mux/mux_stream.h"

#include <algorithm>
#include <cmath>

#include "engine/mux/au_queue.h"
#include "engine/core/log.h"

namespace tam {

namespace {

constexpr int32_t b_picture = 3;
constexpr int32_t i_picture = 1;

packet_stamps video_stamps(int32_t type, int64_t pts, int64_t dts)
{
    if (type == b_picture)
        return {stamps_pts, pts, 0};
    return {stamps_pts_dts, pts, dts};
}

}  // namespace

uint32_t mux_rate_for(double bytes_per_second)
{
    uint32_t rate = uint32_t(bytes_per_second * 0.02);
    if (double(rate) * 50.0 != bytes_per_second)
        ++rate;
    return std::max<uint32_t>(rate, 1);
}

void mux_stream_init(mux_stream* s, const char* name, int32_t buffer_bytes, buffer_bound bound, int64_t time_offset)
{
    std_buffer_init(&s->buffer, name, buffer_bytes);
    s->bound = bound;
    s->time_offset = time_offset;
    s->pending = 1;
    s->started = 0;
    s->scanned_time = 0;
    s->written = 0;
    s->i_picture_at = -1;
    s->arrival = unit_arrival{};
}

int64_t video_time_offset(int64_t offset, double first_removal, double first_video_byte, int32_t video_payload,
                          int32_t extra_packets, double video_rate)
{
    if (!(first_removal > 0.0) || !(video_rate > 0.0))
        return offset;
    // A full buffer, at least the model's, holds back no more than a packet's payload; sound goes
    // ahead of the video no further than its buffer; and the packet that carries a picture's
    // last bytes arrives a packet's time after it began.
    const double held_back = video_payload;
    const double sound_ahead = mux_audio_buffer;
    const double in_flight = video_payload;
    const double behind = held_back + sound_ahead + in_flight + double(extra_packets) * video_payload;
    const double needed = first_video_byte + first_removal + behind * 8.0 * 90000.0 / video_rate;
    return std::max(offset, int64_t(std::ceil(needed)));
}

int mux_arrival_check(char* errbuf, const mux_stream& video, const mux_stream& audio, uint32_t mux_rate)
{
    // Arrival times are reckoned as the checkers reckon them; a hair of rounding is not late.
    constexpr double tolerance = 1e-6;
    const bool video_late = video.arrival.late > tolerance;
    if (!video_late && !(audio.arrival.late > tolerance))
        return 0;
    const unit_arrival& a = video_late ? video.arrival : audio.arrival;
    errbuf_set(errbuf,
               "The multiplex at mux_rate %u cannot carry the stream: %s %lld reaches the decoder %.0f ticks "
               "(90 kHz) after its %s time, which would break the decoder's buffer model",
               mux_rate, video_late ? "picture" : "audio frame", static_cast<long long>(a.unit), std::ceil(a.late),
               video_late ? "decoding" : "presentation");
    return mux_device_failed;
}

bool mux_streams_start(mux_stream* video, mux_stream* audio)
{
    if (!video->started && video_au_pending_bytes() > 0 && video_au_scan_next() == 0) {
        video->scanned_time = video_au_scan_dts();
        if (video_au_scan_type() == i_picture)
            video->i_picture_at = 0;
        audio->time_offset += video_au_scan_pts();
        video->started = 1;
    }
    if (!audio->started && video->started && audio_au_pending_bytes() > 0 && audio_au_scan_next() == 0) {
        audio->scanned_time = audio_au_scan_pts();
        audio->started = 1;
    }
    return video->started && audio->started;
}

int mux_step_start(char* errbuf, mux_stream* video, mux_stream* audio, int flush)
{
    if (mux_streams_start(video, audio))
        return 1;
    if (!flush)
        return mux_waiting;
    if (!video->started) {
        errbuf_set(errbuf, "The multiplexer received no video access unit in the pass: nothing was written");
        return mux_device_failed;
    }
    return 1;
}

int mux_flush_result(char* errbuf, const mux_stream& audio)
{
    if (audio.started)
        return mux_flushed;
    errbuf_set(errbuf, "The multiplexer received no audio access unit in the pass: the stream holds the video alone");
    return mux_device_failed;
}

packet_plan plan_video_packet(mux_stream* v, int32_t space, bool i_picture_packets)
{
    packet_plan plan{};
    bool opens = v->i_picture_at == v->written;
    if (i_picture_packets && v->i_picture_at > v->written) {
        // An I picture that an earlier packet stopped at still lies ahead (that packet gave up
        // its last bytes to keep its own I picture in place): these bytes go alone, without
        // stamps, as no picture begins in them, and the I picture opens the packet after.
        plan.bytes = video_au_available(int32_t(std::min<int64_t>(space, v->i_picture_at - v->written)));
        return plan;
    }
    // The stamps waiting for a picture go to the packet in which its start code begins: with
    // packets shorter than the headers before it, that may be several packets on.
    bool stamped = v->pending != 0 && video_au_out_start_ahead() < space;
    if (stamped) {
        plan.stamps = video_stamps(video_au_out_type(), video_au_out_pts() + v->time_offset,
                                   video_au_out_dts() + v->time_offset);
        v->pending = 0;
    }
    int32_t limit = space;
    for (int64_t s = video_au_scanned_bytes(); s < space; s = video_au_scanned_bytes()) {
        if (video_au_scan_next() != 0)
            break;
        v->scanned_time = video_au_scan_dts();
        if (video_au_scan_type() == i_picture) {
            // The first I picture this packet reaches; one that opens it is known already.
            v->i_picture_at = v->written + s;
            opens = opens || s == 0;
            if (i_picture_packets && s > 0) {
                // The I picture opens the next packet, with its stamps.
                v->pending = 1;
                limit = int32_t(s);
                break;
            }
        }
        if (video_au_scan_start_offset() == video_au_no_picture)
            continue;
        if (s + video_au_scan_start_offset() >= space) {
            v->pending = 1;  // its picture start code falls into a later packet
        } else if (!stamped) {
            stamped = true;
            plan.stamps = video_stamps(video_au_scan_type(), video_au_scan_pts() + v->time_offset,
                                       video_au_scan_dts() + v->time_offset);
        }
    }
    plan.bytes = video_au_available(limit);
    plan.opens_i_picture = opens;
    return plan;
}

packet_plan plan_audio_packet(mux_stream* a, int32_t space)
{
    packet_plan plan{};
    if (a->pending)
        plan.stamps = {stamps_pts, audio_au_out_pts() + a->time_offset, 0};
    a->pending = 0;
    while (audio_au_scanned_bytes() < space && audio_au_scan_next() == 0) {
        a->scanned_time = audio_au_scan_pts();
        if (plan.stamps.kind == stamps_none)
            plan.stamps = {stamps_pts, a->scanned_time + a->time_offset, 0};
    }
    plan.bytes = audio_au_available(space);
    return plan;
}

void copy_video_payload(mux_stream* v, uint8_t* out, int32_t bytes, double first_byte, double ticks_per_byte)
{
    v->arrival.first_byte = first_byte;
    v->arrival.ticks_per_byte = ticks_per_byte;
    video_au_copy_out(&v->buffer, v->time_offset, out, bytes, &v->arrival);
    v->written += bytes;
}

void copy_audio_payload(mux_stream* a, uint8_t* out, int32_t bytes, double first_byte, double ticks_per_byte)
{
    a->arrival.first_byte = first_byte;
    a->arrival.ticks_per_byte = ticks_per_byte;
    audio_au_copy_out(&a->buffer, a->time_offset, out, bytes, &a->arrival);
    a->written += bytes;
}

next_packet mux_next_packet(mux_stream* video, mux_stream* audio, int flush, int32_t video_space,
                            int32_t audio_space, int64_t drain_time)
{
    next_packet next{queues_state::ready, true, true};
    if (!flush) {
        if (video_au_pending_bytes() < video_space || audio_au_pending_bytes() < audio_space)
            next.state = queues_state::wait;
    } else {
        next.video_ok = video_au_pending_bytes() > 0;
        next.audio_ok = audio_au_pending_bytes() > 0;
        if (!next.video_ok && !next.audio_ok)
            next.state = queues_state::drained;
    }
    if (next.state != queues_state::ready)
        return next;
    std_buffer_drain(&video->buffer, drain_time);
    std_buffer_drain(&audio->buffer, drain_time);
    next.video_ok = next.video_ok && std_buffer_room(&video->buffer) >= video_space;
    next.audio_ok = next.audio_ok && std_buffer_room(&audio->buffer) >= audio_space;
    return next;
}

packet_choice choose_packet(const mux_stream& video, const mux_stream& audio, bool video_ok, bool audio_ok)
{
    if (audio.scanned_time >= video.scanned_time)
        return video_ok ? choose_video : audio_ok ? choose_audio : choose_padding;
    return audio_ok ? choose_audio : video_ok ? choose_video : choose_padding;
}

}  // namespace tam
