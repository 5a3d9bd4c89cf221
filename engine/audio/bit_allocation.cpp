// Greedy bit allocation without a psychoacoustic model: the unit whose estimated noise
// (level minus the SNR of its current class) is highest gets the next quantiser step
// while the bits last. In joint stereo the frame first chooses its intensity bound.
#include <cfloat>

#include "engine/audio/layer2.h"

namespace tam {

namespace {

constexpr int sentinel_unit = 64;

int row_top_index(const layer2_alloc_row* row)
{
    return (1 << row->nbal) - 1;
}

// Subband of a heap unit: the unit itself for one channel, unit / 2 below the bound, and
// one joint unit per subband from the bound up.
int heap_unit_subband(const layer2_frame& f, int u)
{
    if (f.channels == 1)
        return u;
    return u < 2 * f.bound ? u / 2 : u - f.bound;
}

// Scalefactor side information that the unit's first allocation brings with it.
int heap_unit_scf_bits(const layer2_frame& f, int u)
{
    if (f.channels == 1 || u < 2 * f.bound)
        return layer2_scf_bits[f.scfsi[u]];
    const int sb = u - f.bound;
    return layer2_scf_bits[f.scfsi[2 * sb]] + layer2_scf_bits[f.scfsi[2 * sb + 1]];
}

void sift_up(layer2_frame& f, int pos)
{
    const int unit = f.heap[pos];
    const float key = f.heap_key[unit];
    // Slot 0 holds the sentinel, whose key no unit exceeds.
    while (f.heap_key[f.heap[pos / 2]] < key) {
        f.heap[pos] = f.heap[pos / 2];
        pos /= 2;
    }
    f.heap[pos] = unit;
}

void sift_down(layer2_frame& f, int pos)
{
    const int unit = f.heap[pos];
    const float key = f.heap_key[unit];
    for (;;) {
        int child = 2 * pos;
        if (child > f.heap_count)
            break;
        if (child < f.heap_count && f.heap_key[f.heap[child + 1]] > f.heap_key[f.heap[child]])
            ++child;
        if (key > f.heap_key[f.heap[child]])
            break;
        f.heap[pos] = f.heap[child];
        pos = child;
    }
    f.heap[pos] = unit;
}

void remove_top(layer2_frame& f)
{
    f.heap[1] = f.heap[f.heap_count];
    --f.heap_count;
    if (f.heap_count > 0)
        sift_down(f, 1);
}

}  // namespace

int layer2_joint_stereo_bound(int available)
{
    layer2_frame& f = layer2;
    const int c = f.coded_subbands;
    const int fields_all = f.alloc_bits_cum[f.sblimit - 1];

    // Bits each channel of each subband would need to reach an SNR at its level.
    int total = 0;
    for (int sb = 0; sb < c; ++sb) {
        const layer2_alloc_row* row = f.rows[sb];
        const int top = row_top_index(row) - 1;
        for (int ch = 0; ch < 2; ++ch) {
            const int u = 2 * sb + ch;
            const float level = f.level[u];
            int need = 0;
            if (level > 0.0f) {
                int a = 1;
                while (a < top && layer2_quant_class[row->quant_class[a - 1]].snr < level)
                    ++a;
                need = layer2_quant_class[row->quant_class[a - 1]].bits36;
            }
            f.need[sb][ch] = need;
            if (need > 0)
                total += need + layer2_scf_bits[f.scfsi[u]];
        }
    }

    const int rest = available - fields_all;
    f.frame_mode = layer2_mode_stereo;
    f.mode_extension = 0;
    f.bound = c;
    if (total + fields_all <= rest)
        return rest - fields_all;

    static constexpr int bounds[3] = {16, 12, 8};
    static constexpr int extensions[3] = {3, 2, 1};
    int bound = 4;
    int extension = 0;
    int previous = c;
    for (int i = 0; i < 3; ++i) {
        const int b = bounds[i];
        if (c < b)
            continue;
        // Above the bound the samples go once and the scalefactors of both channels go.
        for (int sb = b; sb < previous; ++sb) {
            const int n0 = f.need[sb][0], n1 = f.need[sb][1];
            if (n0 == 0 && n1 == 0)
                continue;
            if (n0 == 0)
                total += layer2_scf_bits[f.scfsi[2 * sb]];
            if (n1 == 0)
                total += layer2_scf_bits[f.scfsi[2 * sb + 1]];
            total -= n0 < n1 ? n0 : n1;
        }
        previous = b;
        if (total + f.alloc_bits_cum[b - 1] <= rest) {
            bound = b;
            extension = extensions[i];
            break;
        }
    }
    f.frame_mode = layer2_mode_joint;
    f.bound = bound;
    f.mode_extension = extension;
    return rest - f.alloc_bits_cum[bound - 1];
}

void layer2_bit_allocation(int frame_bits)
{
    layer2_frame& f = layer2;
    const int c = f.coded_subbands;
    const int fields_all = f.alloc_bits_cum[f.sblimit - 1];
    const float* level_of = layer2_scalefactor_tables.level;

    // The largest of a unit's three scalefactors sets its level.
    for (int u = 0; u < f.channels * c; ++u) {
        int m = f.scf[u][0];
        if (f.scf[u][1] < m)
            m = f.scf[u][1];
        if (f.scf[u][2] < m)
            m = f.scf[u][2];
        f.level[u] = level_of[m];
    }

    int available = frame_bits - 32 - (f.protection ? 16 : 0);
    f.frame_mode = f.mode;
    f.mode_extension = 0;
    f.bound = c;
    int n;
    if (f.channels == 1) {
        available -= fields_all;
        n = c;
        for (int u = 0; u < n; ++u)
            f.heap_level[u] = f.level[u];
    } else {
        if (f.mode == layer2_mode_joint)
            available = layer2_joint_stereo_bound(available);
        else
            available -= 2 * fields_all;
        const int b = f.bound;
        n = c + b;
        for (int u = 0; u < 2 * b; ++u)
            f.heap_level[u] = f.level[u];
        for (int sb = b; sb < c; ++sb) {
            const float l0 = f.level[2 * sb], l1 = f.level[2 * sb + 1];
            f.heap_level[b + sb] = l0 > l1 ? l0 : l1;
        }
    }
    f.unit_count = n;

    f.heap_key[sentinel_unit] = FLT_MAX;
    f.heap[0] = sentinel_unit;
    f.heap_count = 0;
    for (int u = 0; u < n; ++u) {
        f.heap_alloc[u] = 0;
        f.heap_key[u] = f.heap_level[u];
        f.heap[++f.heap_count] = u;
        sift_up(f, f.heap_count);
    }

    while (f.heap_count > 0) {
        const int u = f.heap[1];
        const int a = f.heap_alloc[u];
        const layer2_alloc_row* row = f.rows[heap_unit_subband(f, u)];
        // quant_class[k] is the class of allocation index k + 1.
        const int cost = a > 0 ? layer2_quant_class[row->quant_class[a]].bits36 -
                                     layer2_quant_class[row->quant_class[a - 1]].bits36
                               : layer2_quant_class[0].bits36 + heap_unit_scf_bits(f, u);
        if (available - cost < 0) {
            remove_top(f);
            continue;
        }
        available -= cost;
        f.heap_alloc[u] = uint8_t(a + 1);
        if (a + 1 == row_top_index(row)) {
            remove_top(f);
        } else {
            f.heap_key[u] = f.heap_level[u] - layer2_quant_class[row->quant_class[a]].snr;
            sift_down(f, 1);
        }
    }

    // Back to the coder's units; a joint subband's allocation serves both channels.
    const int units = f.channels * 32;
    for (int u = 0; u < units; ++u)
        f.alloc[u] = 0;
    if (f.channels == 1) {
        for (int u = 0; u < c; ++u)
            f.alloc[u] = f.heap_alloc[u];
    } else {
        const int b = f.bound;
        for (int u = 0; u < 2 * b; ++u)
            f.alloc[u] = f.heap_alloc[u];
        for (int sb = b; sb < c; ++sb)
            f.alloc[2 * sb] = f.alloc[2 * sb + 1] = f.heap_alloc[b + sb];
    }
    for (int u = 0; u < units; ++u) {
        const int sb = f.channels == 1 ? u : u / 2;
        f.quant_class[u] = f.alloc[u] ? f.rows[sb]->quant_class[f.alloc[u] - 1] : int8_t(-1);
    }
}

}  // namespace tam
