// One batch encoder per user: the first start holds the lock "TAMENC" and listens on a local
// socket of the same name in a folder only its user can enter; a second start hands its
// command line to the first over that socket and ends. The first applies the command line
// (on its own thread, as a window applies a message) and then acknowledges it, so the second
// ends only after its files are in the first's list.
//
// The hand-over message: the magic "TAMENC\x01\x00", the argument count (program name
// included) as a 32-bit little-endian number, then each argument as a 32-bit little-endian
// length and its bytes. Counts and lengths are checked against fixed limits before anything is
// read into memory, and the whole message must arrive within instance_message_time_ms; the
// peer must be the same user. The answers are single bytes: 1 refused; or 2 taken, followed
// once the command line has been dealt with by 0 applied or 1 not applied (the first is ending).
// "Applied" is followed by the report of what could not be added: its length as a 32-bit
// little-endian number (at most instance_max_report_bytes) and its lines, each ended by '\n';
// the second start shows them and ends with 1 for them. The second waits for each answer at
// most a given time: the first may be busy, and a first that never answers must not hold it.
//
// A command line is applied once: the first applies it only when its "taken" reached the
// second, and a second that stops waiting shuts its socket down before it looks for that byte,
// so either the byte is there (the first applies it) or the first's sending fails (it does
// not). A second that gives up runs its command line itself as an ordinary instance.
//
// The folder is $TAM_INSTANCE_DIR when set (tests), else $XDG_RUNTIME_DIR when it is the user's
// own, else $XDG_STATE_HOME/tamvista (~/.local/state/tamvista), made with mode 0700 and
// checked to be the user's own: never a name in a folder other users can write to, where one of
// them could make it first.
// The levels above that folder which a start made for it are listed in it, one a line, in the
// file `instance_levels_file`; the program's uninstaller removes them again when empty.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/folder_levels.h"

constexpr const char* instance_name = "TAMENC";
constexpr const char* instance_levels_file = plat::made_levels_file;
constexpr size_t instance_max_arguments = 4096;
constexpr size_t instance_max_argument_bytes = 32768;
constexpr size_t instance_max_message_bytes = 1 << 20;
// How long the listener waits for the whole of one message.
constexpr int instance_message_time_ms = 2000;
// How long a second start waits for the first to take its command line (the first may be
// busy applying an earlier one, adding many files), and then for it to be applied.
constexpr int instance_answer_time_ms = 120000;
// The most bytes of a report of items that could not be added; longer ones are cut at a line.
constexpr size_t instance_max_report_bytes = 65536;

// What the first did with a command line handed to it: applied (or never will be: it is
// ending), and the log lines of the items that could not be added.
struct hand_over_result {
    bool applied = false;
    std::vector<std::string> dropped;
};

// Encodes and decodes a hand-over message (the parts the socket carries).
std::vector<uint8_t> instance_encode(const std::vector<std::string>& args);
// False for a message that breaks any limit or is cut short or runs on.
bool instance_decode(const uint8_t* data, size_t size, std::vector<std::string>* args);

// The report that follows "applied", length first. Lines beyond instance_max_report_bytes are
// left out and counted in a last line that sends the reader to the running program's log.
std::vector<uint8_t> instance_encode_report(const std::vector<std::string>& lines);

enum class instance_role { first, handed_over, failed, unanswered };

class instance_guard {
public:
    instance_guard() = default;
    ~instance_guard();
    instance_guard(const instance_guard&) = delete;
    instance_guard& operator=(const instance_guard&) = delete;

    // Takes the lock, or hands `args` to the instance that holds it. first: this process is the
    // instance (listening once listen() runs), or a first instance did not take the command
    // line (no answer within `answer_time_ms`, refused, or ending) and this one starts as an
    // ordinary instance; handed_over: the first took and applied the command line (what it
    // could not add is in dropped()); failed: neither (the message in *error); unanswered: the
    // first took the command line and did not say within `answer_time_ms` that it applied it,
    // or ended without saying (the message in *error).
    instance_role claim(const std::vector<std::string>& args, std::string* error,
                        int answer_time_ms = instance_answer_time_ms);

    // After a hand-over: the log lines of the items the first could not add.
    const std::vector<std::string>& dropped() const { return dropped_; }

    // Starts the listener thread: each hand-over's arguments go to `apply`, which runs them on
    // the program's own thread and says whether they were applied (false: they never will be,
    // the program is ending) and what could not be added. False when the socket cannot be
    // made (the message in *error).
    bool listen(std::function<hand_over_result(const std::vector<std::string>&)> apply, std::string* error);

    // Stops listening and gives up the lock and the socket.
    void release();

    std::string socket_path() const { return socket_path_; }

private:
    int lock_fd_ = -1;
    int listen_fd_ = -1;
    int wake_fd_[2] = {-1, -1};
    std::string socket_path_;
    std::vector<std::string> dropped_;
    std::function<hand_over_result(const std::vector<std::string>&)> apply_;
    void* thread_ = nullptr;
    void serve();
    instance_role hand_over_answer(int fd, int answer_time_ms, std::string* error);
    void read_report(int fd);
};

// The folder of the lock and socket (made when missing): empty when no safe folder exists.
std::string instance_folder(std::string* error);
