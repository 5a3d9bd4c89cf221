// The engine reads and writes nothing of a host's frame but the picture: frames sized exactly to
// a 256 x 240 picture (an odd number of 16-line rows, so MPEG-2 codes a macroblock row below
// it), each right between two pages that fault when touched, code with the noise filter (which
// reads two lines around every row), the prefilter and blanking on, with one and two workers
// and either kernel set, and give the same stream as frames with other bytes around them. With
// ve_offset_line 1 the picture starts on the frame's second line, and the frame has one line
// more.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/tam.h"
#include "engine_fixture.h"
#include "tests/support/engine_test_host.h"

namespace {

constexpr int width = 256, height = 240, line_bytes = 2 * width;
constexpr size_t picture_bytes = size_t(line_bytes) * height;  // 122,880: 30 pages of 4,096

// 64 frames of `bytes` (frame n in n mod 64, as a ring has them), each ending right before a
// page that faults when touched and, when it is a whole number of pages, starting right after
// one.
class fenced_frames {
public:
    explicit fenced_frames(size_t bytes) : page_(size_t(::sysconf(_SC_PAGESIZE))), bytes_(bytes)
    {
        span_ = (bytes + page_ - 1) / page_ * page_ + 2 * page_;
        for (uint8_t*& frame : frames_) {
            void* m = ::mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            EXPECT_NE(m, MAP_FAILED);
            auto* base = static_cast<uint8_t*>(m);
            EXPECT_EQ(::mprotect(base, page_, PROT_NONE), 0);
            EXPECT_EQ(::mprotect(base + span_ - page_, page_, PROT_NONE), 0);
            frame = base + span_ - page_ - bytes;
            maps_.push_back(base);
        }
    }
    ~fenced_frames()
    {
        for (uint8_t* m : maps_)
            ::munmap(m, span_);
    }
    uint8_t* operator()(int frame) const { return frames_[frame % 64]; }
    bool fenced_before() const { return bytes_ % page_ == 0; }

private:
    size_t page_, bytes_, span_ = 0;
    uint8_t* frames_[64] = {};
    std::vector<uint8_t*> maps_;
};

// 64 frames of `bytes` with eight lines of other bytes before and after each.
class padded_frames {
public:
    explicit padded_frames(size_t bytes) : frame_(bytes), bytes_(64 * (bytes + 2 * pad))
    {
        uint32_t seed = 7;
        for (uint8_t& b : bytes_) {
            seed = seed * 1664525u + 1013904223u;
            b = uint8_t(seed >> 24);
        }
    }
    uint8_t* operator()(int frame) { return bytes_.data() + size_t(frame % 64) * (frame_ + 2 * pad) + pad; }

private:
    static constexpr size_t pad = 8 * line_bytes;
    size_t frame_;
    std::vector<uint8_t> bytes_;
};

// A moving texture of `lines` lines with detail the filters change; its last line differs
// from the lines above.
void texture(int frame, uint8_t* picture, int lines)
{
    for (int y = 0; y < lines; ++y) {
        uint8_t* line = picture + size_t(y) * line_bytes;
        for (int x = 0; x < width; ++x) {
            const int xs = x + 3 * frame;
            line[2 * x] = uint8_t(y == lines - 1 ? 200 : 16 + (((xs * 7 + y * 3) ^ (xs * y >> 4)) & 0xbf));
            line[2 * x + 1] = uint8_t(128 + ((xs >> 3) + (y >> 2)) % 32 - 16);
        }
    }
}

TEST(SourceBounds, FramesSizedToThePictureAreAllTheEngineTouches)
{
    static tam_params p;
    tam_params_default(&p);
    p.ve_w = width;
    p.ve_h = height;
    p.ve_display_w = width;
    p.ve_display_h = height;
    p.ve_DVD = 0;
    p.ve_CBR_brate_avg_idx = 2000000 / 400;
    p.ve_pps_default.noise_filter_on = 1;
    p.ve_pps_default.noise_threshold = 60;
    p.ve_pps_default.prefilter1_on = 1;
    p.ve_pps_default.blank_on = 1;
    p.ve_pps_default.blank_top = 8;
    p.ve_pps_default.blank_bottom = 8;

    struct run {
        int offset_line;
        bool sse2;
        int workers;
        bool fence;
    };
    // Both kernel sets and two workers in fenced frames, which give the stream of the padded
    // frames.
    const run runs[] = {{0, true, 1, false}, {0, true, 2, true}, {0, false, 1, true}, {1, true, 1, true}};
    std::vector<uint8_t> first[2];  // by offset line
    for (const run& r : runs) {
        SCOPED_TRACE(testing::Message() << "offset line " << r.offset_line << ", " << (r.sse2 ? "SSE2" : "scalar")
                                        << ", " << r.workers << " worker(s), " << (r.fence ? "fenced" : "padded"));
        p.ve_offset_line = r.offset_line;
        const int lines = height + r.offset_line;
        const size_t bytes = size_t(line_bytes) * lines;
        fenced_frames fenced(r.fence ? bytes : 0);
        padded_frames padded(r.fence ? 0 : bytes);
        if (r.fence) {
            EXPECT_EQ(fenced.fenced_before(), r.offset_line == 0);
        }
        test_host::script s;
        s.frames = 10;
        s.fill = [lines](int frame, uint8_t* picture) { texture(frame, picture, lines); };
        if (r.fence)
            s.picture = [&](int frame) { return fenced(frame); };
        else
            s.picture = [&](int frame) { return padded(frame); };
        engine_fixture::Engine engine(r.workers, r.sse2);
        ASSERT_TRUE(engine.run(p, s, -1, true));
        EXPECT_EQ(test_host::error_text(), "");
        const std::vector<uint8_t> stream = test_host::stream();
        ASSERT_GT(stream.size(), 1000u);
        std::vector<uint8_t>& expected = first[r.offset_line];
        if (expected.empty())
            expected = stream;
        EXPECT_TRUE(stream == expected) << "the stream depends on what lies around the picture";
    }
}

}  // namespace
