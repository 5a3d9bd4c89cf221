// The Super Video CD multiplexer: an MPEG-2 program stream of 2,324-byte packs, one sector
// each, every pack a pack header and one packet (completed by a padding packet when short).
// Every I picture opens a video packet, so that it begins at byte 36 of its pack with its
// sequence header, where the scan-information patch looks for it. The stream ends with a pack
// that carries the program end code in its last bytes. The stamps are late by 90% of the video
// buffer at mux_rate, or more where the video's own buffer model holds its first picture longer
// (video_time_offset).
#include <algorithm>
#include <cstring>

#include "engine/mux/au_queue.h"
#include "engine/core/log.h"
#include "engine/mux/mux_service.h"
#include "engine/mux/mux_stream.h"
#include "engine/mux/svcd_budget.h"

namespace tam {

namespace {

constexpr int32_t sector = svcd_sector;
constexpr int32_t space = svcd_payload;
constexpr int32_t video_buffer = 230 * 1024;
constexpr buffer_bound video_bound = {1, 230};
constexpr int32_t audio_buffer = mux_audio_buffer;
constexpr double pack_overhead = svcd_pack_overhead;
// The bytes of a pack before its SCR is due: each pack's times refer to its first byte.
constexpr int64_t scr_bytes = 12;
// Missing payload bytes up to which a packet's header takes them as stuffing; a padding packet
// needs more than that.
constexpr int32_t most_header_stuffing = 8;
constexpr int32_t smallest_padding = 8;

struct svcd_mux_state {
    fexp_writer* device;
    uint32_t mux_rate;
    double ticks_per_byte;      // 90 kHz
    double scr_ticks_per_byte;  // 27 MHz
    int64_t scr_shift;          // 27 MHz
    int64_t tick_shift;         // 90 kHz
    int64_t bytes_written;
    mux_stream video;
    mux_stream audio;
};

svcd_mux_state svcd;

// The first pack: the system header of both streams and padding.
void put_first_pack(uint8_t* out)
{
    int n = put_pack_header(out, true, 0, svcd.mux_rate);
    n += put_av_system_header(out + n, true, svcd.mux_rate, video_bound);
    put_padding_packet(out + n, true, sector - n);
}

// The end pack: padding and the program end code in the last 4 bytes.
void put_end_pack(uint8_t* out, int64_t scr)
{
    int n = put_pack_header(out, true, scr, svcd.mux_rate);
    n += put_padding_packet(out + n, true, sector - n - 4);
    put_end_code(out + n);
}

// A video or audio packet behind the pack header, and what completes the pack: a packet short
// by up to 8 bytes takes them as header stuffing, a shorter one is followed by a padding packet.
// A packet that opens an I picture keeps it at byte 36: rather than take stuffing it gives up
// payload bytes to a padding packet of 8.
void put_stream_packet(uint8_t* out, bool video, int64_t scr, int64_t at)
{
    mux_stream* s = video ? &svcd.video : &svcd.audio;
    packet_plan plan = video ? plan_video_packet(s, space, true) : plan_audio_packet(s, space);
    int32_t missing = space - plan.bytes;
    int stuffing = 0;
    if (video && plan.opens_i_picture) {
        if (missing > 0 && missing < smallest_padding) {
            plan.bytes -= smallest_padding - missing;
            missing = smallest_padding;
        }
    } else if (missing <= most_header_stuffing) {
        stuffing = missing;
    }
    int n = mpeg2_pack_header_bytes;
    n += put_mpeg2_packet_header(out + n, video ? 0xE0 : 0xC0, plan.bytes, s->bound, plan.stamps, stuffing);
    const double first_byte = byte_arrival(double(scr) / 300.0, at, at + n, svcd.ticks_per_byte);
    if (video)
        copy_video_payload(s, out + n, plan.bytes, first_byte, svcd.ticks_per_byte);
    else
        copy_audio_payload(s, out + n, plan.bytes, first_byte, svcd.ticks_per_byte);
    n += plan.bytes;
    if (n < sector)
        put_padding_packet(out + n, true, sector - n);
}

// One sector of the stream.
template <class Fill>
int write_sector(char* errbuf, Fill fill)
{
    return mux_write(svcd.device, errbuf, sector, &svcd.bytes_written, fill);
}

// The SCR (27 MHz) of the pack that begins at stream position `at`.
int64_t pack_scr(int64_t at)
{
    return int64_t(double(at + scr_bytes) * svcd.scr_ticks_per_byte) + svcd.scr_shift;
}

}  // namespace

int mux_svcd_init(char*, fexp_writer* device, double i_pictures_per_second, double first_removal)
{
    svcd.device = device;
    svcd.mux_rate = svcd_mux_rate(double(video_au_bit_rate()), double(audio_au_bit_rate()), i_pictures_per_second);
    svcd.ticks_per_byte = 1800.0 / svcd.mux_rate;
    svcd.scr_ticks_per_byte = 540000.0 / svcd.mux_rate;
    svcd.scr_shift = int64_t(-double(scr_bytes) * svcd.scr_ticks_per_byte);
    svcd.tick_shift = int64_t(-double(scr_bytes) * svcd.ticks_per_byte);
    const int64_t fill = int64_t(double(video_buffer) * svcd.ticks_per_byte * pack_overhead);
    // The first video payload is in the pack after the one of the system header; a packet may
    // give up its pack to let an I picture open the next.
    const double first_video_byte = byte_arrival(double(pack_scr(sector)) / 300.0, sector,
                                                 sector + mpeg2_pack_header_bytes + mpeg2_packet_header_bytes,
                                                 svcd.ticks_per_byte);
    const int64_t offset = video_time_offset(int64_t(0.9 * double(fill)) + svcd.tick_shift, first_removal,
                                             first_video_byte, space, 1, double(video_au_bit_rate()));
    mux_stream_init(&svcd.video, "Video", video_buffer, video_bound, offset);
    mux_stream_init(&svcd.audio, "Audio", audio_buffer, audio_buffer_bound, offset);
    svcd.bytes_written = 0;
    return 0;
}

int mux_svcd_step(char* errbuf, int flush)
{
    const int go_on = mux_step_start(errbuf, &svcd.video, &svcd.audio, flush);
    if (go_on != 1)
        return go_on;
    if (svcd.bytes_written == 0 && write_sector(errbuf, put_first_pack) != 0)
        return mux_device_failed;
    for (;;) {
        const int64_t at = svcd.bytes_written;
        const int64_t scr = pack_scr(at);
        const int64_t t = int64_t(double(at + scr_bytes) * svcd.ticks_per_byte) + svcd.tick_shift + 1;
        const next_packet next = mux_next_packet(&svcd.video, &svcd.audio, flush, space, space, t);
        if (next.state == queues_state::wait)
            return mux_waiting;
        if (next.state == queues_state::drained) {
            if (write_sector(errbuf, [&](uint8_t* out) { put_end_pack(out, scr); }) != 0)
                return mux_device_failed;
            return mux_flush_result(errbuf, svcd.audio);
        }
        const packet_choice choice = choose_packet(svcd.video, svcd.audio, next.video_ok, next.audio_ok);
        const int rc = write_sector(errbuf, [&](uint8_t* out) {
            const int n = put_pack_header(out, true, scr, svcd.mux_rate);
            if (choice == choose_padding)
                put_padding_packet(out + n, true, sector - n);
            else
                put_stream_packet(out, choice == choose_video, scr, at);
        });
        if (rc != 0 || mux_arrival_check(errbuf, svcd.video, svcd.audio, svcd.mux_rate) != 0)
            return mux_device_failed;
    }
}

}  // namespace tam
