// Pieces shared by the two writers: their file operations, message frames and disk report.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "media/file_writer.h"

namespace media {

namespace fexp_detail {

constexpr int name_size = 256;  // a record keeps 255 characters of the file name

const fexp_file_io& io();
int engine_errors();

// Copies a file name into a record's field, cut to its size.
void keep_name(char (&field)[name_size], const char* name);

// "*** short <name> ***\nsystem text (NAME)\n[error code:\t0x.. ..]" for a failed file
// operation, bounded by fexp_error_text_size.
void file_message(char* errbuf, const char* short_text, int code, const char* name);

// Writes size bytes at a 64-bit offset (offset < 0: at the current position). 0, or the
// error code with its message in errbuf (-1 for a short write). A full disk also prints the
// free space of the file's folder on standard output.
int single_write(plat::file* f, const void* buf, size_t size, int64_t offset, const char* name, char* errbuf);

// A file that is no longer where it was made (removed with its folder, moved or replaced
// while it was written) holds a stream nobody will find under its name: false then, with the
// message in errbuf, which says whether the file was removed or moved and whether another file
// has its name now. `path` is the whole name, not the record's cut copy.
bool still_at_name(plat::file* f, const std::string& path, const char* name, char* errbuf);

// "Could not create the file" with the failure's code, also when another writer holds it.
void open_message(char* errbuf, int code, const char* name);

// A commit length below 0 or above the largest commit is refused with the writers' one-line
// texts; false then.
bool commit_length_ok(char* errbuf, int32_t n, int32_t max_commit);

// Room above the largest commit is refused ("File buffer length %d is overflow").
bool buffer_length_ok(char* errbuf, int32_t n, int32_t max_commit);

// A rewrite must lie within the bytes the file was given: refused with its text otherwise
// ("File rewrite of 54 bytes at 10 lies outside the 60 bytes committed").
bool rewrite_range_ok(char* errbuf, int64_t offset, int32_t n, int64_t committed);

// A device without an open file takes no bytes: room and commits fail at once with this text,
// so that a stream sent to a device nobody opened ends its pass instead of filling the ring and
// waiting for a writer that never comes.
void no_file_message(char* errbuf, int32_t n);

}  // namespace fexp_detail

}  // namespace media
