#include "engine/mux/system_layout.h"

#include <cstring>

namespace tam {

namespace {

uint8_t* start_code(uint8_t* out, uint8_t code)
{
    out[0] = 0x00;
    out[1] = 0x00;
    out[2] = 0x01;
    out[3] = code;
    return out + 4;
}

void put16(uint8_t* out, uint32_t v)
{
    out[0] = uint8_t(v >> 8);
    out[1] = uint8_t(v);
}

// The 22-bit mux_rate or rate_bound between a leading and a trailing marker bit (3 bytes).
void put_rate_with_markers(uint8_t* out, uint32_t rate)
{
    out[0] = uint8_t(0x80 | ((rate >> 15) & 0x7F));
    out[1] = uint8_t(rate >> 7);
    out[2] = uint8_t((rate & 0x7F) << 1 | 1);
}

}  // namespace

int put_time_stamp(uint8_t* out, int prefix, int64_t t)
{
    const uint64_t v = uint64_t(t) & uint64_t(time_stamp_mask);
    out[0] = uint8_t(prefix << 4 | ((v >> 30) & 7) << 1 | 1);
    out[1] = uint8_t(v >> 22);
    out[2] = uint8_t(((v >> 15) & 0x7F) << 1 | 1);
    out[3] = uint8_t(v >> 7);
    out[4] = uint8_t((v & 0x7F) << 1 | 1);
    return 5;
}

int put_buffer_field(uint8_t* out, buffer_bound bound)
{
    out[0] = uint8_t(0x40 | bound.scale << 5 | ((bound.size >> 8) & 0x1F));
    out[1] = uint8_t(bound.size);
    return 2;
}

int put_pack_header(uint8_t* out, bool mpeg2, int64_t scr, uint32_t mux_rate)
{
    uint8_t* p = start_code(out, 0xBA);
    if (!mpeg2) {
        put_time_stamp(p, stamp_pts_alone, scr);
        put_rate_with_markers(p + 5, mux_rate);
        return mpeg1_pack_header_bytes;
    }
    // The 27 MHz count modulo 2^33 x 300: the base keeps its low 33 bits, the extension is exact.
    constexpr int64_t period = (time_stamp_mask + 1) * 300;
    const uint64_t count = uint64_t((scr % period + period) % period);
    const uint64_t base = count / 300, ext = count % 300;
    p[0] = uint8_t(0x40 | ((base >> 30) & 7) << 3 | 0x04 | ((base >> 28) & 3));
    p[1] = uint8_t(base >> 20);
    p[2] = uint8_t(((base >> 15) & 0x1F) << 3 | 0x04 | ((base >> 13) & 3));
    p[3] = uint8_t(base >> 5);
    p[4] = uint8_t((base & 0x1F) << 3 | 0x04 | ((ext >> 7) & 3));
    p[5] = uint8_t((ext & 0x7F) << 1 | 1);
    p[6] = uint8_t(mux_rate >> 14);
    p[7] = uint8_t(mux_rate >> 6);
    p[8] = uint8_t((mux_rate & 0x3F) << 2 | 0x03);
    p[9] = 0xF8;  // reserved, no pack stuffing
    return mpeg2_pack_header_bytes;
}

int put_system_header(uint8_t* out, const system_header_fields& f)
{
    uint8_t* p = start_code(out, 0xBB);
    put16(p, uint32_t(6 + 3 * f.streams));
    put_rate_with_markers(p + 2, f.rate_bound);
    p[5] = uint8_t(f.audio_bound << 2 | int(f.fixed) << 1 | int(f.csps));
    p[6] = uint8_t(int(f.audio_lock) << 7 | int(f.video_lock) << 6 | 0x20 | (f.video_bound & 0x1F));
    p[7] = f.reserved_byte;
    for (int k = 0; k < f.streams; ++k) {
        uint8_t* e = p + 8 + 3 * k;
        e[0] = f.stream[k].id;
        e[1] = uint8_t(0xC0 | f.stream[k].bound.scale << 5 | ((f.stream[k].bound.size >> 8) & 0x1F));
        e[2] = uint8_t(f.stream[k].bound.size);
    }
    return 12 + 3 * f.streams;
}

int put_av_system_header(uint8_t* out, bool mpeg2, uint32_t rate_bound, buffer_bound video)
{
    system_header_fields f{};
    f.rate_bound = rate_bound;
    f.audio_bound = 1;
    f.audio_lock = f.video_lock = true;
    f.video_bound = 1;
    f.reserved_byte = mpeg2 ? 0x7F : 0xFF;
    f.streams = 2;
    const int video_entry = mpeg2 ? 0 : 1;
    f.stream[video_entry] = {0xE0, video};
    f.stream[1 - video_entry] = {0xC0, audio_buffer_bound};
    return put_system_header(out, f);
}

int put_padding_packet(uint8_t* out, bool mpeg2, int32_t total)
{
    uint8_t* p = start_code(out, 0xBE);
    put16(p, uint32_t(total - 6));
    int32_t at = 6;
    if (!mpeg2 && total > 6)
        out[at++] = 0x0F;
    std::memset(out + at, 0xFF, size_t(total - at));
    return total;
}

int put_mpeg1_packet_header(uint8_t* out, uint8_t stream_id, int32_t payload, int data_bytes, buffer_bound bound,
                            const packet_stamps& stamps)
{
    uint8_t* p = start_code(out, stream_id);
    put16(p, uint32_t(data_bytes + payload));
    const int stamp_bytes = stamps.kind == stamps_pts_dts ? 10 : stamps.kind == stamps_pts ? 5 : 1;
    const int stuffing = data_bytes - 2 - stamp_bytes;
    uint8_t* q = p + 2;
    std::memset(q, 0xFF, size_t(stuffing));
    q += stuffing;
    q += put_buffer_field(q, bound);
    switch (stamps.kind) {
    case stamps_none: *q = 0x0F; break;
    case stamps_pts: put_time_stamp(q, stamp_pts_alone, stamps.pts); break;
    case stamps_pts_dts:
        put_time_stamp(q, stamp_pts_of_pair, stamps.pts);
        put_time_stamp(q + 5, stamp_dts, stamps.dts);
        break;
    }
    return 6 + data_bytes;
}

int put_mpeg2_packet_header(uint8_t* out, uint8_t stream_id, int32_t payload, buffer_bound bound,
                            const packet_stamps& stamps, int extra_stuffing)
{
    constexpr int data_bytes = 13;
    uint8_t* p = start_code(out, stream_id);
    put16(p, uint32_t(3 + data_bytes + extra_stuffing + payload));
    p[2] = 0x81;  // '10', not scrambled, no priority, no alignment, not copyrighted, original
    // PTS_DTS_flags, and PES_extension_flag in every header.
    p[3] = stamps.kind == stamps_pts_dts ? 0xC1 : stamps.kind == stamps_pts ? 0x81 : 0x01;
    p[4] = uint8_t(data_bytes + extra_stuffing);
    uint8_t* q = p + 5;
    if (stamps.kind != stamps_none)
        q += put_time_stamp(q, stamps.kind == stamps_pts_dts ? stamp_pts_of_pair : stamp_pts_alone, stamps.pts);
    if (stamps.kind == stamps_pts_dts)
        q += put_time_stamp(q, stamp_dts, stamps.dts);
    // The extension: only the P-STD buffer field.
    *q++ = 0x1E;
    q += put_buffer_field(q, bound);
    const uint8_t* end = p + 5 + data_bytes + extra_stuffing;
    std::memset(q, 0xFF, size_t(end - q));
    return mpeg2_packet_header_bytes + extra_stuffing;
}

int put_packet_header(uint8_t* out, bool mpeg2, uint8_t stream_id, int32_t payload, buffer_bound bound,
                      const packet_stamps& stamps)
{
    return mpeg2 ? put_mpeg2_packet_header(out, stream_id, payload, bound, stamps)
                 : put_mpeg1_packet_header(out, stream_id, payload, mpeg1_packet_header_bytes - 6, bound, stamps);
}

int put_end_code(uint8_t* out)
{
    start_code(out, 0xB9);
    return 4;
}

}  // namespace tam
