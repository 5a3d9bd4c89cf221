// Packing of one coded Layer II frame: header, CRC-16, allocation, scfsi, scalefactors
// and quantised samples, into 32-bit words whose most significant bit comes first.
#include <cmath>
#include <cstring>

#include "engine/audio/layer2.h"

namespace tam {

namespace {

// Writes fields most significant bit first into 32-bit words; bits after the write
// position stay zero. Never writes past the longest frame.
struct bit_writer {
    uint32_t* words;
    int index = 0;
    uint64_t pending = 0;  // the low `count` bits are not yet stored
    int count = 0;

    void put(uint32_t value, int bits)
    {
        pending = pending << bits | (value & ((uint32_t(1) << bits) - 1));
        count += bits;
        if (count >= 32) {
            count -= 32;
            if (index < layer2_max_frame_words)
                words[index++] = uint32_t(pending >> count);
            pending &= (uint64_t(1) << count) - 1;
        }
    }

    // Stores a partly filled last word, then zeros up to `total` words.
    void finish(int total)
    {
        if (count > 0 && index < layer2_max_frame_words)
            words[index++] = uint32_t(pending << (32 - count));
        count = 0;
        if (total > layer2_max_frame_words)
            total = layer2_max_frame_words;
        while (index < total)
            words[index++] = 0;
    }
};

// The CRC-16 of the protected fields: generator 0x8005, start 0xFFFF, most significant
// bit first.
struct crc_writer {
    uint32_t crc = 0xFFFF;

    void put(uint32_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            const uint32_t bit = value >> i & 1;
            const uint32_t top = crc >> 15 & 1;
            crc = crc << 1 & 0xFFFF;
            if (bit != top)
                crc ^= 0x8005;
        }
    }
};

bool joint_frame(const layer2_frame& f)
{
    return f.channels == 2 && f.frame_mode == layer2_mode_joint && f.bound < f.coded_subbands;
}

// Allocation fields and scfsi, the part of the side information the CRC protects.
template <class Writer>
void put_side_info(Writer& w, const layer2_frame& f)
{
    const int nch = f.channels;
    const int c = f.coded_subbands;
    for (int sb = 0; sb < c; ++sb) {
        const int nbal = f.rows[sb]->nbal;
        const int fields = sb < f.bound ? nch : 1;
        for (int ch = 0; ch < fields; ++ch)
            w.put(f.alloc[sb * nch + ch], nbal);
    }
    const int empty_fields = nch == 1 || joint_frame(f) ? 1 : 2;
    for (int sb = c; sb < f.sblimit; ++sb)
        for (int i = 0; i < empty_fields; ++i)
            w.put(0, f.rows[sb]->nbal);
    for (int sb = 0; sb < c; ++sb)
        for (int ch = 0; ch < nch; ++ch) {
            const int u = sb * nch + ch;
            if (f.alloc[u])
                w.put(f.scfsi[u], 2);
        }
}

// Quantiser multipliers per part; a joint subband codes the sum of both channels, in
// channel 0's slot, against a scalefactor that is not sent.
void prepare_multipliers(layer2_frame& f)
{
    const layer2_scalefactor_table_set& t = layer2_scalefactor_tables;
    const int nch = f.channels;
    for (int sb = 0; sb < f.coded_subbands; ++sb) {
        if (nch == 2 && sb >= f.bound) {
            const int u = 2 * sb;
            if (!f.alloc[u])
                continue;
            const float half = layer2_quant_class[f.quant_class[u]].half_levels;
            for (int p = 0; p < 3; ++p) {
                float* left = f.sample[p][u];
                const float* right = f.sample[p][u + 1];
                float m = 0.0f;
                for (int s = 0; s < 12; ++s) {
                    left[s] = left[s] + right[s];
                    const float v = std::fabs(left[s]);
                    if (v > m)
                        m = v;
                }
                int j = layer2_scalefactor_count - 1;
                while (j > 0 && !(t.doubled[j] >= m))
                    --j;
                f.multiplier[p][u] = t.halved_inverse[j] * half;
            }
            continue;
        }
        for (int ch = 0; ch < nch; ++ch) {
            const int u = sb * nch + ch;
            if (!f.alloc[u])
                continue;
            const float half = layer2_quant_class[f.quant_class[u]].half_levels;
            for (int p = 0; p < 3; ++p)
                f.multiplier[p][u] = t.inverse[f.scf[u][p]] * half;
        }
    }
}

// Three samples of a unit, one codeword when the class is grouped.
void put_triplet(bit_writer& w, const layer2_frame& f, int u, int part, int granule)
{
    const layer2_quant_class_record& qc = layer2_quant_class[f.quant_class[u]];
    const float m = f.multiplier[part][u];
    const float* x = &f.sample[part][u][3 * granule];
    int q[3];
    for (int i = 0; i < 3; ++i)
        q[i] = layer2_quantise(x[i], m, qc);
    if (qc.grouped) {
        w.put(uint32_t(q[0] + qc.levels * (q[1] + qc.levels * q[2])), qc.codeword_bits);
    } else {
        for (int i = 0; i < 3; ++i)
            w.put(uint32_t(q[i]), qc.codeword_bits);
    }
}

void pack(uint32_t* words)
{
    layer2_frame& f = layer2;
    const int nch = f.channels;
    const int c = f.coded_subbands;
    const uint32_t word0 = f.header_word | uint32_t(f.padding) << 9 | uint32_t(f.frame_mode) << 6 |
                           uint32_t(f.mode_extension) << 4;

    bit_writer w{words};
    w.put(word0 >> 16, 16);
    w.put(word0 & 0xFFFF, 16);
    if (f.protection) {
        crc_writer crc;
        crc.put(word0 & 0xFFFF, 16);
        put_side_info(crc, f);
        w.put(crc.crc, 16);
    }
    put_side_info(w, f);

    for (int sb = 0; sb < c; ++sb)
        for (int ch = 0; ch < nch; ++ch) {
            const int u = sb * nch + ch;
            if (!f.alloc[u])
                continue;
            const uint8_t* s = f.scf[u];
            switch (f.scfsi[u]) {
            case 0: w.put(s[0], 6); w.put(s[1], 6); w.put(s[2], 6); break;
            case 1: w.put(s[0], 6); w.put(s[2], 6); break;
            case 2: w.put(s[0], 6); break;
            default: w.put(s[0], 6); w.put(s[1], 6); break;
            }
        }

    prepare_multipliers(f);
    const int bound = nch == 2 ? f.bound : c;
    for (int part = 0; part < 3; ++part)
        for (int granule = 0; granule < 4; ++granule) {
            for (int sb = 0; sb < bound; ++sb)
                for (int ch = 0; ch < nch; ++ch) {
                    const int u = sb * nch + ch;
                    if (f.alloc[u])
                        put_triplet(w, f, u, part, granule);
                }
            for (int sb = bound; sb < c; ++sb)
                if (f.alloc[2 * sb])
                    put_triplet(w, f, 2 * sb, part, granule);
        }

    w.finish((f.frame_bits + 31) / 32);
}

}  // namespace

int layer2_quantise(float x, float multiplier, const layer2_quant_class_record& qc)
{
    const int q = int(x * multiplier + qc.half_levels);
    // A sample that reaches its scalefactor after rounding, or a joint sum at exactly twice
    // the scalefactor, lands one past the top code and would spill into the next field.
    return q < qc.levels ? q : qc.levels - 1;
}

void layer2_pack_mono(uint32_t* words)
{
    pack(words);
}

void layer2_pack_stereo(uint32_t* words)
{
    pack(words);
}

void swap32_copy(void* destination, const uint32_t* source, int n)
{
    // The writer's and the queues' buffers need not be aligned to words.
    auto* out = static_cast<uint8_t*>(destination);
    for (int i = 0; i < n; ++i) {
        const uint32_t w = __builtin_bswap32(source[i]);
        std::memcpy(out + 4 * size_t(i), &w, 4);
    }
}

}  // namespace tam
