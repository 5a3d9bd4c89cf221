// Files that ffmpeg makes for a test, and ffmpeg's own decode of them, for the AVI tests.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// A file made by ffmpeg for one test and removed after it. `arguments` end where the output
// file's name goes.
struct made_file {
    std::string path;
    bool made = false;
    made_file(const std::string& name, const std::string& arguments)
        : path(::testing::TempDir() + "avi_ffmpeg_" + std::to_string(::getpid()) + "_" + name)
    {
        const std::string command = "ffmpeg -nostdin -v error -y " + arguments + " '" + path + "'";
        made = std::system(command.c_str()) == 0;
    }
    ~made_file() { std::remove(path.c_str()); }
};

// Every frame of the file as ffmpeg decodes it into `pix_fmt`, `frame_bytes` each, with the
// filters given (for example "vflip"); no frame is dropped or repeated.
inline std::vector<std::vector<uint8_t>> ffmpeg_frames(const std::string& path, const std::string& pix_fmt,
                                                      size_t frame_bytes, const std::string& filters = "")
{
    std::vector<std::vector<uint8_t>> frames;
    const std::string command = "ffmpeg -nostdin -v error -i '" + path + "' -fps_mode passthrough " +
                                (filters.empty() ? "" : "-vf " + filters + " ") + "-f rawvideo -pix_fmt " + pix_fmt +
                                " -";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return frames;
    for (;;) {
        std::vector<uint8_t> f(frame_bytes);
        if (std::fread(f.data(), 1, f.size(), pipe) != f.size())
            break;
        frames.push_back(std::move(f));
    }
    ::pclose(pipe);
    return frames;
}

// PSNR in dB over the bytes of two pictures, taking `used` of every `group` bytes (3 of 4 for
// RGB32, whose fourth byte carries nothing); 99 for equal pictures.
inline double psnr(const std::vector<uint8_t>& a, const uint8_t* b, size_t group = 1, size_t used = 1)
{
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (i % group >= used)
            continue;
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
        ++n;
    }
    if (sum == 0)
        return 99;
    return 10 * std::log10(255.0 * 255.0 * double(n) / sum);
}
