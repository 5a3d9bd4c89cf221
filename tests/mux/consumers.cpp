/*
 * Runs outside tools over the files a multiplexer test wrote and reports what they make of them.
 * run_in runs each shell command from the test's folder and captures its standard error.
 * expect_ffmpeg_agrees plays, probes and demultiplexes a stream with ffmpeg, then compares the
 * demultiplexed bytes with the video and audio the test committed. dvd_video_object rewrites a
 * program stream as 2,048-byte sectors with navigation packs added; dvdauthor runs on that
 * rewrite, while dvdauthor_after_remux lets ffmpeg do the rewriting, and both keep only
 * dvdauthor's warning and error lines. vcdimager returns the image builder's log without its
 * success line.
 */
#include "consumers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "tests/coder/decoders.h"

namespace consumers {

namespace fs = std::filesystem;

int run_in(const fs::path& dir, const std::string& command, std::string& errors)
{
    // The cd makes the bare file names in `command` resolve inside `dir`, so every output file the
    // tools write lands beside the stream; the exit status comes back from ct::run_command.
    return ct::run_command("cd '" + dir.string() + "' && " + command, dir, errors);
}

void expect_ffmpeg_agrees(const fs::path& dir, const std::string& file, const std::vector<uint8_t>& video,
                          const std::vector<uint8_t>& audio, double start_seconds)
{
    std::string errors;
    // -xerror makes ffmpeg stop with a non-zero status at the first error, and `-f null -` decodes
    // every frame without writing anything, so a zero status and empty errors mean the whole
    // stream decodes.
    EXPECT_EQ(run_in(dir, "ffmpeg -nostdin -v error -xerror -i " + file + " -f null -", errors), 0) << errors;
    EXPECT_EQ(errors, "") << file;
    // Both probes write to files beside the stream, comma separated without section names
    // (csv=p=0): one line per stream with codec type and start time, and one line per packet with
    // stream index and DTS.
    EXPECT_EQ(run_in(dir,
                     "ffprobe -v error -show_entries stream=codec_type,start_time -of csv=p=0 " + file + " >" + file +
                         ".streams && ffprobe -v error -show_entries packet=stream_index,dts -of csv=p=0 " + file +
                         " >" + file + ".packets",
                     errors),
              0)
        << errors;
    const std::vector<uint8_t> streams = ct::read_bytes(dir / (file + ".streams"));
    std::istringstream lines(std::string(streams.begin(), streams.end()));
    std::string line;
    int listed = 0;
    while (std::getline(lines, line)) {
        // "video,0.780911" (MPEG-2 video adds a field of its own)
        const size_t comma = line.find(',');
        // Skips blank lines and any line without a comma; the number after the first comma must
        // lie within 0.1 ms of start_seconds.
        if (line.empty() || comma == std::string::npos)
            continue;
        EXPECT_NEAR(std::stod(line.substr(comma + 1)), start_seconds, 1e-4) << file << ": " << line;
        ++listed;
    }
    // One stream when only video was committed, two when audio was committed as well.
    const int expected_streams = audio.empty() ? 1 : 2;
    EXPECT_EQ(listed, expected_streams) << file;
    const std::vector<uint8_t> packets = ct::read_bytes(dir / (file + ".packets"));
    std::istringstream rows(std::string(packets.begin(), packets.end()));
    // Last DTS per stream index, starting at -1 so that a first DTS of 0 passes. Rows outside
    // index 0..1, and rows sscanf cannot read as two numbers (such as a packet printed with DTS
    // N/A), are skipped.
    int64_t last[2] = {-1, -1};
    int count = 0;
    while (std::getline(rows, line)) {
        int index = 0;
        long long dts = 0;
        if (std::sscanf(line.c_str(), "%d,%lld", &index, &dts) != 2 || index < 0 || index > 1)
            continue;
        EXPECT_GT(dts, last[index]) << file << ": stream " << index;
        last[index] = dts;
        ++count;
    }
    // Requiring more than 20 readable packets makes a stream that yields almost nothing fail, even
    // if its few stamps rise.
    EXPECT_GT(count, 20) << file;
    // Stream copy writes the elementary streams out unchanged, the video raw and the audio as
    // Layer II, so a byte-for-byte match shows nothing was lost, added or reordered.
    std::string demux = "ffmpeg -nostdin -v error -y -i " + file + " -map 0:v -c copy -f rawvideo " + file + ".video";
    if (!audio.empty())
        demux += " -map 0:a -c copy -f mp2 " + file + ".audio";
    EXPECT_EQ(run_in(dir, demux, errors), 0) << errors;
    EXPECT_TRUE(ct::read_bytes(dir / (file + ".video")) == video) << file << ": not the same video";
    if (!audio.empty()) {
        EXPECT_TRUE(ct::read_bytes(dir / (file + ".audio")) == audio) << file << ": not the same audio";
    }
}

std::vector<uint8_t> dvd_video_object(const std::vector<uint8_t>& ps)
{
    constexpr size_t sector = 2048;
    // Only whole sectors are used: a trailing end code, or any remainder shorter than 2,048 bytes,
    // drops out because the division rounds down.
    const size_t packs = ps.size() / sector;
    // The pack in which each video payload byte stands, to find where a sequence header
    // begins even when its start code runs across two packets.
    std::vector<uint8_t> video;
    std::vector<size_t> owner;
    for (size_t k = 0; k < packs; ++k) {
        const uint8_t* pack = ps.data() + k * sector;
        // The pack header is 14 bytes plus the stuffing length held in the low 3 bits of byte 13,
        // so p is where the first packet starts. Only a video packet at that place is read; packs
        // that start with anything else add no payload.
        const size_t p = 14 + (pack[13] & 7);
        if (p + 9 > sector || pack[p] != 0 || pack[p + 1] != 0 || pack[p + 2] != 1 || pack[p + 3] != 0xE0)
            continue;
        // The packet ends after its 16-bit length field plus the 6 bytes of start code and length,
        // capped at the sector. Its payload starts after 9 fixed bytes plus the header data length
        // in byte p + 8. Example: length 2,028 at p = 14 gives end 2,048.
        const size_t end = std::min(sector, p + 6 + (size_t(pack[p + 4]) << 8 | pack[p + 5]));
        for (size_t i = p + 9 + pack[p + 8]; i < end; ++i) {
            video.push_back(pack[i]);
            owner.push_back(k);
        }
    }
    // Each byte's owner is the pack it came from, so a start code split across two packets is
    // credited to the pack holding its first byte.
    std::vector<bool> opens_unit(packs, false);
    for (size_t i = 0; i + 3 < video.size(); ++i) {
        if (video[i] == 0 && video[i + 1] == 0 && video[i + 2] == 1 && video[i + 3] == 0xB3)
            opens_unit[owner[i]] = true;
    }
    // A DVD's system header (rate bound 10.08 Mbit/s, the video, audio and both private
    // streams' buffer bounds), then the PCI packet at byte 38 and the DSI packet at 1,024.
    const uint8_t system_header[] = {0,    0,    1,    0xBB, 0, 0x12, 0x80, 0xC4, 0xE1, 0x04, 0xE1, 0xFF,
                                     0xB9, 0xE0, 0xE8, 0xB8, 0xC0, 0x20, 0xBD, 0xE0, 0x3A, 0xBF, 0xE0, 0x02};
    // Appends one 2,048-byte navigation sector. It copies the given pack's header, including its
    // SCR, with the stuffing cleared, then adds the 24-byte system header and the PCI packet start
    // at byte 38. The PCI length 0x03D4 (980) ends that packet at 14 + 24 + 6 + 980 = 1,024, where
    // the DSI starts. The DSI length 0x03FA (1,018) ends it at 1,024 + 6 + 1,018 = 2,048. The
    // packet bodies are left as zeros.
    auto navigation = [&](const uint8_t* pack_header, std::vector<uint8_t>& out) {
        const size_t at = out.size();
        out.insert(out.end(), pack_header, pack_header + 14);
        out[at + 13] = 0xF8;  // no pack stuffing
        out.insert(out.end(), system_header, system_header + sizeof system_header);
        const uint8_t pci[] = {0, 0, 1, 0xBF, 0x03, 0xD4, 0x00};
        out.insert(out.end(), pci, pci + sizeof pci);
        out.resize(at + 1024, 0);
        const uint8_t dsi[] = {0, 0, 1, 0xBF, 0x03, 0xFA, 0x01};
        out.insert(out.end(), dsi, dsi + sizeof dsi);
        out.resize(at + sector, 0);
    };
    std::vector<uint8_t> vob;
    bool first_unit = true;  // the first sequence header belongs to the opening navigation pack
    for (size_t k = 0; k < packs; ++k) {
        const uint8_t* pack = ps.data() + k * sector;
        // The first pack is replaced by the navigation pack rather than preceded by it.
        if (k == 0) {
            navigation(pack, vob);
            continue;
        }
        // Later packs where a sequence header begins get a navigation pack in front, except the
        // first such pack, which the opening navigation pack already covers. first_unit turns
        // false once that pack has been copied.
        if (opens_unit[k] && !first_unit)
            navigation(pack, vob);
        first_unit = first_unit && !opens_unit[k];
        vob.insert(vob.end(), pack, pack + sector);
    }
    return vob;
}

namespace {

// dvdauthor's warnings and errors when it builds a title from `file`.vob.
std::string author_title(const fs::path& dir, const std::string& file, bool pal)
{
    // Removes any earlier output so that the check for a title file below sees only what this run
    // wrote.
    fs::remove_all(dir / (file + ".dvd"));
    std::string errors;
    // dvdauthor says everything on its standard error.
    const int rc = run_in(dir,
                          std::string("VIDEO_FORMAT=") + (pal ? "PAL" : "NTSC") + " dvdauthor -o " + file +
                              ".dvd -t " + file + ".vob >/dev/null",
                          errors);
    // Its progress lines end in a carriage return, and a warning may follow one on the same
    // line of the output.
    std::replace(errors.begin(), errors.end(), '\r', '\n');
    std::istringstream lines(errors);
    std::string line, said;
    while (std::getline(lines, line)) {
        // Keeps only lines beginning with WARN or ERR, so a run that prints nothing but progress
        // returns an empty string.
        if (line.rfind("WARN", 0) == 0 || line.rfind("ERR", 0) == 0)
            said += line + "\n";
    }
    // A zero exit status with no title VOB on disk is still reported, so a silent failure does not
    // pass as an empty result.
    if (rc == 0 && !fs::exists(dir / (file + ".dvd") / "VIDEO_TS" / "VTS_01_1.VOB"))
        said += "no title written\n";
    return rc == 0 ? said : "exit status " + std::to_string(rc) + ": " + said;
}

}  // namespace

std::string dvdauthor(const fs::path& dir, const std::string& file, bool pal)
{
    // Writes the rewritten stream to file.vob beside the input and authors that file.
    ct::write_bytes(dir / (file + ".vob"), dvd_video_object(ct::read_bytes(dir / file)));
    return author_title(dir, file, pal);
}

std::string dvdauthor_after_remux(const fs::path& dir, const std::string& file, bool pal)
{
    std::string errors;
    // Any text on ffmpeg's standard error counts as a failure even with a zero status, and
    // dvdauthor does not run.
    if (run_in(dir, "ffmpeg -nostdin -v error -y -i " + file + " -c copy -f dvd " + file + ".vob", errors) != 0 ||
        !errors.empty())
        return "ffmpeg: " + errors;
    return author_title(dir, file, pal);
}

std::string vcdimager(const fs::path& dir, const std::string& type, const std::string& file)
{
    std::string errors;
    const int rc = run_in(dir,
                          "vcdimager -t " + type + " -c " + file + ".cue -b " + file + ".bin " + file + " >" + file +
                              ".log",
                          errors);
    const std::vector<uint8_t> log = ct::read_bytes(dir / (file + ".log"));
    // The log file and standard error are joined. On success, the first "finished ok" and
    // everything from it through its newline is cut, so a clean build returns only whatever other
    // messages there were.
    std::string text = std::string(log.begin(), log.end()) + errors;
    const size_t ok = text.find("finished ok");
    if (rc == 0 && ok != std::string::npos) {
        const size_t end = text.find('\n', ok);
        // With no newline after it, the erase runs to the end of the text.
        text.erase(ok, end == std::string::npos ? std::string::npos : end - ok + 1);
    }
    return rc == 0 ? text : "exit status " + std::to_string(rc) + ": " + text;
}

}  // namespace consumers
