// The streams of a fixed set of passes, each checked against the digest it had when the set
// was made: I pictures only, IBBP of interlaced and of progressive pictures, MPEG-1, constant
// quantiser, constant bit rate at 4 and 8 Mbit/s, and two-pass CBR and VBR, each with one and two workers and with
// either kernel set; the passes at a fixed quantiser also on the SSE2 set as a processor without AVX2 has it. Work
// on the engine that must not change what it writes keeps every
// digest; a change that means to alter the streams updates the table below, and says why.
//
// The sources are made here, from integer arithmetic alone, so that the digests depend on
// nothing but the engine.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/coder/decoders.h"
#include "tests/coder/program_scratch.h"

namespace {

namespace fs = std::filesystem;

const ct::program_scratch scratch("digests");

uint64_t fnv1a(const std::vector<uint8_t>& bytes)
{
    uint64_t h = 1469598103934665603ull;
    for (const uint8_t b : bytes)
        h = (h ^ b) * 1099511628211ull;
    return h;
}

struct source_kind {
    int width, height, frames;
    bool pal;       // 25 frames a second, else 29.97
    int noise;      // amplitude of fresh noise in every frame, 0 for none
};

// A YUV4MPEG2 file: a smooth random texture panning by (5/4, 1/2) pixels a frame under a
// bright block that moves against it, the second field of every frame half a frame later, and
// optionally fresh noise in every frame. Made once per kind.
std::string source(const source_kind& k)
{
    const std::string name = std::to_string(k.width) + "x" + std::to_string(k.height) + "_" +
                             std::to_string(k.frames) + "_" + std::to_string(k.noise) + ".y4m";
    const fs::path path = scratch() / name;
    if (fs::exists(path))
        return path.string();

    uint32_t state = 12345;
    const auto random = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    constexpr int lattice = 64, cell = 16;  // texture samples every 16 pixels, wrapping
    std::vector<int> texture(lattice * lattice * 3);
    for (int& t : texture)
        t = int(random() % 256);
    // The texture of `plane` at (x, y) in sixteenths of a pixel, interpolated bilinearly.
    const auto texel = [&](int plane, int x16, int y16) {
        const int span = lattice * cell * 16;
        x16 = ((x16 % span) + span) % span;
        y16 = ((y16 % span) + span) % span;
        const int cx = x16 / (cell * 16), cy = y16 / (cell * 16);
        const int fx = x16 % (cell * 16), fy = y16 % (cell * 16);
        const auto at = [&](int i, int j) {
            return texture[size_t(plane) * lattice * lattice + size_t((j % lattice) * lattice + i % lattice)];
        };
        const int top = at(cx, cy) * (cell * 16 - fx) + at(cx + 1, cy) * fx;
        const int bottom = at(cx, cy + 1) * (cell * 16 - fx) + at(cx + 1, cy + 1) * fx;
        return (top * (cell * 16 - fy) + bottom * fy + (cell * 16) * (cell * 16) / 2) / ((cell * 16) * (cell * 16));
    };

    std::FILE* f = std::fopen(path.string().c_str(), "wb");
    std::fprintf(f, "YUV4MPEG2 W%d H%d %s It A1:1 C420mpeg2\n", k.width, k.height, k.pal ? "F25:1" : "F30000:1001");
    std::vector<uint8_t> picture(size_t(k.width) * k.height * 3 / 2);
    for (int n = 0; n < k.frames; ++n) {
        uint8_t* out = picture.data();
        for (int plane = 0; plane < 3; ++plane) {
            const int w = plane ? k.width / 2 : k.width, h = plane ? k.height / 2 : k.height;
            const int scale = plane ? 2 : 1;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // Time in half frames: the bottom field is the later one.
                    const int t2 = 2 * n + ((y * scale) & 1);
                    int v = texel(plane, x * scale * 16 + t2 * 10, y * scale * 16 + t2 * 4);
                    const int bx = (k.width - 96) - (t2 * 3) % (k.width - 96), by = k.height / 3 + t2;
                    if (plane == 0 && x >= bx && x < bx + 64 && y >= by && y < by + 48)
                        v = 235 - (x - bx);
                    if (k.noise)
                        v += int(random() % unsigned(2 * k.noise + 1)) - k.noise;
                    *out++ = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
                }
        }
        std::fputs("FRAME\n", f);
        std::fwrite(picture.data(), 1, picture.size(), f);
    }
    std::fclose(f);
    return path.string();
}

struct pass_case {
    const char* name;
    source_kind source;
    const char* options;
    size_t bytes;
    uint64_t digest;
};

void PrintTo(const pass_case& c, std::ostream* os)
{
    *os << c.name << " (" << c.options << ")";
}

class StreamDigests : public testing::TestWithParam<pass_case> {};

// The environment of a run whose SSE2 set leaves out its AVX2 members.
constexpr const char* plain_sse2 = "TAM_NO_AVX2=1 ";

// Every combination of kernel set and workers writes the stream of the table. The plain SSE2
// set runs the passes at a fixed quantiser, once each: they take every kernel that its AVX2
// members replace (transforms of intra and inter blocks, frame and field searches, MPEG-1),
// which the passes under rate control only run again at other quantisers.
TEST_P(StreamDigests, KeepTheirDigest)
{
    struct kernel_run {
        const char* environment;
        const char* set;
        const char* workers;
    };
    std::vector<kernel_run> runs = {{"", "", "1"}, {"", "", "2"}, {"", " --no-sse2", "1"}, {"", " --no-sse2", "2"}};
    const pass_case c = GetParam();
    if (std::string(c.options).find("--quant") != std::string::npos)
        runs.push_back({plain_sse2, "", "2"});
    const std::string src = source(c.source);
    for (const auto& [environment, set, workers] : runs) {
        const fs::path out = scratch() / (std::string(c.name) + ".mpv");
        // Two-pass runs keep their information file beside the stream.
        std::string options = c.options;
        if (const size_t at = options.find("VAF"); at != std::string::npos)
            options.replace(at, 3, "'" + (scratch() / (std::string(c.name) + ".vaf")).string() + "'");
        std::string errors;
        std::string command = environment;
        command += TAM_BINARY_DIR;
        command += "/tests/host/tamhost --video '" + src + "' --out '" + out.string() + "' --threads " + workers +
                   set + " " + options + " >/dev/null";
        const int status = ct::run_command(command, scratch(), errors);
        ASSERT_EQ(status, 0) << errors;
        const std::vector<uint8_t> stream = ct::read_bytes(out);
        fs::remove(out);
        char got[64];
        std::snprintf(got, sizeof got, "%zu, 0x%016" PRIx64, stream.size(), fnv1a(stream));
        char want[64];
        std::snprintf(want, sizeof want, "%zu, 0x%016" PRIx64, c.bytes, c.digest);
        EXPECT_STREQ(got, want) << environment << c.name << " with " << workers << " worker(s)" << set;
    }
}

// The plain SSE2 set's runs above are what they say: the environment takes the AVX2 members
// away for the whole process.
TEST(PlainSse2Set, IsWhatTheEnvironmentAsksFor)
{
    std::string errors;
    const fs::path report = scratch() / "probe.txt";
    const std::string tamhost = std::string(TAM_BINARY_DIR) + "/tests/host/tamhost --probe >'" + report.string() + "'";
    ASSERT_EQ(ct::run_command(plain_sse2 + tamhost, scratch(), errors), 0) << errors;
    const std::vector<uint8_t> text = ct::read_bytes(report);
    EXPECT_NE(std::string(text.begin(), text.end()).find("SSE2 set: plain\n"), std::string::npos);
}

constexpr source_kind ntsc{720, 480, 33, false, 0};
constexpr source_kind pal{720, 576, 33, true, 0};
constexpr source_kind sif{352, 240, 33, false, 0};
constexpr source_kind noisy{720, 480, 48, false, 20};

// Bytes and digest of each pass's stream.
INSTANTIATE_TEST_SUITE_P(
    Passes, StreamDigests,
    testing::Values(
        pass_case{"intra", {720, 480, 6, false, 0}, "--gop 1 --bframes 0 --quant 4", 529676, 0x7e77a7d6e30157cd},
        pass_case{"ibbp_interlaced", ntsc, "--gop 15 --bframes 2 --quant 6", 767320, 0xb566f58527a546b1},
        pass_case{"ibbp_progressive", pal, "--gop 15 --bframes 2 --quant 6 --progressive", 981300,
                  0xfd47045ab88b5956},
        pass_case{"mpeg1_ibbp", sif, "--mpeg1 --gop 15 --bframes 2 --quant 6", 229704, 0xee645eb678175485},
        pass_case{"cbr_4000", noisy, "--gop 15 --bframes 2 --bitrate 4000", 800804, 0xcc83c874b1ff0f10},
        pass_case{"cbr_8000", noisy, "--gop 15 --bframes 2 --bitrate 8000", 1601604, 0xd7141dba81ee7469},
        pass_case{"two_pass_cbr", noisy, "--gop 15 --bframes 2 --bitrate 5000 --two-pass cbr --vaf VAF", 1001004,
                  0x1535f31cb8624ecc},
        pass_case{"two_pass_vbr", noisy, "--gop 15 --bframes 2 --bitrate 5000 --two-pass vbr --vaf VAF", 997956,
                  0x3131cf5de0965a29}),
    [](const testing::TestParamInfo<pass_case>& i) { return std::string(i.param.name); });

}  // namespace
