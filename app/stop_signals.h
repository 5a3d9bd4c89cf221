// The signals that ask the program to stop: SIGINT (Ctrl-C in its terminal), SIGTERM and
// SIGHUP. A handler may do next to nothing safely, so this one only records which kind came
// and writes a byte into a pipe; the program's own thread watches the pipe's other end (a
// window's event loop) or the flags a console gives it, takes what came and does the stopping
// itself. The window program and the console set the signals up here, with one rule for both.
//
// A stop is carried out by the program's threads, which a call on a file may hold for ever (an
// output on a stalled network mount, a disk that stopped answering: the call cannot be
// interrupted). So that no such call outlives the stop, a watch starts with each signal: when a
// call on a file the program writes has waited stop_signals_stalled_ms since the signal came
// (or since it began, when it began later), the program says which file and ends with 1 at once.
#pragma once
#include <cstdint>

// What came since the last look, as bits.
constexpr int stop_signal_interrupt = 1;  // SIGINT
constexpr int stop_signal_end = 2;        // SIGTERM or SIGHUP

// How long a call on a written file may wait after a stop signal before the program ends
// without it.
constexpr uint64_t stop_signals_stalled_ms = 5000;

// Installs the handler of the three signals, but not of one the program was started with
// ignored (nohup), which stays ignored. `also`, when given, is called by the handler with the
// bit of each signal, and may do no more than a handler may (store to lock-free atomics). False
// when the pipe cannot be made: the signals then keep their default handling.
bool stop_signals_install(void (*also)(int kind) = nullptr);

// Puts the default handling back where the handler was installed (the pipe stays for a later
// install).
void stop_signals_remove();

// The end of the pipe to watch for reading (non-blocking), -1 before an install.
int stop_signals_fd();

// The signals that came since the last call (stop_signal_ bits, 0 for none); empties the pipe.
int stop_signals_take();

// Notes that the program ends after a signal it has taken; whether it does.
void stop_signals_note_ending();
bool stop_signals_ending();

// True while a signal has come that has not been taken, or once the program is ending after
// one: what a long piece of work on the program's own thread (reading a list, a batch about to
// start) asks between its steps, since the thread's loop takes signals only between such
// pieces.
bool stop_signals_stopping();

// Forgets the signals that came and the program's ending (a test's fresh start).
void stop_signals_reset();
