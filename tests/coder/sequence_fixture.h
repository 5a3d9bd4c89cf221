// Whole MPEG-2 and MPEG-1 sequences through the coding loops, without the engine's frame loop: source
// frames in display order are analysed, searched coarsely and given their f_codes by the
// engine's own stages, then coded as an IBBP... group (closed, one GOP) with the engine's
// header writers, tables and vector bounds. Reference pictures are the coder's own
// reconstructions.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/coder/coder.h"
#include "engine/tam.h"
#include "tests/coder/decoders.h"

namespace ct {

// Packed 4:2:2 (Y Cb Y Cr), rows 2 x width bytes apart.
using yuyv_frame = std::vector<uint8_t>;

struct sequence_config {
    int width = 720;
    int height = 480;
    bool mpeg1 = false;  // MPEG-1 syntax and loops; intra_dc_precision, q_scale_type unused
    // Progressive frames with frame prediction and frame DCT only. MPEG-1 loops get it in
    // their jobs too, and must not care.
    bool progressive = false;
    bool alternate_scan = false;
    int q_scale_type = 0;
    int intra_dc_precision = 1;
    float quant_factor = 3.0f;
    int anchor_distance = 3;      // B pictures between anchors plus one (at most 3)
    bool vary_multipliers = true;  // per-macroblock quantiser multipliers from 0.6 to 1.8
    int matrix_weight = 0;         // 8..255: flat user matrices of this weight; 0: the defaults
    int bit_limit = tam::mb_bit_limit;
};

// The quantiser multiplier the sequences give macroblock `i`.
inline float mb_multiplier(const sequence_config& c, int i)
{
    return c.vary_multipliers ? 0.6f + 0.1f * float((i * 7) % 13) : 1.0f;
}

// Counters a loop hands back.
struct loop_results {
    int32_t qscale_sum, intra_count, uncoded_count;
    int32_t max_mv[4];  // forward h, v, backward h, v
};

struct coded_picture {
    int number = 0;  // display order
    int type = 1;    // 1 I, 2 P, 3 B
    int f_code[4] = {-1, -1, -1, -1};
    std::vector<uint32_t> words;  // headers, then the slices from slices_start to end
    uint32_t slices_start = 0, end = 0;
    loop_results results{};
    // I and P pictures: the coder's reconstruction, planar 4:2:0.
    std::vector<uint8_t> recon;
};

struct coded_sequence {
    std::vector<coded_picture> pictures;  // coding order
    std::vector<uint8_t> stream;          // the elementary stream, ended by a sequence end code
    double loop_seconds = 0;              // time spent inside the coding loops
};

// What the pictures of a sequence take besides the loops' own work, made once: the engine's
// tables and records, statistics, start vectors and f_codes, in coding order.
struct sequence_plan {
    std::string error;  // the engine's set-up refused the sequence
    sequence_config config;
    const std::vector<yuyv_frame>* frames = nullptr;
    std::shared_ptr<tam_params> params;
    std::vector<tam::mb_info> infos;
    std::vector<tam::mb_mv_range> ranges;
    struct picture {
        int number = 0, type = 1;
        int f_code[4] = {-1, -1, -1, -1};
        std::vector<tam::mb_stat> stats;
        std::vector<tam::mb_candidates> fwd, bwd;
    };
    std::vector<picture> pictures;
};
sequence_plan plan_sequence(const std::vector<yuyv_frame>& frames, const sequence_config& c);

// Codes a planned sequence with one kernel set; with two workers each picture is coded in two
// jobs split at the middle row and joined.
coded_sequence code_sequence(const sequence_plan& plan, bool sse2, int workers = 1);

inline coded_sequence code_sequence(const std::vector<yuyv_frame>& frames, const sequence_config& c, bool sse2)
{
    return code_sequence(plan_sequence(frames, c), sse2);
}

// ---- Sources ----------------------------------------------------------------------------------

// Frames of ffmpeg's testsrc2 pattern (moving objects, text, gradients).
std::vector<yuyv_frame> testsrc2_frames(int width, int height, int count);

// A textured picture moving by (dx, dy) pels per frame, with a little noise; `field_lag`:
// the second field shows the scene half a frame later (interlaced camera).
std::vector<yuyv_frame> pan_frames(int width, int height, int count, double dx, double dy, bool field_lag,
                                   unsigned seed = 7);

// Planar 4:2:0 of a packed frame (chroma of two lines averaged), for comparisons.
std::vector<uint8_t> planar_420(const yuyv_frame& f, int width, int height);

}  // namespace ct
