// The folder of one test program's files, made at its first use and removed when the program's
// tests end. At namespace scope in the program's file:
//     const ct::program_scratch scratch("streams");
// and `scratch()` is the folder.
#pragma once
#include <filesystem>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "tests/coder/decoders.h"

namespace ct {

class program_scratch {
public:
    explicit program_scratch(std::string name) : name_(std::move(name))
    {
        testing::AddGlobalTestEnvironment(new remover(*this));
    }

    const std::filesystem::path& operator()() const
    {
        std::call_once(made_, [this] { dir_ = scratch_dir(name_); });
        return dir_;
    }

private:
    class remover : public testing::Environment {
    public:
        explicit remover(const program_scratch& owner) : owner_(owner) {}
        void TearDown() override
        {
            if (!owner_.dir_.empty())
                std::filesystem::remove_all(owner_.dir_);
        }

    private:
        const program_scratch& owner_;
    };

    std::string name_;
    mutable std::once_flag made_;
    mutable std::filesystem::path dir_;
};

}  // namespace ct
