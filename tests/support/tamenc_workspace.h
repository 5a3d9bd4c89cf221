// A folder of a test's own for runs of the tamenc program, with the program's registry and
// instance folder in it, so that runs at the same time never meet; kept when the test failed,
// for a look at what the program wrote.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

struct tamenc_workspace {
    std::filesystem::path dir;
    explicit tamenc_workspace(const std::string& name)
    {
        namespace fs = std::filesystem;
        dir = fs::path(::testing::TempDir()) / (name + "." + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "registry");
        fs::create_directories(dir / "instance");
        fs::permissions(dir / "instance", fs::perms::owner_all, fs::perm_options::replace);
    }
    ~tamenc_workspace()
    {
        if (!::testing::Test::HasFailure())
            std::filesystem::remove_all(dir);
    }
    tamenc_workspace(const tamenc_workspace&) = delete;
    tamenc_workspace& operator=(const tamenc_workspace&) = delete;

    // What goes before the program in a shell command: no display in its environment, or the
    // offscreen one for a window; this folder's registry and instance folder.
    std::string env(bool window = false) const
    {
        return std::string(window ? "unset DISPLAY WAYLAND_DISPLAY; QT_QPA_PLATFORM=offscreen "
                                  : "unset QT_QPA_PLATFORM DISPLAY WAYLAND_DISPLAY; ") +
               "TAM_REGISTRY_DIR='" + (dir / "registry").string() + "' TAM_INSTANCE_DIR='" +
               (dir / "instance").string() + "' ";
    }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    // A file made by ffmpeg in this folder.
    bool make(const std::string& name, const std::string& ffmpeg_arguments) const
    {
        return std::system(("ffmpeg -nostdin -v error -y " + ffmpeg_arguments + " '" + path(name) + "'").c_str()) == 0;
    }
};
