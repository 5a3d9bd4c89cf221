// MPEG-1 Layer II audio coder: the frame state of one run, its set-up, the subband
// analysis with scalefactors, the bit allocation with the joint-stereo bound, and the
// packing of coded frames. There is one coder per process (`layer2`); the audio
// encoder's thread drives it one frame after the other.
//
// A run: layer2_configure once, then per frame
//   n = layer2_next_input_stereo(&left, &right);   (or _mono)
//   fill 1,152 samples per channel;
//   layer2_encode_stereo(words);                   (or _mono)
//   swap32_copy the first (n + 3) / 4 words out and keep n bytes.
#pragma once
#include <cstdint>

namespace tam {

constexpr int layer2_frame_samples = 1152;
// The longest frame: 384 kbit/s at 32 kHz is 1,728 bytes.
constexpr int layer2_max_frame_bytes = 1728;
constexpr int layer2_max_frame_words = layer2_max_frame_bytes / 4;

// What one run is set up from (defaults as the engine's parameter defaults); the engine
// fills it from its parameter record (`ae_mpg_mode`, `ae_mpg_brate`, `ae_mpg_crc`) and
// the host's sampling rate.
struct layer2_settings {
    int ae_mpg_mode = 2;     // 0 mono, 1 stereo, 2 joint stereo, 3 dual channel
    int ae_mpg_brate = 224;  // kbit/s
    int sampling_rate = 44100;
    int ae_mpg_crc = 1;      // frames carry a CRC-16
};

// Header mode codes.
enum : int32_t { layer2_mode_stereo = 0, layer2_mode_joint = 1, layer2_mode_dual = 2, layer2_mode_mono = 3 };

// A quantisation class: L levels, grouping, codeword size, bits for the 36 samples of a
// frame (12 grouped codewords or 36 plain ones), L / 2 and the class's signal-to-noise
// ratio in units of 10·log10(2) dB.
struct layer2_quant_class_record {
    int32_t levels;
    int32_t grouped;
    int32_t codeword_bits;
    int32_t bits36;
    float half_levels;
    float snr;
};
extern const layer2_quant_class_record layer2_quant_class[17];

// One row of an allocation table: the width of the allocation field and, for allocation
// index 1 to 2^nbal - 1, the quantisation class (index 0 means nothing is sent).
struct layer2_alloc_row {
    int32_t nbal;
    int8_t quant_class[16];
};
struct layer2_alloc_table {
    int32_t sblimit;
    const layer2_alloc_row* rows[32];
};
// Tables a, b, c and d.
extern const layer2_alloc_table layer2_alloc_tables[4];

// Bits of scfsi plus scalefactors by scfsi value.
extern const int32_t layer2_scf_bits[4];

// Scalefactor tables, index 0 to 62: scalefactor 2^(1 - i/3), its inverse, double, half
// of the inverse, and the level 20·log10(32,768 × scalefactor) - 10 dB in units of
// 10·log10(2) dB.
constexpr int layer2_scalefactor_count = 63;
struct layer2_scalefactor_table_set {
    float scalefactor[layer2_scalefactor_count];
    float inverse[layer2_scalefactor_count];
    float doubled[layer2_scalefactor_count];
    float halved_inverse[layer2_scalefactor_count];
    float level[layer2_scalefactor_count];
};
extern layer2_scalefactor_table_set layer2_scalefactor_tables;

// Analysis window coefficients, as the standard lists them.
extern const double subband_window_table[512];

struct layer2_frame {
    // Header fields.
    int32_t phase;           // 1 = MPEG-1
    int32_t layer;           // 2
    int32_t channels;        // 1 or 2
    int32_t protection;      // 1 = CRC-16 after the header
    int32_t mode;            // configured header mode code
    int32_t frame_mode;      // mode of the current frame (joint stereo may send stereo)
    int32_t bitrate_index;
    int32_t frequency_index;
    int32_t padding;
    int32_t private_bit;
    int32_t mode_extension;
    int32_t copyright;       // the two one-bit flags after mode_extension
    int32_t original;
    int32_t emphasis;
    uint32_t header_word;    // padding, mode and mode_extension bits 0

    // Frame length.
    int32_t base_frame_bits;  // 8 × trunc(144,000 × kbit/s / fs)
    int32_t frame_bits;       // of the current frame
    double padding_fraction;
    double padding_accumulator;

    // Allocation set-up.
    int32_t table;            // 0..3 for tables a..d
    int32_t sblimit;
    int32_t coded_subbands;   // c = min(sblimit, 27)
    const layer2_alloc_row* rows[32];
    int32_t alloc_bits_cum[32];  // allocation field bits of subbands 0..sb
    int32_t bound;
    int32_t unit_count;

    // Per unit (unit = subband for one channel, 2 × subband + channel for two).
    uint8_t scf[64][3];       // scalefactor index per part, as sent after the scfsi choice
    uint8_t scfsi[64];
    uint8_t alloc[64];
    int8_t quant_class[64];   // -1 for no allocation
    float level[64];
    float multiplier[3][64];

    // Working fields of the bit allocation; heap units are the channels' units below the
    // bound followed by one unit per joint subband.
    int32_t heap_count;
    float heap_level[65];
    float heap_key[65];       // slot 64 is the sentinel
    uint8_t heap_alloc[64];
    int32_t heap[65];
    int32_t need[32][2];

    // Subband samples: part, unit slot, sample.
    alignas(16) float sample[3][64][12];
    // PCM input of the current frame: channel 0, then channel 1.
    alignas(16) int16_t pcm[2 * layer2_frame_samples];
};
extern layer2_frame layer2;

// Index 0..14 of a rate in the bitrate row of a phase (1 MPEG-1, 2 lower sampling
// frequencies) and layer, or -1.
int layer2_bitrate_index(int phase, int layer, int kbps);
// Sampling frequency index 0..2 for a phase, or -1.
int layer2_frequency_index(int phase, int hz);

// Places the header fields from the settings and sets the run up. Fails with the texts
// "MPEG/AUDIO: bitrate %d kbps is not allowed phase %d/layer 2" and
// "MPEG/AUDIO: sampling frequency %d Hz is not allowed phase %d" written into errbuf
// (an engine error text buffer, tam_errbuf_room bytes); returns 0 or -1.
int layer2_configure(char* errbuf, const layer2_settings& settings);

// Set-up from the header fields already placed in `layer2`.
void layer2_init();
void layer2_header_word();
void layer2_padding();
void layer2_alloc_table_select();

// Decide the next frame's padding; hand out the input buffers; return the frame length
// in bytes.
int layer2_next_input_mono(int16_t** samples);
int layer2_next_input_stereo(int16_t** left, int16_t** right);

// Code the current frame into `words` (layer2_max_frame_words 32-bit words, first stream
// bit in the most significant bit).
void layer2_encode_mono(uint32_t* words);
void layer2_encode_stereo(uint32_t* words);

// Subband analysis and scalefactors.
void subband_filter_clear();
void layer2_analysis_mono();
void layer2_analysis_stereo();
// For unit u: indices[u × index_stride] = scalefactor index of samples[u][0..11].
void scalefactor_index(const float (*samples)[12], uint8_t* indices, int unit_count, int index_stride);
void layer2_scfsi_select();
// The scfsi decision of one unit: writes scfsi and the indices sent (a, b, c in place).
int layer2_scfsi_choose(uint8_t indices[3]);

// Bit allocation.
void layer2_bit_allocation(int frame_bits);
int layer2_joint_stereo_bound(int available_bits);

// Packing.
// Code of sample x for a class: trunc(x × multiplier + L / 2), at most L - 1.
int layer2_quantise(float x, float multiplier, const layer2_quant_class_record& qc);
void layer2_pack_mono(uint32_t* words);
void layer2_pack_stereo(uint32_t* words);

// Copies n 32-bit words reversing the bytes of each (host order to stream order) to any
// byte address; the destination may be the source. Nothing for n <= 0.
void swap32_copy(void* destination, const uint32_t* source, int n);

}  // namespace tam
