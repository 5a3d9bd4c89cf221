// The programs' version records: written into their files by the build, read back from the
// file that holds the running code, and the toolkit library's version as setup checks it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QtGlobal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/module_version.h"
#include "platform/error.h"
#include "platform/file.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr uint32_t built_ms = TAM_VERSION_MAJOR << 16 | TAM_VERSION_MINOR;
constexpr uint32_t built_ls = TAM_VERSION_PATCH << 16 | TAM_VERSION_TWEAK;
const std::string tamenc = TAM_BINARY_DIR "/app/tamenc/tamenc";

std::vector<char> bytes_of(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::vector<char>& bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ::chmod(path.c_str(), 0755);
}

// Where the record's product version lies in a program file: behind the note's name.
size_t record_offset(const std::vector<char>& file)
{
    const char name[] = "Tamvista\0\0\0\0";
    for (size_t at = 12; at + sizeof name - 1 + sizeof(plat::fixed_file_info) <= file.size(); ++at)
        if (std::memcmp(file.data() + at, name, sizeof name - 1) == 0) {
            uint32_t signature;
            std::memcpy(&signature, file.data() + at + 12, 4);
            if (signature == plat::fixed_file_info_signature)
                return at + 12;
        }
    return 0;
}

TEST(ModuleVersion, TheRunningProgramReadsItsOwnRecord)
{
    plat::fixed_file_info record{};
    log_capture log;
    ASSERT_EQ(media::get_module_version(&record), 1) << log.text();
    EXPECT_EQ(record.product_version_ms, built_ms);
    EXPECT_EQ(record.product_version_ls, built_ls);
    EXPECT_EQ(record.file_version_ms, built_ms);
    EXPECT_EQ(record.file_type, plat::file_type_application);
    EXPECT_EQ(log.text(), "");
}

// Each file setup or a user could hand over: the step that stops, and a damaged or missing
// record never taken for one.
TEST(ModuleVersion, FilesWithoutAGoodRecordAreRefusedAtTheirStep)
{
    temp_folder temp("version");
    const std::vector<char> program = bytes_of(tamenc);
    const size_t record_at = record_offset(program);
    ASSERT_NE(record_at, 0u) << "the batch encoder's file carries its record";

    std::vector<char> damaged = program;
    damaged[record_at] ^= 0x55;  // the signature
    write_file(temp.path + "damaged", damaged);
    write_file(temp.path + "headers_only", std::vector<char>(program.begin(), program.begin() + 200));
    write_file(temp.path + "text", std::vector<char>{'h', 'e', 'l', 'l', 'o', '\n'});
    ASSERT_EQ(::mkfifo((temp.path + "fifo").c_str(), 0600), 0);

    struct {
        std::string path;
        plat::version_step step;
        int error;
    } cases[] = {
        {tamenc, plat::version_step::found, 0},
        {TAM_BINARY_DIR "/setup/remover2", plat::version_step::no_record, ENODATA},  // carries none
        {temp.path + "damaged", plat::version_step::no_record, ENODATA},
        {temp.path + "headers_only", plat::version_step::read, EIO},
        {temp.path + "text", plat::version_step::read, EIO},
        {temp.path + "missing", plat::version_step::open, ENOENT},
        {temp.path, plat::version_step::open, EISDIR},
        {temp.path + "fifo", plat::version_step::open, plat::not_regular_file},  // refused at once, never waited on
    };
    for (const auto& c : cases) {
        plat::fixed_file_info record{};
        EXPECT_EQ(plat::read_version_record(c.path.c_str(), &record), c.step) << c.path;
        EXPECT_EQ(plat::last_error(), c.error) << c.path;
        if (c.step == plat::version_step::found)
            EXPECT_EQ(record.product_version_ms, built_ms);
        else
            EXPECT_EQ(record.signature, 0u) << c.path;
    }
}

// The program shows the version its file carries, not one compiled into its code: a copy
// whose record says 2.70.1.16 says so.
TEST(ModuleVersion, TheBatchEncoderShowsTheVersionOfItsFile)
{
    temp_folder temp("version");
    std::vector<char> program = bytes_of(tamenc);
    const size_t record_at = record_offset(program);
    ASSERT_NE(record_at, 0u);
    const uint32_t ms = 2u << 16 | 70, ls = 1u << 16 | 16;
    std::memcpy(program.data() + record_at + offsetof(plat::fixed_file_info, product_version_ms), &ms, 4);
    std::memcpy(program.data() + record_at + offsetof(plat::fixed_file_info, product_version_ls), &ls, 4);
    const std::string copy = temp.path + "tamenc";
    write_file(copy, program);
    std::FILE* out = ::popen((copy + " --version").c_str(), "r");
    ASSERT_NE(out, nullptr);
    char line[128] = {};
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    EXPECT_EQ(::pclose(out), 0);
    EXPECT_STREQ(line, "tamenc (Tamvista) 2.70.01.16\n");
}

// Setup's check of the window toolkit: the library's own answer, major << 16 | minor; a library
// without the query gives 0; the handle is closed in every case.
TEST(ModuleVersion, TheToolkitLibraryAnswersItsVersion)
{
    void* toolkit = ::dlopen("libQt6Core.so.6", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(toolkit, nullptr) << ::dlerror();
    EXPECT_EQ(media::get_dll_version(toolkit), uint32_t{QT_VERSION_MAJOR} << 16 | QT_VERSION_MINOR);
    void* other = ::dlopen("libm.so.6", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(media::get_dll_version(other), 0u);
    EXPECT_EQ(media::get_dll_version(nullptr), 0u);
}

}  // namespace
