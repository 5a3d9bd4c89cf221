// What the consumers of multiplexed streams make of them, for the tests: ffmpeg's playback,
// probe and demultiplexer, and vcdimager's image building. Each works on a file in a folder of
// the test's own and reports through GoogleTest.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace consumers {

// Runs a command in `dir`; its standard error goes to `errors`. The exit status.
int run_in(const std::filesystem::path& dir, const std::string& command, std::string& errors);

// ffmpeg plays `file` (in `dir`) with -xerror and says nothing; each stream's DTS rise; every
// stream starts at `start_seconds` (ffprobe's start time); its demultiplexer gives back
// `video` and `audio` (the stream has no audio when `audio` is empty).
void expect_ffmpeg_agrees(const std::filesystem::path& dir, const std::string& file, const std::vector<uint8_t>& video,
                          const std::vector<uint8_t>& audio, double start_seconds);

// A DVD video object made of the 2,048-byte packs of the program stream `file` for authoring:
// a navigation pack (system header, empty PCI and DSI packets) opens the stream in place of its
// first pack (system header and padding alone) and comes before every pack in which a video
// sequence header begins; the end code behind the last pack is left out, as a DVD holds whole
// sectors. Every other pack is copied as it stands.
std::vector<uint8_t> dvd_video_object(const std::vector<uint8_t>& program_stream);

// dvdauthor's warnings and errors when it builds a title (-t) from the video object of `file`
// with the TV standard of the frame rate; empty when it says nothing but its progress, the exit
// status in front of them when it fails.
std::string dvdauthor(const std::filesystem::path& dir, const std::string& file, bool pal);
// The same after the remultiplexing a user does: `ffmpeg -i file -c copy -f dvd file.vob`, which
// puts the navigation packs in (what ffmpeg says, when it fails or says anything).
std::string dvdauthor_after_remux(const std::filesystem::path& dir, const std::string& file, bool pal);

// vcdimager's messages when it builds an image of `type` ("vcd2", "svcd") from `file`: all
// it prints but its final "finished ok" line; the exit status in front of them when it fails.
std::string vcdimager(const std::filesystem::path& dir, const std::string& type, const std::string& file);

}  // namespace consumers
