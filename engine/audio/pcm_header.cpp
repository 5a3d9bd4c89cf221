/*
 * Writes the fixed headers of 16-bit PCM files into a caller's buffer, which must hold
 * wav_header_size or aiff_header_size bytes. WAVE fields go little-endian through put_le16 and
 * put_le32, AIFF fields big-endian through put_be16 and put_be32, and each size field is derived
 * from data_bytes.
 */
#include "engine/audio/pcm_header.h"

#include <cstring>

namespace tam {

namespace {

void put_le16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put_le32(uint8_t* p, uint32_t v)
{
    put_le16(p, v);
    put_le16(p + 2, v >> 16);
}
void put_be16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void put_be32(uint8_t* p, uint32_t v)
{
    put_be16(p, v >> 16);
    put_be16(p + 2, v);
}

}  // namespace

void wav_header(uint8_t* h, int32_t channels, int32_t rate, uint32_t data_bytes)
{
    std::memcpy(h, "RIFF", 4);
    put_le32(h + 4, data_bytes + 36);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    put_le32(h + 16, 16);
    put_le16(h + 20, 1);  // PCM
    put_le16(h + 22, static_cast<uint32_t>(channels));
    put_le32(h + 24, static_cast<uint32_t>(rate));
    // Example: 2 channels at 44,100 Hz give a byte rate of 176,400 and a block of 4 bytes.
    put_le32(h + 28, static_cast<uint32_t>(channels * rate * 2));
    put_le16(h + 32, static_cast<uint32_t>(channels * 2));
    put_le16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put_le32(h + 40, data_bytes);
}

void aiff_header(uint8_t* h, uint32_t data_bytes, int32_t channels, int32_t rate)
{
    std::memcpy(h, "FORM", 4);
    put_be32(h + 4, data_bytes + 46);
    std::memcpy(h + 8, "AIFF", 4);
    std::memcpy(h + 12, "COMM", 4);
    put_be32(h + 16, 18);
    put_be16(h + 20, static_cast<uint32_t>(channels));
    // Zero channels give 0 frames, so no division by zero happens.
    put_be32(h + 22, channels > 0 ? data_bytes / (static_cast<uint32_t>(channels) * 2) : 0);
    put_be16(h + 26, 16);
    // The rate as an 80-bit extended number: the integer shifted up until its top bit is set,
    // the exponent 16383 + 31 less the shifts.
    uint32_t mantissa = static_cast<uint32_t>(rate);
    int32_t shifts = 0;
    while (mantissa != 0 && !(mantissa & 0x80000000u)) {
        mantissa <<= 1;
        ++shifts;
    }
    // Example: 44,100 needs 16 shifts, giving exponent 0x4000 + 14 = 16,398, that is 16,383 + 15;
    // a rate of 0 writes an all-zero number.
    put_be16(h + 28, mantissa ? 0x4000u + 30 - shifts : 0);
    put_be32(h + 30, mantissa);
    std::memset(h + 34, 0, 4);
    std::memcpy(h + 38, "SSND", 4);
    put_be32(h + 42, data_bytes + 8);
    put_be32(h + 46, 0);
    put_be32(h + 50, 0);
}

}  // namespace tam
