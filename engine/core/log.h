// The engine log and the first-error latch. Log lines go to the debugger output, each prefixed
// "TAM:" and written whole under one lock; any engine thread may log or report at any time.
// The latch counts every error report of a pass and keeps the text of the first one for the
// host, which reads it through tam_error_count and tam_error_text.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/tam.h"

namespace tam {

// Starts the log with the engine's banner; called first by tam_create.
void engine_log_open();
// Ends the log with its closing banner; called last by tam_terminate.
void engine_log_close();

// One log line: "TAM:" and the formatted text (formats carry their own line end).
void engine_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same behind "TAM:***ERROR*** ".
void engine_log_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "TAM:***ERROR*** ", the text unformatted and a line end.
void engine_log_error_text(const char* text);

// Reports on error. `tag` names the reporting thread ("thri" video workers and the call
// interface, "aethr" the audio encoder); `place` and `worker` identify the reporting place and
// worker (0, 1, -1 single worker or call interface) for whoever reads the code, and are not kept.
// Only the first report after a reset keeps its text and logs it; every report counts.
void engine_error(const char* tag, int place, int worker, const char* text);

// The same for a picture too large for the buffer at the coarsest coding: when the report is the
// first, the latch keeps the picture's figures with the text.
void engine_error_overflow(const char* tag, int place, int worker, const char* text, const tam_overflow& figures);

// Empties the latch: count 0, abort flag 0, no text. Only while no worker runs a pass.
void engine_error_reset();

// Lets the workers' barriers give up waiting: the scheduling step ended the pass early.
void engine_abort();

// Polled by the workers' barriers and by the host's file writer.
extern std::atomic<int32_t> error_count;
extern std::atomic<int32_t> abort_flag;

// The kept text, cut to `capacity` bytes with its terminator; returns the error count.
int32_t engine_error_text(char* buf, size_t capacity);

// The kept figures of a first report that came with them: true and *out, else false.
bool engine_error_figures(tam_overflow* out);

// Writes a formatted failure text into a caller's error buffer, within tam_errbuf_room.
void errbuf_set(char* errbuf, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace tam
