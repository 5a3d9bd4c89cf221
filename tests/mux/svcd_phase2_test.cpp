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
#include "tests/coder/decoders.h"

namespace {

namespace fs = std::filesystem;

const fs::path& scratch()
{
    static const fs::path dir = ct::scratch_dir("phase2");
    return dir;
}

constexpr size_t sector = 2324;

// The sector address: minutes, seconds and sectors at 75 a second, in BCD.
std::vector<uint8_t> address(int64_t n)
{
    auto bcd = [](int64_t v) { return uint8_t((v / 10) * 16 + v % 10); };
    return {bcd(n / 4500 % 100), uint8_t(0x80 + bcd(n / 75 % 60)), uint8_t(0x80 + bcd(n % 75))};
}

bool code_at(const std::vector<uint8_t>& d, size_t at, uint8_t code)
{
    return at + 4 <= d.size() && d[at] == 0 && d[at + 1] == 0 && d[at + 2] == 1 && d[at + 3] == code;
}

size_t find(const std::vector<uint8_t>& d, size_t from, size_t end, uint8_t code)
{
    for (size_t i = from; i + 4 <= end; ++i)
        if (code_at(d, i, code))
            return i;
    return std::string::npos;
}

struct entry {
    int64_t sector;
    int time;
    size_t field;  // file position of the twelve bytes
};

// The I pictures of a stream: sectors whose video packet begins with a sequence header.
std::vector<entry> entries(const std::vector<uint8_t>& d)
{
    std::vector<entry> out;
    for (size_t s = 0; (s + 1) * sector <= d.size(); ++s) {
        const size_t p = s * sector;
        if (!code_at(d, p + 14, 0xE0) || !code_at(d, p + 36, 0xB3))
            continue;
        const size_t gop = find(d, p + 40, p + sector, 0xB8);
        const uint32_t v = uint32_t(d[gop + 4]) << 24 | uint32_t(d[gop + 5]) << 16 | uint32_t(d[gop + 6]) << 8 | d[gop + 7];
        const int t = int(((v >> 26 & 31) * 60 + (v >> 20 & 63)) * 60 + (v >> 13 & 63)) * 30 + int(v >> 7 & 63);
        const size_t user = find(d, find(d, gop, p + sector, 0x00), p + sector, 0xB2);
        out.push_back({int64_t(s), t, user + 6});
    }
    return out;
}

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
    // The anchors: the first entry and each one at least 150 after the last chosen, then the last.
    std::vector<entry> anchors;
    int last_time = -300;
    for (const entry& x : e)
        if (x.time >= last_time + 150) {
            anchors.push_back(x);
            last_time = x.time;
        }
    anchors.push_back(e.back());
    ASSERT_GE(anchors.size(), 7u);

    std::vector<uint8_t> expected = before;
    size_t j = 0;
    for (size_t n = 0; n < e.size(); ++n) {
        std::vector<uint8_t> field(before.begin() + long(e[n].field), before.begin() + long(e[n].field) + 12);
        if (n > 0) {
            const std::vector<uint8_t> prev = address(e[n - 1].sector), here = address(e[n].sector);
            std::copy(prev.begin(), prev.end(), expected.begin() + long(e[n].field));
            std::copy(here.begin(), here.end(), expected.begin() + long(e[n - 1].field) + 3);
        }
        while (anchors[j].time < e[n].time + 150 && j + 1 < anchors.size())
            ++j;
        size_t k = j;
        while (anchors[k].time > e[n].time - 150 && k > 0)
            --k;
        const std::vector<uint8_t> back = address(anchors[k].sector), ahead = address(anchors[j].sector);
        std::copy(back.begin(), back.end(), expected.begin() + long(e[n].field) + 6);
        std::copy(ahead.begin(), ahead.end(), expected.begin() + long(e[n].field) + 9);
    }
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
    ct::write_bytes(empty, {});
    EXPECT_EQ(phase2(empty, 0), "");

    const fs::path missing = scratch() / "missing.mpg";
    EXPECT_EQ(phase2(missing, -1), "*** Could not open the file <" + missing.string() +
                                       "> ***\nNo such file or directory\n[Windows error code:\t0x2 2]");

    struct damage {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> apply;
        std::string text;
    };
    const size_t second = size_t(e[1].sector) * sector;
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
    for (const damage& c : cases) {
        std::vector<uint8_t> d = good;
        c.apply(d);
        const fs::path file = scratch() / "damaged.mpg";
        ct::write_bytes(file, d);
        const std::string text = phase2(file, -1);
        EXPECT_EQ(text.substr(0, c.text.size()), c.text) << c.name << ": " << text;
    }
    // The partial sector's whole text: the read itself did not fail, so the system's text is
    // that of no error.
    std::vector<uint8_t> cut = good;
    cut.resize(cut.size() - 100);
    const fs::path file = scratch() / "cut.mpg";
    ct::write_bytes(file, cut);
    EXPECT_EQ(phase2(file, -1),
              "*** Could not read the file <" + file.string() + "> ***\n" + plat::error_text_or_empty(0) +
                  "\n[Windows error code:\t0x0 0]");
}

}  // namespace
