// The engine's side of the parameter record: the consistency rules that correct the engine's
// copy for the chosen output, the limits of what its fixed stores can hold, and the tables the
// record's codes index.
#pragma once
#include <cstdint>

#include "engine/tam.h"

namespace tam {

// Corrects combinations that the chosen output does not allow, in a fixed order, logging every
// correction unless `logged` is false. Cannot fail; codes it cannot correct are left for
// tam_params_limits.
void tam_params_check(tam_params* params, bool logged = true);

// 0 when the engine's stores can hold the (checked) record's picture and GOP, else -1 with the
// reason in errbuf.
int tam_params_limits(char* errbuf, const tam_params& params);

// 0 when the rates of the record's rate-control mode are above 0 and within what the stream can
// announce (Main profile at Main level for MPEG-2), else -1 with the reason in errbuf.
int tam_params_rate_limits(char* errbuf, const tam_params& params);

// The record's bit rates are in units of 400 bit/s: the rate in bit/s.
inline double bits_per_second(int32_t units)
{
    return units * 400.0;
}

// Frames per second of a frame-rate code in single precision, as the parameter checks compare
// and print it; -1.0 for codes that are no frame rate. Time stamps and everything that counts
// time take the exact ratio, tam_frame_rate_of.
float frame_rate_of(int32_t code);
// The code's name in log lines: "29.97", "forbidden" (0), "reserved" (9 and above).
const char* frame_rate_name(int32_t code);

// I pictures a second of a pass with the record's GOP: the exact frame rate over the pictures
// of one I-picture period (none for counts that give no period). Scene cuts may add more.
double i_pictures_per_second(const tam_params& params);

// The video rate, in units of 400 bit/s, at which a Super Video CD pass of the record codes:
// its own, or the highest that fits the largest mux_rate beside its sound, packs and I pictures
// (svcd_video_rate_fit). Any other output keeps its own.
int32_t svcd_video_rate(const tam_params& params);

// The standard intra matrix and the engine's own default non-intra matrix, raster order.
extern const uint8_t standard_intra_matrix[64];
extern const uint8_t default_non_intra_matrix[64];

// The rate a stream may announce, in units of 400 bit/s: Main profile at Main level allows
// 15 Mbit/s; MPEG-1 writes its largest code for a variable rate.
inline constexpr int32_t main_level_max_rate = 37500;
inline constexpr int32_t mpeg1_variable_rate = 0x3FFFF;

// Largest picture the frame stores hold.
inline constexpr int max_picture_width = 720;
inline constexpr int max_picture_height = 576;
// Most B pictures in a row that the picture type patterns know.
inline constexpr int max_gop_b_count = 2;
// Longest GOP: the per-picture records keep GOP lengths in 16 bits.
inline constexpr int max_gop_length = 65535;

}  // namespace tam
