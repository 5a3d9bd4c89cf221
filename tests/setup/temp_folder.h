// A fresh folder for one test below the build's test folder, removed with its contents
// afterwards.
#pragma once
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

struct temp_folder {
    std::string path;  // with its trailing "/"
    temp_folder()
    {
        const char* base = std::getenv("TEST_TMPDIR");
        std::string pattern = std::string(base ? base : "/tmp") + "/setup_XXXXXX";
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
