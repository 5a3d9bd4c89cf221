// The scratch file a libFuzzer target writes each input to before its parser opens it: in
// /dev/shm when that can be written (no disk traffic), named after the target and the process,
// and removed when the process ends. One file a process.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// Replaces the file's contents with one input; false when it cannot be written whole.
inline bool write_fuzz_input(const std::string& path, const uint8_t* data, size_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// name: the file's name without the folder and process, for example "avi_fuzz.avi". Only the
// first call's name counts.
inline const std::string& fuzz_file(const char* name)
{
    static const std::string path = [name] {
        const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
        const std::string file(name);
        const size_t dot = file.rfind('.');
        std::string p = std::string(dir ? dir : "/tmp") + "/" + file.substr(0, dot) + "_" +
                        std::to_string(::getpid()) + (dot == std::string::npos ? "" : file.substr(dot));
        std::atexit([] { std::remove(fuzz_file(nullptr).c_str()); });
        return p;
    }();
    return path;
}
