// The input stage: turns the host's stream of frames into the engine's stream of pictures.
// Frames come in through host_get_frame into a ring of 64 `source_frame` records (slot = frame
// number mod 64) with per-field statistics; each picture is made of two or three fields, chosen
// plainly (two fields per frame), by the host's pulldown commands or by the inverse 3:2
// detector; every cadence decision goes into the applied-pulldown list (and, when asked, the
// inverse 3:2 information file); frames go back through host_release_frame once no picture
// needs them.
//
// Fields are numbered from 0 in source order: frame n holds fields 2n and 2n + 1. All calls run
// on one worker at a time, under input_lock when two workers run.
#pragma once
#include <cstdint>

#include "engine/tam.h"

namespace tam {

struct settings_record;

// Per frame 256 bytes, also the record of the inverse 3:2 information file: a half of 128 bytes
// per field (the first field's at offset 0), each laid out as follows.
namespace field_stats_at {
constexpr int field_number = 0;   // int32
constexpr int timecode = 4;       // uint32, the frame's
constexpr int fractions = 8;      // 5 x float: shares of the bands that passed the band tests
constexpr int progressive = 12;   // float: progressiveness of the picture starting with this field
constexpr int measures = 32;      // 16 x float: averages and maxima of the band sums
constexpr int repeat_metric = 44; // float: difference from the same-parity field one frame earlier
constexpr int decision = 96;      // uint8: 0 plain, 2 repeated first field; 255 until decided
constexpr int progressive_flag = 97;  // uint8: progressive_frame decided; 255 until decided
constexpr int valid_first = 108;  // uint8: the fraction at offset 8 reaches the ratio
constexpr int valid_second = 109; // uint8: the fraction at offset 12 reaches the ratio
constexpr int half = 128;
}  // namespace field_stats_at
constexpr int field_stats_bytes = 256;

struct source_frame {
    int32_t number;
    int32_t flags;  // the host's flags, or 1 at the range ends and at a frame-keyed time code
    uint8_t* picture;  // null once given back
    // First lines of the two fields; each cleared when the picture that used the field is
    // given back.
    uint8_t* first_line;
    uint8_t* second_line;
    uint8_t* dv[6];  // no host supplies DV planes
    uint32_t tc;
    settings_record* settings;
    int32_t decision_a, decision_b;  // detector results for pictures starting on each field; -1
    alignas(16) uint8_t field_stats[field_stats_bytes];
};

// What input_next_picture hands to the picture analysis.
struct input_picture {
    int32_t number;
    int32_t first_field;
    int32_t number_again;
    // First lines of the top and the bottom field; a picture that starts on a second field
    // has the next frame's first field on top and shows its bottom field first.
    uint8_t* first_line;
    uint8_t* second_line;
    uint8_t* dv[6];  // luma, Cb, Cr of the first field, then of the second
    int32_t flags;   // of the frame the picture starts in
    int32_t top_first;
    int32_t repeat_first;
    settings_record* settings;
    int32_t progressive;
    uint32_t tc;  // of the frame the picture starts in
};

// Modes of input_next_picture.
enum input_mode {
    input_plain = 0,          // two fields per frame
    input_inverse_32 = 1,     // host commands or automatic detection
    input_forced_plain = 2,   // the caller forces no repeat
    input_forced_repeat = 3,  // the caller forces a repeat (and a progressive picture)
};

// Resets the stage for a pass from the checked record; part of the encoding set-up. The final
// passes (VBR, MPC) replay the analysis pass's decisions and take no host commands. Also loads
// the display time code that the picture analysis steps.
void input_state_reset(const tam_params& params);

// Makes sure the frame holding `field` has been fetched (statistics against the previous frame
// when `compute_stats`). 0, or the nonzero result of host_get_frame (positive: the source has
// ended; negative: failure, text in errbuf).
int input_fetch_frame(char* errbuf, void* host_ctx, int32_t field, bool compute_stats);

// The next picture. `default_progressive` 1 or 0 sets the progressive flag of modes 2 and 3;
// negative lets the stage decide. 0, the nonzero result of a fetch (positive: the source has
// ended before the picture), or a failure of the information file; `out` is filled only on 0.
int input_next_picture(char* errbuf, int mode, int default_progressive, void* host_ctx, input_picture* out);

// The next picture when the source has ended: it has no source (the analysis makes it black)
// and takes the next number and two more field numbers, so that the pictures after the end
// give the type decision its look-ahead.
void input_empty_picture(input_picture* out);

// Gives back the frames of picture `picture` (counted as input_next_picture counts them) that no
// other picture needs: its fields are marked used, then its frame and the next one go back
// when both of their fields are used. 0, or the host's nonzero result.
int input_release_frame(char* errbuf, int32_t picture);

// Appends the host's commands that the stage has not reached to the applied list (end of the
// pass); nothing without a host list.
void input_append_unapplied_commands();

// The detector's elementary test on the statistics halves of seven consecutive fields: bit 1
// when the third field repeats the first (and the fields around pair up as progressive
// pictures), bit 0 when the fifth repeats the third; at most one bit.
int field_match_test(const uint8_t* const blocks[7], float noise_level);

// The engine's display time code (hours << 24 | minutes << 16 | seconds << 8 | frames) and its
// odd field, stepped once per analysed picture in input order.
struct display_clock {
    uint32_t timecode;
    int field_carry;
};
extern display_clock display_timecode;

// Tests only: the ring record of frame `number` when the ring still holds it, else null.
const source_frame* input_frame(int32_t number);

}  // namespace tam
