// A fresh folder of its own for one test (under TEST_TMPDIR, else /tmp), so that tests running
// at the same time never share a file; removed with its contents afterwards.
#pragma once
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

struct temp_folder {
    std::string path;  // with its trailing "/"
    explicit temp_folder(const std::string& prefix = "setup")
    {
        const char* base = std::getenv("TEST_TMPDIR");
        std::string pattern = std::string(base ? base : "/tmp") + "/" + prefix + "_XXXXXX";
        path = std::string(::mkdtemp(pattern.data())) + "/";
    }
    ~temp_folder()
    {
        // Read-only files and folders go too.
        std::error_code ec;
        for (auto& e : std::filesystem::recursive_directory_iterator(path, ec))
            std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path, ec);
    }
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;
};
