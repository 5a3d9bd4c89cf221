#include "tests/coder/decoders.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>

namespace ct {

namespace fs = std::filesystem;

std::vector<uint8_t> read_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

fs::path scratch_dir(const std::string& name)
{
    const char* base = std::getenv("TEST_TMPDIR");
    fs::path dir = fs::path(base ? base : fs::temp_directory_path().string()) /
                   ("tam_seq_" + std::to_string(getpid()) + "_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

int run_command(const std::string& command, const fs::path& dir, std::string& errors)
{
    const fs::path err = dir / "stderr.txt";
    const int raw = std::system((command + " 2>'" + err.string() + "'").c_str());
    const std::vector<uint8_t> text = read_bytes(err);
    errors.assign(text.begin(), text.end());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

bool ffmpeg_decode(const std::vector<uint8_t>& stream, int width, int height, std::vector<std::vector<uint8_t>>& frames,
                   std::string& errors)
{
    const fs::path dir = scratch_dir("decode");
    const fs::path file = dir / "stream.m2v", decoded = dir / "decoded.yuv";
    write_bytes(file, stream);
    const int status = run_command("ffmpeg -nostdin -v error -xerror -err_detect +explode -y -f mpegvideo -i '" +
                                       file.string() + "' -fps_mode passthrough -f rawvideo -pix_fmt yuv420p '" +
                                       decoded.string() + "'",
                                   dir, errors);
    frames.clear();
    if (status != 0 || !errors.empty()) {
        fs::remove_all(dir);
        return false;
    }
    const std::vector<uint8_t> bytes = read_bytes(decoded);
    const size_t size = size_t(width) * height * 3 / 2;
    for (size_t at = 0; at + size <= bytes.size(); at += size)
        frames.emplace_back(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + size));
    fs::remove_all(dir);
    return true;
}

std::string mpeg2dec_messages(const std::string& text)
{
    static const std::regex counts(R"(\d+ frames (decoded in [0-9.]+ seconds|in [0-9.]+ sec) \(.*)");
    std::string messages, line;
    const auto take = [&] {
        // A running count erases the rest of its terminal line before its carriage return.
        for (size_t at; (at = line.find("\033[K")) != std::string::npos;)
            line.erase(at, 3);
        if (!line.empty() && line.rfind("libmpeg2", 0) != 0 && !std::regex_match(line, counts))
            messages += line + "\n";
        line.clear();
    };
    for (const char c : text) {
        if (c == '\n' || c == '\r')
            take();
        else
            line += c;
    }
    take();
    return messages;
}

int mpeg2dec_frames(const std::vector<uint8_t>& stream, std::string& errors)
{
    const fs::path dir = scratch_dir("mpeg2dec");
    const fs::path file = dir / "stream.m2v";
    write_bytes(file, stream);
    std::string text;
    const int status = run_command("mpeg2dec -o null '" + file.string() + "'", dir, text);
    fs::remove_all(dir);
    errors = mpeg2dec_messages(text);
    // libmpeg2 reports what it decoded on standard error.
    const size_t at = text.find(" frames decoded");
    if (status != 0 || at == std::string::npos) {
        errors += "mpeg2dec: exit status " + std::to_string(status) + "\n";
        return -1;
    }
    size_t begin = text.find_last_of("\r\n", at);
    begin = begin == std::string::npos ? 0 : begin + 1;
    return std::atoi(text.c_str() + begin);
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int width, int height, bool with_chroma)
{
    const size_t n = with_chroma ? size_t(width) * height * 3 / 2 : size_t(width) * height;
    double error = 0;
    for (size_t k = 0; k < n; ++k)
        error += double(a[k] - b[k]) * double(a[k] - b[k]);
    return 10 * std::log10(255.0 * 255.0 * double(n) / std::max(error, 1e-3));
}

}  // namespace ct
