// The Video CD multiplexer: an MPEG-1 system stream of 2,324-byte packs, one Video CD sector
// each, at mux_rate 3,528 with SCRs 1,200 ticks apart (75 sectors of 2,352 bytes a second),
// one packet in every pack. The stream opens with a video and an audio system header pack;
// every audio pack ends with 20 zero bytes. The stamps are 62,400 ticks late, or later where
// the video's own buffer model holds its first picture longer (video_time_offset).
#include <algorithm>
#include <cstring>

#include "engine/mux/au_queue.h"
#include "engine/core/log.h"
#include "engine/mux/mux_service.h"
#include "engine/mux/mux_stream.h"

namespace tam {

namespace {

constexpr int32_t sector = 2324;
constexpr uint32_t vcd_mux_rate = 3528;
constexpr double ticks_per_byte = 1800.0 / vcd_mux_rate;
constexpr int64_t first_scr = 36000;
constexpr int64_t scr_per_sector = 1200;
constexpr int64_t vcd_time_offset = 62400;
constexpr int32_t video_buffer = 46 * 1024;
constexpr buffer_bound video_bound = {1, 46};
constexpr int32_t audio_buffer = mux_audio_buffer;
// Header data of the video packet (18 bytes in all) and of the audio packet (13 bytes).
constexpr int video_header_data = 12;
constexpr int audio_header_data = 7;
constexpr int32_t audio_pack_tail = 20;  // zero bytes that close every audio pack
constexpr int32_t video_space = sector - mpeg1_pack_header_bytes - 6 - video_header_data;
constexpr int32_t audio_space = sector - mpeg1_pack_header_bytes - 6 - audio_header_data - audio_pack_tail;
// A short last packet is followed by a padding packet and the end code when that much is missing.
constexpr int32_t end_pack_least = 12;

struct vcd_mux_state {
    fexp_writer* device;
    int64_t scr;  // of the next pack
    int64_t bytes_written;
    bool first_call;
    mux_stream video;
    mux_stream audio;
};

vcd_mux_state vcd;

// A pack with the system header of one stream and padding.
void put_system_pack(uint8_t* out, int64_t scr, bool audio)
{
    int n = put_pack_header(out, false, scr, vcd_mux_rate);
    system_header_fields f{};
    f.rate_bound = vcd_mux_rate;
    f.audio_bound = audio ? 1 : 0;
    f.csps = true;
    f.audio_lock = f.video_lock = true;
    f.video_bound = audio ? 0 : 1;
    f.reserved_byte = 0xFF;
    f.streams = 1;
    if (audio)
        f.stream[0] = {0xC0, audio_buffer_bound};
    else
        f.stream[0] = {0xE0, video_bound};
    n += put_system_header(out + n, f);
    put_padding_packet(out + n, false, sector - n);
}

// Completes a short packet's `missing` bytes: a padding packet and the end code, or zero bytes
// when too few are missing for both.
void close_short_packet(uint8_t* out, int32_t missing)
{
    if (missing >= end_pack_least) {
        const int n = put_padding_packet(out, false, missing - 4);
        put_end_code(out + n);
    } else if (missing > 0) {
        std::memset(out, 0, size_t(missing));
    }
}

// A video or audio pack with the SCR `scr` at stream position `at`.
void put_stream_pack(uint8_t* out, bool video, int64_t scr, int64_t at)
{
    mux_stream* s = video ? &vcd.video : &vcd.audio;
    const int32_t space = video ? video_space : audio_space;
    const packet_plan plan = video ? plan_video_packet(s, space) : plan_audio_packet(s, space);
    int n = mpeg1_pack_header_bytes;
    n += put_mpeg1_packet_header(out + n, video ? 0xE0 : 0xC0, plan.bytes,
                                 video ? video_header_data : audio_header_data, s->bound, plan.stamps);
    const double first_byte = byte_arrival(double(scr), at, at + n, ticks_per_byte);
    if (video)
        copy_video_payload(s, out + n, plan.bytes, first_byte, ticks_per_byte);
    else
        copy_audio_payload(s, out + n, plan.bytes, first_byte, ticks_per_byte);
    n += plan.bytes;
    close_short_packet(out + n, space - plan.bytes);
    if (!video)
        std::memset(out + sector - audio_pack_tail, 0, audio_pack_tail);
}

}  // namespace

int mux_vcd_init(char*, fexp_writer* device, double first_removal)
{
    vcd.device = device;
    vcd.scr = first_scr;
    vcd.bytes_written = 0;
    vcd.first_call = true;
    // The first video payload is in the pack after the two system header packs.
    const double first_video_byte = byte_arrival(double(first_scr + 2 * scr_per_sector), 0,
                                                 mpeg1_pack_header_bytes + 6 + video_header_data, ticks_per_byte);
    const int64_t offset = video_time_offset(vcd_time_offset, first_removal, first_video_byte, video_space, 0,
                                             double(video_au_bit_rate()));
    mux_stream_init(&vcd.video, "Video", video_buffer, video_bound, offset);
    mux_stream_init(&vcd.audio, "Audio", audio_buffer, audio_buffer_bound, offset);
    return 0;
}

int mux_vcd_step(char* errbuf, int flush)
{
    const int go_on = mux_step_start(errbuf, &vcd.video, &vcd.audio, flush);
    if (go_on != 1)
        return go_on;
    if (vcd.first_call) {
        vcd.first_call = false;
        const int rc = mux_write(vcd.device, errbuf, 2 * sector, &vcd.bytes_written, [](uint8_t* out) {
            put_system_pack(out, vcd.scr, false);
            put_system_pack(out + sector, vcd.scr + scr_per_sector, true);
        });
        vcd.scr += 2 * scr_per_sector;
        if (rc != 0)
            return mux_device_failed;
    }
    for (;;) {
        const int64_t scr = vcd.scr;
        const next_packet next = mux_next_packet(&vcd.video, &vcd.audio, flush, video_space, audio_space, scr);
        if (next.state == queues_state::wait)
            return mux_waiting;
        if (next.state == queues_state::drained)
            return mux_flush_result(errbuf, vcd.audio);
        vcd.scr += scr_per_sector;
        const packet_choice choice = choose_packet(vcd.video, vcd.audio, next.video_ok, next.audio_ok);
        const int64_t at = vcd.bytes_written;
        const int rc = mux_write(vcd.device, errbuf, sector, &vcd.bytes_written, [&](uint8_t* out) {
            put_pack_header(out, false, scr, vcd_mux_rate);
            if (choice == choose_padding)
                put_padding_packet(out + mpeg1_pack_header_bytes, false, sector - mpeg1_pack_header_bytes);
            else
                put_stream_pack(out, choice == choose_video, scr, at);
        });
        if (rc != 0 || mux_arrival_check(errbuf, vcd.video, vcd.audio, vcd_mux_rate) != 0)
            return mux_device_failed;
    }
}

}  // namespace tam
