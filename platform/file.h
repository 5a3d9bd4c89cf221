// Files with 64-bit offsets, whole-file mapping and large page allocations. Every failing
// call returns false or null and leaves its errno value in plat::last_error().
#pragma once
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

struct file;

enum file_flags : unsigned {
    open_read = 1u << 0,
    open_write = 1u << 1,
    open_create_always = 1u << 2,  // create, or truncate an existing file
    open_existing = 1u << 3,  // fail when absent
    open_always = 1u << 4,    // create when absent, keep the contents otherwise
    open_create_new = 1u << 5,     // fail when present
    open_direct = 1u << 6,         // bypass the page cache where the file system allows it
    open_sequential = 1u << 7,     // read mostly front to back
    // For reading: only a regular file, opened as open_regular_file opens it (a FIFO, a device
    // or a folder fails at once with its code, never waits).
    open_regular = 1u << 8,
    // With open_write: other programs may read the file but no other writer may have it while
    // it is open here (the file is opened with read sharing only). An exclusive lock on a
    // regular file (deny_other_writers), taken before open_create_always empties it: a file
    // another writer holds fails the open with file_in_use and is left as it was. Every writer
    // of this system's outputs takes it; a program that takes no lock is not kept out. Only a
    // regular file is opened so: a FIFO, a device, a socket or a folder fails at once with
    // not_regular_file or EISDIR (a FIFO's open for writing would wait for a reader for ever,
    // and one with a reader would feed it a stream). A file this program holds (file_hold_take)
    // is opened under its hold.
    open_share_read = 1u << 9,
};

// The code of an open that another writer's hold on the file refused.
constexpr int file_in_use = EBUSY;
// What file_in_use means, for messages.
constexpr const char* file_in_use_text = "another program, or another job, is writing it";

// Takes the hold of open_share_read on an open descriptor (it lasts until the descriptor's
// last close): 0, or file_in_use when another writer holds the file, or the system's code. A
// descriptor of anything but a regular file (a device such as /dev/null, a FIFO) is not held:
// 0. A file this program holds with file_hold_take is free to it: 0 without another lock.
int deny_other_writers(int fd);

// A hold on a file this program is going to write, taken when the job that writes it is
// checked and kept to the job's end: the lock of open_share_read, so that another program's
// writer, and its check, are refused from the check on, through every pass of the job, and not
// only while a pass has the file open. This program's own opens with open_share_read of the
// held file are made under the hold. A file that is not there is made, empty, to carry the
// lock; one that is there is not changed (its bytes, perhaps another program's finished
// stream, are emptied only by a writer that has the lock).
struct file_hold;

// Takes the hold on the file `path` names, opening nothing but a regular file and never
// waiting in the open: null with the code in plat::last_error() (and errno), file_in_use when
// another writer, or another hold of this program, has the file, not_regular_file or EISDIR for
// a FIFO, a device, a socket or a folder (*kind, when asked, names it as path_kind does), or
// the open's own code.
file_hold* file_hold_take(const char* path, const char** kind = nullptr);

// Whether a writer of this program has opened the file under the hold: the job wrote it.
bool file_hold_written(const file_hold* hold);

// Lets the hold go (null: nothing). A file the hold made is removed again when no writer of
// this program opened it and it is still empty and under its name.
void file_hold_release(file_hold* hold);

// The calls on files this program writes (an open for writing, a hold's open, a write, a size
// setting, a flush, a close) may wait on the file system for ever: a stalled network mount, a
// disk that stopped answering. Of those waiting now, the one that began first: when
// (plat::steady_ms) and on which file. False when none waits.
struct waiting_file_call {
    uint64_t since_ms = 0;
    std::string path;
};
bool oldest_waiting_file_call(waiting_file_call* call);

file* file_open(const char* path, unsigned flags);
bool file_close(file* f);

// True when the file is really open for direct I/O (the file system may refuse it).
bool file_is_direct(const file* f);
// Turns direct I/O off, for a tail that is not a whole number of blocks.
bool file_set_buffered(file* f);

// Read and write at the current position; *done receives the count moved.
bool file_read(file* f, void* buf, size_t size, size_t* done);
bool file_write(file* f, const void* buf, size_t size, size_t* done);

// Read and write at an absolute position without moving the current one.
bool file_read_at(file* f, void* buf, size_t size, int64_t offset, size_t* done);
bool file_write_at(file* f, const void* buf, size_t size, int64_t offset, size_t* done);

enum class seek_from { begin, current, end };
bool file_seek(file* f, int64_t offset, seek_from from, int64_t* new_position);
bool file_size(file* f, int64_t* size);
// Sets the end of the file to `size`, growing it with zeros or cutting it.
bool file_set_size(file* f, int64_t size);
bool file_flush(file* f);
int file_descriptor(const file* f);
// Where an open file is against the path it was opened by.
struct file_place {
    bool at_path = true;      // the path leads to the open file (or the two cannot be compared)
    bool removed = false;     // the file has no name left (it was removed, or its folder was)
    bool path_taken = false;  // the path leads to another file now
};
// Compares the open file with the path; at_path also when the two cannot be compared (no file,
// a path the program may not look at).
file_place file_place_of(const file* f, const char* path);
// False when the open file is known to be no longer the one its path names: its last name is
// gone (the file or its folder was removed), or the path is missing or names another file (it
// was moved or replaced); plat::last_error() then holds ENOENT. True otherwise.
bool file_is_at(const file* f, const char* path);

bool file_delete(const char* path);

// Opens an existing file for reading without ever waiting in the open, and only a regular
// file: an ordinary open of a FIFO without a writer, or of a device that waits for its line,
// would hold the program for ever. Returns the descriptor (close-on-exec, blocking again), or
// -1 with errno (also in plat::last_error()): the open's own failure, EISDIR for a folder, or
// not_regular_file for a FIFO, a device or a socket. On a refusal *kind, when asked, names what
// the path is ("a folder", "a FIFO", "a character device", "a block device", "a socket").
constexpr int not_regular_file = ENODEV;
int open_regular_file(const char* path, const char** kind = nullptr);
// What a path names when it is there but is no regular file, in the words above, from a look
// that opens nothing; null for a regular file or a path that cannot be looked at.
const char* path_kind(const char* path);

// A whole file mapped for reading and writing.
struct mapping {
    void* base = nullptr;
    size_t size = 0;
};

bool file_map(file* f, mapping* m);
bool mapping_flush(mapping* m);
bool mapping_unmap(mapping* m);

// Page-aligned, zero-filled memory straight from the system, for the large long-lived
// buffers. Null on failure.
void* page_alloc(size_t size);
bool page_free(void* p);
// Asks the system to back a large buffer of page_alloc with large pages where it can: one
// fault then brings in 2 MB instead of 4 KB. Only a hint; false when it was not taken.
bool page_prefer_large(void* p, size_t size);

}  // namespace plat
