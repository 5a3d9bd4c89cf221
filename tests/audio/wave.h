// Test-side WAVE files: 16-bit PCM, one or two channels.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tamtest {

struct wave_pcm {
    int sampling_rate = 44100;
    int channels = 2;
    std::vector<int16_t> samples;  // interleaved
    size_t frames() const { return channels ? samples.size() / size_t(channels) : 0; }
};

// Reads a 16-bit PCM WAVE file; false with a reason in *why on any fault of the file.
bool wave_read(const std::string& path, wave_pcm* out, std::string* why);
// Parses WAVE bytes already in memory; every length is checked against what is there.
bool wave_parse(const std::vector<uint8_t>& bytes, wave_pcm* out, std::string* why);
bool wave_write(const std::string& path, const wave_pcm& pcm);

}  // namespace tamtest
