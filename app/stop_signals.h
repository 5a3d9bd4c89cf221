// The signals that ask the program to stop: SIGINT (Ctrl-C in its terminal), SIGTERM and
// SIGHUP. A handler may do next to nothing safely, so this one only records which kind came
// and writes a byte into a pipe; the program's own thread watches the pipe's other end (a
// window's event loop, a console's wait), takes what came and does the stopping itself.
#pragma once

// What came since the last look, as bits.
constexpr int stop_signal_interrupt = 1;  // SIGINT
constexpr int stop_signal_end = 2;        // SIGTERM or SIGHUP

// Installs the handler of the three signals, but not of one the program was started with
// ignored (nohup), which stays ignored. False when the pipe cannot be made: the signals then
// keep their default handling.
bool stop_signals_install();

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
