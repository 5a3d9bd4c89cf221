// The pixel and arithmetic stages of the picture analysis: line pre-processing and
// macroblock measures of one source picture, the adaptive quantiser multipliers with the
// picture totals, and the engine's display time code.
#pragma once
#include <cstdint>

#include "engine/kernels/kernel_set.h"

namespace tam {

// What the analysis reads of a picture's parameter set.
struct analysis_settings {
    int prefilter_on;
    const int16_t* prefilter_kernels;  // the 80-word table
    uint32_t blank_fill;               // Y | C << 8 | Y << 16 | C << 24; 0: no blanking
    int blank_top;                     // line pairs starting at or above this line are blanked,
    int blank_bottom;                  // and those starting at or below this one
    int chroma_clear;
    int noise_threshold;  // 1..255 with the noise filter, else 0
};

struct analysis_geometry {
    int line_bytes;  // 2 x width
    int pitch;       // distance of two frame lines of the source
    int height;
    int mb_cols;
    int mb_rows;
};

// The lines the analysis keeps of its own for a macroblock row that reaches outside the
// picture: the row's sixteen lines with the two above and the two below it, then a copy of the
// picture's last line.
constexpr int analysis_window_lines = 20;
constexpr size_t analysis_edge_bytes(int line_bytes)
{
    return size_t(analysis_window_lines + 1) * size_t(line_bytes);
}

// Packed 4:2:2 source whose fields start at `first` and `second`: blanks, prefilters and
// clears the chroma of its lines in place, line pair by line pair, and measures each
// macroblock row (after the vertical noise filter when it is on) as soon as the lines it
// reads are ready. Nothing outside the picture's lines is read or written: a row that reaches
// outside (the row below the picture when MPEG-2 has an odd number of 16-line rows; with the
// noise filter, which reads two lines above and two below a row, also the first and the last
// row) is measured in `edge` (analysis_edge_bytes(line_bytes) bytes of the caller's), where
// lines above the picture repeat the first line of their field and lines below it the last
// line of the picture as pre-processed; what the noise filter makes of the picture's own lines
// goes back to the source. Returns the first of the sixteen lines of the row below the
// picture as `edge` keeps them, line_bytes apart, for the coder to fetch, or null when every
// row lies in the picture (at most one row can lie below it: heights are multiples of 16).
const uint8_t* analyse_packed_picture(const analysis_ops& kernels, const analysis_geometry& geometry,
                                      const analysis_settings& settings, bool progressive, uint8_t* first,
                                      uint8_t* second, const mb_info* info, mb_stat* stat, uint8_t* coarse,
                                      uint8_t* edge);

// Planar DV source: measures all macroblocks from the luma plane; no pre-processing.
void analyse_dv_picture(const analysis_ops& kernels, bool progressive, const uint8_t* luma_first,
                        const uint8_t* luma_second, int luma_pitch, const mb_info* info, int mb_count, mb_stat* stat,
                        uint8_t* coarse);

struct analysis_totals {
    float luma_sum_f;        // sum of the luma sums in single precision, in macroblock order
    uint32_t luma_checksum;  // the same sum modulo 2^32
    int32_t activity_sum;
    float mean_mult;  // mean of the multipliers
};

// Turns each macroblock's luma sum and activity into its quantiser multiplier
// Lm x (1 + activity / Lm)^e with Lm = ln(luma_sum + 2) and e = aq_strength / 200, and
// forms the picture's totals. The float rounding points are part of the result.
analysis_totals quantiser_multipliers(mb_stat* stat, int mb_count, float aq_strength, float inv_mb_count);

// Advances a packed time code (hours << 24 | minutes << 16 | seconds << 8 | frames) by
// `fields` display fields; two fields make a frame, `field_carry` (0 or 1) keeps the odd
// field. Frames count to the nominal rate of `frame_rate_code` (1..8); with `drop_frame`
// at 29.97 frame numbers 0 and 1 are skipped at each minute not divisible by ten.
void display_timecode_step(uint32_t& timecode, int& field_carry, int fields, int frame_rate_code, bool drop_frame);


// ---- The picture analysis stage ------------------------------------------------------------

struct input_picture;
struct picture_info;

// First half, in input order (under input_lock when two workers run): a picture without a
// source, or whose settings ask for black, takes the black frame and the first settings
// record; the picture's `picture_info` slot (number mod 64) is filled from the descriptor
// (numbers, time codes, flags, field order, settings, field planes, f_codes -1, noise, marks,
// progressive flags, MPEG-1 pictures always progressive) and the display time code is stepped
// by the picture's fields. Returns the record.
picture_info* picture_analysis_begin(input_picture& in);

// Second half, outside the lock: pre-processes the source lines in place and measures every
// macroblock with the engine's kernel set, forms the multipliers and totals and leaves the
// motion results unset (-1). Two workers may run it at once on two pictures; a black picture
// copies the measures made once per pass.
void picture_analysis_measure(picture_info& pic);

// Both halves, for one worker.
void picture_analysis(input_picture& in);

// A step of the encoding set-up: lays out the pass's black pictures (one per progressive flag)
// in the source's pitch and measures them once with the first settings record, so that black
// pictures are never processed in place while a pass runs.
void black_pictures_prepare();

}  // namespace tam
