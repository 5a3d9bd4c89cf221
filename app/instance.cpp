#include "app/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/error.h"
#include "platform/folder_levels.h"

namespace {

constexpr char magic[8] = {'T', 'A', 'M', 'E', 'N', 'C', 1, 0};
// How long a second start waits to hand its message to the socket.
constexpr int send_timeout_ms = 10000;

// The answers.
constexpr uint8_t answer_applied = 0;
constexpr uint8_t answer_refused = 1;  // also: taken, but not applied
constexpr uint8_t answer_taken = 2;

using steady = std::chrono::steady_clock;

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t get32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

std::string system_text(int code) { return plat::error_description(code); }

// A folder of our own user, not writable by others.
bool folder_is_private(const std::string& path)
{
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
           (info.st_mode & 0022) == 0;
}

// Waits until the descriptor can be read (or written); false on time-out or error.
bool wait_for(int fd, short events, int timeout_ms)
{
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = ::poll(&p, 1, timeout_ms);
        if (r < 0 && errno == EINTR)
            continue;
        return r > 0 && (p.revents & events) != 0;
    }
}

// Reads `size` bytes before `deadline`.
bool read_exact(int fd, uint8_t* data, size_t size, steady::time_point deadline)
{
    while (size > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
        if (left <= 0 || !wait_for(fd, POLLIN, static_cast<int>(left)))
            return false;
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// One answer byte: 1 read, 0 the time ran out, -1 the connection ended or failed. A negative
// time waits for as long as the connection lasts.
int read_answer(int fd, uint8_t* answer, int timeout_ms)
{
    for (;;) {
        if (!wait_for(fd, POLLIN, timeout_ms)) {
            pollfd p{fd, POLLIN, 0};
            return ::poll(&p, 1, 0) == 0 ? 0 : -1;
        }
        const ssize_t n = ::recv(fd, answer, 1, 0);
        if (n < 0 && errno == EINTR)
            continue;
        return n == 1 ? 1 : -1;
    }
}

bool write_all(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        if (!wait_for(fd, POLLOUT, send_timeout_ms))
            return false;
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool socket_address(const std::string& path, sockaddr_un* address)
{
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (path.size() >= sizeof address->sun_path)
        return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Reads one hand-over message from a connection, checking each count and length before
// reading what it announces; a peer that has not sent it whole within the time is dropped, so
// one that trickles its bytes holds up no other start for longer than that.
bool receive_message(int fd, std::vector<std::string>* args)
{
    const steady::time_point deadline = steady::now() + std::chrono::milliseconds(instance_message_time_ms);
    uint8_t head[12];
    if (!read_exact(fd, head, sizeof head, deadline) || std::memcmp(head, magic, sizeof magic) != 0)
        return false;
    const uint32_t count = get32(head + 8);
    if (count == 0 || count > instance_max_arguments)
        return false;
    size_t total = sizeof head;
    args->clear();
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t length_bytes[4];
        if (!read_exact(fd, length_bytes, 4, deadline))
            return false;
        const uint32_t length = get32(length_bytes);
        total += 4 + size_t{length};
        if (length > instance_max_argument_bytes || total > instance_max_message_bytes)
            return false;
        std::string arg(length, '\0');
        if (length && !read_exact(fd, reinterpret_cast<uint8_t*>(arg.data()), length, deadline))
            return false;
        if (arg.find('\0') != std::string::npos)
            return false;
        args->push_back(std::move(arg));
    }
    return true;
}

std::string home_folder()
{
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return home;
    struct passwd entry, *found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}


}  // namespace

std::vector<uint8_t> instance_encode_report(const std::vector<std::string>& lines)
{
    std::string text;
    size_t left_out = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        // Room is kept for the line that counts what is left out.
        if (text.size() + lines[i].size() + 1 > instance_max_report_bytes - 200) {
            left_out = lines.size() - i;
            break;
        }
        text += lines[i] + '\n';
    }
    if (left_out)
        text += std::to_string(left_out) + " more could not be added; the running tamenc's log names them.\n";
    std::vector<uint8_t> out;
    put32(out, static_cast<uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

std::vector<uint8_t> instance_encode(const std::vector<std::string>& args)
{
    std::vector<uint8_t> out(magic, magic + sizeof magic);
    put32(out, static_cast<uint32_t>(args.size()));
    for (const std::string& a : args) {
        put32(out, static_cast<uint32_t>(a.size()));
        out.insert(out.end(), a.begin(), a.end());
    }
    return out;
}

bool instance_decode(const uint8_t* data, size_t size, std::vector<std::string>* args)
{
    if (size < 12 || size > instance_max_message_bytes || std::memcmp(data, magic, sizeof magic) != 0)
        return false;
    const uint32_t count = get32(data + 8);
    if (count == 0 || count > instance_max_arguments)
        return false;
    size_t at = 12;
    args->clear();
    for (uint32_t i = 0; i < count; ++i) {
        if (size - at < 4)
            return false;
        const uint32_t length = get32(data + at);
        at += 4;
        if (length > instance_max_argument_bytes || size - at < length)
            return false;
        std::string arg(reinterpret_cast<const char*>(data + at), length);
        if (arg.find('\0') != std::string::npos)
            return false;
        args->push_back(std::move(arg));
        at += length;
    }
    return at == size;
}

std::string instance_folder(std::string* error)
{
    if (const char* dir = std::getenv("TAM_INSTANCE_DIR"); dir && *dir) {
        ::mkdir(dir, 0700);
        if (folder_is_private(dir))
            return dir;
        *error = std::string(dir) + " is not a folder of this user's own";
        return {};
    }
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir == '/' && folder_is_private(dir))
        return dir;
    // The user's own state folder: no other user can make it before this one does.
    std::string base;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/')
        base = state;
    else if (const std::string home = home_folder(); !home.empty())
        base = home + "/.local/state";
    if (base.empty()) {
        *error = "no folder of this user's own for the instance lock: HOME is not set";
        return {};
    }
    const std::string dir = base + "/tamvista";
    std::vector<std::string> made;
    if (const int rc = plat::make_folder_levels(dir, 0700, &made)) {
        *error = dir + ": " + system_text(rc);
        return {};
    }
    if (!folder_is_private(dir)) {
        *error = dir + " is not a folder of this user's own";
        return {};
    }
    // The levels above the folder that were made for it (a fresh account has no state folder
    // yet) are written down in it, so that the program's uninstaller takes back those and only
    // those.
    plat::note_made_levels(dir, made);
    return dir;
}

instance_guard::~instance_guard() { release(); }

instance_role instance_guard::claim(const std::vector<std::string>& args, std::string* error, int answer_time_ms)
{
    dropped_.clear();
    const std::string folder = instance_folder(error);
    if (folder.empty())
        return instance_role::failed;
    socket_path_ = folder + "/" + instance_name;
    const std::string lock_path = socket_path_ + ".lock";
    lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd_ < 0) {
        *error = lock_path + ": " + system_text(errno);
        return instance_role::failed;
    }
    if (::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0)
        return instance_role::first;
    if (errno != EWOULDBLOCK) {
        *error = lock_path + ": " + system_text(errno);
        ::close(lock_fd_);
        lock_fd_ = -1;
        return instance_role::failed;
    }
    ::close(lock_fd_);
    lock_fd_ = -1;

    // Another start holds the lock: hand the command line over.
    sockaddr_un address;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    instance_role role = instance_role::first;
    if (fd >= 0 && socket_address(socket_path_, &address)) {
        // The first may still be starting: give it a few seconds to listen.
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                const std::vector<uint8_t> message = instance_encode(args);
                if (write_all(fd, message.data(), message.size()))
                    role = hand_over_answer(fd, answer_time_ms, error);
                break;
            }
            if (errno != ENOENT && errno != ECONNREFUSED && errno != EAGAIN)
                break;
            ::usleep(100000);
        }
    }
    if (fd >= 0)
        ::close(fd);
    return role;
}

instance_role instance_guard::hand_over_answer(int fd, int answer_time_ms, std::string* error)
{
    uint8_t answer = answer_refused;
    int got = read_answer(fd, &answer, answer_time_ms);
    if (got == 0) {
        // No answer in time: stop waiting. After the shutdown the first can no longer say
        // "taken", so it will not apply the command line, unless its "taken" is here already.
        ::shutdown(fd, SHUT_RDWR);
        const ssize_t n = ::recv(fd, &answer, 1, MSG_DONTWAIT);
        if (n == 1 && answer == answer_taken)
            return instance_role::handed_over;  // it applies it, but can no longer tell us when
        return instance_role::first;
    }
    if (got < 0 || answer != answer_taken)
        return instance_role::first;  // not taken: the first never applies it
    // Taken: the first applies it now, or as soon as it can.
    got = read_answer(fd, &answer, answer_time_ms);
    if (got == 1 && answer == answer_applied) {
        read_report(fd);
        return instance_role::handed_over;
    }
    if (got == 1 && answer == answer_refused)
        return instance_role::first;  // the first is ending and dropped it
    if (got == 0) {
        *error = "the running tamenc took the command line but has not applied it within " +
                 std::to_string(answer_time_ms / 1000) +
                 " s; it applies it when it can, and its log names what it cannot add";
        return instance_role::unanswered;
    }
    *error = "the running tamenc took the command line but ended without saying whether it applied it";
    return instance_role::unanswered;
}

void instance_guard::read_report(int fd)
{
    // A first that sends no report (or not in time) could add everything, as far as is known.
    const steady::time_point deadline = steady::now() + std::chrono::milliseconds(instance_message_time_ms);
    uint8_t length_bytes[4];
    if (!read_exact(fd, length_bytes, sizeof length_bytes, deadline))
        return;
    const uint32_t length = get32(length_bytes);
    if (length > instance_max_report_bytes) {
        dropped_.push_back("The running tamenc's report of what it could not add is too long to read; its log names "
                           "each item.");
        return;
    }
    std::string text(length, '\0');
    if (length && !read_exact(fd, reinterpret_cast<uint8_t*>(text.data()), length, deadline)) {
        dropped_.push_back("The running tamenc's report of what it could not add was cut short; its log names each "
                           "item.");
        return;
    }
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (end > at)
            dropped_.push_back(text.substr(at, end - at));
        at = end + 1;
    }
}

bool instance_guard::listen(std::function<hand_over_result(const std::vector<std::string>&)> apply, std::string* error)
{
    if (lock_fd_ < 0) {
        *error = "this start does not hold the instance lock";
        return false;
    }
    sockaddr_un address;
    if (!socket_address(socket_path_, &address)) {
        *error = socket_path_ + ": the path is too long for a socket";
        return false;
    }
    ::unlink(socket_path_.c_str());  // a socket left by a start that ended without cleaning up
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 8) != 0 || ::pipe2(wake_fd_, O_CLOEXEC) != 0) {
        *error = socket_path_ + ": " + system_text(errno);
        release();
        return false;
    }
    ::chmod(socket_path_.c_str(), 0600);
    apply_ = std::move(apply);
    thread_ = new std::thread([this] { serve(); });
    return true;
}

void instance_guard::serve()
{
    for (;;) {
        pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_[0], POLLIN, 0}};
        const int r = ::poll(p, 2, -1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || (p[1].revents & POLLIN))
            return;
        if (!(p[0].revents & POLLIN))
            continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ucred peer{};
        socklen_t size = sizeof peer;
        std::vector<std::string> args;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid() &&
            receive_message(fd, &args)) {
            // Applied only when the second learns that it was taken: a second that gave up has
            // shut its socket down, and then this send fails.
            if (write_all(fd, &answer_taken, 1)) {
                const hand_over_result result = apply_(args);
                std::vector<uint8_t> answer{result.applied ? answer_applied : answer_refused};
                if (result.applied) {
                    const std::vector<uint8_t> report = instance_encode_report(result.dropped);
                    answer.insert(answer.end(), report.begin(), report.end());
                }
                write_all(fd, answer.data(), answer.size());
            }
        } else {
            write_all(fd, &answer_refused, 1);
        }
        ::close(fd);
    }
}

void instance_guard::release()
{
    if (thread_) {
        const uint8_t b = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_fd_[1], &b, 1);
        auto* t = static_cast<std::thread*>(thread_);
        t->join();
        delete t;
        thread_ = nullptr;
    }
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        listen_fd_ = -1;
        ::unlink(socket_path_.c_str());
    }
    for (int& fd : wake_fd_) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    if (lock_fd_ >= 0) {
        ::close(lock_fd_);
        lock_fd_ = -1;
    }
}
