// Polyphase analysis into 32 subbands, scalefactor indices and the scfsi choice.
#include <cmath>
#include <cstring>

#include "engine/audio/layer2.h"

namespace tam {

namespace {

struct filter_tables {
    // C[i] / 32,768, so that the window applies to the 16-bit samples directly.
    alignas(16) float window[512];
    // cos((2 sb + 1) k π / 64): the 64-to-32 matrixing after folding Y (see below).
    alignas(16) float matrix[32][32];
};

filter_tables build_filter_tables()
{
    filter_tables t;
    for (int i = 0; i < 512; ++i)
        t.window[i] = float(subband_window_table[i] / 32768.0);
    for (int sb = 0; sb < 32; ++sb)
        for (int k = 0; k < 32; ++k)
            t.matrix[sb][k] = float(std::cos((2 * sb + 1) * k * M_PI / 64.0));
    return t;
}

const filter_tables& tables()
{
    static const filter_tables t = build_filter_tables();
    return t;
}

// The last 512 samples of each channel, newest first from `position`, stored twice so
// that the 512 samples are contiguous wherever the ring stands.
struct filter_state {
    alignas(16) float history[2][1024];
    int position;  // shared by both channels; steps down by 32 per block
};
filter_state filter;

// One frame of one channel: 36 blocks of 32 samples into subband samples of unit
// sb × unit_step + unit_offset.
void analyse_channel(int channel, const int16_t* pcm, int unit_step, int unit_offset)
{
    const filter_tables& t = tables();
    float* history = filter.history[channel];
    int position = filter.position;
    for (int k = 0; k < 36; ++k) {
        position = (position - 32) & 511;
        // X[0] is the newest sample: the block goes in reversed.
        const int16_t* block = pcm + 32 * k;
        for (int i = 0; i < 32; ++i) {
            const float v = float(block[31 - i]);
            history[position + i] = v;
            history[position + 512 + i] = v;
        }
        const float* x = history + position;

        // Y[r] = sum over j of C[r + 64 j] X[r + 64 j].
        float y[64];
        for (int r = 0; r < 64; ++r)
            y[r] = t.window[r] * x[r];
        for (int j = 1; j < 8; ++j)
            for (int r = 0; r < 64; ++r)
                y[r] += t.window[64 * j + r] * x[64 * j + r];

        // S[sb] = sum over r of cos((2 sb + 1)(r - 16) π / 64) Y[r]. The cosine of r and
        // 32 - r are equal, that of r and 96 - r opposite, and r = 48 has none, so Y folds
        // into 32 terms a[k], k = r - 16.
        float a[32];
        a[0] = y[16];
        for (int i = 1; i <= 16; ++i)
            a[i] = y[16 + i] + y[16 - i];
        for (int i = 17; i < 32; ++i)
            a[i] = y[16 + i] - y[80 - i];

        const int part = k / 12;
        const int s = k % 12;
        for (int sb = 0; sb < 32; ++sb) {
            const float* m = t.matrix[sb];
            float acc = 0.0f;
            for (int i = 0; i < 32; ++i)
                acc += m[i] * a[i];
            layer2.sample[part][sb * unit_step + unit_offset][s] = acc;
        }
    }
}

// Class of a scalefactor index difference: 0 for d >= 3, 1 for 1..2, 2 for 0, 3 for -2..-1,
// 4 for d <= -3.
int difference_class(int d)
{
    if (d >= 3)
        return 0;
    if (d >= 1)
        return 1;
    if (d == 0)
        return 2;
    if (d >= -2)
        return 3;
    return 4;
}

constexpr uint8_t scfsi_action[5][5] = {
    {0, 1, 1, 2, 0}, {3, 4, 4, 7, 3}, {4, 4, 4, 6, 3}, {5, 5, 5, 6, 0}, {0, 1, 1, 2, 0},
};

}  // namespace

void subband_filter_clear()
{
    std::memset(&filter, 0, sizeof filter);
    (void)tables();
}

void layer2_analysis_mono()
{
    analyse_channel(0, layer2.pcm, 1, 0);
    filter.position = (filter.position - 36 * 32) & 511;
}

void layer2_analysis_stereo()
{
    analyse_channel(0, layer2.pcm, 2, 0);
    analyse_channel(1, layer2.pcm + layer2_frame_samples, 2, 1);
    filter.position = (filter.position - 36 * 32) & 511;
}

void scalefactor_index(const float (*samples)[12], uint8_t* indices, int unit_count, int index_stride)
{
    const float* sf = layer2_scalefactor_tables.scalefactor;
    for (int u = 0; u < unit_count; ++u) {
        float m = 0.0f;
        for (int s = 0; s < 12; ++s) {
            const float v = std::fabs(samples[u][s]);
            if (v > m)
                m = v;
        }
        // Scalefactors fall with the index: count those strictly above m; the last of
        // them is the index.
        int lo = 0, hi = layer2_scalefactor_count;
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (sf[mid] > m)
                lo = mid + 1;
            else
                hi = mid;
        }
        indices[u * index_stride] = uint8_t(lo > 0 ? lo - 1 : 0);
    }
}

int layer2_scfsi_choose(uint8_t idx[3])
{
    const int a = idx[0], b = idx[1], c = idx[2];
    switch (scfsi_action[difference_class(b - a)][difference_class(c - b)]) {
    case 0: return 0;
    case 1: idx[2] = uint8_t(b); return 3;
    case 2: idx[1] = uint8_t(c); return 3;
    case 3: idx[1] = uint8_t(a); return 1;
    case 4: idx[1] = idx[2] = uint8_t(a); return 2;
    case 5: idx[0] = idx[2] = uint8_t(b); return 2;
    case 6: idx[0] = idx[1] = uint8_t(c); return 2;
    default: {
        const uint8_t m = uint8_t(a < c ? a : c);
        idx[0] = idx[1] = idx[2] = m;
        return 2;
    }
    }
}

void layer2_scfsi_select()
{
    layer2_frame& f = layer2;
    const int units = f.channels * f.coded_subbands;
    for (int u = 0; u < units; ++u)
        f.scfsi[u] = uint8_t(layer2_scfsi_choose(f.scf[u]));
}

}  // namespace tam
