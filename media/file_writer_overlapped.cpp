// Overlapped writer: the engine side hands out room in a ring and commits pieces; a thread of
// the writer's own writes every whole chunk at its 64-bit file offset. The two sides share no
// lock: `committed` and the write pointer belong to the engine side, `written` and the read
// pointer to the thread, and each side reads the other's count with acquire ordering.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "media/file_writer.h"
#include "media/file_writer_common.h"
#include "platform/error.h"
#include "platform/event.h"
#include "platform/thread.h"

namespace media {

using namespace fexp_detail;

namespace {

// Unbuffered writes start and end on these boundaries of the file and of the buffer.
constexpr int64_t io_unit = 8192;
// The engine's error count is looked at this often while it waits for room.
constexpr uint32_t space_poll_ms = 100;

}  // namespace

struct fexp_writer_overlapped {
    plat::thread* thread = nullptr;
    std::atomic<int32_t> quit{0};
    plat::event* wake = nullptr;   // a commit, close or destroy: there may be chunks to write
    plat::event* space = nullptr;  // the thread wrote a chunk or failed
    int32_t chunk_size = 0;
    int32_t ring_size = 0;
    int32_t max_commit = 0;
    int32_t buffer_size = 0;
    std::atomic<int64_t> committed{0};
    uint8_t* write_ptr = nullptr;
    std::atomic<int64_t> written{0};
    uint8_t* read_ptr = nullptr;
    std::atomic<plat::file*> file{nullptr};
    std::atomic<int32_t> status{0};
    uint8_t* base = nullptr;
    uint8_t* ring_end = nullptr;
    char name[name_size] = {};
    std::string path;  // the whole name, for the check at close
    char thread_error[fexp_error_text_size] = {};
};

namespace {

using writer = fexp_writer_overlapped;

writer* as_ovl(fexp_writer* w) { return reinterpret_cast<writer*>(w); }

// The status is published after the thread's text, so a nonzero status always comes with it.
bool failed(writer* w, char* errbuf)
{
    if (w->status.load(std::memory_order_acquire) == 0)
        return false;
    std::memcpy(errbuf, w->thread_error, std::strlen(w->thread_error) + 1);
    return true;
}

unsigned writer_thread(void* arg)
{
    writer* w = static_cast<writer*>(arg);
    for (;;) {
        plat::event_wait(w->wake, plat::wait_infinite);
        if (w->quit.load(std::memory_order_acquire))
            return 0;
        // A failed file stays failed until the next open; nothing more is written to it.
        for (;;) {
            plat::file* f = w->file.load(std::memory_order_acquire);
            if (!f || w->status.load(std::memory_order_relaxed) != 0)
                break;
            const int64_t done = w->written.load(std::memory_order_relaxed);
            if (w->committed.load(std::memory_order_acquire) - done < w->chunk_size)
                break;
            const int rc = single_write(f, w->read_ptr, static_cast<size_t>(w->chunk_size), done, w->name,
                                        w->thread_error);
            if (rc != 0) {
                w->status.store(rc, std::memory_order_release);
                plat::event_set(w->space);
                break;
            }
            w->read_ptr += w->chunk_size;
            if (w->read_ptr >= w->ring_end)
                w->read_ptr = w->base;
            w->written.store(done + w->chunk_size, std::memory_order_release);
            plat::event_set(w->space);
        }
    }
}

void release(writer* w)
{
    if (w->wake)
        plat::event_destroy(w->wake);
    if (w->space)
        plat::event_destroy(w->space);
    if (w->base)
        plat::page_free(w->base);
    delete w;
}

fexp_writer* ovl_create(int32_t chunk_size, int32_t max_commit, int32_t ring_size, int32_t priority)
{
    // Every chunk write must start and end on unbuffered boundaries, and the ring must hold
    // whole chunks.
    if (chunk_size <= 0 || chunk_size % io_unit != 0 || ring_size <= 0 || ring_size % chunk_size != 0 ||
        max_commit <= 0 || int64_t{ring_size} + max_commit > INT32_MAX)
        return nullptr;
    writer* w = new (std::nothrow) writer;
    if (!w)
        return nullptr;
    w->chunk_size = chunk_size;
    w->ring_size = ring_size;
    w->max_commit = max_commit;
    w->buffer_size = ring_size + max_commit;
    w->base = static_cast<uint8_t*>(plat::page_alloc(static_cast<size_t>(w->buffer_size)));
    w->wake = plat::event_create(false, false);
    w->space = plat::event_create(false, false);
    if (!w->base || !w->wake || !w->space) {
        release(w);
        return nullptr;
    }
    w->ring_end = w->base + ring_size;
    w->write_ptr = w->read_ptr = w->base;
    w->thread = plat::thread_create_held(writer_thread, w);
    if (!w->thread) {
        release(w);
        return nullptr;
    }
    plat::thread_set_priority(w->thread, priority);  // best effort
    plat::thread_resume(w->thread);
    return reinterpret_cast<fexp_writer*>(w);
}

int ovl_destroy(fexp_writer* writer_handle)
{
    writer* w = as_ovl(writer_handle);
    w->quit.store(1, std::memory_order_release);
    plat::event_set(w->wake);
    plat::thread_wait(w->thread, plat::wait_infinite);
    plat::thread_close(w->thread);
    release(w);
    return 0;
}

int ovl_open(fexp_writer* writer_handle, char* errbuf, const char* name, int32_t)
{
    writer* w = as_ovl(writer_handle);
    // The thread is idle: no file is published until everything below is reset.
    w->file.store(nullptr, std::memory_order_release);
    w->committed.store(0, std::memory_order_relaxed);
    w->written.store(0, std::memory_order_relaxed);
    w->status.store(0, std::memory_order_relaxed);
    keep_name(w->name, name);
    w->path = name ? name : "";
    // Read sharing only: a second writer of the file is refused, and its open leaves this one's
    // bytes alone.
    plat::file* f = io().open(name, plat::open_write | plat::open_create_always | plat::open_direct |
                                        plat::open_sequential | plat::open_share_read);
    if (!f) {
        // The device stays failed: later calls return this text until the next open.
        const int code = plat::last_error();
        open_message(w->thread_error, code, w->name);
        std::memcpy(errbuf, w->thread_error, std::strlen(w->thread_error) + 1);
        w->status.store(code, std::memory_order_release);
        return -1;
    }
    w->write_ptr = w->read_ptr = w->base;
    // Reserve the file's first blocks with zeros; a failure leaves its message but the file
    // is open all the same.
    std::memset(w->base, 0, static_cast<size_t>(w->buffer_size));
    single_write(f, w->base, static_cast<size_t>(w->buffer_size), 0, w->name, errbuf);
    w->file.store(f, std::memory_order_release);
    return 0;
}

uint8_t* ovl_get_buffer(fexp_writer* writer_handle, char* errbuf, int32_t n)
{
    writer* w = as_ovl(writer_handle);
    if (failed(w, errbuf))
        return nullptr;
    if (n == 0)
        return nullptr;
    if (!buffer_length_ok(errbuf, n, w->max_commit))
        return nullptr;
    if (!w->file.load(std::memory_order_acquire)) {
        no_file_message(errbuf, n);
        return nullptr;
    }
    // While the ring is full the thread's chunks free room; between waits for them the
    // engine's error count is looked at, and once the engine has failed nothing more is waited
    // for: the pass is ending, and a piece handed out now would only reach the file after the
    // failure.
    const int64_t committed = w->committed.load(std::memory_order_relaxed);
    while (w->ring_size - (committed - w->written.load(std::memory_order_acquire)) < n) {
        if (engine_errors() != 0)
            return nullptr;
        plat::event_wait(w->space, space_poll_ms);
        if (failed(w, errbuf))
            return nullptr;
    }
    return w->write_ptr;
}

int ovl_commit(fexp_writer* writer_handle, char* errbuf, int32_t n)
{
    writer* w = as_ovl(writer_handle);
    if (failed(w, errbuf))
        return -1;
    if (n == 0)
        return 0;
    if (!commit_length_ok(errbuf, n, w->max_commit))
        return -1;
    if (!w->file.load(std::memory_order_acquire)) {
        no_file_message(errbuf, n);
        return -1;
    }
    w->write_ptr += n;
    if (w->write_ptr >= w->ring_end) {
        // The piece ran into the spill area: its overhang belongs at the ring's start.
        const size_t overhang = static_cast<size_t>(w->write_ptr - w->ring_end);
        std::memcpy(w->base, w->ring_end, overhang);
        w->write_ptr = w->base + overhang;
    }
    w->committed.store(w->committed.load(std::memory_order_relaxed) + n, std::memory_order_release);
    plat::event_set(w->wake);
    return 0;
}

// Nothing more is committed to the file: once the thread has written every whole chunk it
// leaves the file alone until close. Bytes below `written` are then in the file and go there
// through the writer's own descriptor, never by the file's name, which may name another file
// by now (the output moved and another put in its place while it was written; close then
// fails, and the moved file is whole all the same). Direct I/O takes whole aligned units only,
// so the descriptor writes through the cache from here on: only close's tail follows. The
// other bytes are still in the ring, which close writes out.
int ovl_rewrite(fexp_writer* writer_handle, char* errbuf, int64_t offset, const void* data, int32_t n)
{
    writer* w = as_ovl(writer_handle);
    if (failed(w, errbuf))
        return -1;
    if (n == 0)
        return 0;
    if (!w->file.load(std::memory_order_acquire)) {
        no_file_message(errbuf, n);
        return -1;
    }
    const int64_t committed = w->committed.load(std::memory_order_relaxed);
    if (!rewrite_range_ok(errbuf, offset, n, committed))
        return -1;
    while (committed - w->written.load(std::memory_order_acquire) >= w->chunk_size) {
        plat::event_set(w->wake);
        plat::event_wait(w->space, space_poll_ms);
        if (failed(w, errbuf))
            return -1;
    }
    const int64_t written = w->written.load(std::memory_order_acquire);
    const auto* bytes = static_cast<const uint8_t*>(data);
    const int64_t end = offset + n;
    if (offset < written) {
        plat::file* f = w->file.load(std::memory_order_acquire);
        if (!plat::file_set_buffered(f)) {
            file_message(errbuf, "Could not write to the file", plat::last_error(), w->name);
            return -1;
        }
        if (single_write(f, bytes, static_cast<size_t>(std::min(end, written) - offset), offset, w->name, errbuf) != 0)
            return -1;
    }
    for (int64_t at = std::max(offset, written); at < end;) {
        const int64_t in_ring = at % w->ring_size;
        const int64_t run = std::min(end - at, w->ring_size - in_ring);
        std::memcpy(w->base + in_ring, bytes + (at - offset), static_cast<size_t>(run));
        at += run;
    }
    return 0;
}

// Leaves the file exactly `size` bytes long and closes it. 0, or -1 with the message.
int set_size_and_close(plat::file* f, int64_t size, const char* name, char* errbuf)
{
    int rc = 0;
    if (!io().set_size(f, size)) {
        file_message(errbuf, "Could not set the file size", plat::last_error(), name);
        rc = -1;
    }
    if (!io().close(f) && rc == 0) {
        file_message(errbuf, "Could not close the file", plat::last_error(), name);
        rc = -1;
    }
    return rc;
}

int ovl_close(fexp_writer* writer_handle, char* errbuf)
{
    writer* w = as_ovl(writer_handle);
    plat::file* f = w->file.load(std::memory_order_acquire);
    if (!f)
        return 0;
    // Let the thread write every whole chunk; sleep on its signal between the wake-ups.
    while (w->status.load(std::memory_order_acquire) == 0 &&
           w->committed.load(std::memory_order_relaxed) - w->written.load(std::memory_order_acquire) >=
               w->chunk_size) {
        plat::event_set(w->wake);
        plat::event_wait(w->space, space_poll_ms);
    }
    const int64_t committed = w->committed.load(std::memory_order_relaxed);
    const int64_t written = w->written.load(std::memory_order_acquire);
    int32_t status = w->status.load(std::memory_order_acquire);
    if (status == 0 && committed != written) {
        // The tail is written whole unbuffered units; the size setting cuts the excess.
        const int64_t tail = (committed - written + io_unit - 1) / io_unit * io_unit;
        status = single_write(f, w->read_ptr, static_cast<size_t>(tail), written, w->name, errbuf);
    }
    if (status == 0 && !still_at_name(f, w->path, w->name, errbuf))
        status = ENOENT;
    if (status == 0) {
        status = set_size_and_close(f, committed, w->name, errbuf);
    } else {
        // The file is still cut and closed; the earlier failure is the one reported.
        char dropped[fexp_error_text_size];
        set_size_and_close(f, committed, w->name, dropped);
    }
    w->status.store(status, std::memory_order_release);
    w->file.store(nullptr, std::memory_order_release);
    return status != 0 ? -1 : 0;
}

}  // namespace

const fexp_ops fexp_overlapped_ops{ovl_destroy, ovl_close,      ovl_commit, ovl_open,
                                   ovl_create,  ovl_get_buffer, ovl_rewrite};

}  // namespace media
