#include "media/dv_stream.h"

#include <cstdio>

namespace media {

namespace {

constexpr size_t dif_block_bytes = 80;
constexpr uint32_t dif_sequence_bytes = 150 * dif_block_bytes;  // 12,000
// The header block's first bytes, which name it whatever follows.
constexpr size_t identification_bytes = 4;

// Section types of the DIF blocks that open every sequence: the header, two subcode blocks,
// three video auxiliary blocks.
constexpr uint8_t section_header = 0;
constexpr uint8_t section_subcode = 1;
constexpr uint8_t section_vaux = 2;
constexpr uint8_t opening_sections[6] = {section_header, section_subcode, section_subcode,
                                         section_vaux,   section_vaux,    section_vaux};

// The video auxiliary source pack of the first sequence (block 5, byte 48): its header and
// the byte whose low five bits are the signal type (STYPE).
constexpr size_t vaux_source_pack = 5 * dif_block_bytes + 48;
constexpr uint8_t vaux_source_header = 0x60;
constexpr uint8_t stype_25_mbit = 0x00;
constexpr uint8_t stype_50_mbit = 0x04;

constexpr uint32_t fourcc(const char (&t)[5])
{
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
           uint32_t(uint8_t(t[3]));
}

}  // namespace

dv_stream_kind dv_stream_probe(const uint8_t* head, size_t size, dv_stream_format* format, char* what, size_t room)
{
    if (room > 0)
        what[0] = '\0';
    // The header block's identification: section 0, sequence 0, block 0, its reserved bits set,
    // and the frame structure (DSF) in the top bit of its fourth byte.
    if (size < identification_bytes || head[0] != 0x1F || head[1] != 0x07 || head[2] != 0x00 ||
        (head[3] & 0x7F) != 0x3F)
        return dv_stream_none;
    for (size_t b = 0; b < sizeof opening_sections && b * dif_block_bytes < size; ++b)
        if (head[b * dif_block_bytes] >> 5 != opening_sections[b])
            return dv_stream_none;
    // A stream cut before its first header ends holds no frame, whatever the frame's kind.
    if (size < dv_stream_head_bytes) {
        if (room > 0)
            std::snprintf(what, room, "a DV stream too short to hold a frame (%zu bytes)", size);
        return dv_stream_short;
    }
    const bool fifty_fields = head[3] & 0x80;
    const bool dvcpro = (head[4] & 0x07) != 0;  // the application type (APT)
    // A stream without a source pack in its first frame is taken for 25 Mbit/s DV.
    const uint8_t stype = head[vaux_source_pack] == vaux_source_header ? head[vaux_source_pack + 3] & 0x1F : stype_25_mbit;
    if (stype != stype_25_mbit && stype != stype_50_mbit) {
        // 0x14 and 0x15: 1,080 lines (60 and 50 fields); 0x18: 720 lines.
        const bool hd = stype == 0x14 || stype == 0x15 || stype == 0x18;
        if (room > 0) {
            if (hd)
                std::snprintf(what, room, "a DVCPRO HD stream of %d lines, which is not read (DV of 480 and 576 lines is)",
                              stype == 0x18 ? 720 : 1080);
            else
                std::snprintf(what, room, "a DV stream of signal type 0x%02X, which is not read (DV of 480 and 576 "
                              "lines is)", stype);
        }
        return dv_stream_unread;
    }
    format->fifty_fields = fifty_fields;
    format->fifty_mbit = stype == stype_50_mbit;
    format->lines = fifty_fields ? 576 : 480;
    format->frame_bytes = (fifty_fields ? 12 : 10) * dif_sequence_bytes * (format->fifty_mbit ? 2 : 1);
    format->codec_type = format->fifty_mbit ? (fifty_fields ? fourcc("dv5p") : fourcc("dv5n"))
                         : !fifty_fields    ? fourcc("dvc ")
                         : dvcpro           ? fourcc("dvpp")
                                            : fourcc("dvcp");
    return dv_stream_readable;
}

}  // namespace media
