// The multiplexer of MPEG-1 system streams and MPEG-2 program streams: packets of one size, a
// pack header before every n-th packet, the system header in the first packet, and the
// program end code behind the last packet.
//
// Each packet's SCR is the time at which the bytes before it and the first bytes of its own
// pack header (up to the SCR field) have been delivered at mux_rate, so that the SCRs follow
// the bytes exactly. Every time stamp is delayed by the time 90% of the video buffer takes to
// arrive, or more where the video's own buffer model holds its first picture longer than that
// (video_time_offset); a stream's packet is written only when its buffer model has room for a
// full payload at the packet's time, and a unit that would reach the decoder after its removal
// time ends the pass.
#include <algorithm>
#include <cstring>

#include "engine/mux/au_queue.h"
#include "engine/core/log.h"
#include "engine/mux/mux_service.h"
#include "engine/mux/mux_stream.h"

namespace tam {

namespace {

constexpr int32_t mpeg2_video_buffer = 224 * 1024;
constexpr int32_t mpeg1_video_buffer = 46 * 1024;
constexpr int32_t mpeg1_buffer_rate = 1856000;  // bit/s up to which 46 KB hold an MPEG-1 stream
constexpr int32_t audio_buffer = mux_audio_buffer;
// What the first packet's payload space gives up besides the pack header.
constexpr int32_t first_packet_cut = 28;
// The bytes of a pack header up to and including its SCR.
constexpr int mpeg1_scr_bytes = 9;
constexpr int mpeg2_scr_bytes = 12;

struct system_mux_state {
    fexp_writer* device;
    bool mpeg2;
    int64_t start_time;  // 90 kHz, within 33 bits
    int32_t packet_size;
    int32_t packets_per_pack;
    uint32_t mux_rate;
    double ticks_per_byte;      // 90 kHz
    double scr_ticks_per_byte;  // 27 MHz for MPEG-2, 90 kHz for MPEG-1
    int32_t pack_countdown;
    int64_t bytes_written;
    double pack_scr;        // of the pack header written last, 90 kHz
    int64_t pack_position;  // where that pack begins
    mux_stream video;
    mux_stream audio;
};

system_mux_state mux;

int pack_header_size()
{
    return mux.mpeg2 ? mpeg2_pack_header_bytes : mpeg1_pack_header_bytes;
}

int packet_header_size()
{
    return mux.mpeg2 ? mpeg2_packet_header_bytes : mpeg1_packet_header_bytes;
}

// The video buffer in whole kilobytes, one more than the stream needs.
int32_t video_buffer_kb(bool mpeg2, int32_t video_rate, int32_t vbv_bytes)
{
    int64_t bytes = mpeg2_video_buffer;
    if (!mpeg2) {
        bytes = mpeg1_video_buffer;
        if (video_rate > mpeg1_buffer_rate)
            bytes = int64_t(mpeg1_video_buffer) * video_rate / mpeg1_buffer_rate;
        bytes = std::max<int64_t>(bytes, vbv_bytes);
    }
    return int32_t((bytes + 1023) / 1024 + 1);
}

// The least rate, in bytes a second, at which sound keeps up with the audio buffer. A packet of
// sound waits for room for its whole payload; it may then wait a packet's time more for the
// packet being written, and takes a packet's time to arrive. What the buffer holds beyond the
// payload and the unit being decoded must last those two packets' time: at low video rates the
// streams' own rate would be too slow, and units of sound would arrive after their decoding
// time. 0 without sound.
double audio_pace_rate(int32_t packet_size)
{
    const double sound = double(audio_au_bit_rate()) / 8.0;
    const double beyond = double(audio_buffer - (packet_size - packet_header_size()) - audio_au_frame_bytes());
    if (!(sound > 0.0) || !(beyond > 0.0))
        return 0.0;
    return 2.0 * packet_size * sound / beyond;
}

// Writes one packet of the stream at stream position `at`; the bytes it wrote.
int32_t write_packet(uint8_t* out, int64_t at, mux_stream* s, bool video, int32_t space)
{
    const packet_plan plan = video ? plan_video_packet(s, space) : plan_audio_packet(s, space);
    const int n = put_packet_header(out, mux.mpeg2, video ? 0xE0 : 0xC0, plan.bytes, s->bound, plan.stamps);
    const double first_byte = byte_arrival(mux.pack_scr, mux.pack_position, at + n, mux.ticks_per_byte);
    if (video)
        copy_video_payload(s, out + n, plan.bytes, first_byte, mux.ticks_per_byte);
    else
        copy_audio_payload(s, out + n, plan.bytes, first_byte, mux.ticks_per_byte);
    return n + plan.bytes;
}

}  // namespace

int mux_init(char* errbuf, fexp_writer* device, int mpeg2, int64_t start_time, int packet_size, int packets_per_pack,
             int32_t vbv_bytes, double first_removal)
{
    if (!mux_packet_size_ok(packet_size, packets_per_pack)) {
        errbuf_set(errbuf, "Mux packet size %d or packets per pack %d out of range", packet_size, packets_per_pack);
        return -1;
    }
    mux.device = device;
    mux.mpeg2 = mpeg2 != 0;
    // Stamps and SCRs carry 33 bits; the start time enters them modulo 2^33.
    mux.start_time = start_time & time_stamp_mask;
    mux.packet_size = packet_size;
    mux.packets_per_pack = packets_per_pack;

    const int32_t video_rate = video_au_bit_rate();
    const int32_t kb = video_buffer_kb(mux.mpeg2, video_rate, vbv_bytes);
    const double pack_share = double(pack_header_size()) / packets_per_pack;
    const double h = (double(video_rate) + double(audio_au_bit_rate())) * 1.02 *
                     ((pack_share + packet_header_size()) / double(packet_size - packet_header_size()) + 1.0) * 0.125;
    mux.mux_rate = mux_rate_for(std::max(h, audio_pace_rate(packet_size)));
    mux.ticks_per_byte = 1800.0 / mux.mux_rate;
    mux.scr_ticks_per_byte = mux.mpeg2 ? 540000.0 / mux.mux_rate : mux.ticks_per_byte;

    const int32_t per_packet = packet_size - packet_header_size() - pack_header_size();
    const int64_t fill = int64_t(double(kb * 1024) / per_packet * mux.ticks_per_byte * packet_size);
    // The first video payload follows the packet of the system header, behind a pack header.
    const int32_t video_payload = packet_size - packet_header_size();
    const double first_video_byte =
        double(mux.start_time) + double(packet_size + pack_header_size() + packet_header_size()) * mux.ticks_per_byte;
    const int64_t offset = video_time_offset(int64_t(0.9 * double(fill)) + mux.start_time, first_removal,
                                             first_video_byte, video_payload, 0, double(video_rate));
    mux_stream_init(&mux.video, "Video", kb * 1024, {1, kb}, offset);
    mux_stream_init(&mux.audio, "Audio", audio_buffer, audio_buffer_bound, offset);
    mux.pack_countdown = 0;
    mux.bytes_written = 0;
    mux.pack_scr = 0.0;
    mux.pack_position = 0;
    return 0;
}

int mux_step(char* errbuf, int flush)
{
    const int go_on = mux_step_start(errbuf, &mux.video, &mux.audio, flush);
    if (go_on != 1)
        return go_on;
    for (;;) {
        const bool starts_pack = mux.pack_countdown <= 1;
        int32_t space = mux.packet_size - packet_header_size();
        if (starts_pack)
            space -= pack_header_size();
        const bool first = mux.bytes_written == 0;
        if (first)
            space -= first_packet_cut;

        const int64_t q = mux.bytes_written + (mux.mpeg2 ? mpeg2_scr_bytes : mpeg1_scr_bytes);
        const int64_t scr = int64_t(double(q) * mux.scr_ticks_per_byte) + (mux.mpeg2 ? 300 : 1) * mux.start_time;
        const int64_t t = int64_t(double(q) * mux.ticks_per_byte) + mux.start_time + 1;
        const next_packet next = mux_next_packet(&mux.video, &mux.audio, flush, space, space, t);
        if (next.state == queues_state::wait)
            return mux_waiting;
        if (next.state == queues_state::drained) {
            if (mux_write(mux.device, errbuf, 4, &mux.bytes_written, put_end_code) != 0)
                return mux_device_failed;
            return mux_flush_result(errbuf, mux.audio);
        }

        const packet_choice choice = choose_packet(mux.video, mux.audio, next.video_ok, next.audio_ok);
        const int64_t at = mux.bytes_written;
        if (starts_pack) {
            mux.pack_scr = mux.mpeg2 ? double(scr) / 300.0 : double(scr);
            mux.pack_position = at;
        }
        const int rc = mux_write(mux.device, errbuf, mux.packet_size, &mux.bytes_written, [&](uint8_t* out) {
            int32_t n = 0;
            if (starts_pack)
                n += put_pack_header(out, mux.mpeg2, scr, mux.mux_rate);
            if (first) {
                n += put_av_system_header(out + n, mux.mpeg2, mux.mux_rate, mux.video.bound);
                put_padding_packet(out + n, mux.mpeg2, mux.packet_size - n);
                return;
            }
            switch (choice) {
            case choose_video: n += write_packet(out + n, at + n, &mux.video, true, space); break;
            case choose_audio: n += write_packet(out + n, at + n, &mux.audio, false, space); break;
            case choose_padding: n += put_padding_packet(out + n, mux.mpeg2, space + packet_header_size()); break;
            }
            // A short last packet of a stream: zero bytes up to a packet header's length, a
            // padding packet beyond.
            const int32_t rest = mux.packet_size - n;
            if (rest > packet_header_size())
                put_padding_packet(out + n, mux.mpeg2, rest);
            else if (rest > 0)
                std::memset(out + n, 0, size_t(rest));
        });
        if (rc != 0 || mux_arrival_check(errbuf, mux.video, mux.audio, mux.mux_rate) != 0)
            return mux_device_failed;
        mux.pack_countdown = starts_pack ? mux.packets_per_pack : mux.pack_countdown - 1;
    }
}

}  // namespace tam
