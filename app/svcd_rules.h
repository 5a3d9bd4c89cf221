// The rules of Super Video CD streams, shared by the program's and the plug-in's engine
// parameters. Each changes the record only where it must, and then writes a line for the log
// into `note` that says what and why (otherwise `note` is left empty).
#pragma once
#include <cstddef>

#include "engine/tam.h"

// Every I picture of a Super Video CD stream begins with a sequence header and a GOP header, so
// that it is an entry with the sector addresses it is sought by: the engine's rule
// (tam_svcd_entry_gops), for the passes the engine does not know as Super Video CD ones too.
void svcd_entry_gops(tam_params* p, char* note, size_t size);

// The multiplex of a Super Video CD stream carries at most 6,972 x 50 bytes a second: where the
// record's video, sound, packs and I pictures need more, the video is coded at the highest rate
// that fits (tam_video_rate_units), lest pictures and sound reach the decoder after their time.
// For the final pass's record, with its sound and GOP set.
void svcd_fit_video_rate(tam_params* p, char* note, size_t size);
