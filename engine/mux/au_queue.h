// The access-unit queues between the coder and the audio encoder on one side and the
// multiplexer on the other: 128 coded pictures and 512 Layer II frames with their time stamps.
// The producer fills a unit through the pointer `*_reserve` gives and counts it with
// `*_commit`; the multiplexer looks ahead at the next unit (`*_scan_next`) and copies bytes out
// into its packets (`*_copy_out`), which registers them with its decoder-buffer model. A slot
// is reused only after its unit has been copied out whole.
//
// No locks: each side advances only its own counters (committed by the producer; scanned and
// output by the consumer), published with release stores and read with acquire loads, so the
// audio thread may produce while a video worker consumes. Only one thread produces and one
// consumes a queue at a time. Both queues live in static storage and serve one pass at a time.
#pragma once
#include <cstdint>

#include "engine/tam.h"

namespace tam {

struct std_buffer;

// When the units a copy completes reach the decoder, against their removal times: the copy's
// first byte arrives at `first_byte` and each further byte `ticks_per_byte` later (90 kHz). The
// copy keeps the latest arrival of a unit's last byte after its removal time (time offset
// included) in `late`, with that unit's number in the pass; `late` stays at or below 0 while
// every unit arrives in time.
struct unit_arrival {
    double first_byte = 0.0;
    double ticks_per_byte = 0.0;
    double late = 0.0;
    int64_t unit = -1;
};

// ---- Video ------------------------------------------------------------------------------------

inline constexpr int video_au_slots = 128;
// A unit is shorter than this; its slot has room for the sequence end code behind it.
inline constexpr int32_t video_au_max_bytes = 524260;

// Empties the queue for a pass (at its first picture): the exact frame rate and the bit rate in
// bit/s. Field n starts n x 90,000 / (2 x frame rate) ticks in, rounded down.
void video_au_queue_init(tam_frame_rate rate, int32_t bit_rate);
int32_t video_au_bit_rate();

// Room for the next unit of `length` bytes, or null with the text in errbuf: a unit that is too
// long ("Mux video access unit size overflow (len = %d, max = %d)") or a full queue ("Mux video
// buffer overflow"). Nothing changes on failure.
uint8_t* video_au_reserve(char* errbuf, int32_t length);
// Counts the unit filled through video_au_reserve, stamped with the start of field
// `pts_fields` (its display starts) and of field `dts_fields` (the decoder's buffer gives it
// up), both counted from the first picture's removal. 0.
int video_au_commit(char* errbuf, int32_t length, int32_t pts_fields, int32_t dts_fields, int32_t type,
                    int32_t start_offset);
// Ends the stream: with append_end_code the sequence end code 00 00 01 B7 follows the last
// unit (nothing to append to when no unit was committed). 0.
int video_au_end(int32_t append_end_code);
bool video_au_ended();

int32_t video_au_pending_bytes();  // committed and not yet copied out (low 32 bits)
int64_t video_au_scanned_bytes();  // of scanned units, not yet copied out
// The next committed unit becomes the scanned one: 0, or -1 when every committed unit is
// scanned.
int video_au_scan_next();
int64_t video_au_scan_pts();
int64_t video_au_scan_dts();
int32_t video_au_scan_type();
// Where the unit's picture start code begins, or video_au_no_picture for the sequence end code
// that follows the last unit on its own (type 0).
int32_t video_au_scan_start_offset();
inline constexpr int32_t video_au_no_picture = -1;
// Of the oldest unit not yet copied out whole (0 when there is none).
int64_t video_au_out_dts();
int64_t video_au_out_pts();
int32_t video_au_out_type();
// Its bytes not yet copied out that come before its picture start code (0 once the start code
// has been copied out, or when there is no such unit).
int32_t video_au_out_start_ahead();
// min(request, bytes of scanned units not yet copied out).
int32_t video_au_available(int32_t request);
// Copies min(length, committed and not yet copied out) bytes, oldest unit first, registering
// each unit's share with the decoder-buffer model at the unit's dts + time_offset, and, with
// `arrival`, when each unit it completes reaches the decoder. The count, or -1 for a null
// destination.
int32_t video_au_copy_out(std_buffer* buffer, int64_t time_offset, uint8_t* destination, int32_t length,
                          unit_arrival* arrival = nullptr);

// ---- Audio ------------------------------------------------------------------------------------

inline constexpr int audio_au_slots = 512;
inline constexpr int32_t audio_au_max_bytes = 2032;  // a unit is shorter than this

void audio_au_queue_init(int32_t sampling_rate, int32_t bit_rate);
int32_t audio_au_bit_rate();
// The largest unit at the queue's rates: a Layer II frame of 1,152 samples with its padding byte.
int32_t audio_au_frame_bytes();
// Room for the next unit, or null with "Mux audio access unit size overflow (len = %d, max = %d)"
// or "Mux audio buffer overflow" in errbuf.
uint8_t* audio_au_reserve(char* errbuf, int32_t length);
// Counts the unit: its pts is the samples committed before it in 90 kHz ticks (truncated). 0.
int audio_au_commit(char* errbuf, int32_t length, int32_t samples);
int audio_au_end();
bool audio_au_ended();

int32_t audio_au_pending_bytes();
int64_t audio_au_scanned_bytes();
int audio_au_scan_next();
int64_t audio_au_scan_pts();
int64_t audio_au_out_pts();
int32_t audio_au_available(int32_t request);
int32_t audio_au_copy_out(std_buffer* buffer, int64_t time_offset, uint8_t* destination, int32_t length,
                          unit_arrival* arrival = nullptr);

}  // namespace tam
