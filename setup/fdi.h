// Cabinet decompression in the shape setup's extraction is written for: a context made with
// the file operations it reads (and writes) through, a copy that walks the cabinet's files in
// stored order and asks a notification what to do with each, and the context's end. Backed by
// libmspack; the error codes and their texts are the ones setup reports.
#pragma once
#include <cstdint>
#include <string>

namespace setup {

enum fdi_error_code : int {
    fdi_ok = 0,
    fdi_cabinet_not_found = 1,
    fdi_not_a_cabinet = 2,
    fdi_unknown_version = 3,
    fdi_corrupt_cabinet = 4,
    fdi_alloc_fail = 5,
    fdi_bad_compression_type = 6,
    fdi_decompress_fail = 7,
    fdi_target_file = 8,
    fdi_reserve_mismatch = 9,
    fdi_wrong_cabinet = 10,
    fdi_user_abort = 11,
};

// "No error", "Cabinet not found", ... "User aborted"; "Unknown error" for any other code.
const char* fdi_error_text(int code);

// A file handle of the operations below. -1 is a failure; a notification answers 0 to skip a
// file.
using fdi_handle = intptr_t;

// What the copy reads the cabinet through and writes the files through.
class fdi_file_ops {
public:
    virtual ~fdi_file_ops() = default;
    // Opens the cabinet for reading; -1 on failure.
    virtual fdi_handle open(const std::string& path) = 0;
    // Counts moved, or -1 on failure.
    virtual int read(fdi_handle h, void* buffer, unsigned size) = 0;
    virtual int write(fdi_handle h, const void* buffer, unsigned size) = 0;
    // 0, or -1 on failure.
    virtual int close(fdi_handle h) = 0;
    // origin is SEEK_SET, SEEK_CUR or SEEK_END; the new position, or -1 on failure.
    virtual int64_t seek(fdi_handle h, int64_t distance, int origin) = 0;
};

// One file of the cabinet as its header describes it; the date and time are local time.
struct fdi_file_info {
    std::string name;  // as stored, with "\" between folders
    uint32_t size = 0;
    int attributes = 0;
    int year = 1980, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0;
};

class fdi_notification {
public:
    virtual ~fdi_notification() = default;
    // Before each file: a handle to write it to, 0 to skip it, -1 to end the copy (code 11).
    virtual fdi_handle copy_file(const fdi_file_info& file) = 0;
    // After a file's data: the handle is the notification's to close. False ends the copy
    // (code 11).
    virtual bool close_file_info(fdi_handle h, const fdi_file_info& file) = 0;
};

struct fdi_context;

// Null on failure, with the code in *error.
fdi_context* fdi_create(fdi_file_ops& ops, int* error);

// Walks the cabinet `folder` + `name` (the folder keeps its separator). False on failure,
// with the code in *error; a handle a notification gave is closed through the operations when
// its file cannot be written.
bool fdi_copy(fdi_context* context, const std::string& name, const std::string& folder,
              fdi_notification& notify, int* error);

bool fdi_destroy(fdi_context* context);

}  // namespace setup
