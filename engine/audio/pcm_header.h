// Headers of uncompressed 16-bit PCM files: WAVE (little-endian, 44 bytes) and AIFF
// (big-endian, 54 bytes). The engine's own PCM output writes them, and so do the program's
// and the plug-in's audio exports.
#pragma once
#include <cstdint>

namespace tam {

constexpr int32_t wav_header_size = 44;
constexpr int32_t aiff_header_size = 54;

// The most data bytes a file's size fields can describe: the RIFF size is data + 36, the FORM
// size data + 46, both unsigned 32-bit.
constexpr uint32_t wav_data_limit = 0xFFFFFFFFu - 36;
constexpr uint32_t aiff_data_limit = 0xFFFFFFFFu - 46;

void wav_header(uint8_t* header, int32_t channels, int32_t rate, uint32_t data_bytes);
// The AIFF sample frames are the data bytes over two bytes a channel.
void aiff_header(uint8_t* header, uint32_t data_bytes, int32_t channels, int32_t rate);

}  // namespace tam
