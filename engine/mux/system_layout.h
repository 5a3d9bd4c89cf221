// The structures of MPEG-1 system streams and MPEG-2 program streams as the multiplexers write
// them: pack headers, system headers, padding packets, audio and video packet headers, time
// stamps and buffer fields. Every writer takes the output position and returns the bytes it
// wrote; multi-byte fields are big-endian.
//
// Time values: PTS, DTS and MPEG-1 SCRs count 90 kHz ticks, an MPEG-2 SCR counts 27 MHz; the
// streams carry the low 33 bits of a 90 kHz count (an MPEG-2 SCR as base = count / 300 and
// extension = count mod 300), so the writers keep only those bits of any value they get.
#pragma once
#include <cstdint>

namespace tam {

inline constexpr int64_t time_stamp_mask = (int64_t(1) << 33) - 1;

// Header sizes by syntax: pack header, audio and video packet header (MPEG-1, MPEG-2).
inline constexpr int mpeg1_pack_header_bytes = 12;
inline constexpr int mpeg2_pack_header_bytes = 14;
inline constexpr int system_header_bytes = 18;  // two streams
inline constexpr int mpeg1_packet_header_bytes = 20;
inline constexpr int mpeg2_packet_header_bytes = 22;

// Time stamp prefixes.
inline constexpr int stamp_pts_alone = 0x2;
inline constexpr int stamp_pts_of_pair = 0x3;
inline constexpr int stamp_dts = 0x1;

// The time stamps a packet carries.
enum packet_stamp_kind { stamps_none, stamps_pts, stamps_pts_dts };
struct packet_stamps {
    packet_stamp_kind kind = stamps_none;
    int64_t pts = 0;  // 90 kHz
    int64_t dts = 0;
};

// A buffer field's scale and size: scale 0 counts 128 bytes, scale 1 1,024 bytes.
struct buffer_bound {
    int scale;
    int32_t size;
};
inline constexpr buffer_bound audio_buffer_bound = {0, 32};  // 4,096 bytes

// 5 bytes: the 4-bit prefix, the low 33 bits of t and their marker bits.
int put_time_stamp(uint8_t* out, int prefix, int64_t t);

// 2 bytes: 01, the scale, the 13-bit size.
int put_buffer_field(uint8_t* out, buffer_bound bound);

// The pack header: 12 bytes with an MPEG-1 SCR (90 kHz), 14 with an MPEG-2 SCR (27 MHz) and no
// pack stuffing; mux_rate in units of 50 bytes per second.
int put_pack_header(uint8_t* out, bool mpeg2, int64_t scr, uint32_t mux_rate);

// A system header: fixed fields and up to two streams, each with its id and buffer bound.
struct system_header_fields {
    uint32_t rate_bound;
    int audio_bound;
    bool fixed;
    bool csps;
    bool audio_lock;
    bool video_lock;
    int video_bound;
    uint8_t reserved_byte;  // MPEG-1: 0xFF; MPEG-2: packet_rate_restriction_flag and 7 ones
    int streams;
    struct {
        uint8_t id;
        buffer_bound bound;
    } stream[2];
};
// 12 bytes and 3 per stream.
int put_system_header(uint8_t* out, const system_header_fields& f);

// The system header of MPEG-1 system streams and MPEG-2 program streams with one audio and one
// video stream: MPEG-1 lists the audio stream first, MPEG-2 the video stream. 18 bytes.
int put_av_system_header(uint8_t* out, bool mpeg2, uint32_t rate_bound, buffer_bound video);

// A padding packet of `total` bytes (at least 6): the length, then in MPEG-1 0x0F and 0xFF
// bytes, in MPEG-2 0xFF bytes.
int put_padding_packet(uint8_t* out, bool mpeg2, int32_t total);

// An MPEG-1 audio or video packet header for `payload` bytes: the start code and stream id,
// the packet length, then `data_bytes` bytes of stuffing, the buffer field and the stamps
// (or 0x0F without them). 6 + data_bytes.
int put_mpeg1_packet_header(uint8_t* out, uint8_t stream_id, int32_t payload, int data_bytes, buffer_bound bound,
                            const packet_stamps& stamps);

// An MPEG-2 PES header for `payload` bytes with the P-STD buffer field in its extension and 13
// bytes of header data, followed by `extra_stuffing` more bytes 0xFF. 22 + extra_stuffing.
int put_mpeg2_packet_header(uint8_t* out, uint8_t stream_id, int32_t payload, buffer_bound bound,
                            const packet_stamps& stamps, int extra_stuffing = 0);

// The header of the audio or video packet of MPEG-1 system streams (20 bytes) and MPEG-2
// program streams (22 bytes).
int put_packet_header(uint8_t* out, bool mpeg2, uint8_t stream_id, int32_t payload, buffer_bound bound,
                      const packet_stamps& stamps);

// 00 00 01 B9.
int put_end_code(uint8_t* out);

}  // namespace tam
