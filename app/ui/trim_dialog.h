// The "Video trimming" dialog (150): the user finds a frame of the job's source by a trackbar,
// a frame number or a time code while a preview player (app/ui/players.h) shows it, and takes
// it as the In point (`encode_first`) or the Out point (`encode_last`, one past the last frame
// to encode). When the output frame rate differs from the source's, the dialog counts frames
// at the output rate (dialog frames) and converts with the job's trim position converters,
// which it installs each time it opens.
//
// One trimming dialog exists at a time: its state is the module's own.
#pragma once
#include <cstdint>

#include "app/timecode_conversion.h"

struct encode_job;
namespace ui {
class dialog;
}

namespace app_ui {

class player;

constexpr int trim_dialog_id = 150;

namespace trim_ids {
constexpr int search = 1016;           // trackbar
constexpr int frame = 1228;            // current frame
constexpr int timecode[4] = {1104, 1105, 1106, 1107};
constexpr int play = 1097;
constexpr int stop = 1098;
constexpr int pause = 1099;
constexpr int begin = 1100;
constexpr int rewind = 1101;           // not in the layout: what the dialog does to it acts on nothing
constexpr int fast_forward = 1102;     // likewise
constexpr int end = 1103;
constexpr int take_in = 1068;
constexpr int in_frame = 1229;
constexpr int in_timecode[4] = {1108, 1109, 1110, 1111};
constexpr int take_out = 1069;
constexpr int out_frame = 1230;
constexpr int out_timecode[4] = {1112, 1113, 1114, 1115};
}  // namespace trim_ids

// The dialog's private messages: create the player (posted to itself at the end of its
// initialisation); a player's report of the frame it shows is msg_player_frame (players.h).
constexpr uint32_t msg_create_player = 1130;

// What the opener sets before it opens the dialog: the job (its working copy), the job's
// frame-count and time-code conversions for its drop-frame flag, and the time-code base, the
// frame count of the time code of source frame 0.
struct trim_context {
    encode_job* job = nullptr;
    timecode_conversion frames_to_tc = nullptr;
    timecode_conversion tc_to_frames = nullptr;
    uint32_t base = 0;
};

// Runs dialog 150 modally: 1 when OK changed `encode_first` or `encode_last`; 0 after Cancel,
// after OK without a change, when the viewer window was closed, or when no player could be
// made.
intptr_t run_trim_dialog(ui::dialog* owner, const trim_context& context);

// The encoder setting dialog's entrance: the context from the job (its conversions by
// `drop_frame`, the base from its `tc_offset`), a reader made for the source when it has none.
intptr_t run_job_trim_dialog(ui::dialog* owner, encode_job* job);

// Installs the job's trim position converters: the identity when the source and output
// frame-rate codes agree, else the conversions between source frames and frames at the output
// rate.
void install_trim_position_converters(encode_job* job);

// What the players reach of the open dialog: a source frame they show, posted to the dialog
// in its numbering, and the end of the dialog when a player closes (nothing once the dialog
// is being destroyed, or when none is open).
void trim_dialog_report_frame(intptr_t viewer, int32_t source_frame);
void trim_dialog_end_from_player();

// The player of the open dialog, or null.
player* trim_dialog_player();

void add_trim_resources();

}  // namespace app_ui
