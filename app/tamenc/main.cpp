// tamenc: starts up (single-instance check, settings, log banner, the Qt application when a
// display is there, the processor's primitives, the frame ring, the engine, the two file
// writers), then runs the batch list window (window.cpp) when there is a display, or else a
// batch list of its own on the console: the command line is applied to the list, which is
// encoded when "auto" or "batch" asks (on the console with progress on standard error, one line
// a second at most), and later starts' command lines go to the same list. Shutdown in the
// reverse order. On the console Ctrl-C cancels a running encoding (and the jobs after it), or
// ends the program when none runs; after a batch nobody cancelled the console plays the sound
// and counts down to the power-off as the window does.
#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/console_batch.h"
#include "app/console_display.h"
#include "app/encode_run.h"
#include "app/instance.h"
#include "app/job.h"
#include "app/job_outcome.h"
#include "app/settings.h"
#include "app/stop_signals.h"
#include "app/tamenc/window.h"
#include "app/ui/shutdown.h"
#include "engine/tam.h"
#include "imaging/slots.h"
#include "media/file_writer.h"
#include "media/frame_ring.h"
#include "media/log.h"
#include "media/module_version.h"
#include "platform/registry.h"
#include "platform/ui/services.h"

namespace {

constexpr const char* title = "Tamvista";

constexpr const char* usage =
    "Usage: tamenc [switches] [files]\n"
    "Encodes video files (AVI, QuickTime) into MPEG streams with the selected template's settings.\n"
    "  -batch        encode the list, then end\n"
    "  -auto         encode the list, then wait for more\n"
    "  -ecl FILE     read an encoder control list\n"
    "  -t NAME       select the template NAME (also -tNAME, -eNAME)\n"
    "  -a FILE       external audio file of the last file on the line (also -aFILE)\n"
    "  -verbose      a log line for every progress report of the encoder\n"
    "  --help, --version\n"
    "Without -batch or -auto the program keeps its list and takes the files of later starts,\n"
    "which hand them over and end. Ctrl-C cancels a running encoding, or ends the program.\n"
    "The exit status is 0 when every job finished, 1 when any failed or was cancelled or an\n"
    "item could not be added (the log names each with its reason).\n";

// Called by the stop signals' handler: Ctrl-C cancels, SIGTERM and SIGHUP cancel and end.
void on_stop_signal(int kind)
{
    console_interrupt.store(true);
    if (kind & stop_signal_end)
        console_terminate.store(true);
}

// SIGPIPE's own handler: a write to a pipe whose reader has gone (the log on "| head -1") then
// fails with EPIPE, which the log's writers take (media/log.h), where the signal's default
// ended the program and every job with it. A handler, not SIG_IGN, so that programs this one
// starts (a sound player) get the default back.
void on_broken_pipe(int) {}

// The program's own thread's queue: what the hand-over listener asks it to do.
class main_queue {
public:
    // False once the queue is closed.
    bool post(std::function<void()> task)
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (closed_)
            return false;
        tasks_.push_back(std::move(task));
        wake_.notify_one();
        return true;
    }
    // Runs what is queued; waits up to `timeout_ms` for something when nothing is.
    void run(int timeout_ms)
    {
        std::deque<std::function<void()>> tasks;
        {
            std::unique_lock<std::mutex> hold(lock_);
            wake_.wait_for(hold, std::chrono::milliseconds(timeout_ms), [this] { return !tasks_.empty(); });
            tasks.swap(tasks_);
        }
        for (auto& task : tasks)
            task();
    }
    // Refuses further tasks and drops those queued (their waiters are released).
    void close()
    {
        std::deque<std::function<void()>> dropped;
        std::lock_guard<std::mutex> hold(lock_);
        closed_ = true;
        dropped.swap(tasks_);
    }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool closed_ = false;
};

main_queue queue;

void pump_queue() { queue.run(0); }

void log_time_banner(const char* format, std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
    media::log_printf(format, stamp);
    if (std::FILE* f = media::log_stream.load())
        std::fflush(f);
}

// The batch list on the console: its command line, later starts' command lines and the runs
// they ask for, until "batch" ends the program, Ctrl-C or a signal.
void run_console(const std::vector<std::string>& args, instance_guard& instance)
{
    std::string error;
    console_batch batch;
    // The signals are taken before the command line is applied: a list of many items takes a
    // while to read, and a signal then stops its reading (and cancels the batch it asks for).
    stop_signals_install(on_stop_signal);
    parse_command_line(args, batch);
    if (!instance.listen(
            [&batch](const std::vector<std::string>& handed) {
                auto done = std::make_shared<std::promise<std::vector<std::string>>>();
                std::future<std::vector<std::string>> applied = done->get_future();
                hand_over_result result;
                if (!queue.post([&batch, handed, done] {
                        std::fprintf(stderr, "tamenc: command line of a later start taken\n");
                        // What cannot be added goes back to the start that named it.
                        outcome_drop_collector dropped;
                        parse_command_line(handed, batch);
                        done->set_value(std::move(dropped.lines));
                    }))
                    return result;
                try {
                    result.dropped = applied.get();
                    result.applied = true;
                } catch (const std::future_error&) {
                    // dropped unapplied: the program is ending
                }
                return result;
            },
            &error))
        media::log_printf("The command lines of later starts cannot be taken: %s\n", error.c_str());

    console_idle.store(&pump_queue);

    bool told = false;
    for (;;) {
        // A posted Encode runs at once; otherwise the loop waits for a later start's line.
        queue.run(batch.encode_posted() ? 0 : 200);
        if (batch.take_encode()) {
            bool close_program = false;
            const bool cancelled = batch.encode_all(&close_program) != 0;
            told = false;
            // As in the window: the sound and the countdown to the power-off follow a batch
            // that nobody cancelled; the power-off ends the program.
            if (!cancelled && !console_interrupt.load() && !console_terminate.load() &&
                console_after_batch(
                    stderr, [](const std::string& file) { ui::current_services().play_sound(file); },
                    [] { app_ui::shutdown_system(); }))
                break;
            if (close_program)
                break;
        }
        if (console_terminate.load() || console_interrupt.exchange(false))
            break;
        if (!told) {
            std::fprintf(stderr,
                         "tamenc: %d item(s) in the list; waiting for the command lines of later starts "
                         "(-auto or -batch encodes the list; Ctrl-C ends)\n",
                         batch.row_count());
            told = true;
        }
    }
    console_idle.store(nullptr);
    queue.close();
}

// The product version of the program file's version record; zeros, after a line in the log,
// when the file has none.
media::version_parts own_product_version()
{
    plat::fixed_file_info record{};
    return media::get_module_version(&record) ? media::product_version(record) : media::version_parts{};
}

}  // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    // A write past the file size limit (ulimit -f) fails with EFBIG as one on a full disk does,
    // and the job fails with its line and removes what it wrote; the signal's default ended the
    // program without a word and left the cut stream behind.
    std::signal(SIGXFSZ, SIG_IGN);
    struct sigaction broken_pipe {};
    broken_pipe.sa_handler = on_broken_pipe;
    sigemptyset(&broken_pipe.sa_mask);
    broken_pipe.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &broken_pipe, nullptr);
    media::log_stream.store(stdout);
    const std::vector<std::string> args(argv, argv + argc);
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--help") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (args[i] == "--version") {
            const media::version_parts v = own_product_version();
            std::printf("tamenc (Tamvista) %d.%02d.%02d.%02d\n", v.part[0], v.part[1], v.part[2], v.part[3]);
            return 0;
        }
    }

    // One instance per user: a later start hands its command line over and ends.
    instance_guard instance;
    std::string error;
    // Its files are named as they are in this start's folder, which the first's may not be.
    switch (instance.claim(command_line_for_hand_over(args), &error)) {
    case instance_role::failed:
        // Nothing of the command line is done: a script must not take that for success.
        media::log_warning("CreateMutex failed: %s", error.c_str());
        return 1;
    case instance_role::unanswered:
        std::fprintf(stderr, "tamenc: %s\n", error.c_str());
        return 1;
    case instance_role::handed_over:
        // What the running program could not add is this start's failure.
        for (const std::string& line : instance.dropped())
            std::fprintf(stderr, "tamenc: %s\n", line.c_str());
        return instance.dropped().empty() ? 0 : 1;
    case instance_role::first:
        break;
    }

    const std::time_t started = std::time(nullptr);
    media::app_title.store(title);
    load_settings();
    log_time_banner("***** Tamvista started at %s *****\n", started);
    const media::version_parts v = own_product_version();
    std::printf("-- Tamvista version %lu.%02lu.%02lu.%02lu\n", static_cast<unsigned long>(v.part[0]),
                static_cast<unsigned long>(v.part[1]), static_cast<unsigned long>(v.part[2]),
                static_cast<unsigned long>(v.part[3]));
    std::printf("-- SDK version %s (built at %s %s)\n", "2.70 Tamvista", "Sep  5 2006", "17:45:52");

    // The window's toolkit, when there is a display to show it on.
    const bool windowed = tamenc_window::display_available();
    if (windowed)
        tamenc_window::start(argc, argv);
    img::install_kernel_set();
    if (media::frame_ring_alloc() != 0) {
        media::log_warning("The frame buffers could not be allocated.");
        return -1;
    }
    media::frame_ring_link_job(&encode_job_ring_link);
    {
        tam_errbuf msg;
        if (tam_create(msg.start("tam_create() failed: "), 2, 1, 0, 0) != 0) {
            media::log_warning_text(msg.text);
            return -1;
        }
    }
    media::fdev0 = media::fexp_table.fexp_thr_create(media::fdev0_params.chunk_size, media::fdev0_params.max_commit,
                                                     media::fdev0_params.ring_size, media::fdev0_params.priority);
    if (!media::fdev0)
        media::log_printf("fexp_thr_create() failed.\n");
    media::fdev1 = media::fexp_table.fexp_thr_create(media::fdev1_params.chunk_size, media::fdev1_params.max_commit,
                                                     media::fdev1_params.ring_size, media::fdev1_params.priority);
    if (!media::fdev1) {
        media::log_printf("fexp_thr_create() failed.\n");
        if (media::fdev0)
            media::fexp_table.fexp_thr_destroy(media::fdev0);
        media::fdev0 = nullptr;
    }
    media::fexp_set_error_probe(tam_error_count);
    media::log_printf("fexp thread created.\n");

    // The jobs that live for the whole program start with the defaults.
    for (encode_job* job : {&default_job, &edit_job}) {
        source_init(&job->source);
        job_init(job);
    }
    // The selected template's settings go into default_job; then the batch list with the
    // command line and later starts' command lines, in the window or on the console.
    console_load_selected_template();
    int code = 0;
    if (windowed)
        code = tamenc_window::run(args, instance);
    else
        run_console(args, instance);
    instance.release();

    // Shutdown in the reverse order.
    if (media::fdev1)
        media::fexp_table.fexp_thr_destroy(media::fdev1);
    if (media::fdev0)
        media::fexp_table.fexp_thr_destroy(media::fdev0);
    media::fdev0 = media::fdev1 = nullptr;
    media::log_printf("fexp thread terminated.\n");
    {
        tam_errbuf msg;
        if (tam_terminate(msg.start("tam_terminate() failed: ")) != 0)
            media::log_warning_text(msg.text);
    }
    job_release_reader(&default_job);
    job_release_reader(&edit_job);
    media::frame_ring_link_job(nullptr);
    media::frame_ring_free();
    if (windowed)
        tamenc_window::finish();
    log_time_banner("***** Tamvista shutting down at %s *****\n", std::time(nullptr));
    settings_log_close();
    // A script can tell: any job that did not finish, or any item that could not join the
    // list, ends the program with 1 (the log says which and why).
    return code != 0 ? code : outcome_exit_status();
}
