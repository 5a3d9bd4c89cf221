// Layer II frame set-up: header fields, frame length with the padding rule, allocation
// table choice, and the per-frame driver that runs analysis, allocation and packing.
#include <cmath>
#include <cstring>

#include "engine/audio/layer2.h"
#include "engine/core/log.h"

namespace tam {

// The single coder state that every layer2 function reads and writes; configure wipes and rebuilds
// it, and each frame overwrites its per-unit fields.
layer2_frame layer2;
layer2_scalefactor_table_set layer2_scalefactor_tables;

namespace {

// Bitrate rows (kbit/s) by phase and layer; index 0 is free format.
constexpr int bitrate_rows[2][3][15] = {
    {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    },
    {
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    },
};

constexpr int frequencies[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};

// Entry i is 2^(1 - i/3), so i = 0 gives 2 and i = 3 gives 1; the level is (2·log10(32,768·sf) -
// 1) / log10(2), so i = 0 gives about 28.7 units.
void build_scalefactor_tables()
{
    layer2_scalefactor_table_set& t = layer2_scalefactor_tables;
    for (int i = 0; i < layer2_scalefactor_count; ++i) {
        const float sf = float(2.0 / std::pow(2.0, i / 3.0));
        t.scalefactor[i] = sf;
        t.inverse[i] = 1.0f / sf;
        t.doubled[i] = 2.0f * sf;
        t.halved_inverse[i] = 0.5f / sf;
        t.level[i] = float((2.0 * std::log10(double(sf) * 32768.0) - 1.0) * 3.321928094887362);
    }
}

}  // namespace

// Returns the first match, so a rate of 0 gives index 0 (free format), which configure refuses.
int layer2_bitrate_index(int phase, int layer, int kbps)
{
    if (phase < 1 || phase > 2 || layer < 1 || layer > 3)
        return -1;
    const int* row = bitrate_rows[phase - 1][layer - 1];
    for (int i = 0; i < 15; ++i)
        if (row[i] == kbps)
            return i;
    return -1;
}

int layer2_frequency_index(int phase, int hz)
{
    if (phase < 1 || phase > 2)
        return -1;
    for (int i = 0; i < 3; ++i)
        if (frequencies[phase - 1][i] == hz)
            return i;
    return -1;
}

// Mode 1 and any value outside 0..3 code as plain stereo. The bitrate is checked before the
// sampling rate, so errbuf holds only the first failure, and layer2_init runs only when both pass.
int layer2_configure(char* errbuf, const layer2_settings& s)
{
    layer2_frame& f = layer2;
    f.phase = 1;
    f.layer = 2;
    switch (s.ae_mpg_mode) {
    case 0: f.mode = layer2_mode_mono; break;
    case 2: f.mode = layer2_mode_joint; break;
    case 3: f.mode = layer2_mode_dual; break;
    default: f.mode = layer2_mode_stereo; break;
    }
    f.protection = s.ae_mpg_crc ? 1 : 0;
    f.private_bit = 0;
    f.copyright = 0;
    f.original = 0;
    f.emphasis = 0;

    // Index 0 is free format, which this coder does not write: its frame length would be 0.
    f.bitrate_index = layer2_bitrate_index(1, 2, s.ae_mpg_brate);
    // Decoders refuse the rates the standard does not allow with the mode: one channel above
    // 192 kbit/s, two channels at 32, 48, 56 and 80 kbit/s.
    const int k = s.ae_mpg_brate;
    const bool refused_with_mode =
        f.mode == layer2_mode_mono ? k > 192 : k == 32 || k == 48 || k == 56 || k == 80;
    if (f.bitrate_index <= 0 || refused_with_mode) {
        errbuf_set(errbuf, "MPEG/AUDIO: bitrate %d kbps is not allowed phase %d/layer 2", s.ae_mpg_brate, 1);
        return -1;
    }
    f.frequency_index = layer2_frequency_index(1, s.sampling_rate);
    if (f.frequency_index < 0) {
        errbuf_set(errbuf, "MPEG/AUDIO: sampling frequency %d Hz is not allowed phase %d", s.sampling_rate, 1);
        return -1;
    }
    layer2_init();
    return 0;
}

// Needs phase, layer, mode, bitrate_index and frequency_index already set; the memset of -1 on the
// int8 quant_class bytes marks every unit as unallocated.
void layer2_init()
{
    layer2_frame& f = layer2;
    std::memset(f.scf, 0, sizeof f.scf);
    std::memset(f.scfsi, 0, sizeof f.scfsi);
    std::memset(f.alloc, 0, sizeof f.alloc);
    std::memset(f.quant_class, -1, sizeof f.quant_class);
    std::memset(f.level, 0, sizeof f.level);
    std::memset(f.multiplier, 0, sizeof f.multiplier);
    std::memset(f.heap_alloc, 0, sizeof f.heap_alloc);
    std::memset(f.need, 0, sizeof f.need);
    std::memset(f.sample, 0, sizeof f.sample);
    std::memset(f.pcm, 0, sizeof f.pcm);
    f.heap_count = 0;
    subband_filter_clear();
    build_scalefactor_tables();

    f.channels = f.mode == layer2_mode_mono ? 1 : 2;
    f.frame_mode = f.mode;
    f.mode_extension = 0;
    f.padding = 0;

    const int kbps = bitrate_rows[f.phase - 1][f.layer - 1][f.bitrate_index];
    const int fs = frequencies[f.phase - 1][f.frequency_index];
    // Example: 224 kbit/s at 44,100 Hz gives 731.43, so 731 bytes (5,848 bits) and a padding
    // fraction of about 0.43; at 48,000 Hz it is exactly 672 and no frame is ever padded.
    const int bytes = 144000 * kbps / fs;
    f.base_frame_bits = 8 * bytes;
    f.frame_bits = f.base_frame_bits;
    f.padding_fraction = 144000.0 * kbps / fs - bytes;
    // Starting one fraction below zero leaves the first frame unpadded; with 0.43 the second frame
    // is padded.
    f.padding_accumulator = -f.padding_fraction;

    layer2_alloc_table_select();
    layer2_header_word();
}

void layer2_header_word()
{
    layer2_frame& f = layer2;
    // The protection bit is 1 - protection because a 0 there announces the CRC; padding, mode and
    // mode_extension stay 0 here and the packer ORs in the current frame's values.
    const uint32_t id = f.phase == 1 ? 1 : 0;
    f.header_word = 0xFFFu << 20 | id << 19 | uint32_t(4 - f.layer) << 17 | uint32_t(1 - f.protection) << 16 |
                    uint32_t(f.bitrate_index) << 12 | uint32_t(f.frequency_index) << 10 |
                    uint32_t(f.private_bit) << 8 | uint32_t(f.emphasis);
}

void layer2_padding()
{
    layer2_frame& f = layer2;
    f.padding = 0;
    f.frame_bits = f.base_frame_bits;
    if (f.padding_fraction == 0.0)
        return;
    // A padded frame is one byte (8 bits) longer and raises the accumulator by 1 - fraction; an
    // unpadded one lowers it by the fraction.
    if (f.padding_accumulator <= f.padding_fraction - 1.0) {
        f.padding = 1;
        f.frame_bits = f.base_frame_bits + 8;
        f.padding_accumulator += 1.0 - f.padding_fraction;
    } else {
        f.padding_accumulator -= f.padding_fraction;
    }
}

void layer2_alloc_table_select()
{
    layer2_frame& f = layer2;
    const int kbps = bitrate_rows[f.phase - 1][f.layer - 1][f.bitrate_index];
    const int fs = frequencies[f.phase - 1][f.frequency_index];
    // The table follows the rate per channel: 224 kbit/s stereo gives 112, so table b at 44.1 or
    // 32 kHz and table a at 48 kHz; below 56 it is c, or d at 32 kHz.
    const int per_channel = kbps / f.channels;
    if (per_channel < 56)
        f.table = fs == 32000 ? 3 : 2;
    else if (per_channel <= 80)
        f.table = 0;
    else
        f.table = fs == 48000 ? 0 : 1;

    const layer2_alloc_table& t = layer2_alloc_tables[f.table];
    f.sblimit = t.sblimit;
    // Subbands from 27 up to sblimit are never allocated; the packer still writes their allocation
    // fields as zeros.
    f.coded_subbands = t.sblimit < 27 ? t.sblimit : 27;
    int sum = 0;
    for (int sb = 0; sb < 32; ++sb) {
        f.rows[sb] = sb < t.sblimit ? t.rows[sb] : nullptr;
        if (sb < t.sblimit)
            sum += t.rows[sb]->nbal;
        f.alloc_bits_cum[sb] = sum;
    }
    f.bound = f.coded_subbands;
    f.unit_count = f.channels * f.coded_subbands;
}

int layer2_next_input_mono(int16_t** samples)
{
    // Must run before the frame is encoded: it fixes padding and frame_bits, which the allocation
    // and the packer use, and the byte count it returns includes the padding byte.
    layer2_padding();
    *samples = layer2.pcm;
    return layer2.frame_bits / 8;
}

int layer2_next_input_stereo(int16_t** left, int16_t** right)
{
    layer2_padding();
    *left = layer2.pcm;
    *right = layer2.pcm + layer2_frame_samples;
    return layer2.frame_bits / 8;
}

namespace {

void code_frame()
{
    layer2_frame& f = layer2;
    const int units = f.channels * f.coded_subbands;
    // Each part p fills column p of scf with stride 3, so unit u's three indices sit in
    // scf[u][0..2] before the scfsi choice reads them.
    for (int p = 0; p < 3; ++p)
        scalefactor_index(f.sample[p], &f.scf[0][p], units, 3);
    layer2_scfsi_select();
    layer2_bit_allocation(f.frame_bits);
}

}  // namespace

void layer2_encode_mono(uint32_t* words)
{
    // Analysis must fill the subband samples before scalefactors, scfsi and allocation run; the
    // packer then reads all their results.
    layer2_analysis_mono();
    code_frame();
    layer2_pack_mono(words);
}

void layer2_encode_stereo(uint32_t* words)
{
    layer2_analysis_stereo();
    code_frame();
    layer2_pack_stereo(words);
}

}  // namespace tam
