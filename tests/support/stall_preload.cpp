// A file system that stops answering, for tests of what a program does when a call on its
// output never returns (a stalled network mount): loaded into the program under test with
// LD_PRELOAD, it holds for ever, as a stalled mount does, every open of the path named by
// STALL_OPEN, and every write to a descriptor opened on the path named by STALL_WRITE. Signals
// are handled while it holds (their handlers run) but do not end the call, as with a mount
// that does not let its calls be interrupted. The first call it holds writes "stall: open
// PATH" or "stall: write PATH" to standard error, so that a test knows the program is held.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace {

constexpr int tracked_fds = 4096;
std::atomic<bool> stalled_fd[tracked_fds];
std::atomic<bool> told{false};

bool named(const char* variable, const char* path)
{
    const char* wanted = getenv(variable);
    return wanted && *wanted && path && strcmp(wanted, path) == 0;
}

[[noreturn]] void hold(const char* what, const char* path)
{
    if (!told.exchange(true)) {
        char line[4200];
        const int n = snprintf(line, sizeof line, "stall: %s %s\n", what, path);
        const size_t length = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof line - 1);
        [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line, length);
    }
    for (;;)
        pause();
}

template <class F>
F next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

int opened(int fd, const char* path)
{
    if (fd >= 0 && fd < tracked_fds)
        stalled_fd[fd].store(named("STALL_WRITE", path));
    return fd;
}

void before_write(int fd)
{
    if (fd >= 0 && fd < tracked_fds && stalled_fd[fd].load())
        hold("write", getenv("STALL_WRITE"));
}

mode_t mode_of(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// Every open goes through the system's openat.
int held_openat(int dir, const char* path, int flags, mode_t mode)
{
    if (named("STALL_OPEN", path))
        hold("open", path);
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    return opened(real(dir, path, flags, mode), path);
}

}  // namespace

extern "C" {

// The mode argument that follows the flags of an open that creates a file.
#define STALL_MODE(flags)                     \
    va_list args;                             \
    va_start(args, flags);                    \
    const mode_t mode = mode_of(flags, args); \
    va_end(args)

int open(const char* path, int flags, ...)
{
    STALL_MODE(flags);
    return held_openat(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    STALL_MODE(flags);
    return held_openat(AT_FDCWD, path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...)
{
    STALL_MODE(flags);
    return held_openat(dir, path, flags, mode);
}

#undef STALL_MODE

int close(int fd)
{
    if (fd >= 0 && fd < tracked_fds)
        stalled_fd[fd].store(false);
    static const auto real = next<int (*)(int)>("close");
    return real(fd);
}

ssize_t write(int fd, const void* data, size_t size)
{
    before_write(fd);
    static const auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    return real(fd, data, size);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset)
{
    before_write(fd);
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    return real(fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset)
{
    before_write(fd);
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
    return real(fd, data, size, offset);
}

}  // extern "C"
