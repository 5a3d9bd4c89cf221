// Decoded pictures converted straight into the caller's rows: the same bytes as the
// conversion through the converter's own picture, nothing written past the last row, and
// widths and layouts that need the copy are sent there.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "media/av_picture.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

// A picture of random samples in the layout; its range marked full when asked.
AVFrame* random_picture(AVPixelFormat format, int32_t w, int32_t h, bool full_range, uint32_t seed)
{
    AVFrame* f = av_frame_alloc();
    f->format = format;
    f->width = w;
    f->height = h;
    if (full_range)
        f->color_range = AVCOL_RANGE_JPEG;
    EXPECT_GE(av_frame_get_buffer(f, 0), 0);
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    std::mt19937 random(seed);
    for (int plane = 0; plane < 3; ++plane) {
        const int32_t pw = plane ? -((-w) >> d->log2_chroma_w) : w;
        const int32_t ph = plane ? -((-h) >> d->log2_chroma_h) : h;
        for (int32_t y = 0; y < ph; ++y)
            for (int32_t x = 0; x < pw; ++x)
                f->data[plane][y * f->linesize[plane] + x] = static_cast<uint8_t>(random());
    }
    return f;
}

TEST(AvPicture, StraightConversionMatchesTheCopy)
{
    struct source {
        AVPixelFormat format;
        bool full_range;
    };
    const source sources[] = {{AV_PIX_FMT_YUV420P, false}, {AV_PIX_FMT_YUVJ420P, false}, {AV_PIX_FMT_YUV420P, true},
                              {AV_PIX_FMT_YUV422P, false}, {AV_PIX_FMT_YUV411P, false}};
    constexpr size_t guard = 256;
    for (const source& s : sources) {
        for (const int32_t w : {16, 64, 720})
        for (const int32_t h : {1, 2, 3, 17, 48, 480}) {
            if (s.format != AV_PIX_FMT_YUV420P && h != 48)
                continue;
            const std::string name = std::string(av_get_pix_fmt_name(s.format)) + (s.full_range ? " full" : "") +
                                     " " + std::to_string(w) + " x " + std::to_string(h);
            AVFrame* f = random_picture(s.format, w, h, s.full_range, static_cast<uint32_t>(w + s.format));
            ASSERT_TRUE(media::av_picture_converts_in_place(w, AV_PIX_FMT_YUYV422)) << name;

            media::av_picture_converter copy;
            ASSERT_EQ(media::av_picture_convert(&copy, f, w, h, AV_PIX_FMT_YUYV422), 0) << name;
            const size_t row = size_t(w) * 2;
            std::vector<uint8_t> expected(row * h);
            for (int32_t y = 0; y < h; ++y)
                std::memcpy(&expected[y * row], copy.converted->data[0] + y * copy.converted->linesize[0], row);

            // The same converter again, as a reader uses it picture after picture.
            std::vector<uint8_t> rows(row * h + guard, 0xA5);
            for (int pass = 0; pass < 2; ++pass)
                ASSERT_EQ(media::av_picture_convert_into(&copy, f, w, h, AV_PIX_FMT_YUYV422, rows.data(),
                                                         static_cast<int>(row)),
                          0)
                    << name;
            EXPECT_EQ(std::memcmp(rows.data(), expected.data(), expected.size()), 0) << name;
            // Limited-range 4:2:0, the decoders' usual output, takes the straight rows; the
            // library this is built with makes the bytes they model.
            EXPECT_EQ(copy.own_rows, s.format == AV_PIX_FMT_YUV420P && !s.full_range) << name;
            for (size_t k = expected.size(); k < rows.size(); ++k)
                ASSERT_EQ(rows[k], 0xA5) << name << ": written " << k - expected.size() << " bytes past the picture";

            media::av_picture_converter_free(&copy);
            av_frame_free(&f);
        }
    }
}

// The SSE2 rows against their scalar oracle, on random and extreme samples, at widths that
// leave pairs for the scalar tail and heights down to one row.
TEST(AvPicture, StraightRowsMatchTheirOracle)
{
    std::mt19937 random(5);
    for (const int32_t w : {2, 16, 18, 30, 720, 722})
        for (const int32_t h : {1, 2, 3, 4, 5, 17, 528}) {
            const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
            for (const int fill : {0, 255, -1}) {
                std::vector<uint8_t> y(size_t(w) * h), cb(size_t(cw) * ch), cr(cb.size());
                for (std::vector<uint8_t>* plane : {&y, &cb, &cr})
                    for (uint8_t& v : *plane)
                        v = static_cast<uint8_t>(fill >= 0 ? fill : random());
                media::chroma_rise rise;
                ASSERT_TRUE(media::chroma_rise_make(h, &rise));
                ASSERT_EQ(rise.first.size(), size_t(h));
                const media::yuv420_planes src{y.data(), cb.data(), cr.data(), w, cw, cw};
                std::vector<uint8_t> scalar(size_t(2 * w) * h, 1), vector(scalar.size(), 2);
                media::yuv420_to_yuy2_rows(rise, src, w, h, scalar.data(), 2 * w);
                media::sse2::yuv420_to_yuy2_rows(rise, src, w, h, vector.data(), 2 * w);
                ASSERT_EQ(scalar, vector) << w << " x " << h << " fill " << fill;
                if (fill >= 0) {
                    // A flat picture stays flat: the weights of every row sum to one.
                    for (size_t k = 0; k < scalar.size(); ++k)
                        ASSERT_EQ(scalar[k], fill) << w << " x " << h << " byte " << k;
                }
            }
        }
}

TEST(AvPicture, OtherWidthsAndLayoutsGoThroughTheCopy)
{
    for (const int32_t w : {8, 24, 350, 706})
        EXPECT_FALSE(media::av_picture_converts_in_place(w, AV_PIX_FMT_YUYV422)) << w;
    for (const AVPixelFormat layout : {AV_PIX_FMT_BGR24, AV_PIX_FMT_BGR0, AV_PIX_FMT_RGB555LE})
        EXPECT_FALSE(media::av_picture_converts_in_place(64, layout)) << av_get_pix_fmt_name(layout);

    AVFrame* f = random_picture(AV_PIX_FMT_YUV420P, 64, 16, false, 7);
    media::av_picture_converter c;
    std::vector<uint8_t> rows(64 * 3 * 16, 0xA5);
    EXPECT_EQ(media::av_picture_convert_into(&c, f, 64, 16, AV_PIX_FMT_BGR24, rows.data(), 64 * 3), -2);
    EXPECT_EQ(rows, std::vector<uint8_t>(rows.size(), 0xA5));
    media::av_picture_converter_free(&c);
    av_frame_free(&f);
}

}  // namespace
