// The Layer II coder's tables, set-up, analysis, scalefactors, allocation and packing,
// checked piece by piece. Whole streams against real decoders are in layer2_stream_test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/audio/layer2.h"
#include "engine/tam.h"
#include "tests/audio/layer2_file.h"

namespace {

using namespace tam;

// The fourteen Layer II bit rates in kbit/s, in the order of bitrate indices 1 to 14: 32 is index
// 1, 224 is index 11 and 384 is index 14, as the index test below expects.
constexpr int all_rates[14] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};

// The rates the standard allows with a mode: one channel up to 192 kbit/s, two channels from
// 64 kbit/s and at 96 and above.
bool rate_allowed(int mode, int kbps)
{
    // Mode 0 is the one-channel mode. The two-channel modes (1 stereo, 2 joint, 3 dual) refuse 32,
    // 48, 56 and 80, so 64 passes and 80 does not.
    return mode == 0 ? kbps <= 192 : kbps != 32 && kbps != 48 && kbps != 56 && kbps != 80;
}

// A mode that allows the rate, for tests where the mode does not matter.
int mode_allowing(int kbps)
{
    // Rates up to 192 go with mode 0, which allows all of them. Above 192 mode 1 is used, and none
    // of the rates it refuses lie above 192, so every rate in all_rates gets an allowed mode.
    return kbps <= 192 ? 0 : 1;
}

// Sets up the global layer2 state that the tests then read directly. A nonzero return fails the
// test and prints the coder's text from err. Unless crc is given, frames are built without
// protection.
void configure(int mode, int kbps, int fs, int crc = 0)
{
    // Zero-filled so that err reads as an empty string if configure writes no message.
    char err[tam_errbuf_room] = {};
    ASSERT_EQ(layer2_configure(err, tamtest::layer2_settings_of(mode, kbps, fs, crc)), 0) << err;
}

// Deterministic noise in [-amplitude, amplitude].
struct noise {
    // A fixed seed, so every run and every test_signal call produces the same noise.
    uint32_t state = 12345;
    int next(int amplitude)
    {
        // A linear congruential step; uint32_t arithmetic wraps, which gives the modulo 2^32.
        state = state * 1664525u + 1013904223u;
        // Drops the low 8 bits, takes the rest modulo 2A+1 and shifts by -A. For A = 200 the
        // values 0..400 become -200..200. An amplitude of 0 always gives 0.
        return int((state >> 8) % uint32_t(2 * amplitude + 1)) - amplitude;
    }
};

// ---------------------------------------------------------------------------------------
// Tables

TEST(Layer2Tables, AnalysisWindowIsTheStandardPrototype)
{
    // The analysis window has 512 entries, and c[256] is its centre.
    const double* c = subband_window_table;
    EXPECT_EQ(c[0], 0.0);
    EXPECT_EQ(c[256], 0.035780907);
    for (int i = 0; i < 512; ++i) {
        // No coefficient is larger in magnitude than the centre one.
        EXPECT_LE(std::fabs(c[i]), c[256]) << i;
        // Every entry is a multiple of 2^-21 rounded to nine decimals.
        const double n = std::round(c[i] * 2097152.0);
        EXPECT_EQ(std::round(n / 2097152.0 * 1e9) / 1e9, c[i]) << i;
    }
    // The prototype is symmetric about 256; the sign flips with every block of 64 except
    // across the block boundaries themselves.
    for (int k = 1; k < 256; ++k) {
        // Traced for two cases. At k = 1, (256-1) % 64 ≠ 0, so c[257] must be -c[255]. At k = 64,
        // 192 % 64 == 0, so c[320] must equal c[192] with no sign flip.
        const double expected = (256 - k) % 64 == 0 ? c[256 - k] : -c[256 - k];
        EXPECT_EQ(c[256 + k], expected) << k;
    }
    // Largest sum of absolute filter coefficients: a full-scale input stays below the
    // largest scalefactor.
    double largest = 0.0;
    // For each subband this sums |window × cosine| over all 512 taps, which bounds the subband
    // sample for an input of ±1. The largest sum, 1.6941, stays below sf[0] = 2.0, the largest
    // scalefactor checked in the scalefactor test.
    for (int sb = 0; sb < 32; ++sb) {
        double sum = 0.0;
        for (int i = 0; i < 512; ++i)
            sum += std::fabs(c[i] * std::cos((2 * sb + 1) * ((i % 64) - 16) * M_PI / 64.0));
        largest = std::max(largest, sum);
    }
    EXPECT_NEAR(largest, 1.6941, 1e-4);
}

TEST(Layer2Tables, AllocationTablesAndClasses)
{
    struct table_case {
        int sblimit;
        int field_bits;  // allocation field bits of all subbands, one channel
        int classes_sb0[15];
    };
    // Tables 0 to 3 are the ones named a, b, c and d elsewhere, with 27, 30, 8 and 12 subbands.
    // classes_sb0 lists the level counts that subband 0's allocation codes 1 to 15 select.
    const table_case cases[4] = {
        {27, 88, {3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535}},
        {30, 94, {3, 7, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767, 65535}},
        {8, 26, {3, 5, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767}},
        {12, 38, {3, 5, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 16383, 32767}},
    };
    for (int t = 0; t < 4; ++t) {
        const layer2_alloc_table& table = layer2_alloc_tables[t];
        EXPECT_EQ(table.sblimit, cases[t].sblimit);
        int bits = 0;
        for (int sb = 0; sb < table.sblimit; ++sb) {
            const layer2_alloc_row* row = table.rows[sb];
            ASSERT_NE(row, nullptr);
            // nbal is the width of the allocation field for the subband. The sum is the allocation
            // side info that one channel costs, for example 88 bits for table a.
            bits += row->nbal;
            // Every row starts with the 3-level class.
            EXPECT_EQ(row->quant_class[0], 0);
        }
        EXPECT_EQ(bits, cases[t].field_bits) << t;
        for (int a = 0; a < 15; ++a)
            EXPECT_EQ(layer2_quant_class[table.rows[0]->quant_class[a]].levels, cases[t].classes_sb0[a]);
    }
    // Rows of tables a and b above subband 2.
    const int mid[15] = {3, 5, 7, 9, 15, 31, 63, 127, 255, 511, 1023, 2047, 4095, 8191, 65535};
    // Row 10 of table a maps its 15 codes to these level counts. It skips 65535's neighbour 16383
    // and 32767 and ends at 65535.
    for (int a = 0; a < 15; ++a)
        EXPECT_EQ(layer2_quant_class[layer2_alloc_tables[0].rows[10]->quant_class[a]].levels, mid[a]);
    const int high[7] = {3, 5, 7, 9, 15, 31, 65535};
    // Upper rows of table b have only 7 codes, and row 29 has 3.
    for (int a = 0; a < 7; ++a)
        EXPECT_EQ(layer2_quant_class[layer2_alloc_tables[1].rows[22]->quant_class[a]].levels, high[a]);
    const int top[3] = {3, 5, 65535};
    for (int a = 0; a < 3; ++a)
        EXPECT_EQ(layer2_quant_class[layer2_alloc_tables[1].rows[29]->quant_class[a]].levels, top[a]);

    EXPECT_FLOAT_EQ(layer2_quant_class[0].snr, 2.3253496f);
    // bits36 is the cost of all 36 samples of a subband in one frame. The 3-level class is grouped
    // at 5 bits per 3 samples, so 12 × 5 = 60. Class 2 (7 levels) is ungrouped at 3 bits, so 36 ×
    // 3 = 108. Class 3 (9 levels) is grouped at 10 bits, so 120. Class 16 (65535 levels) uses 16
    // bits, so 576.
    EXPECT_EQ(layer2_quant_class[0].bits36, 60);
    EXPECT_EQ(layer2_quant_class[3].bits36, 120);
    EXPECT_EQ(layer2_quant_class[2].bits36, 108);
    EXPECT_EQ(layer2_quant_class[16].bits36, 576);
    // half_levels is levels / 2. For 65535 levels that is 32767.5.
    EXPECT_EQ(layer2_quant_class[16].half_levels, 32767.5f);
}

// ---------------------------------------------------------------------------------------
// Set-up

TEST(Layer2Setup, BitrateAndFrequencyIndices)
{
    struct rate_case {
        int phase, layer, kbps, index;
    };
    // Each case is phase, layer, kbps, expected index. An index of 0 means free format, which the
    // lookup accepts. -1 marks a rate the phase and layer do not have, and it is also returned for
    // an unknown phase (3) or layer (4).
    const rate_case rates[] = {
        {1, 2, 0, 0},    {1, 2, 32, 1},   {1, 2, 224, 11}, {1, 2, 384, 14}, {1, 2, 40, -1}, {1, 2, 448, -1},
        {1, 1, 448, 14}, {1, 3, 40, 2},   {1, 3, 384, -1}, {2, 2, 8, 1},    {2, 2, 160, 14}, {2, 2, 192, -1},
        {2, 1, 176, 11}, {3, 2, 32, -1},  {1, 4, 32, -1},
    };
    for (const rate_case& r : rates)
        EXPECT_EQ(layer2_bitrate_index(r.phase, r.layer, r.kbps), r.index) << r.phase << " " << r.layer << " " << r.kbps;

    // Phase 1 maps 44100, 48000 and 32000 to 0, 1 and 2. Phase 2 maps the half rates the same way,
    // and each phase refuses the other's rates.
    EXPECT_EQ(layer2_frequency_index(1, 44100), 0);
    EXPECT_EQ(layer2_frequency_index(1, 48000), 1);
    EXPECT_EQ(layer2_frequency_index(1, 32000), 2);
    EXPECT_EQ(layer2_frequency_index(1, 22050), -1);
    EXPECT_EQ(layer2_frequency_index(2, 22050), 0);
    EXPECT_EQ(layer2_frequency_index(2, 24000), 1);
    EXPECT_EQ(layer2_frequency_index(2, 16000), 2);
    EXPECT_EQ(layer2_frequency_index(2, 44100), -1);
}

// layer2_configure returns -1 on each bad case and writes the exact text into err. It refuses 0
// kbps even though layer2_bitrate_index maps 0 to index 0.
TEST(Layer2Setup, RejectsRatesWithTheirTexts)
{
    struct bad_case {
        int mode, kbps, fs;
        const char* text;
    };
    const bad_case cases[] = {
        {2, 40, 44100, "MPEG/AUDIO: bitrate 40 kbps is not allowed phase 1/layer 2"},
        {2, 448, 48000, "MPEG/AUDIO: bitrate 448 kbps is not allowed phase 1/layer 2"},
        {2, 8, 32000, "MPEG/AUDIO: bitrate 8 kbps is not allowed phase 1/layer 2"},
        // Free format has no frame length this coder could keep to.
        {2, 0, 44100, "MPEG/AUDIO: bitrate 0 kbps is not allowed phase 1/layer 2"},
        // Rates the standard does not allow with the mode, which decoders refuse.
        {0, 224, 48000, "MPEG/AUDIO: bitrate 224 kbps is not allowed phase 1/layer 2"},
        {0, 384, 32000, "MPEG/AUDIO: bitrate 384 kbps is not allowed phase 1/layer 2"},
        {1, 32, 44100, "MPEG/AUDIO: bitrate 32 kbps is not allowed phase 1/layer 2"},
        {2, 48, 48000, "MPEG/AUDIO: bitrate 48 kbps is not allowed phase 1/layer 2"},
        {3, 56, 32000, "MPEG/AUDIO: bitrate 56 kbps is not allowed phase 1/layer 2"},
        {1, 80, 44100, "MPEG/AUDIO: bitrate 80 kbps is not allowed phase 1/layer 2"},
        {2, 224, 22050, "MPEG/AUDIO: sampling frequency 22050 Hz is not allowed phase 1"},
        {2, 224, 96000, "MPEG/AUDIO: sampling frequency 96000 Hz is not allowed phase 1"},
        {2, 64, 0, "MPEG/AUDIO: sampling frequency 0 Hz is not allowed phase 1"},
    };
    for (const bad_case& c : cases) {
        layer2_settings s;
        s.ae_mpg_mode = c.mode;
        s.ae_mpg_brate = c.kbps;
        s.sampling_rate = c.fs;
        char err[tam_errbuf_room] = {};
        EXPECT_EQ(layer2_configure(err, s), -1) << c.mode << " " << c.kbps;
        EXPECT_STREQ(err, c.text);
    }
    // The edges that stay: one channel at 32 and 192 kbit/s, two at 64 and 384.
    const int good[][2] = {{0, 32}, {0, 192}, {1, 64}, {3, 384}};
    for (const auto& g : good) {
        layer2_settings s;
        s.ae_mpg_mode = g[0];
        s.ae_mpg_brate = g[1];
        char err[tam_errbuf_room] = {};
        EXPECT_EQ(layer2_configure(err, s), 0) << g[0] << " " << g[1] << ": " << err;
    }
}

TEST(Layer2Setup, FrameLengthAndPadding)
{
    struct frame_case {
        int fs, kbps;
        int bytes;
        const char* padding;  // padding bits of the first frames
    };
    // bytes is floor(144000 × kbps / fs). At 44100 Hz and 224 kbit/s that is 32256000 / 44100 =
    // 731 with remainder 18900, a fraction of about 0.43 byte per frame. The padding formula then
    // gives 0, 1, 0, 1, and so on.
    const frame_case cases[] = {
        {48000, 224, 672, "0000000"},   {32000, 224, 1008, "0000000"}, {44100, 224, 731, "0101010"},
        {44100, 32, 104, "0101010101"}, {44100, 384, 1253, "1111111011111110"},
        {48000, 32, 96, "00000"},       {32000, 384, 1728, "00000"},
    };
    for (const frame_case& c : cases) {
        configure(mode_allowing(c.kbps), c.kbps, c.fs);
        // The unpadded frame length in bits, for example 731 × 8 = 5848.
        EXPECT_EQ(layer2.base_frame_bits, 8 * c.bytes);
        std::string seen;
        for (size_t i = 0; i < std::strlen(c.padding); ++i) {
            int16_t *l, *r;
            // Each call hands out the input buffers for the next frame, decides that frame's
            // padding and returns the frame length in bytes, padding included.
            const int n = layer2_next_input_stereo(&l, &r);
            seen += char('0' + layer2.padding);
            EXPECT_EQ(n, c.bytes + layer2.padding);
        }
        EXPECT_EQ(seen, c.padding) << c.fs << " " << c.kbps;
    }

    // Over a long run the padded frames keep the average rate exactly: after k frames,
    // floor((k + 1) × f) of them are padded, f being the fraction of a byte per frame.
    for (int kbps : all_rates) {
        configure(mode_allowing(kbps), kbps, 44100);
        // The byte remainder per frame. At 32 kbit/s it is 4608000 % 44100 = 21600.
        const int64_t remainder = 144000LL * kbps % 44100;
        int64_t padded = 0;
        for (int64_t k = 1; k <= 20000; ++k) {
            // Advances only the padding accumulator, with no input or coding. It runs 20000 frames
            // so that any drift in the running count would show.
            layer2_padding();
            padded += layer2.padding;
            ASSERT_EQ(padded, (k + 1) * remainder / 44100) << kbps << " frame " << k;
        }
    }
}

TEST(Layer2Setup, AllocationTableChoice)
{
    struct choice_case {
        int mode, kbps, fs, sblimit;
    };
    // The expected sblimit follows kbps per channel. For stereo at 64 kbit/s and 44100 Hz that is
    // 32 per channel, which selects table c (8 subbands), or table d (12) at 32000 Hz. For stereo
    // at 192 kbit/s it is 96 per channel, which selects table b (30), or table a (27) at 48000 Hz.
    const choice_case cases[] = {
        {0, 64, 44100, 27},  {1, 192, 44100, 30}, {1, 192, 48000, 27}, {1, 192, 32000, 30}, {1, 64, 44100, 8},
        {1, 64, 32000, 12},  {0, 48, 48000, 8},   {0, 48, 32000, 12},  {2, 112, 44100, 27}, {3, 160, 44100, 27},
        {2, 224, 44100, 30}, {0, 192, 44100, 30}, {0, 192, 48000, 27}, {3, 96, 48000, 8},
    };
    for (const choice_case& c : cases) {
        configure(c.mode, c.kbps, c.fs);
        EXPECT_EQ(layer2.sblimit, c.sblimit) << c.mode << " " << c.kbps << " " << c.fs;
        // The coder codes at most 27 subbands even where table b reaches 30.
        EXPECT_EQ(layer2.coded_subbands, std::min(c.sblimit, 27));
        EXPECT_EQ(layer2.channels, c.mode == 0 ? 1 : 2);
    }
}

TEST(Layer2Setup, HeaderWord)
{
    configure(2, 224, 44100, 1);
    // The fields decode as sync, MPEG-1 and Layer II, protection 0, bitrate index 0xB (224) and
    // frequency 0 (44100). The low byte is 0 in all three cases, so the mode and mode extension
    // are not kept in this word.
    EXPECT_EQ(layer2.header_word, 0xFFFCB000u);  // CRC: protection bit 0
    configure(0, 64, 48000, 0);
    // Protection bit 1, bitrate index 4 (64 kbit/s) and frequency index 1 (48000).
    EXPECT_EQ(layer2.header_word, 0xFFFD4400u);
    configure(3, 384, 32000, 0);
    // Bitrate index 14 (384 kbit/s) and frequency index 2 (32000).
    EXPECT_EQ(layer2.header_word, 0xFFFDE800u);
    EXPECT_EQ(layer2.mode, layer2_mode_dual);
}

// ---------------------------------------------------------------------------------------
// Analysis and scalefactors

TEST(Layer2Analysis, SineAtASubbandCentreStaysInThatSubband)
{
    for (int k : {0, 3, 16, 31}) {
        configure(0, 192, 44100);
        // Subband k covers π·k/32 to π·(k+1)/32 radians per sample, and w is its centre. For k =
        // 0, w = π/64.
        const double w = M_PI * (k + 0.5) / 32.0;
        for (int frame = 0; frame < 3; ++frame) {
            int16_t* pcm;
            // Three frames run through so that the filter bank is filled. Only the last frame's
            // subband samples are measured.
            layer2_next_input_mono(&pcm);
            for (int i = 0; i < layer2_frame_samples; ++i)
                pcm[i] = int16_t(std::lround(16384.0 * std::sin(w * (frame * layer2_frame_samples + i))));
            layer2_analysis_mono();
        }
        // The subband signal sits at a quarter of its own rate, so its mean square is A² / 2.
        for (int sb = 0; sb < 32; ++sb) {
            double sum = 0.0;
            for (int p = 0; p < 3; ++p)
                for (int s = 0; s < 12; ++s)
                    sum += double(layer2.sample[p][sb][s]) * layer2.sample[p][sb][s];
            // The amplitude comes from the mean square over the frame's 36 subband samples: sqrt(2
            // × mean square).
            const double amplitude = std::sqrt(2.0 * sum / 36.0);
            if (sb == k)
                EXPECT_NEAR(amplitude, 0.5, 0.005) << k;
            else
                EXPECT_LT(amplitude, 0.002) << k << " leaks into " << sb;
        }
    }
}

TEST(Layer2Scalefactors, IndexIsTheSmallestScalefactorAboveThePeak)
{
    configure(0, 192, 44100);
    const float* sf = layer2_scalefactor_tables.scalefactor;
    EXPECT_FLOAT_EQ(sf[0], 2.0f);
    // Index 3 holds 1.0, three steps below 2.0, so every third index halves the scalefactor.
    EXPECT_FLOAT_EQ(sf[3], 1.0f);
    EXPECT_NEAR(layer2_scalefactor_tables.level[62], -12.65, 0.01);

    float samples[5][12] = {};
    samples[1][7] = sf[10];                         // exactly a scalefactor: one below
    samples[2][0] = -std::nextafter(sf[10], 0.0f);  // just under it
    samples[3][11] = 1.6941f;                       // full-scale peak: only 2.0 is above
    samples[4][4] = 1e-9f;                          // below the smallest
    uint8_t indices[10] = {};
    // The five rows of 12 samples give five indices, written at every second entry (0, 2, 4, 6,
    // 8). An all-zero row gets 62, the smallest scalefactor. A peak exactly equal to sf[10] gets
    // 9, because the chosen scalefactor must lie strictly above the peak.
    scalefactor_index(samples, indices, 5, 2);
    EXPECT_EQ(indices[0], 62);
    EXPECT_EQ(indices[2], 9);
    EXPECT_EQ(indices[4], 10);
    EXPECT_EQ(indices[6], 0);
    EXPECT_EQ(indices[8], 62);
}

TEST(Layer2Scalefactors, ScfsiChoice)
{
    struct scfsi_case {
        uint8_t in[3];
        int scfsi;
        uint8_t out[3];
    };
    // scfsi 0 sends three scalefactors, 1 shares the first two, 2 sends one for all three, and 3
    // shares the last two. Every shared value is the smaller index, which is the larger
    // scalefactor. For example, {10, 11, 15} becomes {10, 10, 15} with scfsi 1.
    const scfsi_case cases[] = {
        {{10, 10, 10}, 2, {10, 10, 10}},  // action 4
        {{10, 11, 10}, 2, {10, 10, 10}},  // action 7: min(a, c)
        {{12, 13, 11}, 2, {11, 11, 11}},  // action 7
        {{10, 11, 15}, 1, {10, 10, 15}},  // action 3
        {{10, 14, 18}, 0, {10, 14, 18}},  // action 0
        {{10, 14, 15}, 3, {10, 14, 14}},  // action 1
        {{10, 14, 13}, 3, {10, 13, 13}},  // action 2
        {{10, 9, 12}, 2, {9, 9, 9}},      // action 5
        {{10, 10, 9}, 2, {9, 9, 9}},      // action 6
        {{62, 62, 62}, 2, {62, 62, 62}},  // silence
        {{20, 10, 20}, 0, {20, 10, 20}},
    };
    for (const scfsi_case& c : cases) {
        // layer2_scfsi_choose rewrites idx in place to the values that will be sent.
        uint8_t idx[3] = {c.in[0], c.in[1], c.in[2]};
        EXPECT_EQ(layer2_scfsi_choose(idx), c.scfsi) << int(c.in[0]) << "," << int(c.in[1]) << "," << int(c.in[2]);
        EXPECT_EQ(idx[0], c.out[0]);
        EXPECT_EQ(idx[1], c.out[1]);
        EXPECT_EQ(idx[2], c.out[2]);
    }
}

// ---------------------------------------------------------------------------------------
// Quantiser

TEST(Layer2Quantiser, ClosedFormAndTopClamp)
{
    configure(2, 224, 44100);  // builds the scalefactor tables
    const layer2_quant_class_record& three = layer2_quant_class[0];
    // With scalefactor 1 the multiplier is just half_levels, which is 1.5 for the 3-level class.
    const float m = 1.0f * three.half_levels;  // scalefactor 1
    const int q0 = layer2_quantise(-0.99f, m, three);
    const int q1 = layer2_quantise(0.0f, m, three);
    const int q2 = layer2_quantise(0.99f, m, three);
    EXPECT_EQ(q0, 0);
    EXPECT_EQ(q1, 1);
    EXPECT_EQ(q2, 2);
    // The three codes are grouped base 3: 0 + 3 × 1 + 9 × 2 = 21.
    EXPECT_EQ(q0 + 3 * (q1 + 3 * q2), 21);

    // A sample at its scalefactor, or a joint sum at twice its scalefactor, would give L.
    for (int c = 0; c < 17; ++c) {
        const layer2_quant_class_record& qc = layer2_quant_class[c];
        // An input equal to its scalefactor is clamped to levels - 1, not levels.
        EXPECT_EQ(layer2_quantise(1.0f, qc.half_levels, qc), qc.levels - 1) << c;
        EXPECT_EQ(layer2_quantise(std::nextafter(1.0f, 0.0f), qc.half_levels, qc), qc.levels - 1) << c;
        EXPECT_EQ(layer2_quantise(-1.0f, qc.half_levels, qc), 0) << c;
    }
    const float sf = layer2_scalefactor_tables.scalefactor[20];
    // halved_inverse builds the multiplier for a joint sum. At twice the scalefactor the sum
    // clamps to 65534, the top code of the 65535-level class.
    const float joint_m = layer2_scalefactor_tables.halved_inverse[20] * layer2_quant_class[16].half_levels;
    EXPECT_EQ(layer2_quantise(2.0f * sf, joint_m, layer2_quant_class[16]), 65534);
}

// ---------------------------------------------------------------------------------------
// Allocation and packing, read back by an independent frame reader

struct bit_reader {
    const uint8_t* p;
    int limit;  // bits
    int pos = 0;
    uint32_t get(int n)
    {
        uint32_t v = 0;
        // Reads most significant bit first. Bits past limit read as 0, so the buffer is never
        // overrun, while pos keeps counting and used_bits can still exceed the frame.
        for (int i = 0; i < n; ++i, ++pos)
            v = v << 1 | (pos < limit ? (p[pos >> 3] >> (7 - (pos & 7)) & 1) : 0);
        return v;
    }
};

// A bitwise CRC-16 with polynomial 0x8005 over bits [from, to), most significant bit first.
uint32_t crc16_bits(uint32_t crc, const uint8_t* p, int from, int to)
{
    for (int i = from; i < to; ++i) {
        const uint32_t bit = p[i >> 3] >> (7 - (i & 7)) & 1;
        const uint32_t top = crc >> 15 & 1;
        crc = crc << 1 & 0xFFFF;
        // Compares the incoming bit with the bit leaving the top of the register. When they differ
        // the register takes the polynomial.
        if (bit != top)
            crc ^= 0x8005;
    }
    return crc;
}

struct frame_reading {
    int used_bits = 0;
    bool crc_ok = true;
    bool tail_zero = true;
    bool codes_in_range = true;
    int bound = 0;
    int allocated = 0;  // channel-subbands with an allocation
};

// Reads one whole frame with the standard's table choice.
frame_reading read_frame(const uint8_t* p, int bytes, int kbps, int fs)
{
    frame_reading r;
    bit_reader in{p, bytes * 8};
    const uint32_t header = in.get(32);
    // A protection bit of 0 means a 16-bit CRC follows the header. Bits 7-6 hold the mode and bits
    // 5-4 the extension. Mode 3 is single channel.
    const bool crc = !(header >> 16 & 1);
    const int mode = header >> 6 & 3;
    const int ext = header >> 4 & 3;
    const int nch = mode == 3 ? 1 : 2;
    const uint32_t stored_crc = crc ? in.get(16) : 0;

    // Mono uses the whole rate as its per-channel rate. Two channels at 192 give 96 per channel,
    // which selects table b at 44100 Hz but table a at 48000 Hz.
    const int per_channel = kbps / nch;
    int table;
    if (per_channel <= 48)
        table = fs == 32000 ? 3 : 2;
    else if (per_channel <= 80 || fs == 48000)
        table = 0;
    else
        table = 1;
    const layer2_alloc_table& t = layer2_alloc_tables[table];
    const int sblimit = t.sblimit;
    // In joint stereo (header mode 1) the bound is 4, 8, 12 or 16 for extension 0 to 3, capped at
    // sblimit. This lets table c's 8 subbands cap a bound of 16.
    r.bound = mode == 1 ? std::min(4 * (ext + 1), sblimit) : sblimit;

    // The allocation and scfsi bits start here, and the CRC covers them.
    const int side_start = in.pos;
    int alloc[32][2] = {};
    for (int sb = 0; sb < sblimit; ++sb) {
        const int nbal = t.rows[sb]->nbal;
        if (sb < r.bound) {
            for (int ch = 0; ch < nch; ++ch)
                alloc[sb][ch] = int(in.get(nbal));
        } else {
            // Above the bound one allocation field serves both channels.
            alloc[sb][0] = alloc[sb][1] = int(in.get(nbal));
        }
    }
    int scfsi[32][2] = {};
    for (int sb = 0; sb < sblimit; ++sb)
        for (int ch = 0; ch < nch; ++ch)
            if (alloc[sb][ch]) {
                scfsi[sb][ch] = int(in.get(2));
                ++r.allocated;
            }
    if (crc) {
        // The CRC covers the header's last 16 bits (bitrate onwards) and then the allocation and
        // scfsi bits. It starts from 0xFFFF.
        uint32_t c = crc16_bits(0xFFFF, p, 16, 32);
        c = crc16_bits(c, p, side_start, in.pos);
        r.crc_ok = c == stored_crc;
    }
    // The number of 6-bit scalefactors sent for scfsi 0 to 3.
    static const int scf_count[4] = {3, 2, 1, 2};
    for (int sb = 0; sb < sblimit; ++sb)
        for (int ch = 0; ch < nch; ++ch)
            if (alloc[sb][ch])
                in.get(6 * scf_count[scfsi[sb][ch]]);
    // Three parts of four groups make the 12 triples of a subband's 36 samples, in the order the
    // frame stores them.
    for (int part = 0; part < 3; ++part)
        for (int g = 0; g < 4; ++g)
            for (int sb = 0; sb < sblimit; ++sb)
                for (int ch = 0; ch < (sb < r.bound ? nch : 1); ++ch) {
                    if (!alloc[sb][ch])
                        continue;
                    const layer2_quant_class_record& qc =
                        layer2_quant_class[t.rows[sb]->quant_class[alloc[sb][ch] - 1]];
                    if (qc.grouped) {
                        const uint32_t v = in.get(qc.codeword_bits);
                        // A grouped codeword packs three values, so it must be below levels³. For
                        // 3 levels that means below 27.
                        if (v >= uint32_t(qc.levels * qc.levels * qc.levels))
                            r.codes_in_range = false;
                    } else {
                        for (int i = 0; i < 3; ++i)
                            if (in.get(qc.codeword_bits) >= uint32_t(qc.levels))
                                r.codes_in_range = false;
                    }
                }
    r.used_bits = in.pos;
    // Every bit after the coded data, up to the frame's end, must be zero.
    for (int i = in.pos; i < bytes * 8; ++i)
        if (p[i >> 3] >> (7 - (i & 7)) & 1)
            r.tail_zero = false;
    return r;
}

tamtest::wave_pcm test_signal(int fs, int frames, int noise_amplitude, bool correlated)
{
    tamtest::wave_pcm pcm;
    pcm.sampling_rate = fs;
    pcm.channels = 2;
    pcm.samples.resize(size_t(2 * frames * layer2_frame_samples));
    noise n;
    for (size_t t = 0; t < pcm.frames(); ++t) {
        const double x = double(t) / fs;
        const double tone = 8000 * std::sin(2 * M_PI * 440 * x) + 4000 * std::sin(2 * M_PI * 5200 * x);
        const int l = int(tone) + n.next(noise_amplitude);
        // The correlated right channel is 0.8 of the left tone with a quarter of the noise. It is
        // used for joint stereo, so that joint coding has something to share.
        const int r = correlated ? int(0.8 * tone) + n.next(noise_amplitude / 4)
                                 : int(6000 * std::sin(2 * M_PI * 700 * x)) + n.next(noise_amplitude);
        pcm.samples[2 * t] = int16_t(std::clamp(l, -32768, 32767));
        pcm.samples[2 * t + 1] = int16_t(std::clamp(r, -32768, 32767));
    }
    return pcm;
}

TEST(Layer2Packing, FramesReadBackWholeAtEveryRate)
{
    // Loud noise makes every frame spend its bits; quiet tones leave room over.
    for (int fs : {32000, 44100, 48000})
        for (int mode = 0; mode < 4; ++mode)
            for (int kbps : all_rates)
                for (int loud = 0; loud < 2 && rate_allowed(mode, kbps); ++loud) {
                    // Varies the CRC setting across cases. At 32 kbit/s, mode 0, it gives 0 for
                    // the quiet pass and 1 for the loud one.
                    const int crc = (kbps / 16 + mode + loud) & 1;
                    const tamtest::wave_pcm pcm = test_signal(fs, 3, loud ? 12000 : 30, mode == 2);
                    const layer2_settings s = tamtest::layer2_settings_of(mode, kbps, fs, crc);
                    std::vector<uint8_t> stream;
                    std::string why;
                    ASSERT_TRUE(tamtest::layer2_encode_pcm(pcm, s, &stream, &why)) << why;
                    std::vector<tamtest::layer2_header> frames;
                    ASSERT_TRUE(tamtest::layer2_split(stream, &frames, &why)) << why;
                    ASSERT_EQ(frames.size(), 3u);
                    for (const tamtest::layer2_header& h : frames) {
                        const frame_reading r = read_frame(&stream[h.offset], h.bytes, kbps, fs);
                        const std::string where = std::to_string(fs) + " mode " + std::to_string(mode) + " " +
                                                  std::to_string(kbps) + " loud " + std::to_string(loud);
                        EXPECT_EQ(h.protection, crc) << where;
                        EXPECT_LE(r.used_bits, h.bytes * 8) << where;
                        EXPECT_TRUE(r.crc_ok) << where;
                        EXPECT_TRUE(r.tail_zero) << where;
                        EXPECT_TRUE(r.codes_in_range) << where;
                        EXPECT_GT(r.allocated, 0) << where;
                        // Loud frames stop only when no further step fits, and no step
                        // costs more than the bits of the finest class.
                        if (loud) {
                            // 576 is bits36 of class 16, the dearest single allocation step.
                            EXPECT_LT(h.bytes * 8 - r.used_bits, 576) << where;
                        }
                        if (mode == 2) {
                            // A joint-stereo request may send a frame as plain stereo (mode 0,
                            // extension 0) or as joint (mode 1).
                            EXPECT_TRUE(h.mode == 0 || h.mode == 1) << where;
                            if (h.mode == 0) {
                                EXPECT_EQ(h.mode_extension, 0) << where;
                            }
                        } else {
                            // The other requested modes map to header modes: 0 to 3 (single
                            // channel), 1 to 0 and 3 to 2.
                            EXPECT_EQ(h.mode, mode == 0 ? 3 : mode == 1 ? 0 : 2) << where;
                            EXPECT_EQ(h.mode_extension, 0) << where;
                        }
                    }
                }
}

TEST(Layer2Allocation, SilenceStillSpendsTheBits)
{
    // Joint stereo with CRC at 192 kbit/s and 44100 Hz, which gives table b and 27 coded subbands.
    configure(2, 192, 44100, 1);
    int16_t *l, *r;
    layer2_next_input_stereo(&l, &r);
    std::memset(l, 0, 2 * layer2_frame_samples * sizeof(int16_t));
    uint32_t words[layer2_max_frame_words];
    layer2_encode_stereo(words);
    // Every need is 0, so the frame goes as plain stereo.
    EXPECT_EQ(layer2.frame_mode, layer2_mode_stereo);
    EXPECT_EQ(layer2.bound, layer2.coded_subbands);
    int allocated = 0;
    for (int u = 0; u < 2 * layer2.coded_subbands; ++u) {
        // Every unit ends at level[62], the smallest scalefactor, sent once for all three parts
        // (scfsi 2).
        EXPECT_FLOAT_EQ(layer2.level[u], layer2_scalefactor_tables.level[62]);
        EXPECT_EQ(layer2.scfsi[u], 2);
        allocated += layer2.alloc[u] > 0;
    }
    // Even silence receives allocations, so the frame's bits are spent rather than left over.
    EXPECT_GT(allocated, 0);
}

TEST(Layer2Allocation, JointStereoBounds)
{
    struct bound_case {
        int kbps, fs;
        std::vector<int> allowed;
    };
    // Table c (8 subbands) can only fall back to bound 4; table d (12) has 8 and 4.
    const bound_case cases[] = {
        {64, 44100, {4}},
        {64, 32000, {8, 4}},
        {192, 44100, {16, 12, 8, 4}},
    };
    for (const bound_case& c : cases) {
        const tamtest::wave_pcm pcm = test_signal(c.fs, 4, 14000, false);
        configure(2, c.kbps, c.fs);
        std::vector<int> seen;
        for (int frame = 0; frame < 4; ++frame) {
            int16_t *l, *r;
            layer2_next_input_stereo(&l, &r);
            for (int i = 0; i < layer2_frame_samples; ++i) {
                l[i] = pcm.samples[2 * (frame * layer2_frame_samples + i)];
                r[i] = pcm.samples[2 * (frame * layer2_frame_samples + i) + 1];
            }
            uint32_t words[layer2_max_frame_words];
            layer2_encode_stereo(words);
            // Loud uncorrelated noise never fits as plain stereo at these rates.
            EXPECT_EQ(layer2.frame_mode, layer2_mode_joint);
            // The extension is bound / 4 - 1, so bounds 4, 8, 12 and 16 give 0, 1, 2 and 3.
            EXPECT_EQ(layer2.mode_extension, layer2.bound == 4 ? 0 : layer2.bound / 4 - 1);
            seen.push_back(layer2.bound);
        }
        for (int b : seen)
            EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), b), c.allowed.end()) << c.kbps << " bound " << b;
    }
}

TEST(Layer2Packing, Swap32Copy)
{
    uint32_t src[3] = {0x01020304u, 0xA0B0C0D0u, 0xFFFC0000u};
    uint32_t dst[3] = {};
    // Reverses the bytes of each 32-bit word.
    swap32_copy(dst, src, 3);
    EXPECT_EQ(dst[0], 0x04030201u);
    EXPECT_EQ(dst[1], 0xD0C0B0A0u);
    EXPECT_EQ(dst[2], 0x0000FCFFu);
    swap32_copy(dst, src, 0);
    // Counts of 0 and -1 write nothing: dst[0] still holds the swapped value from before.
    swap32_copy(dst, src, -1);
    EXPECT_EQ(dst[0], 0x04030201u);
    // Source and destination may be the same buffer.
    swap32_copy(src, src, 1);  // in place
    EXPECT_EQ(src[0], 0x04030201u);
}

}  // namespace

namespace {

// The WAVE reader of the test tool: every cut of a valid file is refused or read short,
// never read past its end.
TEST(WaveFile, CutFilesAreRefusedOrReadShort)
{
    tamtest::wave_pcm pcm;
    pcm.sampling_rate = 32000;
    pcm.channels = 2;
    pcm.samples = {1, -2, 3, -4, 5, -6};
    // Written to disk only to get the writer's exact bytes, then removed once they are read.
    const std::string path = std::string(TAM_BINARY_DIR) + "/wave_cut_test.wav";
    ASSERT_TRUE(tamtest::wave_write(path, pcm));
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::remove(path.c_str());
    // A 44-byte header followed by six 16-bit samples.
    ASSERT_EQ(bytes.size(), 44u + 12u);

    std::string why;
    for (size_t n = 0; n <= bytes.size(); ++n) {
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
        tamtest::wave_pcm got;
        const bool ok = tamtest::wave_parse(cut, &got, &why);
        // A cut inside the header is refused. After 44 bytes the reader keeps only whole stereo
        // frames of 4 bytes. For n = 50 the 6 data bytes give 1 frame, which is 2 samples.
        EXPECT_EQ(ok, n >= 44) << n;
        if (ok) {
            EXPECT_EQ(got.samples.size(), (n - 44) / 4 * 2) << n;
            EXPECT_EQ(got.sampling_rate, 32000);
        }
    }
    tamtest::wave_pcm whole;
    ASSERT_TRUE(tamtest::wave_parse(bytes, &whole, &why)) << why;
    EXPECT_EQ(whole.samples, pcm.samples);
    // A chunk length that runs past the end is not followed.
    bytes[16] = 0xFF;
    bytes[19] = 0x7F;
    tamtest::wave_pcm got;
    EXPECT_FALSE(tamtest::wave_parse(bytes, &got, &why));
}

}  // namespace
