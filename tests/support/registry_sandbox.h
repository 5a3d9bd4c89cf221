// A registry of a test's own: a fresh folder below TEST_TMPDIR (or /tmp) that TAM_REGISTRY_DIR
// points at while the sandbox lives, so the user's and the machine's stores start empty and
// the classes root holds its built-in seed until the test writes classes.reg there.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class registry_sandbox {
public:
    registry_sandbox()
    {
        const char* base = std::getenv("TEST_TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/registry.XXXXXX";
        if (::mkdtemp(pattern.data()))
            dir_ = pattern;
        if (const char* old = std::getenv("TAM_REGISTRY_DIR"))
            old_ = old, had_old_ = true;
        ::setenv("TAM_REGISTRY_DIR", dir_.c_str(), 1);
    }
    ~registry_sandbox()
    {
        if (had_old_)
            ::setenv("TAM_REGISTRY_DIR", old_.c_str(), 1);
        else
            ::unsetenv("TAM_REGISTRY_DIR");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    registry_sandbox(const registry_sandbox&) = delete;
    registry_sandbox& operator=(const registry_sandbox&) = delete;

    const std::string& dir() const { return dir_; }
    std::string user_store() const { return dir_ + "/user.reg"; }
    std::string machine_store() const { return dir_ + "/machine.reg"; }

    // Replaces the classes root's seed with the given store text.
    void seed_classes(const std::string& text) const { std::ofstream(dir_ + "/classes.reg") << text; }

private:
    std::string dir_;
    std::string old_;
    bool had_old_ = false;
};
