// One batch encoder per user: the first start holds the lock "TAMENC" and listens on a local
// socket of the same name in a folder only its user can enter; a second start hands its
// command line to the first over that socket and ends. The first applies the command line
// (on its own thread, as a window applies a message) and then acknowledges it, so the second
// ends only after its files are in the first's list.
//
// The hand-over message: the magic "TAMENC\x01\x00", the argument count (program name
// included) as a 32-bit little-endian number, then each argument as a 32-bit little-endian
// length and its bytes. Counts and lengths are checked against fixed limits before anything is
// read into memory; the peer must be the same user. The answer is one byte: 0 applied, 1
// refused.
//
// The folder is $TAM_INSTANCE_DIR when set (tests), else $XDG_RUNTIME_DIR when it is the user's
// own, else /tmp/tamenc-<uid> (made with mode 0700 and checked to be the user's own).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr const char* instance_name = "TAMENC";
constexpr size_t instance_max_arguments = 4096;
constexpr size_t instance_max_argument_bytes = 32768;
constexpr size_t instance_max_message_bytes = 1 << 20;

// Encodes and decodes a hand-over message (the parts the socket carries).
std::vector<uint8_t> instance_encode(const std::vector<std::string>& args);
// False for a message that breaks any limit or is cut short or runs on.
bool instance_decode(const uint8_t* data, size_t size, std::vector<std::string>* args);

enum class instance_role { first, handed_over, failed };

class instance_guard {
public:
    instance_guard() = default;
    ~instance_guard();
    instance_guard(const instance_guard&) = delete;
    instance_guard& operator=(const instance_guard&) = delete;

    // Takes the lock, or hands `args` to the instance that holds it. first: this process is the
    // instance (listening once listen() runs); handed_over: the first took and applied the
    // command line; failed: neither (the message in *error). A first instance that does not
    // answer lets this one start as an ordinary instance (first).
    instance_role claim(const std::vector<std::string>& args, std::string* error);

    // Starts the listener thread: each hand-over's arguments go to `apply`, which runs them on
    // the program's own thread and returns when they are applied. False when the socket
    // cannot be made (the message in *error).
    bool listen(std::function<void(const std::vector<std::string>&)> apply, std::string* error);

    // Stops listening and gives up the lock and the socket.
    void release();

    std::string socket_path() const { return socket_path_; }

private:
    int lock_fd_ = -1;
    int listen_fd_ = -1;
    int wake_fd_[2] = {-1, -1};
    std::string socket_path_;
    std::function<void(const std::vector<std::string>&)> apply_;
    void* thread_ = nullptr;
    void serve();
};

// The folder of the lock and socket (made when missing): empty when no safe folder exists.
std::string instance_folder(std::string* error);
