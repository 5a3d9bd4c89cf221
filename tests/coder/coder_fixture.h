// A picture ready for the coding loops: a synthetic packed 4:2:2 source, its macroblock
// records and statistics, copies of the engine's quantiser tables for the stream's syntax
// and the matrix itself (set 2), and reconstruction planes.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/coder/coder.h"

namespace ct {

struct picture_config {
    int width = 176;
    int height = 128;
    bool mpeg1 = false;
    int q_scale_type = 0;  // 1: non-linear quantiser scale (MPEG-2)
    int intra_dc_precision = 0;
    bool frame_pred_frame_dct = false;
    bool progressive_frame = false;
    bool alternate_scan = false;
    bool custom_intra_matrix = false;
    float quant_factor = 4.0f;
    unsigned seed = 1;
    int content = 0;  // 0 natural-looking mix, 1 flat grey, 2 binary noise
};

struct coder_picture {
    picture_config config;
    int mb_cols = 0, mb_rows = 0;
    std::vector<uint8_t> source;  // packed Y Cb Y Cr, rows 2 x width bytes apart
    std::vector<tam::mb_info> infos;
    std::vector<tam::mb_stat> stats;
    uint8_t qscale_to_code[113] = {};
    uint8_t code_to_qscale[32] = {};
    int16_t intra_weights[64] = {};
    std::vector<tam::fdct_quant_matrix> intra_matrices;  // 32, for the picture's DC precision
    std::vector<tam::dequant_weights> intra_dequant;     // 32
    tam::dct_offset_plane zero_offsets{};
    std::vector<uint8_t> recon_luma, recon_chroma;       // plane_pitch x 704 each

    explicit coder_picture(const picture_config& c);

    // A job for macroblock rows [first_row, end_row) into `buffer` from `start_bit`.
    std::unique_ptr<tam::mb_job> job(std::vector<uint32_t>& buffer, uint32_t start_bit, int first_row,
                                     int end_row);

    // Words for a job of `rows` rows from start_bit 0.
    size_t buffer_words(int rows) const;

    uint8_t luma(int x, int y) const { return source[size_t(y) * 2 * config.width + 2 * x]; }
};

// Codes rows [first_row, end_row) with the I loop of a set (`sse2`) and syntax of the picture.
struct coded_run {
    std::vector<uint32_t> words;
    uint32_t end = 0;
    tam::mb_job results{};
};
coded_run code_i(coder_picture& p, bool sse2, uint32_t start_bit = 0, int first_row = 0, int end_row = -1,
                 void (*adjust)(tam::mb_job&) = nullptr);

}  // namespace ct
