/*
 * Writes a job's output files through output devices, each a writer behind a table of operations.
 * fexp_select picks the overlapped or the synchronous table, and fexp_devices_create makes fdev0
 * and fdev1 through it from their parameter sets. The global fexp_get_buffer, fexp_commit and
 * fexp_rewrite calls then dispatch through whichever table is selected. File calls go through
 * current_io, which fexp_set_file_io can replace, and failures become messages in the caller's
 * error buffer. The synchronous writer's order is open, then repeated get_buffer, fill and commit,
 * with rewrites only inside bytes already committed, then close.
 */
#include "media/file_writer.h"

#include <sys/statvfs.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "media/file_writer_common.h"
#include "platform/error.h"

namespace media {

// Every device call goes through this table. fexp_devices_destroy uses whatever table is selected
// at that time, so the selection must match the one in place when the devices were created.
fexp_ops fexp_table = fexp_overlapped_ops;
fexp_writer* fdev0 = nullptr;
fexp_writer* fdev1 = nullptr;

namespace {

const fexp_file_io real_io{plat::file_open, plat::file_write, plat::file_write_at, plat::file_set_size,
                           plat::file_close};
// Atomic so that the file functions can be swapped from another thread; the acquire loads pair
// with the release stores.
std::atomic<const fexp_file_io*> current_io{&real_io};
// An optional function that reports errors; engine_errors answers 0 while none is set.
std::atomic<fexp_error_probe> error_probe{nullptr};

// Decimal with the user's thousands separator between groups of three digits.
std::string grouped(unsigned long long v)
{
    // The separator is the first character of the C locale's thousands_sep, or a comma when the
    // locale gives none.
    const std::lconv* lc = std::localeconv();
    const char sep = lc && lc->thousands_sep && lc->thousands_sep[0] ? lc->thousands_sep[0] : ',';
    std::string digits = std::to_string(v);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A separator goes before each digit that starts a group of three counted from the right,
        // so 1234567 becomes 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += sep;
        out += digits[i];
    }
    return out;
}

void disk_report(const char* name, size_t size)
{
    // The folder is the name up to and including its last slash; a name with no slash gives no
    // report.
    const char* slash = std::strrchr(name, '/');
    if (!slash)
        return;
    const std::string folder(name, slash + 1);
    struct statvfs st;
    if (statvfs(folder.c_str(), &st) != 0)
        return;
    // statvfs counts in blocks of f_frsize bytes, so each count is multiplied by it.
    const unsigned long long unit = st.f_frsize;
    std::printf("tried to write %lu bytes.\nfree bytes available:       %s\ntotal number of bytes:      %s\n"
                "total number of free bytes: %s\n",
                static_cast<unsigned long>(size), grouped(st.f_bavail * unit).c_str(),
                grouped(st.f_blocks * unit).c_str(), grouped(st.f_bfree * unit).c_str());
    std::fflush(stdout);
}

}  // namespace

namespace fexp_detail {

// Every file call of the writers goes through this, so a replaced table takes effect on the next
// call.
const fexp_file_io& io() { return *current_io.load(std::memory_order_acquire); }

int engine_errors()
{
    const fexp_error_probe probe = error_probe.load(std::memory_order_acquire);
    return probe ? probe() : 0;
}

void keep_name(char (&field)[name_size], const char* name)
{
    // A null name is kept as empty, and a longer name is cut to the field.
    std::snprintf(field, sizeof field, "%s", name ? name : "");
}

void file_message(char* errbuf, const char* short_text, int code, const char* name)
{
    // The system text is cut as the 256-character message buffer of the original cuts it.
    std::snprintf(errbuf, fexp_error_text_size, "*** %s <%s> ***\n%s", short_text, name,
                  plat::error_lines(code, 255).c_str());
}

int single_write(plat::file* f, const void* buf, size_t size, int64_t offset, const char* name, char* errbuf)
{
    size_t done = 0;
    // A negative offset writes where the file is now; any other offset writes at that place, as a
    // rewrite does.
    const bool ok = offset < 0 ? io().write(f, buf, size, &done) : io().write_at(f, buf, size, offset, &done);
    if (!ok) {
        const int code = plat::last_error();
        file_message(errbuf, "Could not write to the file", code, name);
        // On a full disk, the space of the file's folder is printed as well.
        if (code == ENOSPC)
            disk_report(name, size);
        // The answer is the nonzero system error code; a write that stops short answers -1.
        return code;
    }
    if (done != size) {
        file_message(errbuf, "??? incomplete written ???", -1, name);
        return -1;
    }
    return 0;
}

bool still_at_name(plat::file* f, const std::string& path, const char* name, char* errbuf)
{
    const plat::file_place place = plat::file_place_of(f, path.c_str());
    if (place.at_path)
        return true;
    // Removed and moved are told apart. When another file has taken the name, the message says so
    // instead of giving the system text.
    const char* what = place.removed ? "The file was removed while it was written"
                                     : "The file was moved while it was written";
    if (place.path_taken)
        std::snprintf(errbuf, fexp_error_text_size, "*** %s <%s> ***\nAnother file has its name now.", what, name);
    else
        file_message(errbuf, what, ENOENT, name);
    return false;
}

void open_message(char* errbuf, int code, const char* name)
{
    // Only a not-regular-file or is-a-folder error asks what the path is, and a kind is named only
    // when path_kind finds one.
    const char* kind = code == plat::not_regular_file || code == EISDIR ? plat::path_kind(name) : nullptr;
    if (kind) {
        // A FIFO, a device or a folder put under the name after the job's check.
        const std::string text = std::string("Could not create the file: it is ") + kind + ", not a regular file";
        file_message(errbuf, text.c_str(), code, name);
        return;
    }
    file_message(errbuf,
                 code == plat::file_in_use ? "Could not create the file: another program, or another job, is writing it"
                                           : "Could not create the file",
                 code, name);
}

// Lengths a piece may have: refused with the writers' one-line texts otherwise.
bool commit_length_ok(char* errbuf, int32_t n, int32_t max_commit)
{
    // Example: with max_commit 65536, n of -1 and n of 65537 are both refused, while 0 to 65536
    // pass.
    if (n < 0) {
        std::snprintf(errbuf, fexp_error_text_size, "File commit length %d is negative", n);
        return false;
    }
    if (n > max_commit) {
        std::snprintf(errbuf, fexp_error_text_size, "File commit length %d is overflow", n);
        return false;
    }
    return true;
}

bool buffer_length_ok(char* errbuf, int32_t n, int32_t max_commit)
{
    // Unlike a commit, a negative request is not refused here.
    if (n > max_commit) {
        std::snprintf(errbuf, fexp_error_text_size, "File buffer length %d is overflow", n);
        return false;
    }
    return true;
}

bool rewrite_range_ok(char* errbuf, int64_t offset, int32_t n, int64_t committed)
{
    // Written as offset > committed - n so that no sum can overflow. Example: with 1000 bytes
    // committed, 100 bytes fit at offsets 0 to 900.
    if (offset < 0 || n < 0 || offset > committed - n) {
        std::snprintf(errbuf, fexp_error_text_size, "File rewrite of %d bytes at %lld lies outside the %lld bytes committed",
                      n, static_cast<long long>(offset), static_cast<long long>(committed));
        return false;
    }
    return true;
}

void no_file_message(char* errbuf, int32_t n)
{
    std::snprintf(errbuf, fexp_error_text_size, "No file is open on the output device: %d bytes cannot be written", n);
}

}  // namespace fexp_detail

using namespace fexp_detail;

void fexp_select(bool overlapped)
{
    fexp_table = overlapped ? fexp_overlapped_ops : fexp_sync_ops;
}

void fexp_set_error_probe(fexp_error_probe probe)
{
    error_probe.store(probe, std::memory_order_release);
}

void fexp_set_file_io(const fexp_file_io* io)
{
    // A null table puts the real file functions back.
    current_io.store(io ? io : &real_io, std::memory_order_release);
}

int fexp_devices_create()
{
    // Both devices are tried even if the first fails; -1 then leaves the one that was made for
    // fexp_devices_destroy.
    fdev0 = fexp_table.fexp_thr_create(fdev0_params.chunk_size, fdev0_params.max_commit, fdev0_params.ring_size,
                                       fdev0_params.priority);
    fdev1 = fexp_table.fexp_thr_create(fdev1_params.chunk_size, fdev1_params.max_commit, fdev1_params.ring_size,
                                       fdev1_params.priority);
    return fdev0 && fdev1 ? 0 : -1;
}

void fexp_devices_destroy()
{
    // Destroyed in reverse order of creation, each only if it was made. Both pointers are cleared,
    // so a second call does nothing.
    if (fdev1)
        fexp_table.fexp_thr_destroy(fdev1);
    if (fdev0)
        fexp_table.fexp_thr_destroy(fdev0);
    fdev1 = fdev0 = nullptr;
}

}  // namespace media

uint8_t* fexp_get_buffer(fexp_writer* device, char* errbuf, int bytes)
{
    return media::fexp_table.fexp_get_buffer(device, errbuf, bytes);
}

int fexp_commit(fexp_writer* device, char* errbuf, int bytes)
{
    return media::fexp_table.fexp_commit(device, errbuf, bytes);
}

int fexp_rewrite(fexp_writer* device, char* errbuf, int64_t offset, const void* data, int bytes)
{
    return media::fexp_table.fexp_rewrite(device, errbuf, offset, data, bytes);
}

namespace media {

// ---------------------------------------------------------------------------------------
// Synchronous writer: one buffer of the largest commit, one write per committed piece.

struct fexp_writer_sync {
    int32_t buffer_size;
    plat::file* file;
    // rewrite_range_ok holds each rewrite to these bytes.
    int64_t committed;  // bytes the open file was given
    uint8_t* buffer;
    char name[name_size];
    std::string path;  // the whole name, for the check at close
};

namespace {

// A fexp_writer pointer from sync_create is a fexp_writer_sync; only such pointers may come here.
fexp_writer_sync* as_sync(fexp_writer* w) { return reinterpret_cast<fexp_writer_sync*>(w); }

fexp_writer* sync_create(int32_t, int32_t max_commit, int32_t, int32_t)
{
    // The buffer holds one commit at most, so a max_commit of zero or less gives no writer.
    if (max_commit <= 0)
        return nullptr;
    auto* w = new (std::nothrow) fexp_writer_sync{};
    if (!w)
        return nullptr;
    w->buffer_size = max_commit;
    // One page-allocated buffer of max_commit bytes, reused for every commit.
    w->buffer = static_cast<uint8_t*>(plat::page_alloc(static_cast<size_t>(max_commit)));
    if (!w->buffer) {
        delete w;
        return nullptr;
    }
    return reinterpret_cast<fexp_writer*>(w);
}

int sync_destroy(fexp_writer* writer)
{
    fexp_writer_sync* w = as_sync(writer);
    plat::page_free(w->buffer);
    delete w;
    return 0;
}

int sync_open(fexp_writer* writer, char* errbuf, const char* name, int32_t)
{
    fexp_writer_sync* w = as_sync(writer);
    w->file = nullptr;
    w->committed = 0;
    // The buffer is zeroed at each open, so a new file never gets bytes left from the last one.
    std::memset(w->buffer, 0, static_cast<size_t>(w->buffer_size));
    keep_name(w->name, name);
    w->path = name ? name : "";
    // Read sharing only: a second writer of the file is refused, and its open leaves this one's
    // bytes alone.
    w->file = io().open(name, plat::open_write | plat::open_create_always | plat::open_sequential |
                                  plat::open_share_read);
    if (!w->file) {
        open_message(errbuf, plat::last_error(), w->name);
        return -1;
    }
    return 0;
}

uint8_t* sync_get_buffer(fexp_writer* writer, char* errbuf, int32_t n)
{
    fexp_writer_sync* w = as_sync(writer);
    // The length is checked before the file, so an oversize request is reported as such even with
    // no file open.
    if (!buffer_length_ok(errbuf, n, w->buffer_size))
        return nullptr;
    if (!w->file) {
        no_file_message(errbuf, n);
        return nullptr;
    }
    // Always the same buffer: the caller must commit what it filled before filling it again.
    return w->buffer;
}

int sync_commit(fexp_writer* writer, char* errbuf, int32_t n)
{
    fexp_writer_sync* w = as_sync(writer);
    // An empty commit succeeds even with no file open.
    if (n == 0)
        return 0;
    if (!commit_length_ok(errbuf, n, w->buffer_size))
        return -1;
    if (!w->file) {
        no_file_message(errbuf, n);
        return -1;
    }
    // Appends the first n bytes of the buffer at the file's current place.
    if (single_write(w->file, w->buffer, static_cast<size_t>(n), -1, w->name, errbuf) != 0)
        return -1;
    // Counted only after a full write, so a failed commit adds nothing that a rewrite may reach.
    w->committed += n;
    return 0;
}

int sync_rewrite(fexp_writer* writer, char* errbuf, int64_t offset, const void* data, int32_t n)
{
    fexp_writer_sync* w = as_sync(writer);
    if (n == 0)
        return 0;
    if (!w->file) {
        no_file_message(errbuf, n);
        return -1;
    }
    if (!rewrite_range_ok(errbuf, offset, n, w->committed))
        return -1;
    // The write's error code is reduced to -1; its message is already in errbuf.
    return single_write(w->file, data, static_cast<size_t>(n), offset, w->name, errbuf) == 0 ? 0 : -1;
}

int sync_close(fexp_writer* writer, char* errbuf)
{
    fexp_writer_sync* w = as_sync(writer);
    if (!w->file)
        return 0;
    plat::file* f = w->file;
    // Cleared before anything else, so a failed close is not tried again and a second close
    // answers 0.
    w->file = nullptr;
    // The place is checked while the file is still open.
    const bool in_place = still_at_name(f, w->path, w->name, errbuf);
    if (!io().close(f)) {
        // A moved or removed file keeps its own message rather than the close failure's.
        if (in_place)
            file_message(errbuf, "Could not close the file", plat::last_error(), w->name);
        return -1;
    }
    return in_place ? 0 : -1;
}

}  // namespace

// Positional: the functions go in the member order of fexp_ops.
const fexp_ops fexp_sync_ops{sync_destroy, sync_close,      sync_commit, sync_open,
                             sync_create,  sync_get_buffer, sync_rewrite};

}  // namespace media
