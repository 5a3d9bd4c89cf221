#include "platform/file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "platform/error.h"

namespace plat {

struct file {
    int fd;
    bool direct;
};

namespace {

bool fail(int code)
{
    set_last_error(code);
    return false;
}

int open_flags(unsigned flags)
{
    int o = O_CLOEXEC;
    if ((flags & open_read) && (flags & open_write))
        o |= O_RDWR;
    else if (flags & open_write)
        o |= O_WRONLY;
    else
        o |= O_RDONLY;
    if (flags & open_create_always)
        o |= O_CREAT | O_TRUNC;
    else if (flags & open_always)
        o |= O_CREAT;
    else if (flags & open_create_new)
        o |= O_CREAT | O_EXCL;
    return o;
}

// Loops over short transfers; stops at the end of the file on reads.
template <class Op>
bool transfer(Op op, size_t size, size_t* done)
{
    size_t total = 0;
    while (total < size) {
        const ssize_t n = op(total);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (done)
                *done = total;
            return fail(errno);
        }
        if (n == 0)
            break;
        total += static_cast<size_t>(n);
    }
    if (done)
        *done = total;
    set_last_error(0);
    return true;
}

// The calls that may wait on the file system for ever, each in a slot of its own while it
// runs, for oldest_waiting_file_call.
struct call_slot {
    std::atomic<uint64_t> since{0};  // steady_ms() + 1 when the call began; 0 while the slot is free
    std::atomic<int> fd{-1};         // the descriptor the call works on
    std::mutex name_lock;            // of `path`, which an open writes and a look at the calls reads
    char path[PATH_MAX] = {};        // the file's name, or empty (a call on a descriptor)
};
// More calls at once than this go unwatched; a program has a handful (two writer threads, the
// encoding thread, the engine's information file, an export).
constexpr size_t call_slot_count = 16;
call_slot call_slots[call_slot_count];

class watched_call {
public:
    watched_call(int fd, const char* path = nullptr)
    {
        const uint64_t now = steady_ms() + 1;
        for (call_slot& slot : call_slots) {
            uint64_t free = 0;
            if (slot.since.compare_exchange_strong(free, now, std::memory_order_acq_rel)) {
                slot_ = &slot;
                break;
            }
        }
        if (!slot_)
            return;
        slot_->fd.store(fd, std::memory_order_relaxed);
        std::lock_guard<std::mutex> guard(slot_->name_lock);
        std::snprintf(slot_->path, sizeof slot_->path, "%s", path ? path : "");
    }
    ~watched_call()
    {
        if (!slot_)
            return;
        slot_->fd.store(-1, std::memory_order_relaxed);
        slot_->since.store(0, std::memory_order_release);
    }
    watched_call(const watched_call&) = delete;
    watched_call& operator=(const watched_call&) = delete;

private:
    call_slot* slot_ = nullptr;
};

}  // namespace

struct file_hold {
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    std::string path;
    bool made = false;                 // the hold made the file
    std::atomic<bool> written{false};  // a writer of this program opened it under the hold
};

namespace {

// The holds of this program. A check of another writer's lock and the taking of a hold run
// under the lock, so that a hold and a lock of the same program never race.
std::mutex holds_lock;
std::vector<file_hold*> holds;

file_hold* held_here(dev_t device, ino_t inode)
{
    for (file_hold* hold : holds) {
        if (hold->device == device && hold->inode == inode)
            return hold;
    }
    return nullptr;
}

// deny_other_writers; `lend`: the descriptor is a writer's, which a hold of this program lets
// write the file (the hold notes that the file was written).
int writer_lock(int fd, bool lend)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return 0;
    std::lock_guard<std::mutex> guard(holds_lock);
    if (file_hold* hold = held_here(st.st_dev, st.st_ino)) {
        if (lend)
            hold->written.store(true);
        return 0;
    }
    // A lock of the open file description: another open of the file, in this process or
    // another, does not share it, and it goes with the description's last close.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        return errno == EWOULDBLOCK ? file_in_use : errno;
    }
    return 0;
}

// What an open's failure or its file means when the path is no regular file: not_regular_file
// or EISDIR with *kind naming it; else the code as it is.
int refusal_of(int code, const char* path, const char** kind)
{
    const char* what = path_kind(path);
    if (!what)
        return code;
    if (kind)
        *kind = what;
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? EISDIR : not_regular_file;
}

}  // namespace

file* file_open(const char* path, unsigned flags)
{
    if (!path) {
        fail(EINVAL);
        return nullptr;
    }
    // A shared-read file is emptied only once it is held, so that another writer's stays whole;
    // it is opened without waiting (a FIFO without a reader refuses at once) and only when it
    // is a regular file.
    const bool share_read = (flags & open_share_read) && (flags & open_write);
    const int base = share_read ? (open_flags(flags) & ~O_TRUNC) | O_NONBLOCK | O_NOCTTY : open_flags(flags);
    // An open for reading is a source's, which the waits on outputs are not about.
    std::optional<watched_call> watch;
    if (flags & open_write)
        watch.emplace(-1, path);
    int fd = -1;
    bool direct = false;
    if ((flags & open_regular) && !(flags & open_write)) {
        fd = open_regular_file(path);
        if (fd < 0)
            return nullptr;
    } else if (flags & open_direct) {
        fd = ::open(path, base | O_DIRECT, 0644);
        direct = fd >= 0;
        // tmpfs and some others refuse O_DIRECT: fall back to buffered I/O.
        if (fd < 0 && errno != EINVAL) {
            fail(share_read ? refusal_of(errno, path, nullptr) : errno);
            return nullptr;
        }
    }
    if (fd < 0)
        fd = ::open(path, base, 0644);
    if (fd < 0) {
        fail(share_read ? refusal_of(errno, path, nullptr) : errno);
        return nullptr;
    }
    if (share_read) {
        struct stat st;
        int code = ::fstat(fd, &st) != 0 ? errno : 0;
        if (code == 0 && !S_ISREG(st.st_mode))
            code = S_ISDIR(st.st_mode) ? EISDIR : not_regular_file;
        if (code == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
            code = errno;
        if (code == 0)
            code = writer_lock(fd, true);
        if (code == 0 && (flags & open_create_always) && ::ftruncate(fd, 0) != 0)
            code = errno;
        if (code != 0) {
            ::close(fd);
            fail(code);
            return nullptr;
        }
    }
    if (flags & open_sequential)
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    file* f = new (std::nothrow) file{fd, direct};
    if (!f) {
        ::close(fd);
        fail(ENOMEM);
        return nullptr;
    }
    set_last_error(0);
    return f;
}

int deny_other_writers(int fd) { return writer_lock(fd, false); }

file_hold* file_hold_take(const char* path, const char** kind)
{
    if (!path) {
        fail(EINVAL);
        errno = EINVAL;
        return nullptr;
    }
    watched_call watch(-1, path);
    // O_NONBLOCK: a FIFO without a reader refuses at once (ENXIO) rather than wait for one;
    // anything but a regular file is refused below, before a byte is written.
    bool made = false;
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd >= 0)
        made = true;
    else if (errno == EEXIST)
        fd = ::open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    int code = fd < 0 ? refusal_of(errno, path, kind) : 0;
    struct stat st {};
    if (code == 0 && ::fstat(fd, &st) != 0)
        code = errno;
    if (code == 0 && !S_ISREG(st.st_mode))
        code = refusal_of(not_regular_file, path, kind);
    file_hold* hold = nullptr;
    if (code == 0) {
        std::lock_guard<std::mutex> guard(holds_lock);
        if (held_here(st.st_dev, st.st_ino)) {
            code = file_in_use;
        } else {
            while (::flock(fd, LOCK_EX | LOCK_NB) != 0 && code == 0) {
                if (errno != EINTR)
                    code = errno == EWOULDBLOCK ? file_in_use : errno;
            }
        }
        if (code == 0) {
            hold = new (std::nothrow) file_hold;
            if (hold) {
                hold->fd = fd;
                hold->device = st.st_dev;
                hold->inode = st.st_ino;
                hold->path = path;
                hold->made = made;
                holds.push_back(hold);
            } else {
                code = ENOMEM;
            }
        }
    }
    if (code != 0) {
        // A file made here that another writer locked first is that writer's now: it stays.
        if (fd >= 0)
            ::close(fd);
        fail(code);
        errno = code;
        return nullptr;
    }
    set_last_error(0);
    return hold;
}

bool file_hold_written(const file_hold* hold) { return hold && hold->written.load(); }

void file_hold_release(file_hold* hold)
{
    if (!hold)
        return;
    if (hold->made && !hold->written.load()) {
        // Removed while the lock is still held, so that no other writer has put bytes there.
        watched_call watch(hold->fd, hold->path.c_str());
        struct stat open_file, named;
        if (::fstat(hold->fd, &open_file) == 0 && open_file.st_size == 0 && open_file.st_nlink > 0 &&
            ::stat(hold->path.c_str(), &named) == 0 && named.st_dev == open_file.st_dev &&
            named.st_ino == open_file.st_ino)
            ::unlink(hold->path.c_str());
    }
    {
        std::lock_guard<std::mutex> guard(holds_lock);
        for (auto at = holds.begin(); at != holds.end(); ++at) {
            if (*at == hold) {
                holds.erase(at);
                break;
            }
        }
    }
    ::close(hold->fd);
    delete hold;
}

bool oldest_waiting_file_call(waiting_file_call* call)
{
    bool found = false;
    for (call_slot& slot : call_slots) {
        const uint64_t since = slot.since.load(std::memory_order_acquire);
        if (since == 0 || (found && since - 1 >= call->since_ms))
            continue;
        std::string path;
        {
            std::lock_guard<std::mutex> guard(slot.name_lock);
            path = slot.path;
        }
        if (const int fd = slot.fd.load(std::memory_order_relaxed); path.empty() && fd >= 0) {
            char link[64], target[PATH_MAX];
            std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
            const ssize_t n = ::readlink(link, target, sizeof target - 1);
            if (n > 0)
                path.assign(target, static_cast<size_t>(n));
        }
        // A slot taken by another call meanwhile tells nothing of the one it held.
        if (slot.since.load(std::memory_order_acquire) != since)
            continue;
        call->since_ms = since - 1;
        call->path = path;
        found = true;
    }
    return found;
}

namespace {

const char* kind_of(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "no regular file";
}

}  // namespace

const char* path_kind(const char* path)
{
    struct stat st;
    if (!path || ::stat(path, &st) != 0 || S_ISREG(st.st_mode))
        return nullptr;
    return kind_of(st.st_mode);
}

int open_regular_file(const char* path, const char** kind)
{
    if (!path) {
        fail(EINVAL);
        errno = EINVAL;
        return -1;
    }
    // O_NONBLOCK only for the open: a regular file ignores it, anything else is refused below.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int code = errno;
        fail(code);
        errno = code;
        return -1;
    }
    struct stat st;
    int code = ::fstat(fd, &st) != 0 ? errno : 0;
    if (!code && !S_ISREG(st.st_mode)) {
        code = S_ISDIR(st.st_mode) ? EISDIR : not_regular_file;
        if (kind)
            *kind = kind_of(st.st_mode);
    }
    if (!code && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        code = errno;
    if (code) {
        ::close(fd);
        fail(code);
        errno = code;
        return -1;
    }
    set_last_error(0);
    return fd;
}

bool file_close(file* f)
{
    if (!f)
        return fail(EINVAL);
    watched_call watch(f->fd);
    const int rc = ::close(f->fd);
    const int err = errno;
    delete f;
    return rc == 0 ? (set_last_error(0), true) : fail(err);
}

bool file_is_direct(const file* f) { return f && f->direct; }

bool file_set_buffered(file* f)
{
    if (!f)
        return fail(EINVAL);
    if (!f->direct)
        return true;
    const int fl = fcntl(f->fd, F_GETFL);
    if (fl < 0 || fcntl(f->fd, F_SETFL, fl & ~O_DIRECT) < 0)
        return fail(errno);
    f->direct = false;
    return true;
}

bool file_read(file* f, void* buf, size_t size, size_t* done)
{
    if (!f || (!buf && size))
        return fail(EINVAL);
    auto* p = static_cast<char*>(buf);
    return transfer([&](size_t at) { return ::read(f->fd, p + at, size - at); }, size, done);
}

bool file_write(file* f, const void* buf, size_t size, size_t* done)
{
    if (!f || (!buf && size))
        return fail(EINVAL);
    auto* p = static_cast<const char*>(buf);
    watched_call watch(f->fd);
    return transfer([&](size_t at) { return ::write(f->fd, p + at, size - at); }, size, done);
}

bool file_read_at(file* f, void* buf, size_t size, int64_t offset, size_t* done)
{
    if (!f || (!buf && size) || offset < 0)
        return fail(EINVAL);
    auto* p = static_cast<char*>(buf);
    return transfer([&](size_t at) { return ::pread(f->fd, p + at, size - at, offset + static_cast<int64_t>(at)); },
                    size, done);
}

bool file_write_at(file* f, const void* buf, size_t size, int64_t offset, size_t* done)
{
    if (!f || (!buf && size) || offset < 0)
        return fail(EINVAL);
    auto* p = static_cast<const char*>(buf);
    watched_call watch(f->fd);
    return transfer(
        [&](size_t at) { return ::pwrite(f->fd, p + at, size - at, offset + static_cast<int64_t>(at)); }, size,
        done);
}

bool file_seek(file* f, int64_t offset, seek_from from, int64_t* new_position)
{
    if (!f)
        return fail(EINVAL);
    const int whence = from == seek_from::begin ? SEEK_SET : from == seek_from::current ? SEEK_CUR : SEEK_END;
    const off_t pos = ::lseek(f->fd, offset, whence);
    if (pos < 0)
        return fail(errno);
    if (new_position)
        *new_position = pos;
    return true;
}

bool file_size(file* f, int64_t* size)
{
    struct stat st;
    if (!f || !size)
        return fail(EINVAL);
    if (::fstat(f->fd, &st) != 0)
        return fail(errno);
    *size = st.st_size;
    return true;
}

bool file_set_size(file* f, int64_t size)
{
    if (!f || size < 0)
        return fail(EINVAL);
    watched_call watch(f->fd);
    if (::ftruncate(f->fd, size) != 0)
        return fail(errno);
    return true;
}

bool file_flush(file* f)
{
    if (!f)
        return fail(EINVAL);
    watched_call watch(f->fd);
    if (::fsync(f->fd) != 0)
        return fail(errno);
    return true;
}

int file_descriptor(const file* f) { return f ? f->fd : -1; }

file_place file_place_of(const file* f, const char* path)
{
    file_place place;
    struct stat open_file;
    if (!f || !path || ::fstat(f->fd, &open_file) != 0)
        return place;
    // A file without a name is nowhere, whatever the path leads to.
    place.removed = open_file.st_nlink == 0;
    place.at_path = !place.removed;
    struct stat named;
    if (::stat(path, &named) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            place.at_path = false;
        return place;
    }
    if (named.st_dev != open_file.st_dev || named.st_ino != open_file.st_ino) {
        place.at_path = false;
        place.path_taken = true;
    }
    return place;
}

bool file_is_at(const file* f, const char* path)
{
    return file_place_of(f, path).at_path ? true : fail(ENOENT);
}

bool file_delete(const char* path)
{
    if (!path)
        return fail(EINVAL);
    if (::unlink(path) != 0)
        return fail(errno);
    return true;
}

bool file_map(file* f, mapping* m)
{
    int64_t size = 0;
    if (!f || !m)
        return fail(EINVAL);
    if (!file_size(f, &size))
        return false;
    if (size <= 0)
        return fail(EINVAL);
    void* base = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, f->fd, 0);
    if (base == MAP_FAILED)
        return fail(errno);
    m->base = base;
    m->size = static_cast<size_t>(size);
    return true;
}

bool mapping_flush(mapping* m)
{
    if (!m || !m->base)
        return fail(EINVAL);
    watched_call watch(-1);
    if (::msync(m->base, m->size, MS_SYNC) != 0)
        return fail(errno);
    return true;
}

bool mapping_unmap(mapping* m)
{
    if (!m || !m->base)
        return fail(EINVAL);
    if (::munmap(m->base, m->size) != 0)
        return fail(errno);
    m->base = nullptr;
    m->size = 0;
    return true;
}

namespace {
// The size of a page allocation is kept in a header page in front of the block.
size_t page_size()
{
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}
}  // namespace

void* page_alloc(size_t size)
{
    const size_t page = page_size();
    if (size == 0 || size > SIZE_MAX - 2 * page) {
        fail(size == 0 ? EINVAL : ENOMEM);
        return nullptr;
    }
    const size_t total = page + (size + page - 1) / page * page;
    void* base = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
        fail(errno);
        return nullptr;
    }
    *static_cast<size_t*>(base) = total;
    return static_cast<char*>(base) + page;
}

bool page_prefer_large(void* p, size_t size)
{
#ifdef MADV_HUGEPAGE
    const uintptr_t page = page_size();
    const uintptr_t first = (reinterpret_cast<uintptr_t>(p) + page - 1) / page * page;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + size) / page * page;
    if (p && end > first && ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE) == 0)
        return true;
#else
    (void)p;
    (void)size;
#endif
    return false;
}

bool page_free(void* p)
{
    if (!p)
        return true;
    char* base = static_cast<char*>(p) - page_size();
    if (::munmap(base, *reinterpret_cast<size_t*>(base)) != 0)
        return fail(errno);
    return true;
}

}  // namespace plat
