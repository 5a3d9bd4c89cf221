// Real decoders over the coder's streams, for the tests: scratch folders, commands, ffmpeg's
// and libmpeg2's verdicts and pictures, and picture comparisons.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ct {

// A fresh folder for one test's files below the build's test folder.
std::filesystem::path scratch_dir(const std::string& name);

// Runs a command; returns its exit status and puts its standard error into `errors`.
int run_command(const std::string& command, const std::filesystem::path& dir, std::string& errors);

// Decodes `stream` with ffmpeg (-xerror, errors explode) into planar 4:2:0 frames in display
// order, each decoded frame once (ffmpeg's constant-rate output would repeat the first one
// of an MPEG-1 stream with B pictures, whose delay it learns late); false with the message in
// `errors` when ffmpeg complains.
bool ffmpeg_decode(const std::vector<uint8_t>& stream, int width, int height, std::vector<std::vector<uint8_t>>& frames,
                   std::string& errors);

// libmpeg2's decoder over the stream: the number of frames it decoded, or -1. `errors` gets
// every message it printed, one a line (empty when all was well; see mpeg2dec_messages).
int mpeg2dec_frames(const std::vector<uint8_t>& stream, std::string& errors);

// The messages in mpeg2dec's standard error: all it printed but its name line, its final count
// ("184 frames decoded in 0.40 seconds (460.00 fps)") and the running counts it prints while a
// decode lasts longer than half a second ("184 frames in 0.50 sec (367.99 fps), ..."), which
// end in a carriage return rather than a new line.
std::string mpeg2dec_messages(const std::string& text);

// PSNR of two planar 4:2:0 pictures, luma and chroma (luma alone unless `with_chroma`).
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width, int height,
            bool with_chroma = true);

std::vector<uint8_t> read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

}  // namespace ct
