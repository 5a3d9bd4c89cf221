// The Super Video CD scan-information patch on multiplexed streams: every I picture's twelve
// bytes against a recomputation from the sector addresses, nothing else touched, and its
// failures on files that are not such streams.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/tam.h"
#include "mux_fixture.h"
#include "platform/error.h"
#include "scan_oracle.h"
#include "tests/coder/decoders.h"

namespace {

namespace fs = std::filesystem;

// Function-local static, so the scratch directory is made once, on first use, and both tests write
// their files into it.
const fs::path& scratch()
{
    static const fs::path dir = ct::scratch_dir("phase2");
    return dir;
}

using scan_oracle::address;
using scan_oracle::entries;
using scan_oracle::entry;
using scan_oracle::find;
using scan_oracle::sector;

// Builds a 480 x 480 synthetic picture-and-sound source with Super Video CD user data in its
// pictures, multiplexes it in the Super Video CD layout and returns the stream bytes. The run's
// last step is expected to return -8, and the mux error text is shown when it does not.
std::vector<uint8_t> svcd_stream(int pictures)
{
    mux_fixture::video_settings v;
    v.width = 480;
    v.height = 480;
    v.bit_rate = 2000000;
    v.svcd_user_data = true;
    v.pictures = pictures;
    mux_fixture::audio_settings a;
    a.sampling_rate = 44100;
    a.crc = true;
    mux_fixture::mux_settings m;
    m.k = mux_fixture::kind::svcd;
    const mux_fixture::run_result r = run(mux_fixture::synthetic(v, a), m);
    EXPECT_EQ(r.step_rcs.back(), -8) << r.error;
    return r.stream;
}

// Runs the patch on `file` and returns whatever the call wrote behind the message prefix. After a
// call that wrote nothing this is the empty string, which the tests read as no message.
std::string phase2(const fs::path& file, int expect_rc)
{
    tam_errbuf msg;
    char* at = msg.start("tam_SVCD_phase2() failed: ");
    EXPECT_EQ(tam_SVCD_phase2(at, file.string().c_str()), expect_rc) << msg.text;
    return at;
}

TEST(SvcdPhase2, ScanInformationAgreesWithTheSectorAddresses)
{
    // 32 seconds at 29.97: I pictures every 15, anchors about every 150 picture times.
    const std::vector<uint8_t> before = svcd_stream(960);
    const fs::path file = scratch() / "scan.mpg";
    ct::write_bytes(file, before);
    EXPECT_EQ(phase2(file, 0), "");
    const std::vector<uint8_t> after = ct::read_bytes(file);
    ASSERT_EQ(after.size(), before.size());

    const std::vector<entry> e = entries(before);
    ASSERT_EQ(e.size(), 64u);
    const std::vector<uint8_t> expected = scan_oracle::patched(before);
    // Only the first differing byte is reported (see the break), with its sector index, so one
    // wrong field does not flood the output.
    for (size_t i = 0; i < after.size(); ++i)
        if (after[i] != expected[i]) {
            ADD_FAILURE() << "byte " << i << " (sector " << i / sector << ") is " << int(after[i]) << ", not "
                          << int(expected[i]);
            break;
        }
    // The first I picture keeps its previous-address placeholder, the last its next-address one.
    EXPECT_EQ(after[e.front().field], 0xFF);
    EXPECT_EQ(after[e.back().field + 3], 0xFF);
    EXPECT_NE(after[e.front().field + 3], 0xFF);
    // The addresses' form.
    EXPECT_EQ(address(4500), (std::vector<uint8_t>{0x01, 0x80, 0x80}));
    EXPECT_EQ(address(74), (std::vector<uint8_t>{0x00, 0x80, 0xF4}));
}

TEST(SvcdPhase2, FilesThatAreNoSuchStreamFail)
{
    const std::vector<uint8_t> good = svcd_stream(60);
    ASSERT_GT(good.size(), 10 * sector);
    const std::vector<entry> e = entries(good);
    ASSERT_EQ(e.size(), 4u);

    const fs::path empty = scratch() / "empty.mpg";
    // An empty file is not an error: the patch returns 0 and writes no message.
    ct::write_bytes(empty, {});
    EXPECT_EQ(phase2(empty, 0), "");

    const fs::path missing = scratch() / "missing.mpg";
    // A file that cannot be opened fails with -1, the system's text for the error and its code in
    // hex and decimal.
    EXPECT_EQ(phase2(missing, -1), "*** Could not open the file <" + missing.string() +
                                       "> ***\nNo such file or directory\n[error code:\t0x2 2]");

    struct damage {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> apply;
        std::string text;
    };
    const size_t second = size_t(e[1].sector) * sector;
    // Each case damages one spot in a copy of the good stream and gives the prefix the message
    // must start with. The user data fields are addressed back from the scan-information field:
    // the length byte 1 before it, the tag 2 before it, and the start code's last byte 3 before
    // it, which is turned from user data into another code.
    const damage cases[] = {
        {"a partial sector", [](std::vector<uint8_t>& d) { d.resize(d.size() - 100); }, "*** Could not read the file"},
        {"no pack start code", [&](std::vector<uint8_t>& d) { d[second + 3] = 0xBB; },
         "Could not read the PACK START CODE"},
        {"user data tag", [&](std::vector<uint8_t>& d) { d[e[1].field - 2] = 0x11; },
         "Could not rerad the <Tag> in User data in Picture header"},
        {"user data length", [&](std::vector<uint8_t>& d) { d[e[1].field - 1] = 0x0F; },
         "Could not rerad the <U_length> in User data in Picture header"},
        {"no user data", [&](std::vector<uint8_t>& d) { d[e[1].field - 3] = 0xB5; },
         "Could not find the USER DATA START CODE of the I picture in sector " + std::to_string(e[1].sector)},
        {"no GOP header",
         [&](std::vector<uint8_t>& d) { d[find(d, second + 40, second + sector, 0xB8) + 3] = 0xB5; },
         "Could not find the GROUP START CODE of the I picture in sector " + std::to_string(e[1].sector)},
    };
    // Every case reuses the one file name, so each write replaces the damaged stream of the case
    // before it.
    for (const damage& c : cases) {
        std::vector<uint8_t> d = good;
        c.apply(d);
        const fs::path file = scratch() / "damaged.mpg";
        ct::write_bytes(file, d);
        // Only the prefix is compared, since the messages go on with positions and system text.
        const std::string text = phase2(file, -1);
        EXPECT_EQ(text.substr(0, c.text.size()), c.text) << c.name << ": " << text;
    }
    // The partial sector's whole text: the read itself did not fail, so the system's text is
    // that of no error.
    std::vector<uint8_t> cut = good;
    cut.resize(cut.size() - 100);
    const fs::path file = scratch() / "cut.mpg";
    ct::write_bytes(file, cut);
    // The text ends with the system text for error 0 and the code 0x0 0, as no read call reported
    // an error.
    EXPECT_EQ(phase2(file, -1),
              "*** Could not read the file <" + file.string() + "> ***\n" + plat::error_text_or_empty(0) +
                  "\n[error code:\t0x0 0]");
}

}  // namespace
