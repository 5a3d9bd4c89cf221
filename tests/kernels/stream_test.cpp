// The block kernels against real decoders: small MPEG-2 and MPEG-1 streams (an I and a P
// picture) whose block layers, inverse quantisation, reconstruction and chroma prediction
// come from the kernels; ffmpeg decodes them, and the decoded pictures must equal the
// kernels' own reconstruction up to the inverse DCT's rounding (prediction-only blocks
// exactly).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/kernels/kernel_set.h"
#include "engine/kernels/vlc_tables.h"
#include "tests/kernels/diff_harness.h"

namespace {

constexpr int width = 64, height = 48, mb_cols = width / 16, mb_rows = height / 16;

const int16_t* const default_intra = kt::standard_intra_weights();

// Bits in the coder's word layout, headers by the test and blocks by the kernels.
struct stream {
    std::vector<uint32_t> words = std::vector<uint32_t>(1 << 16, 0);
    uint32_t pos = 0;

    void put(uint32_t value, int bits)
    {
        for (int b = bits - 1; b >= 0; --b) {
            if ((value >> b) & 1)
                words[pos >> 5] |= 1u << (31 - (pos & 31));
            ++pos;
        }
    }
    void put(const char* bits)
    {
        for (const char* p = bits; *p; ++p)
            if (*p == '0' || *p == '1')
                put(uint32_t(*p - '0'), 1);
    }
    void start_code(uint32_t code)
    {
        while (pos & 7)
            put(0, 1);
        put(0x000001, 24);
        put(code, 8);
    }
    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> out;
        for (uint32_t i = 0; i < (pos + 7) / 8; ++i)
            out.push_back(uint8_t(words[i / 4] >> (24 - 8 * (i % 4))));
        return out;
    }
};

// A picture in planes with a border, so that predictions may read around the picture.
struct planes {
    static constexpr int border = 32, pitch = width + 2 * border, chroma_pitch = width / 2 + 2 * border;
    std::vector<uint8_t> y = std::vector<uint8_t>(pitch * (height + 2 * border), 0);
    std::vector<uint8_t> cb = std::vector<uint8_t>(chroma_pitch * (height / 2 + 2 * border), 0);
    std::vector<uint8_t> cr = cb;
    uint8_t* luma(int row, int col) { return &y[(row + border) * pitch + col + border]; }
    uint8_t* chroma(int c, int row, int col) { return &(c ? cr : cb)[(row + border) * chroma_pitch + col + border]; }
};

// Table B-10 for motion codes -7..7 with f_code 1.
void put_motion_code(stream& s, int m)
{
    static const char* const codes[8] = {"1", "01", "001", "0001", "000011", "0000101", "0000100", "0000011"};
    s.put(codes[m < 0 ? -m : m]);
    if (m != 0)
        s.put(m < 0 ? 1 : 0, 1);
}

struct settings {
    bool mpeg1;
    bool alternate;
};

void PrintTo(const settings& s, std::ostream* os)
{
    *os << (s.mpeg1 ? "MPEG-1" : s.alternate ? "MPEG-2, alternate scan" : "MPEG-2, zigzag scan");
}

class coder {
public:
    coder(const settings& s, uint32_t seed, const tam::kernel_set& ks) : s_(s), ks_(ks), rng_(seed) {}

    void write_sequence_and_intra(planes& recon)
    {
        sequence_header();
        picture_header(1);
        const tam::kernel_set& ks = ks_;
        for (int row = 0; row < mb_rows; ++row) {
            const int code = slice(row);
            int16_t weights[64];
            for (int k = 0; k < 64; ++k)
                weights[k] = int16_t(default_intra[k] * scale(code));
            int predictor[3] = {128, 128, 128};
            for (int col = 0; col < mb_cols; ++col) {
                s_stream.put("1");  // address increment 1
                s_stream.put("1");  // intra
                tam::coef_blocks blocks{};
                uint32_t dc_codes[6];
                for (int b = 0; b < 6; ++b) {
                    const int dc = uniform(0, 255);
                    int& p = predictor[b < 4 ? 0 : b - 3];
                    dc_codes[b] = (b < 4 ? tam::dc_vlc_luma : tam::dc_vlc_chroma)[dc - p + tam::dc_vlc_offset];
                    p = dc;
                    fill_levels(blocks.block[b], weights, true);
                    blocks.block[b][0] = 0;
                    dc_level_[b] = dc;
                }
                const tam::vlc_ops& v = ks.vlc;
                const tam::vlc_intra_fn vlc = s_.mpeg1       ? v.vlc_intra_mpeg1
                                              : s_.alternate ? v.vlc_intra_alternate
                                                             : v.vlc_intra_zigzag;
                s_stream.pos = vlc(s_stream.words.data(), s_stream.pos, dc_codes, &blocks);
                for (int b = 0; b < 6; ++b)
                    blocks.block[b][0] = int16_t(dc_level_[b] * 8);
                (s_.mpeg1 ? ks.recon.recon_intra_mb_mpeg1 : ks.recon.recon_intra_mb)(
                    &blocks, weights, recon.luma(16 * row, 16 * col), planes::pitch, recon.chroma(0, 8 * row, 8 * col),
                    recon.chroma(1, 8 * row, 8 * col), planes::chroma_pitch);
            }
        }
    }

    // A P picture predicted from `reference`; `coded_mask` marks the 8x8 blocks with
    // coefficients (luma blocks in a 2 mb_cols x 2 mb_rows grid, then Cb, Cr).
    void write_predicted(planes& reference, planes& recon, std::vector<bool>& coded)
    {
        picture_header(2);
        const tam::kernel_set& ks = ks_;
        coded.assign(size_t(mb_rows) * mb_cols * 6, false);
        for (int row = 0; row < mb_rows; ++row) {
            const int code = slice(row);
            int16_t weights[64];
            for (int16_t& w : weights)
                w = int16_t(16 * scale(code));
            int pmv_x = 0, pmv_y = 0;
            for (int col = 0; col < mb_cols; ++col) {
                s_stream.put("1");  // address increment 1
                const int type = uniform(0, 2);  // motion and coefficients, motion only, coefficients only
                int vx = 0, vy = 0;
                if (type < 2) {
                    vx = pick_vector(pmv_x, 16 * col, width);
                    vy = pick_vector(pmv_y, 16 * row, height);
                }
                s_stream.put(type == 0 ? "1" : type == 1 ? "001" : "01");
                if (type < 2) {
                    put_motion_code(s_stream, vx - pmv_x);
                    put_motion_code(s_stream, vy - pmv_y);
                    pmv_x = vx;
                    pmv_y = vy;
                } else {
                    pmv_x = pmv_y = 0;
                }
                alignas(16) tam::mb_buffer prediction;
                predict(reference, row, col, vx, vy, prediction);
                uint8_t* luma = recon.luma(16 * row, 16 * col);
                uint8_t* cb = recon.chroma(0, 8 * row, 8 * col);
                uint8_t* cr = recon.chroma(1, 8 * row, 8 * col);
                if (type == 1) {
                    ks.recon.store_pred_mb(&prediction, luma, planes::pitch, cb, cr, planes::chroma_pitch);
                    continue;
                }
                s_stream.put("001100");  // coded_block_pattern 63
                tam::coef_blocks blocks{};
                for (int b = 0; b < 6; ++b) {
                    fill_levels(blocks.block[b], weights, false);
                    coded[(size_t(row) * mb_cols + col) * 6 + b] = true;
                }
                const tam::vlc_ops& v = ks.vlc;
                const tam::vlc_inter_p_fn vlc = s_.mpeg1       ? v.vlc_inter_p_mpeg1
                                                : s_.alternate ? v.vlc_inter_p_alternate
                                                               : v.vlc_inter_p_zigzag;
                s_stream.pos = vlc(s_stream.words.data(), s_stream.pos, &blocks, 63, weights);
                ks.recon.recon_inter_mb(&blocks, 63, &prediction, luma, planes::pitch, cb, cr, planes::chroma_pitch);
            }
        }
        s_stream.start_code(0xb7);
    }

    stream s_stream;

private:
    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    // quantiser_scale of a code: MPEG-2 linear 2 x code; MPEG-1 weights use 2 x code too.
    static int scale(int code) { return 2 * code; }

    void sequence_header()
    {
        stream& s = s_stream;
        s.start_code(0xb3);
        s.put(width, 12);
        s.put(height, 12);
        s.put(1, 4);      // square samples
        s.put(3, 4);      // 25 frames
        s.put(10000, 18); // bit rate
        s.put(1, 1);
        s.put(112, 10);   // VBV buffer
        s.put(0, 1);      // constrained parameters
        s.put(0, 1);      // default intra matrix
        s.put(0, 1);      // default non-intra matrix
        if (s_.mpeg1)
            return;
        s.start_code(0xb5);
        s.put(1, 4);       // sequence extension
        s.put(0x48, 8);    // main profile, main level
        s.put(1, 1);       // progressive sequence
        s.put(1, 2);       // 4:2:0
        s.put(0, 2);
        s.put(0, 2);
        s.put(0, 12);
        s.put(1, 1);
        s.put(0, 8);
        s.put(0, 1);       // low delay
        s.put(0, 2);
        s.put(0, 5);
    }

    void picture_header(int type)
    {
        stream& s = s_stream;
        s.start_code(0x00);
        s.put(type - 1, 10);  // temporal reference
        s.put(type, 3);
        s.put(0xffff, 16);
        if (type == 2) {
            s.put(0, 1);                  // full_pel_forward_vector
            s.put(s_.mpeg1 ? 1 : 7, 3);   // forward_f_code
        }
        s.put(0, 1);
        if (s_.mpeg1)
            return;
        s.start_code(0xb5);
        s.put(8, 4);  // picture coding extension
        s.put(type == 2 ? 1 : 15, 4);
        s.put(type == 2 ? 1 : 15, 4);
        s.put(15, 4);
        s.put(15, 4);
        s.put(0, 2);  // 8-bit DC
        s.put(3, 2);  // frame picture
        s.put(0, 1);
        s.put(1, 1);  // frame prediction and frame DCT only
        s.put(0, 1);
        s.put(0, 1);  // linear quantiser scale
        s.put(1, 1);  // intra blocks with table one
        s.put(s_.alternate ? 1 : 0, 1);
        s.put(0, 1);
        s.put(1, 1);  // chroma 420 type = progressive frame
        s.put(1, 1);
        s.put(0, 1);
    }

    int slice(int row)
    {
        s_stream.start_code(uint32_t(0x01 + row));
        const int code = uniform(1, 6);
        s_stream.put(uint32_t(code), 5);
        s_stream.put(0, 1);
        return code;
    }

    // The levels of a block of picture-like samples (intra) or residuals, through a
    // double-precision DCT: coefficients of the sizes real pictures give, with many escapes
    // at the small quantisers. Non-intra blocks get at least one level.
    void fill_levels(int16_t* block, const int16_t* weights, bool intra)
    {
        static const auto basis = [] {
            std::array<std::array<double, 8>, 8> t{};
            for (int k = 0; k < 8; ++k)
                for (int n = 0; n < 8; ++n)
                    t[k][n] = (k ? 0.5 : std::sqrt(0.125)) * std::cos((2 * n + 1) * k * std::acos(-1.0) / 16);
            return t;
        }();
        const int base = intra ? uniform(0, 255) : 0, amplitude = uniform(0, intra ? 120 : 200);
        const int gx = uniform(-20, 20), gy = uniform(-20, 20);
        double x[64];
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) {
                const int v = base + gx * (c - 4) + gy * (r - 4) + uniform(-amplitude, amplitude);
                x[8 * r + c] = intra ? std::clamp(v, 0, 255) : std::clamp(v, -255, 255);
            }
        bool any = false;
        for (int k = intra ? 1 : 0; k < 64; ++k) {
            double f = 0;
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c)
                    f += basis[k / 8][r] * basis[k % 8][c] * x[8 * r + c];
            block[k] = int16_t(std::lround(f * 16 / weights[k] * (intra ? 1.0 : 0.5)));
            any |= block[k] != 0;
        }
        if (!intra && !any)
            block[uniform(0, 63)] = int16_t(uniform(0, 1) ? 1 : -1);
    }

    // A vector of -7..7 half-pels from the predictor whose block stays in the picture.
    int pick_vector(int predictor, int origin, int size)
    {
        for (;;) {
            const int v = predictor + uniform(-7, 7);
            if (v >= -8 && v <= 8 && origin + (v >> 1) >= 0 && origin + 16 + ((v + 1) >> 1) <= size)
                return v;
        }
    }

    // Luma by the standard's half-sample rule, chroma by the kernels.
    void predict(planes& ref, int row, int col, int vx, int vy, tam::mb_buffer& out)
    {
        const uint8_t* base = ref.luma(16 * row + (vy >> 1), 16 * col + (vx >> 1));
        const int hx = vx & 1, hy = vy & 1;
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c) {
                const uint8_t* p = base + r * planes::pitch + c;
                const int a = p[0], b = p[hx], d = p[hy * planes::pitch], e = p[hy * planes::pitch + hx];
                out.luma[r][c] = uint8_t((a + b + d + e + 2) >> 2);
            }
        const tam::chroma_source s = tam::chroma_frame_source(ks_.chroma, vx, vy, planes::chroma_pitch);
        s.kernel(out.chroma[0], planes::chroma_pitch, ref.chroma(0, 8 * row, 8 * col) + s.offset,
                 ref.chroma(1, 8 * row, 8 * col) + s.offset);
    }

    settings s_;
    const tam::kernel_set& ks_;
    std::mt19937 rng_;
    int dc_level_[6] = {};
};

// Decodes `bytes` with ffmpeg into 4:2:0 pictures.
bool ffmpeg_decode(const std::vector<uint8_t>& bytes, bool mpeg1, std::vector<planes>& pictures, std::string& error)
{
    std::string dir = TAM_BINARY_DIR;
    dir += "/tests/kernels";
    const std::string name = dir + "/block_stream_" + std::to_string(::getpid()) + (mpeg1 ? ".m1v" : ".m2v");
    const std::string yuv = name + ".yuv";
    {
        std::ofstream f(name, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    const std::string messages = name + ".txt";
    const std::string command = "ffmpeg -nostdin -v error -y -i " + name +
                                " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " + yuv + " 2>" + messages;
    const int rc = std::system(command.c_str());
    std::ifstream in(yuv, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ifstream text_in(messages);
    const std::string text((std::istreambuf_iterator<char>(text_in)), std::istreambuf_iterator<char>());
    std::remove(name.c_str());
    std::remove(yuv.c_str());
    std::remove(messages.c_str());
    // Any message is a complaint about the stream, whatever the exit status.
    if (rc != 0 || !text.empty()) {
        error = "ffmpeg (exit status " + std::to_string(rc) + "): " + text;
        return false;
    }
    const size_t frame = size_t(width) * height * 3 / 2;
    for (size_t off = 0; off + frame <= data.size(); off += frame) {
        planes p;
        for (int r = 0; r < height; ++r)
            std::copy_n(&data[off + size_t(r) * width], width, p.luma(r, 0));
        for (int c = 0; c < 2; ++c)
            for (int r = 0; r < height / 2; ++r)
                std::copy_n(&data[off + size_t(width) * height * (4 + c) / 4 + size_t(r) * width / 2], width / 2,
                            p.chroma(c, r, 0));
        pictures.push_back(p);
    }
    return true;
}

struct difference {
    int worst = 0;
    double differing = 0;  // the share of samples that differ
};

// Differences over the 8x8 blocks that `include` accepts (mb, block 0..5).
template <class F>
difference compare(planes& a, planes& b, F include)
{
    difference d;
    long count = 0, differing = 0;
    for (int mb = 0; mb < mb_rows * mb_cols; ++mb)
        for (int blk = 0; blk < 6; ++blk) {
            if (!include(mb, blk))
                continue;
            const int row = mb / mb_cols, col = mb % mb_cols;
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 8; ++c) {
                    const uint8_t* p = blk < 4 ? a.luma(16 * row + 8 * (blk >> 1) + r, 16 * col + 8 * (blk & 1) + c)
                                               : a.chroma(blk - 4, 8 * row + r, 8 * col + c);
                    const uint8_t* q = blk < 4 ? b.luma(16 * row + 8 * (blk >> 1) + r, 16 * col + 8 * (blk & 1) + c)
                                               : b.chroma(blk - 4, 8 * row + r, 8 * col + c);
                    const int e = std::abs(*p - *q);
                    d.worst = std::max(d.worst, e);
                    differing += e != 0;
                    ++count;
                }
        }
    d.differing = count ? double(differing) / double(count) : 0;
    return d;
}

class DecoderCheck : public ::testing::TestWithParam<settings> {};

TEST_P(DecoderCheck, FfmpegDecodesTheKernelsReconstruction)
{
    const settings s = GetParam();
    for (const auto* set : {&tam::kernel_set_scalar(), &tam::kernel_set_sse2()}) {
        for (uint32_t seed = 1; seed <= 2; ++seed) {
            // The I picture first: its decoded form is then the P picture's reference, so
            // that the P picture's prediction is the decoder's.
            coder first(s, seed, *set);
            planes intra;
            first.write_sequence_and_intra(intra);
            first.s_stream.start_code(0xb7);
            std::vector<planes> decoded;
            std::string error;
            ASSERT_TRUE(ffmpeg_decode(first.s_stream.bytes(), s.mpeg1, decoded, error)) << error;
            ASSERT_EQ(decoded.size(), 1u);
            const difference di = compare(intra, decoded[0], [](int, int) { return true; });
            // Both inverse DCTs lie near the exact transform and round apart on a sample in
            // a hundred or so.
            EXPECT_LE(di.worst, 1) << set->name << " seed " << seed << ": I picture";
            EXPECT_LE(di.differing, 0.03) << set->name << " seed " << seed << ": I picture";

            coder both(s, seed, *set);
            planes intra_again, predicted;
            both.write_sequence_and_intra(intra_again);
            std::vector<bool> coded;
            both.write_predicted(decoded[0], predicted, coded);
            std::vector<planes> pictures;
            ASSERT_TRUE(ffmpeg_decode(both.s_stream.bytes(), s.mpeg1, pictures, error)) << error;
            ASSERT_EQ(pictures.size(), 2u);
            auto is_coded = [&](int mb, int b) { return bool(coded[size_t(mb) * 6 + b]); };
            const difference still = compare(predicted, pictures[1], [&](int mb, int b) { return !is_coded(mb, b); });
            EXPECT_EQ(still.worst, 0) << set->name << " seed " << seed << ": prediction-only blocks";
            const difference residual = compare(predicted, pictures[1], is_coded);
            EXPECT_LE(residual.worst, 1) << set->name << " seed " << seed << ": coded blocks";
            EXPECT_LE(residual.differing, 0.015) << set->name << " seed " << seed << ": coded blocks";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, DecoderCheck,
                         ::testing::Values(settings{false, false}, settings{false, true}, settings{true, false}),
                         [](const ::testing::TestParamInfo<settings>& info) {
                             return std::string(info.param.mpeg1 ? "mpeg1" : info.param.alternate ? "mpeg2_alternate"
                                                                                                    : "mpeg2_zigzag");
                         });

}  // namespace
