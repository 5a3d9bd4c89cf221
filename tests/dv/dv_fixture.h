// DV material for the tests: raw DV frames made by ffmpeg, audio written into frames by hand
// (rates, quantisations and sample values that ffmpeg's DV writer does not produce), and
// DV type 1 AVI files (one interleaved 'iavs' stream) wrapped around the frames.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace dv_fixture {

using frame = std::vector<uint8_t>;

constexpr uint32_t ntsc_frame_bytes = 120000;
constexpr uint32_t pal_frame_bytes = 144000;

// ffmpeg's raw DV of its test pattern with a stereo 48 kHz sine (left 440 Hz, right 660 Hz,
// never -32,768): `frames` frames of 720 x 480 at 29.97 (4:1:1) or 720 x 576 at 25 (4:2:0).
// Empty when ffmpeg fails.
std::vector<frame> ffmpeg_frames(bool pal, int frames);

// The AAUX source word of a frame (bytes 4,324 to 4,327), and a frame with a new one.
uint32_t source_word(const frame& f);
void set_source_word(frame& f, uint32_t word);
// A source word with the given fields, the others as in `base`.
uint32_t with_fields(uint32_t base, uint32_t frequency, uint32_t quantisation, uint32_t af_size);

// Writes stereo 16-bit samples (interleaved, n pairs) into a frame at their de-shuffled places
// and sets the frame's source word for the rate code, 16 bits and n samples.
void put_audio_16(frame& f, bool pal, uint32_t frequency, const int16_t* samples, uint32_t n);
// The same for 12-bit: codes (interleaved pairs of -2,048 to 2,047), n pairs.
void put_audio_12(frame& f, bool pal, uint32_t frequency, const int16_t* codes, uint32_t n);

// Samples of frame k of a stream at a rate code, so that the stream keeps time with the
// video (1,600 / 1,602 at 48 kHz and 29.97).
uint32_t samples_in_frame(bool pal, uint32_t frequency, uint32_t k);

// Writes a DV type 1 AVI: one 'iavs' stream with the DVINFO (its first word `dvinfo_source`),
// the frames as '00__' chunks and an idx1 index. False when it cannot be written.
bool write_type1(const std::string& path, const std::vector<frame>& frames, bool pal, uint32_t dvinfo_source);

}  // namespace dv_fixture
