// The encoding of one job and the display that shows it: the interface between the encoding
// run (the encoding thread with its passes, the engine's notification hooks) and the window
// or console that reports its progress.
//
// The display starts the session, which runs the encoding thread. From then on the thread
// and the engine's threads report through encode_display, whose calls never wait for the
// user interface (the window posts messages to itself), and the display answers through
// encode_session: the user's cancel, the engine's end of a pass seen, and the final wait.
//
//   display                      session (encoding thread, engine hooks)
//   start(display) ------------> starts the thread
//                  <------------ saving(path)          the file now written
//                  <------------ progress()            encode_stats updated
//                  <------------ engine_stopped()      host_encoding_stopped
//   stop() --------------------> the stop event
//   user_abort() --------------> user-abort flag, stop event (Cancel, closing)
//                  <------------ finished(result)     the thread's last word
//   wait() --------------------> the thread has ended
#pragma once
#include <atomic>
#include <cstdint>

// Statistics of the running pass. host_progress writes them before it calls progress(); the
// display reads them when it refreshes. Ticks are plat::tick_ms values.
struct encode_statistics {
    std::atomic<int32_t> pictures{0};
    std::atomic<int32_t> fields{0};
    std::atomic<int64_t> bytes{0};
    std::atomic<double> current_mbps{0};   // bit rates in Mbit/s
    std::atomic<double> average_mbps{0};
    std::atomic<double> quant_i{0};        // quantiser averages
    std::atomic<double> quant_p{0};
    std::atomic<double> quant_b{0};
    std::atomic<int32_t> closed_gop{0};
    std::atomic<uint32_t> pass_start_tick{0};    // when the pass's parameters were ready
    std::atomic<uint32_t> last_refresh_tick{0};  // when the display last showed the statistics
};

// The statistics of the one run that can exist at a time.
extern encode_statistics encode_stats;

class encode_display {
public:
    virtual ~encode_display() = default;
    // The file being written: the video information file in the analysis pass, the stream in
    // the final pass. The display copies the text before the call returns.
    virtual void saving(const char* path) = 0;
    // encode_stats holds new statistics. host_progress calls it at most once a second (when
    // 1,000 ms have passed since encode_stats.last_refresh_tick, which the display writes at
    // each refresh), and always for the job's last picture.
    virtual void progress() = 0;
    // The engine has taken its last frame of the pass.
    virtual void engine_stopped() = 0;
    // The encoding thread's last report: 1 after a finished final pass, 0 after a failure or
    // an abort. The display closes with this result and then waits for the thread, so after
    // this call the thread must not wait for the user interface (no warning boxes).
    virtual void finished(int result) = 0;
};

class encode_session {
public:
    virtual ~encode_session() = default;
    // Starts the encoding thread, which reports to `display` and ends every path with
    // finished(). False when the thread could not start (nothing will be reported).
    virtual bool start(encode_display& display) = 0;
    // The user cancelled: the user-abort flag is set, then the stop event.
    virtual void user_abort() = 0;
    // The display has seen the engine's end of a pass: the stop event.
    virtual void stop() = 0;
    // Waits without limit for the encoding thread to end.
    virtual void wait() = 0;
};
