#include "tests/audio/wave.h"

#include <cstdio>
#include <cstring>

namespace tamtest {

namespace {

uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t le16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

void put32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(uint8_t(x >> (8 * i)));
}

void put16(std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}

}  // namespace

bool wave_parse(const std::vector<uint8_t>& b, wave_pcm* out, std::string* why)
{
    const size_t size = b.size();
    if (size < 12 || std::memcmp(&b[0], "RIFF", 4) != 0 || std::memcmp(&b[8], "WAVE", 4) != 0) {
        *why = "not a RIFF WAVE file";
        return false;
    }
    bool have_format = false;
    int channels = 0, rate = 0, bits = 0;
    size_t pos = 12;
    while (pos + 8 <= size) {
        const uint32_t length = le32(&b[pos + 4]);
        const size_t body = pos + 8;
        const size_t room = size - body;
        if (std::memcmp(&b[pos], "fmt ", 4) == 0) {
            if (length < 16 || room < 16) {
                *why = "short format chunk";
                return false;
            }
            const uint16_t tag = le16(&b[body]);
            channels = le16(&b[body + 2]);
            rate = int(le32(&b[body + 4]));
            bits = le16(&b[body + 14]);
            // WAVE_FORMAT_EXTENSIBLE carries the PCM tag in its sub-format.
            const bool extensible = tag == 0xFFFE && length >= 40 && room >= 40 && le16(&b[body + 24]) == 1;
            if ((tag != 1 && !extensible) || bits != 16 || channels < 1 || channels > 2 || rate <= 0) {
                *why = "only 16-bit PCM with one or two channels is read";
                return false;
            }
            have_format = true;
        } else if (std::memcmp(&b[pos], "data", 4) == 0) {
            if (!have_format) {
                *why = "data chunk before the format chunk";
                return false;
            }
            // A truncated file keeps what is there, in whole sample frames.
            size_t bytes = length < room ? length : room;
            bytes -= bytes % size_t(2 * channels);
            out->channels = channels;
            out->sampling_rate = rate;
            out->samples.resize(bytes / 2);
            for (size_t i = 0; i < bytes / 2; ++i)
                out->samples[i] = int16_t(le16(&b[body + 2 * i]));
            return true;
        }
        if (length > room)
            break;
        pos = body + length + (length & 1);
    }
    *why = "no data chunk";
    return false;
}

bool wave_read(const std::string& path, wave_pcm* out, std::string* why)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *why = "cannot open " + path;
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return wave_parse(bytes, out, why);
}

bool wave_write(const std::string& path, const wave_pcm& pcm)
{
    std::vector<uint8_t> v;
    const uint32_t data = uint32_t(pcm.samples.size() * 2);
    v.insert(v.end(), {'R', 'I', 'F', 'F'});
    put32(v, 36 + data);
    v.insert(v.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(v, 16);
    put16(v, 1);
    put16(v, uint16_t(pcm.channels));
    put32(v, uint32_t(pcm.sampling_rate));
    put32(v, uint32_t(pcm.sampling_rate * pcm.channels * 2));
    put16(v, uint16_t(pcm.channels * 2));
    put16(v, 16);
    v.insert(v.end(), {'d', 'a', 't', 'a'});
    put32(v, data);
    for (int16_t s : pcm.samples)
        put16(v, uint16_t(s));
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(v.data(), 1, v.size(), f) == v.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace tamtest
