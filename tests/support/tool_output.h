// Files made by a command-line tool for one test, and a tool's standard output as bytes, for
// tests that prove a reader against ffmpeg, sox and the like.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace test_tools {

// A path in the test's temporary folder of this process's own, so that programs running at the
// same time never share a file.
inline std::string temp_name(const std::string& name)
{
    return ::testing::TempDir() + std::to_string(::getpid()) + "_" + name;
}

// A unique path in the test's temporary folder, removed when the object goes.
struct temp_path {
    std::string path;
    explicit temp_path(const std::string& name) : path(temp_name(name)) {}
    ~temp_path() { std::remove(path.c_str()); }
    temp_path(const temp_path&) = delete;
    temp_path& operator=(const temp_path&) = delete;
};

// A file made by running `command` with the path appended (quoted); `made` tells whether the
// command succeeded.
struct made_file : temp_path {
    bool made = false;
    made_file(const std::string& name, const std::string& command) : temp_path(name)
    {
        made = std::system((command + " '" + path + "'").c_str()) == 0;
    }
};

// Everything a command writes to its standard output; `ok` is false when it fails.
inline std::vector<uint8_t> command_output(const std::string& command, bool* ok = nullptr)
{
    std::vector<uint8_t> out;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        if (ok)
            *ok = false;
        return out;
    }
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.insert(out.end(), buffer, buffer + n);
    const int status = ::pclose(pipe);
    if (ok)
        *ok = status == 0;
    return out;
}

// ffmpeg's decode of a file's sound as 16-bit samples, channels interleaved; `arguments` stand
// between the input and the output (a stream to map, a mix, a channel count).
inline std::vector<int16_t> ffmpeg_samples(const std::string& path, const std::string& arguments)
{
    bool ok = false;
    const std::vector<uint8_t> bytes =
        command_output("ffmpeg -nostdin -v error -i '" + path + "' " + arguments + " -f s16le -", &ok);
    EXPECT_TRUE(ok) << path;
    std::vector<int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

// Files made by one ffmpeg run (a run often costs more than the work): for each pair of
// arguments and path, the arguments applied to the same inputs and written to the path. Give
// the inputs their lengths (-t before each -i): an output's length ends no other output.
inline bool ffmpeg_outputs(const std::string& inputs, const std::vector<std::pair<std::string, std::string>>& outputs)
{
    std::string command = "ffmpeg -nostdin -v error -y " + inputs;
    for (const auto& [arguments, path] : outputs)
        command += " " + arguments + " '" + path + "'";
    return std::system(command.c_str()) == 0;
}

// The 16-bit samples of a raw file (as ffmpeg's -f s16le writes them).
inline std::vector<int16_t> raw_samples(const std::string& path)
{
    std::vector<int16_t> out;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        int16_t buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 2, 4096, f)) > 0)
            out.insert(out.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return out;
}

}  // namespace test_tools
