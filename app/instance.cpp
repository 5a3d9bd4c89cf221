#include "app/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

constexpr char magic[8] = {'T', 'A', 'M', 'E', 'N', 'C', 1, 0};
// How long either side waits for the other's next bytes.
constexpr int io_timeout_ms = 10000;
// How long a second start waits for the first to apply its command line: the first may be
// in the middle of adding many files.
constexpr int answer_timeout_ms = 120000;

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t get32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

std::string system_text(int code) { return std::string(std::strerror(code)) + "(" + std::to_string(code) + ")"; }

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

bool read_exact(int fd, uint8_t* data, size_t size, int timeout_ms)
{
    while (size > 0) {
        if (!wait_for(fd, POLLIN, timeout_ms))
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

bool write_all(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        if (!wait_for(fd, POLLOUT, io_timeout_ms))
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
// reading what it announces.
bool receive_message(int fd, std::vector<std::string>* args)
{
    uint8_t head[12];
    if (!read_exact(fd, head, sizeof head, io_timeout_ms) || std::memcmp(head, magic, sizeof magic) != 0)
        return false;
    const uint32_t count = get32(head + 8);
    if (count == 0 || count > instance_max_arguments)
        return false;
    size_t total = sizeof head;
    args->clear();
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t length_bytes[4];
        if (!read_exact(fd, length_bytes, 4, io_timeout_ms))
            return false;
        const uint32_t length = get32(length_bytes);
        total += 4 + size_t{length};
        if (length > instance_max_argument_bytes || total > instance_max_message_bytes)
            return false;
        std::string arg(length, '\0');
        if (length && !read_exact(fd, reinterpret_cast<uint8_t*>(arg.data()), length, io_timeout_ms))
            return false;
        if (arg.find('\0') != std::string::npos)
            return false;
        args->push_back(std::move(arg));
    }
    return true;
}

}  // namespace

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
    const std::string dir = "/tmp/tamenc-" + std::to_string(::getuid());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        *error = dir + ": " + system_text(errno);
        return {};
    }
    if (!folder_is_private(dir)) {
        *error = dir + " is not a folder of this user's own";
        return {};
    }
    return dir;
}

instance_guard::~instance_guard() { release(); }

instance_role instance_guard::claim(const std::vector<std::string>& args, std::string* error)
{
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
    bool handed = false;
    if (fd >= 0 && socket_address(socket_path_, &address)) {
        // The first may still be starting: give it a few seconds to listen.
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                const std::vector<uint8_t> message = instance_encode(args);
                uint8_t answer = 1;
                handed = write_all(fd, message.data(), message.size()) &&
                         read_exact(fd, &answer, 1, answer_timeout_ms) && answer == 0;
                break;
            }
            if (errno != ENOENT && errno != ECONNREFUSED && errno != EAGAIN)
                break;
            ::usleep(100000);
        }
    }
    if (fd >= 0)
        ::close(fd);
    // No answering instance: this start goes on as an ordinary instance without the lock.
    return handed ? instance_role::handed_over : instance_role::first;
}

bool instance_guard::listen(std::function<void(const std::vector<std::string>&)> apply, std::string* error)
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
        uint8_t answer = 1;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid() &&
            receive_message(fd, &args)) {
            apply_(args);
            answer = 0;
        }
        write_all(fd, &answer, 1);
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
