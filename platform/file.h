// Files with 64-bit offsets, whole-file mapping and large page allocations. Every failing
// call returns false or null and leaves its errno value in plat::last_error().
#pragma once
#include <cerrno>
#include <cstddef>
#include <cstdint>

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
    // of this system's outputs takes it; a program that takes no lock is not kept out.
    open_share_read = 1u << 9,
};

// The code of an open that another writer's hold on the file refused.
constexpr int file_in_use = EBUSY;
// What file_in_use means, for messages.
constexpr const char* file_in_use_text = "another program, or another job, is writing it";

// Takes the hold of open_share_read on an open descriptor (it lasts until the descriptor's
// last close): 0, or file_in_use when another writer holds the file, or the system's code. A
// descriptor of anything but a regular file (a device such as /dev/null, a FIFO) is not held:
// 0. A check that only asks whether the file is free closes the descriptor after it.
int deny_other_writers(int fd);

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
