#include "consumers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "tests/coder/decoders.h"

namespace consumers {

namespace fs = std::filesystem;

int run_in(const fs::path& dir, const std::string& command, std::string& errors)
{
    return ct::run_command("cd '" + dir.string() + "' && " + command, dir, errors);
}

void expect_ffmpeg_agrees(const fs::path& dir, const std::string& file, const std::vector<uint8_t>& video,
                          const std::vector<uint8_t>& audio, double start_seconds)
{
    std::string errors;
    EXPECT_EQ(run_in(dir, "ffmpeg -nostdin -v error -xerror -i " + file + " -f null -", errors), 0) << errors;
    EXPECT_EQ(errors, "") << file;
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
        if (line.empty() || comma == std::string::npos)
            continue;
        EXPECT_NEAR(std::stod(line.substr(comma + 1)), start_seconds, 1e-4) << file << ": " << line;
        ++listed;
    }
    const int expected_streams = audio.empty() ? 1 : 2;
    EXPECT_EQ(listed, expected_streams) << file;
    const std::vector<uint8_t> packets = ct::read_bytes(dir / (file + ".packets"));
    std::istringstream rows(std::string(packets.begin(), packets.end()));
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
    EXPECT_GT(count, 20) << file;
    std::string demux = "ffmpeg -nostdin -v error -y -i " + file + " -map 0:v -c copy -f rawvideo " + file + ".video";
    if (!audio.empty())
        demux += " -map 0:a -c copy -f mp2 " + file + ".audio";
    EXPECT_EQ(run_in(dir, demux, errors), 0) << errors;
    EXPECT_TRUE(ct::read_bytes(dir / (file + ".video")) == video) << file << ": not the same video";
    if (!audio.empty())
        EXPECT_TRUE(ct::read_bytes(dir / (file + ".audio")) == audio) << file << ": not the same audio";
}

std::string vcdimager(const fs::path& dir, const std::string& type, const std::string& file)
{
    std::string errors;
    const int rc = run_in(dir,
                          "vcdimager -t " + type + " -c " + file + ".cue -b " + file + ".bin " + file + " >" + file +
                              ".log 2>&1",
                          errors);
    const std::vector<uint8_t> log = ct::read_bytes(dir / (file + ".log"));
    std::string text(log.begin(), log.end());
    const size_t ok = text.find("finished ok");
    if (rc == 0 && ok != std::string::npos) {
        const size_t end = text.find('\n', ok);
        text.erase(ok, end == std::string::npos ? std::string::npos : end - ok + 1);
    }
    return rc == 0 ? text : "exit status " + std::to_string(rc) + ": " + text;
}

}  // namespace consumers
