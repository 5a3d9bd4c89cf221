// Records of RIFF media files (AVI, WAVE) as they are stored: little-endian, with the
// layouts the readers copy between each other byte for byte.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace media {

// A four-character code as a little-endian 32-bit value: "RIFF" reads 'R' in the low byte.
constexpr uint32_t make_fourcc(const char (&s)[5])
{
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) | static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

inline uint16_t load_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t load_le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
inline uint64_t load_le64(const uint8_t* p) { return load_le32(p) | static_cast<uint64_t>(load_le32(p + 4)) << 32; }

// BITMAPINFOHEADER.
struct bitmap_info_header {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;  // negative: the rows are stored top row first
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};
static_assert(sizeof(bitmap_info_header) == 40);
static_assert(offsetof(bitmap_info_header, biCompression) == 16);

// A video format as the readers keep it: the header and up to 256 palette entries (B, G, R, 0).
struct bitmap_info {
    bitmap_info_header header;
    uint32_t palette[256];
};
static_assert(sizeof(bitmap_info) == 1064);

constexpr uint32_t bi_rgb = 0;
constexpr uint32_t bi_rle8 = 1;
constexpr uint32_t bi_rle4 = 2;
constexpr uint32_t bi_bitfields = 3;

#pragma pack(push, 2)
// WAVEFORMATEX: 18 bytes, cbSize extra bytes follow.
struct wave_format_ex {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
};

// An audio format as the readers keep it: the header and up to 64 extra bytes.
struct wave_format_stored {
    wave_format_ex format;
    uint8_t extra[64];
};
#pragma pack(pop)
static_assert(sizeof(wave_format_ex) == 18);
static_assert(offsetof(wave_format_ex, nBlockAlign) == 12);
static_assert(sizeof(wave_format_stored) == 82);

constexpr uint16_t wave_format_pcm = 1;
constexpr uint16_t wave_format_ieee_float = 3;
constexpr uint16_t wave_format_mpeg_layer3 = 0x55;
constexpr uint16_t wave_format_extensible = 0xFFFE;
// The extra bytes of the extensible format itself; a sub-format's own extra bytes follow them.
constexpr uint16_t wave_format_extensible_bytes = 22;

// The tag of the stored sound that `f` describes: its own, or for the extensible format
// (WAVEFORMATEXTENSIBLE: valid bits, channel mask, then a sub-format GUID) the tag its
// sub-format stands for, the GUID's first two bytes (little-endian), when the rest of the GUID
// is the tail that the tags' sub-formats share (0000xxxx-0000-0010-8000-00aa00389b71). Any
// other GUID, whatever its first two bytes (an ambisonic one begins 01 00, as PCM's does), and
// an extensible format too short to hold a sub-format, stay the extensible tag.
inline uint16_t wave_format_stored_tag(const wave_format_stored& f)
{
    constexpr size_t sub_format_at = 6;
    // The GUID's bytes as stored after its tag: the rest of Data1, Data2 and Data3
    // (little-endian), then Data4.
    constexpr uint8_t tag_guid_tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                           0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    static_assert(sub_format_at + 2 + sizeof tag_guid_tail == wave_format_extensible_bytes);
    if (f.format.wFormatTag != wave_format_extensible || f.format.cbSize < wave_format_extensible_bytes)
        return f.format.wFormatTag;
    if (std::memcmp(f.extra + sub_format_at + 2, tag_guid_tail, sizeof tag_guid_tail) != 0)
        return wave_format_extensible;
    return load_le16(f.extra + sub_format_at);
}

}  // namespace media
