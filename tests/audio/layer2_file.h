// Test-side Layer II helpers: encode PCM with the engine's coder the way the audio
// encoder drives it, and split a Layer II stream into frames by their headers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/audio/layer2.h"
#include "tests/audio/wave.h"

namespace tamtest {

tam::layer2_settings layer2_settings_of(int mode, int kbps, int sampling_rate, int crc);

// Encodes every sample (the last frame filled with silence). A two-channel input is
// mixed down for mono; a one-channel input feeds both channels otherwise. Returns false
// with the coder's message in *why.
bool layer2_encode_pcm(const wave_pcm& in, const tam::layer2_settings& settings, std::vector<uint8_t>* out,
                       std::string* why);

struct layer2_header {
    size_t offset = 0;
    int bytes = 0;
    int protection = 0;
    int bitrate_index = 0;
    int frequency_index = 0;
    int padding = 0;
    int mode = 0;
    int mode_extension = 0;
};

// Frame length in bytes from a header's rate, frequency and padding (MPEG-1 Layer II).
int layer2_frame_bytes(int bitrate_index, int frequency_index, int padding);

// Splits a stream into frames; false when a frame does not begin where the last ended or
// runs past the end.
bool layer2_split(const std::vector<uint8_t>& stream, std::vector<layer2_header>* frames, std::string* why);

}  // namespace tamtest
