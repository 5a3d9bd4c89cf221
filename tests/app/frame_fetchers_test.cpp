// The frame fetchers over a reader that decodes one fixed picture: placement in the frame
// (DVD centring with its black border lines, even cropping to the 16-pixel grid on whole pixel
// pairs, half width, half height from the top field whichever way up the source is stored),
// the row kernels' colours, the resize paths at the frame's own pitch, and that nothing is
// written outside the frame.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/frame_fetchers.h"
#include "app/job.h"
#include "app/job_feed.h"
#include "imaging/slots.h"
#include "media/frame_ring.h"
#include "media/log.h"
#include "media/perf_counters.h"
#include "media/row_convert.h"
#include "media/source_reader.h"
#include "tests/support/job_fixture.h"
#include "tests/support/tool_output.h"

namespace {

// The fetchers are called straight over readers of the test's own, without a job's source
// behind the ring, and nothing is logged.
const auto* const environment = ::testing::AddGlobalTestEnvironment(
    new job_fixture::frames_environment({.source_feed = false, .unattended = false, .log = false}));

// Decodes `frames` copies of one picture in one layout; frame `fail_at` fails.
class picture_reader final : public media::CAV {
public:
    picture_reader(int32_t w, int32_t h, int32_t format) : CAV(media::compressed_buffer), w_(w), h_(h), format_(format)
    {
        convert0 = &decode;
        picture.resize(static_cast<size_t>(w) * h * media::decode_format_bytes(format));
        uint32_t x = 12345;
        for (uint8_t& b : picture) {
            x = x * 1103515245u + 12345u;
            b = static_cast<uint8_t>(x >> 16);
        }
    }
    CAV* clone() const override { return nullptr; }
    int close_all(char*) override { return 0; }
    int open_video(char*, const char*) override { return 0; }
    bool is_video_open() const override { return true; }
    int close_video(char*) override { return 0; }
    int video_info(char*, media::source_video_info* info) override
    {
        info->width = w_;
        info->height = h_;
        return 0;
    }
    int prepare_decoder0(char*, int32_t* format) override
    {
        *format = format_;
        return 0;
    }

    std::vector<uint8_t> picture;
    int32_t frames = 4;
    int32_t fail_at = -1;

private:
    static int decode(CAV* r, char* errbuf, int32_t frame, uint8_t* destination)
    {
        auto* self = static_cast<picture_reader*>(r);
        if (frame == self->fail_at) {
            media::reader_error_copy(errbuf, "broken frame");
            return -3;
        }
        if (frame >= self->frames)
            return 1;
        std::memcpy(destination, self->picture.data(), self->picture.size());
        return 0;
    }
    int32_t w_, h_, format_;
};

// A frame slot's buffer with guard bytes on both sides.
struct guarded_frame {
    static constexpr size_t guard = media::frame_margin;
    static constexpr uint8_t guard_value = 0xA5;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(guard + media::frame_bytes + guard, guard_value);
    guarded_frame() { fill_black(); }
    uint8_t* picture() { return bytes.data() + guard; }
    void fill_black()
    {
        for (size_t i = 0; i < media::frame_bytes; i += 4)
            std::memcpy(picture() + i, media::black_yuy2, 4);
    }
    bool guards_intact() const
    {
        for (size_t i = 0; i < guard; ++i)
            if (bytes[i] != guard_value || bytes[guard + media::frame_bytes + i] != guard_value)
                return false;
        return true;
    }
    const uint8_t* line(int32_t y, int32_t frame_width) { return picture() + static_cast<size_t>(y) * 2 * frame_width; }
};

struct fetch_job {
    encode_job* job = job_alloc();
    picture_reader* reader;
    fetch_job(int32_t w, int32_t h, int32_t format, int32_t W = 0, int32_t H = 0)
    {
        reader = new picture_reader(w, h, format);
        job->source.reader = reader;
        job->video.width = w;
        job->video.height = h;
        job->video.out_width = W ? W : w;
        job->video.out_height = H ? H : h;
        job->decode_buffer = media::decode_buffer;
        media::select_row_kernels(0);
    }
    ~fetch_job()
    {
        job_fetch_release();
        job_free(job);
    }
    const uint8_t* source_row(int32_t picture_row, bool bottom_up)
    {
        const int32_t h = job->video.height;
        const size_t pitch = reader->picture.size() / static_cast<size_t>(h);
        return reader->picture.data() + pitch * static_cast<size_t>(bottom_up ? h - 1 - picture_row : picture_row);
    }
};

std::vector<uint8_t> converted(media::row_kernel kernel, const uint8_t* src, int32_t n, int32_t out_pixels)
{
    std::vector<uint8_t> out(static_cast<size_t>(out_pixels) * 2);
    kernel(out.data(), src, n);
    return out;
}

bool line_is_black(const uint8_t* p, int32_t pixels)
{
    for (int32_t i = 0; i < pixels; i += 2)
        if (std::memcmp(p + 2 * i, media::black_yuy2, 4) != 0)
            return false;
    return true;
}

TEST(RowKernels, Colours)
{
    struct bgr {
        uint8_t b, g, r;
    };
    struct colour_case {
        int32_t lum_level;
        bgr pixel;
        uint8_t y, cb, cr;
    };
    const colour_case cases[] = {
        {0, {255, 255, 255}, 234, 128, 128}, {0, {0, 0, 0}, 16, 128, 128},  {0, {255, 0, 0}, 40, 239, 110},
        {1, {255, 255, 255}, 255, 128, 128}, {1, {0, 0, 0}, 0, 128, 128},   {1, {255, 0, 0}, 28, 255, 107},
        {1, {0, 0, 255}, 76, 84, 255},
    };
    for (const colour_case& c : cases) {
        media::select_row_kernels(c.lum_level);
        uint8_t rgb32[4 * 4], rgb24[4 * 3];
        for (int k = 0; k < 4; ++k) {
            const uint8_t px[4] = {c.pixel.b, c.pixel.g, c.pixel.r, 0x77};
            std::memcpy(rgb32 + 4 * k, px, 4);
            std::memcpy(rgb24 + 3 * k, px, 3);
        }
        const uint8_t want[4] = {c.y, c.cb, c.y, c.cr};
        for (const media::row_kernel k : {media::row_kernels.rgb32_row.load(), media::row_kernels.rgb24_row.load()}) {
            uint8_t out[8] = {};
            k(out, k == media::row_kernels.rgb32_row.load() ? rgb32 : rgb24, 4);
            EXPECT_EQ(0, std::memcmp(out, want, 4)) << "level " << c.lum_level << " Y " << int(out[0]) << " Cb "
                                                   << int(out[1]) << " Cr " << int(out[3]);
            EXPECT_EQ(0, std::memcmp(out + 4, want, 4));
        }
        for (const media::row_kernel k : {media::row_kernels.rgb32_half_row.load(), media::row_kernels.rgb24_half_row.load()}) {
            uint8_t out[4] = {};
            k(out, k == media::row_kernels.rgb32_half_row.load() ? rgb32 : rgb24, 4);
            EXPECT_EQ(0, std::memcmp(out, want, 4));
        }
    }
    media::select_row_kernels(0);
}

TEST(RowKernels, PairChromaFromTheFirstPixelOrTheAverage)
{
    // Blue then red: the full-width kernels give the pair blue's chroma; halving averages the
    // pixels first, so the pair made of (blue + red) / 2 and the next pixel takes the purple's.
    const uint8_t blue_red_32[] = {255, 0, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0, 0, 0, 255, 0};
    uint8_t out[8] = {};
    media::rgb32_to_yuy2_full(out, blue_red_32, 2);
    EXPECT_EQ(out[1], 255);  // blue's Cb, clamped
    EXPECT_EQ(out[3], 107);  // blue's Cr
    EXPECT_EQ(out[0], 28);
    EXPECT_EQ(out[2], 76);   // red's luma
    media::rgb32_to_yuy2_half_full(out, blue_red_32, 4);
    // Purple (128, 0, 128): Y = (77 + 29) x 128 / 256 = 53, Cb = 128 + (131 - 44) x 128 / 256,
    // Cr = 128 + (131 - 21) x 128 / 256.
    EXPECT_EQ(out[0], 53);
    EXPECT_EQ(out[1], 128 + 43);
    EXPECT_EQ(out[3], 128 + 55);

    // Halving YUY2: luma of neighbouring pixels and chroma of neighbouring pairs, rounded up.
    const uint8_t yuy2[] = {10, 20, 11, 30, 50, 21, 60, 33, 1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t half[8] = {};
    media::yuy2_half_width_row(half, yuy2, 8);
    const uint8_t want[] = {11, 21, 55, 32, 2, 4, 6, 6};
    EXPECT_EQ(0, std::memcmp(half, want, 8));
}

TEST(Fetchers, TableAndDirectYuy2)
{
    // Each layout and size mode has its fetcher; a DVD job always gets the full-size one.
    fetch_job f(720, 480, media::decode_yuy2);
    f.job->video.half_width = 1;
    EXPECT_EQ(job_fetcher_for(f.job, media::decode_rgb24_td), &fetch_rgb24_td_half_width);
    f.job->video.half_height = 1;
    EXPECT_EQ(job_fetcher_for(f.job, media::decode_rgb32_bu), &fetch_rgb32_bu_half_both);
    f.job->video.dvd = 1;
    EXPECT_EQ(job_fetcher_for(f.job, media::decode_yuy2), &fetch_yuy2);
    f.job->video.dvd = 0;
    f.job->video.half_width = 0;
    EXPECT_EQ(job_fetcher_for(f.job, media::decode_rgb24_bu), &fetch_rgb24_bu_half_height);
    f.job->video.half_height = 0;

    // A 720 x 480 YUY2 source lands as the reader wrote it, and counts one frame.
    guarded_frame frame;
    char errbuf[media::reader_error_room] = {};
    const int32_t before = media::perf.fetched_frames.load();
    ASSERT_EQ(fetch_yuy2(f.job, errbuf, 0, frame.picture()), 0) << errbuf;
    EXPECT_EQ(0, std::memcmp(frame.picture(), f.reader->picture.data(), f.reader->picture.size()));
    EXPECT_EQ(media::perf.fetched_frames.load(), before + 1);

    // A failing read passes its code and text through and counts nothing; past the end is 1.
    f.reader->fail_at = 2;
    EXPECT_EQ(fetch_yuy2(f.job, errbuf, 2, frame.picture()), -3);
    EXPECT_STREQ(errbuf, "broken frame");
    EXPECT_EQ(fetch_rgb32_bu_half_width(f.job, errbuf, 9, frame.picture()), 1);
    EXPECT_EQ(media::perf.fetched_frames.load(), before + 1);
    EXPECT_TRUE(frame.guards_intact());
}

TEST(Fetchers, DvdFrameCentresAPictureWithBlackBorderLines)
{
    // 352 x 288 RGB32 (bottom-up) in a 720 x 576 DVD frame at 25 frames a second.
    fetch_job f(352, 288, media::decode_rgb32_bu, 720, 576);
    f.job->video.dvd = 1;
    guarded_frame frame;
    for (const int32_t y : {142, 143, 432, 433})
        std::memset(frame.picture() + y * 1440, 0xEE, 1440);
    char errbuf[media::reader_error_room] = {};
    ASSERT_EQ(fetch_rgb32_bu(f.job, errbuf, 0, frame.picture()), 0) << errbuf;
    for (int32_t y = 0; y < 576; ++y) {
        const uint8_t* line = frame.line(y, 720);
        if (y < 144 || y >= 432) {
            EXPECT_TRUE(line_is_black(line, 720)) << "line " << y;
            continue;
        }
        EXPECT_TRUE(line_is_black(line, 184)) << "line " << y;
        EXPECT_TRUE(line_is_black(line + 2 * (184 + 352), 720 - 184 - 352)) << "line " << y;
        const auto want = converted(media::rgb32_to_yuy2_studio, f.source_row(y - 144, true), 352, 352);
        ASSERT_EQ(0, std::memcmp(line + 2 * 184, want.data(), want.size())) << "line " << y;
    }
    EXPECT_TRUE(frame.guards_intact());
}

TEST(Fetchers, CropAndHalvingTakeTheRightPixels)
{
    char errbuf[media::reader_error_room] = {};
    // Half width: 352-pixel rows from source pixels 0 to 703 (the last 16 are dropped).
    {
        fetch_job f(720, 480, media::decode_yuy2);
        guarded_frame frame;
        ASSERT_EQ(fetch_yuy2_half_width(f.job, errbuf, 0, frame.picture()), 0);
        for (const int32_t y : {0, 1, 240, 479}) {
            const auto want = converted(media::yuy2_half_width_row, f.source_row(y, false), 704, 352);
            EXPECT_EQ(0, std::memcmp(frame.line(y, 352), want.data(), want.size())) << y;
        }
        EXPECT_TRUE(frame.guards_intact());
    }
    // A 350-pixel RGB row is cropped evenly to 336 pixels on a whole pair: pixels 6 to 341, so
    // that every pair keeps its own chroma.
    {
        fetch_job f(350, 40, media::decode_rgb24_td);
        guarded_frame frame;
        ASSERT_EQ(fetch_rgb24_td(f.job, errbuf, 0, frame.picture()), 0);
        for (int32_t y = 0; y < 32; ++y) {
            const auto want = converted(media::rgb24_to_yuy2_studio, f.source_row(y, false) + 6 * 3, 336, 336);
            ASSERT_EQ(0, std::memcmp(frame.line(y, 336), want.data(), want.size())) << y;
        }
        EXPECT_TRUE(line_is_black(frame.line(32, 336), 336));  // only the top 32 rows are taken
        EXPECT_TRUE(frame.guards_intact());
    }
    // An odd DVD margin lands on a pair too: a 350-pixel YUY2 picture starts 184 pixels in.
    {
        fetch_job f(350, 480, media::decode_yuy2, 720, 480);
        f.job->video.dvd = 1;
        guarded_frame frame;
        ASSERT_EQ(fetch_yuy2(f.job, errbuf, 0, frame.picture()), 0);
        EXPECT_EQ(0, std::memcmp(frame.line(10, 720) + 2 * 184, f.source_row(10, false), 700));
        EXPECT_TRUE(line_is_black(frame.line(10, 720), 184));
        EXPECT_TRUE(frame.guards_intact());
    }
    // Half height takes picture rows 0, 2, 4, ... whichever way up the source is stored, and
    // never deinterlaces.
    for (const int32_t format : {media::decode_rgb32_bu, media::decode_rgb32_td}) {
        fetch_job f(64, 96, format);
        f.job->pre.deinterlace = 1;
        const bool bottom_up = format == media::decode_rgb32_bu;
        guarded_frame frame;
        const frame_fetcher fetcher = bottom_up ? fetch_rgb32_bu_half_height : fetch_rgb32_td_half_height;
        ASSERT_EQ(fetcher(f.job, errbuf, 0, frame.picture()), 0);
        for (int32_t r = 0; r < 48; ++r) {
            const auto want = converted(media::rgb32_to_yuy2_studio, f.source_row(2 * r, bottom_up), 64, 64);
            ASSERT_EQ(0, std::memcmp(frame.line(r, 64), want.data(), want.size())) << r;
        }
        // Half both: the same rows, halved.
        guarded_frame both;
        const frame_fetcher halver = bottom_up ? fetch_rgb32_bu_half_both : fetch_rgb32_td_half_both;
        ASSERT_EQ(halver(f.job, errbuf, 0, both.picture()), 0);
        for (int32_t r = 0; r < 48; ++r) {
            const auto want = converted(media::rgb32_to_yuy2_half_studio, f.source_row(2 * r, bottom_up), 64, 32);
            ASSERT_EQ(0, std::memcmp(both.line(r, 32), want.data(), want.size())) << r;
        }
    }
}

TEST(Fetchers, NothingLandsOutsideTheFrame)
{
    char errbuf[media::reader_error_room] = {};
    struct size_case {
        int32_t w, h, W, H, dvd, format;
    };
    const size_case cases[] = {
        {360, 1152, 720, 1152, 1, media::decode_rgb32_td},  // taller than the frame
        {720, 576, 720, 400, 1, media::decode_yuy2},        // a DVD frame lower than the picture
        {1440, 288, 1440, 288, 0, media::decode_yuy2},      // wider than 720
        {1150, 360, 1150, 360, 0, media::decode_rgb32_bu},
        {722, 574, 720, 576, 1, media::decode_yuy2},
    };
    for (const size_case& c : cases) {
        fetch_job f(c.w, c.h, c.format, c.W, c.H);
        f.job->video.dvd = c.dvd;
        guarded_frame frame;
        const frame_fetcher fetcher = job_fetcher_for(f.job, c.format);
        ASSERT_NE(fetcher, nullptr);
        EXPECT_EQ(fetcher(f.job, errbuf, 0, frame.picture()), 0) << errbuf;
        EXPECT_TRUE(frame.guards_intact()) << c.w << " x " << c.h;
    }
}

TEST(Fetchers, RandomGeometriesStayInsideTheFrame)
{
    // Sizes, DVD frames, half modes, margins, deinterlace and resizes drawn at random for every
    // layout: whatever the job says, no fetcher writes outside the frame.
    const int32_t formats[] = {media::decode_yuy2, media::decode_rgb32_bu, media::decode_rgb32_td,
                               media::decode_rgb24_bu, media::decode_rgb24_td};
    uint32_t x = 2024;
    auto draw = [&x](int32_t lo, int32_t hi) {
        x = x * 1664525u + 1013904223u;
        return lo + static_cast<int32_t>((x >> 8) % static_cast<uint32_t>(hi - lo + 1));
    };
    char errbuf[media::reader_error_room] = {};
    for (int round = 0; round < 150; ++round) {
        const int32_t format = formats[round % 5];
        const int32_t bytes = media::decode_format_bytes(format);
        const int32_t w = draw(2, 1000);
        const int32_t h = draw(2, std::min<int32_t>(1100, static_cast<int32_t>(media::work_buffer_bytes / (size_t(w) * 4))));
        fetch_job f(w, h, format, draw(1, 800), draw(1, 700));
        encode_job* j = f.job;
        j->video.dvd = draw(0, 3) == 0;
        j->video.half_width = draw(0, 2) == 0;
        j->video.half_height = draw(0, 2) == 0;
        j->video.progressive = static_cast<uint8_t>(draw(0, 1));
        j->pre.deinterlace = draw(0, 1);
        j->pre.crop_enable = draw(0, 1);
        j->pre.crop_top = draw(0, h / 2);
        j->pre.crop_bottom = draw(0, h / 2);
        j->pre.crop_left = draw(0, w / 2);
        j->pre.crop_right = draw(0, w / 2);
        j->pre.resize_enable = draw(0, 2) == 0;
        j->pre.resize_width = j->video.out_width;
        j->pre.resize_height = j->video.out_height;
        j->pre.resize_intplt = draw(0, 2);
        const frame_fetcher fetcher = job_fetcher_for(j, format);
        ASSERT_NE(fetcher, nullptr);
        guarded_frame frame;
        if (job_fetch_prepare(j, format, errbuf) != 0)
            continue;  // refused settings never reach a fetcher
        EXPECT_EQ(fetcher(j, errbuf, 0, frame.picture()), 0) << errbuf;
        ASSERT_TRUE(frame.guards_intact()) << "round " << round << ": " << w << " x " << h << " bytes " << bytes
                                           << " to " << j->video.out_width << " x " << j->video.out_height;
    }
}

TEST(Fetchers, PerformanceSums)
{
    char errbuf[media::reader_error_room] = {};
    guarded_frame frame;
    auto sum = [](media::perf_sum s) { return media::perf.sums[s].load(); };
    // A direct YUY2 read converts nothing.
    {
        media::perf_counters_reset();
        fetch_job f(720, 480, media::decode_yuy2);
        ASSERT_EQ(fetch_yuy2(f.job, errbuf, 0, frame.picture()), 0);
        EXPECT_EQ(media::perf.fetched_frames.load(), 1);
        EXPECT_EQ(sum(media::perf_rgb_to_yuy2), 0);
        EXPECT_EQ(sum(media::perf_deinterlace_blanking), 0);
    }
    // An RGB picture deinterlaced, blanked and converted; then resized.
    {
        media::perf_counters_reset();
        fetch_job f(720, 480, media::decode_rgb32_bu);
        f.job->pre.deinterlace = 1;
        f.job->pre.crop_enable = 1;
        f.job->pre.crop_top = 8;
        ASSERT_EQ(fetch_rgb32_bu(f.job, errbuf, 0, frame.picture()), 0);
        EXPECT_GT(sum(media::perf_rgb_to_yuy2), 0);
        EXPECT_GT(sum(media::perf_deinterlace_blanking), 0);
        EXPECT_EQ(sum(media::perf_resizing), 0);
        f.job->pre.resize_enable = 1;
        f.job->pre.resize_width = f.job->video.out_width = 352;
        f.job->pre.resize_height = f.job->video.out_height = 240;
        ASSERT_EQ(job_fetch_prepare(f.job, media::decode_rgb32_bu, errbuf), 0) << errbuf;
        ASSERT_EQ(fetch_rgb32_bu(f.job, errbuf, 1, frame.picture()), 0);
        EXPECT_GT(sum(media::perf_resizing), 0);
        EXPECT_EQ(media::perf.fetched_frames.load(), 2);
    }
}

TEST(Fetchers, ResizeWritesAtTheFramesOwnPitch)
{
    // A picture whose rows are all alike stays so after a resize to a width off the 16-pixel
    // grid: each frame row, 352 pixels at 704 bytes, equals the first.
    char errbuf[media::reader_error_room] = {};
    for (const int32_t format : {media::decode_yuy2, media::decode_rgb32_td, media::decode_rgb24_bu}) {
        for (const uint8_t progressive : {0, 1}) {
            fetch_job f(720, 480, format, 360, 240);
            const size_t pitch = f.reader->picture.size() / 480;
            for (int32_t y = 1; y < 480; ++y)
                std::memcpy(f.reader->picture.data() + pitch * y, f.reader->picture.data(), pitch);
            f.job->pre.resize_enable = 1;
            f.job->pre.resize_width = 360;
            f.job->pre.resize_height = 240;
            f.job->pre.resize_intplt = 1;
            f.job->video.progressive = progressive;
            guarded_frame frame;
            const frame_fetcher fetcher = job_fetcher_for(f.job, format);
            // Not laid out yet: refused rather than resized into nothing.
            EXPECT_EQ(fetcher(f.job, errbuf, 0, frame.picture()), -1);
            ASSERT_EQ(job_fetch_prepare(f.job, format, errbuf), 0) << errbuf;
            ASSERT_EQ(fetcher(f.job, errbuf, 0, frame.picture()), 0) << errbuf;
            for (int32_t y = 1; y < 240; ++y)
                ASSERT_EQ(0, std::memcmp(frame.line(y, 352), frame.line(0, 352), 704)) << format << " row " << y;
            EXPECT_FALSE(line_is_black(frame.line(0, 352), 352));
            EXPECT_TRUE(line_is_black(frame.line(240, 352), 352));
            EXPECT_TRUE(frame.guards_intact());
        }
    }
}

TEST(Fetchers, PrepareRefusesWhatCannotBeFiltered)
{
    char errbuf[media::reader_error_room] = {};
    struct refusal {
        const char* what;
        void (*set)(encode_job*);
    };
    const refusal cases[] = {
        {"margins wider than the picture", [](encode_job* j) { j->pre.crop_enable = 1, j->pre.crop_left = 40, j->pre.crop_right = 30; }},
        {"margins taller than the picture", [](encode_job* j) { j->pre.crop_enable = 1, j->pre.crop_top = 60; }},
        {"a negative margin", [](encode_job* j) { j->pre.crop_enable = 1, j->pre.crop_bottom = -1; }},
        {"a resize beyond the slot", [](encode_job* j) { j->pre.resize_enable = 1, j->pre.resize_width = 736, j->pre.resize_height = 480, j->video.out_width = 736; }},
        {"a resize to one column", [](encode_job* j) { j->pre.resize_enable = 1, j->pre.resize_width = 1, j->pre.resize_height = 48, j->video.out_width = 1; }},
        {"an unknown interpolation", [](encode_job* j) { j->pre.resize_enable = 1, j->pre.resize_width = 32, j->pre.resize_height = 32, j->video.out_width = 32, j->video.out_height = 32, j->pre.resize_intplt = 3; }},
    };
    for (const refusal& c : cases) {
        fetch_job f(64, 48, media::decode_rgb32_td);
        c.set(f.job);
        errbuf[0] = '\0';
        EXPECT_EQ(job_fetch_prepare(f.job, media::decode_rgb32_td, errbuf), -1) << c.what;
        EXPECT_NE(errbuf[0], '\0') << c.what;
    }
    fetch_job one_line(64, 1, media::decode_yuy2);
    one_line.job->pre.deinterlace = 1;
    EXPECT_EQ(job_fetch_prepare(one_line.job, media::decode_yuy2, errbuf), -1);
}

}  // namespace

namespace {

// An RGB source through the AVI reader and the program's fetchers: each frame row is the
// studio conversion of the picture's row as ffmpeg decodes it, top row first, and the half
// sizes take the top field's rows.
TEST(Fetchers, RgbAviThroughTheProgramsFetchers)
{
    static const test_tools::made_file file(
        "fetch_rgb.avi", "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=96x64:rate=25 -frames:v 3 "
                         "-c:v rawvideo -pix_fmt bgr24 -f avi");
    ASSERT_TRUE(file.made);
    bool ok = false;
    const auto rgb = test_tools::command_output(
        "ffmpeg -nostdin -v error -i '" + file.path + "' -f rawvideo -pix_fmt bgra -", &ok);
    ASSERT_TRUE(ok);
    const size_t picture = size_t{96} * 64 * 4;
    ASSERT_EQ(rgb.size(), 3 * picture);
    for (const int32_t half_height : {0, 1}) {
        encode_job* job = job_alloc();
        std::snprintf(job->source.video_path, sizeof job->source.video_path, "%s", file.path.c_str());
        job->source.fps = 25;
        job->source.encode_last = 3;
        job->video.video_type = video_type_es_cbr;
        job->video.half_height = half_height;
        job->decode_buffer = media::decode_buffer;
        char errbuf[media::reader_error_room] = {};
        ASSERT_EQ(job_open_video(errbuf, job), 0) << errbuf;
        // The reader hands the stored RGB24, bottom-up as the file keeps it.
        EXPECT_EQ(job->fetcher, half_height ? &fetch_rgb24_bu_half_height : &fetch_rgb24_bu);
        std::vector<uint8_t> frame(media::frame_bytes);
        ASSERT_EQ(job->fetcher(job, errbuf, 2, frame.data()), 0) << errbuf;
        const int32_t rows = half_height ? 32 : 64;
        for (int32_t r = 0; r < rows; ++r) {
            const auto want = converted(media::rgb32_to_yuy2_studio,
                                        rgb.data() + 2 * picture + size_t(half_height ? 2 * r : r) * 96 * 4, 96, 96);
            ASSERT_EQ(0, std::memcmp(frame.data() + size_t(r) * 192, want.data(), want.size())) << "row " << r;
        }
        job_close_source(job, errbuf);
        job_free(job);
    }
}

}  // namespace
