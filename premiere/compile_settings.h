// The plug-in's settings record: the settings of an export in one flat record that the host
// stores with its project or preset and hands back at every settings dialog and every export.
// The host keeps these bytes across runs and across versions of the plug-in, so the layout is a
// storage format: 524,964 bytes, little-endian, the fields following each other without gaps
// (the asserts pin every offset), the first word a version tag.
//
// A record from the host is never used as it stands: compile_settings_accept takes it only with
// the right tag, and then checks every field, putting the default in place of any value the
// plug-in could not use.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/tam.h"

inline constexpr int32_t compile_settings_tag = 0x1001B;
inline constexpr int32_t compile_pulldown_count = 32768;
inline constexpr size_t compile_path_size = 260;

// Per entry of the pulldown list: the entry's frame offset from the export's first time code.
struct pulldown_frame {
    int32_t offset;
    uint32_t unused;
};
static_assert(sizeof(pulldown_frame) == 8);

struct compile_settings {
    int32_t version_tag;       // compile_settings_tag
    uint32_t tc_ref;           // packed time code that frame tc_ref_frm of the timeline carries
    int32_t tc_ref_frm;
    int32_t drop_frame;        // drop-frame time code (kept only at 29.97 and 23.976)
    int32_t video_type;        // output kind and rate control, one single-bit code
    int32_t packet_size;       // system-stream pack size in bytes
    int32_t half_width;
    int32_t half_height;
    int32_t top_first;
    int32_t offset_line;
    int32_t lum_level;         // 0: RGB to luminance 16..235; other: 0..255
    int32_t cbr_brate;         // kbit/s
    int32_t vbr_brate_avg;     // kbit/s
    int32_t vbr_brate_min;     // kbit/s
    int32_t vbr_brate_max;     // kbit/s
    int32_t seq_hdr;           // a sequence header every seq_hdr GOPs
    int32_t gop_hdr;           // GOP length in frames
    int32_t gop_nm;            // anchor pictures per I-picture period
    int32_t gop_m;             // distance between anchor pictures
    int32_t seq_endcode;
    int32_t aspect_ratio;      // 1 square samples, 2 4:3, 3 16:9, 4 2.21:1
    int32_t dvd;               // DVD-compliant MPEG-2
    int32_t all_closed_gop;
    int32_t fix_gop_length;
    int32_t fix_vbv_delay;
    int32_t pulldown_detect;   // inverse 3:2 pulldown (kept only at 29.97)
    int32_t remove_vaf;        // delete the video information file after a two-pass export
    int32_t filter_on;         // apply the quality preset pict_type / pict_complexity
    int32_t pict_type;         // 0 natural picture, 1 computer graphics, 2 animation
    int32_t pict_complexity;   // 0 simple .. 4 complex
    int32_t pict_qchar;        // flat-part priority when filter_on is 0
    int32_t pulldown_count;    // valid entries of pulldown_list
    uint8_t progressive;
    uint8_t alternate_scan;
    uint8_t letter_box;
    uint8_t intra_dc_prec;     // 0, 1, 2 = 8, 9, 10 bits
    pulldown_entry pulldown_list[compile_pulldown_count];   // as tam_pulldown_list returns them
    pulldown_frame pulldown_frames[compile_pulldown_count];
    int32_t aud_mode;          // 0 Layer II through the engine, 2 WAVE file, 3 AIFF file
    int32_t brate_idx;         // Layer II bit rate, index into audio_bit_rates
    int32_t stereo;            // 0 single channel, 1 stereo, 2 joint stereo, 3 dual channel
    int32_t crc;
    int32_t samples_per_sec;   // the export's audio rate, written by the export run
    int32_t video_out;         // cleared for an export with audio but no video; nothing reads it
    char vid_file[compile_path_size];  // empty: take the host's output path
    char aud_file[compile_path_size];  // empty: derive it from the video path
};
static_assert(sizeof(compile_settings) == 524964);
static_assert(offsetof(compile_settings, tc_ref) == 4);
static_assert(offsetof(compile_settings, video_type) == 16);
static_assert(offsetof(compile_settings, lum_level) == 40);
static_assert(offsetof(compile_settings, cbr_brate) == 44);
static_assert(offsetof(compile_settings, seq_hdr) == 60);
static_assert(offsetof(compile_settings, aspect_ratio) == 80);
static_assert(offsetof(compile_settings, pulldown_detect) == 100);
static_assert(offsetof(compile_settings, pict_qchar) == 120);
static_assert(offsetof(compile_settings, pulldown_count) == 124);
static_assert(offsetof(compile_settings, progressive) == 128);
static_assert(offsetof(compile_settings, intra_dc_prec) == 131);
static_assert(offsetof(compile_settings, pulldown_list) == 132);
static_assert(offsetof(compile_settings, pulldown_frames) == 262276);
static_assert(offsetof(compile_settings, aud_mode) == 524420);
static_assert(offsetof(compile_settings, samples_per_sec) == 524436);
static_assert(offsetof(compile_settings, video_out) == 524440);
static_assert(offsetof(compile_settings, vid_file) == 524444);
static_assert(offsetof(compile_settings, aud_file) == 524704);

namespace prem {

// Output types: one bit each, a combination of output kind and rate control.
constexpr int32_t video_type_mpeg2_cbr = 1;
constexpr int32_t video_type_mpeg2_mpc = 2;          // two-pass constant bit rate
constexpr int32_t video_type_mpeg2_vbr_analysis = 4;
constexpr int32_t video_type_mpeg2_vbr = 8;
constexpr int32_t video_type_program_cbr = 16;
constexpr int32_t video_type_program_mpc = 32;
constexpr int32_t video_type_mpeg1_cbr = 64;
constexpr int32_t video_type_system_cbr = 128;
constexpr int32_t video_type_svcd_cbr = 256;
constexpr int32_t video_type_vcd_cbr = 512;
constexpr int32_t video_type_mpeg1_mpc = 1024;
constexpr int32_t video_type_system_mpc = 2048;
constexpr int32_t video_type_svcd_mpc = 4096;
constexpr int32_t video_type_vcd_mpc = 8192;

// Audio output of aud_mode.
constexpr int32_t aud_mode_layer2 = 0;
constexpr int32_t aud_mode_wave = 2;
constexpr int32_t aud_mode_aiff = 3;

// Layer II bit rates in kbit/s, indexed by brate_idx.
inline constexpr int32_t audio_bit_rates[] = {64, 96, 112, 128, 160, 192, 224, 256, 320, 384};
constexpr int32_t audio_bit_rate_count = sizeof audio_bit_rates / sizeof audio_bit_rates[0];

// Fills every byte: zero first, then the defaults (a DVD-compliant MPEG-2 program stream at
// 6,000 kbit/s constant bit rate, GOP 15 with M = 3, 4:3, joint stereo Layer II at 256 kbit/s
// with CRC, time code 01:00:00:00 at frame 0).
void compile_settings_default(compile_settings* record);

// How a record from the host was taken.
enum class settings_acceptance {
    accepted,          // every field as the host stored it
    fields_replaced,   // the tag was right; the fields the plug-in cannot use got their defaults
    refused,           // null or another tag: `out` holds the defaults
};

// Copies the host's record into `out` (which may be the same record) when it is not null and
// carries compile_settings_tag, then replaces every field outside its range by its default;
// otherwise fills `out` with the defaults. Reads exactly sizeof(compile_settings) bytes of the
// host's record. Each replaced field is named on the log.
settings_acceptance compile_settings_accept(const compile_settings* host_record, compile_settings* out);

}  // namespace prem
