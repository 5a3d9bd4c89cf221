// A folder of a test's own for runs of the tamenc program, with the program's registry and
// instance folder in it, so that runs at the same time never meet; kept when the test failed,
// for a look at what the program wrote.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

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
    // offscreen one for a window; this folder's registry and instance folder; and a system bus
    // that is not there, so that no run of the program can reach the system's power-off.
    std::string env(bool window = false) const
    {
        return std::string(window ? "unset DISPLAY WAYLAND_DISPLAY; QT_QPA_PLATFORM=offscreen "
                                  : "unset QT_QPA_PLATFORM DISPLAY WAYLAND_DISPLAY; ") +
               "TAM_REGISTRY_DIR='" + (dir / "registry").string() + "' TAM_INSTANCE_DIR='" +
               (dir / "instance").string() + "' DBUS_SYSTEM_BUS_ADDRESS='unix:path=" +
               (dir / "no_system_bus").string() + "' ";
    }
    // What goes before the program to bound its run: TERM after `seconds`, and KILL ten seconds
    // later for a program that hangs with TERM ignored or blocked, so that no run outlives its
    // test.
    static std::string time_limit(int seconds) { return "timeout -k 10 " + std::to_string(seconds) + " "; }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    // A file made by ffmpeg in this folder.
    bool make(const std::string& name, const std::string& ffmpeg_arguments) const
    {
        return std::system(("ffmpeg -nostdin -v error -y " + ffmpeg_arguments + " '" + path(name) + "'").c_str()) == 0;
    }
};

// A shell command run in the background (its program exec'd in place of the shell, so that
// signals reach it), for what a test does while it runs; killed when the test leaves it.
struct background_run {
    pid_t pid = -1;
    std::string log;  // its standard output and standard error
    int status = -1;  // the exit status once ended, -1 when it did not exit by itself
    long peak_kb = 0;  // the most memory it held (resident set), once ended

    // `shell` (settings of the shell and the environment, as tamenc_workspace::env gives
    // them) goes before "exec <program>"; the program's output goes to `log_path`.
    background_run(const std::string& shell, const std::string& program, const std::string& log_path) : log(log_path)
    {
        const std::string line = shell + "exec " + program + " >'" + log + "' 2>&1";
        std::ofstream(log, std::ios::trunc).flush();  // nothing of an earlier run is taken for this one's
        pid = ::fork();
        if (pid == 0) {
            // The program starts with the stop signals' default handling whatever this test was
            // started with (a background job of a script ignores SIGINT): one the program was
            // started with ignored stays ignored, and `shell` says so where a test wants it.
            for (const int signal : {SIGINT, SIGTERM, SIGHUP})
                std::signal(signal, SIG_DFL);
            ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~background_run()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    background_run(const background_run&) = delete;
    background_run& operator=(const background_run&) = delete;

    std::string text() const
    {
        std::ifstream in(log, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Waits up to `seconds` until the log holds `what` `times` times; false when it does not.
    bool wait_for(const std::string& what, int seconds, int times = 1) const
    {
        for (int i = 0; i < seconds * 20; ++i) {
            const std::string t = text();
            int found = 0;
            for (size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1))
                ++found;
            if (found >= times)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    void signal(int number) const { ::kill(pid, number); }
    // Waits up to `seconds` for the end; false (and the program killed) when it does not end.
    bool end(int seconds)
    {
        int s = 0;
        struct rusage usage {};
        for (int i = 0; i < seconds * 20; ++i) {
            const pid_t r = ::wait4(pid, &s, WNOHANG, &usage);
            if (r == pid) {
                pid = -1;
                status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
                peak_kb = usage.ru_maxrss;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};
