// The fixed version information that the batch encoder, the plug-in and setup carry in their
// files: a note of the program file (section ".note.tamvista.version", placed there by
// platform/version_note.cpp), read back from the file as the About pages and setup need it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

namespace plat {

// The record's layout and field meanings are those of the fixed file information that the
// programs' users know from the version tab of a file's properties: versions as two 32-bit
// words each, major << 16 | minor, then patch << 16 | tweak.
struct fixed_file_info {
    uint32_t signature;
    uint32_t struc_version;
    uint32_t file_version_ms;
    uint32_t file_version_ls;
    uint32_t product_version_ms;
    uint32_t product_version_ls;
    uint32_t file_flags_mask;
    uint32_t file_flags;
    uint32_t file_os;
    uint32_t file_type;
    uint32_t file_subtype;
    uint32_t file_date_ms;
    uint32_t file_date_ls;
};
static_assert(sizeof(fixed_file_info) == 52);
static_assert(offsetof(fixed_file_info, product_version_ms) == 16);
static_assert(offsetof(fixed_file_info, file_type) == 36);

constexpr uint32_t fixed_file_info_signature = 0xFEEF04BDu;
constexpr uint32_t fixed_file_info_struc_version = 0x00010000u;
constexpr uint32_t file_type_application = 1;
constexpr uint32_t file_type_library = 2;

// The note that holds the record: its owner name and type.
constexpr char version_note_name[] = "Tamvista";
constexpr uint32_t version_note_type = 1;

// Where reading the record from a file stopped.
enum class version_step {
    found,
    open,       // the file cannot be opened or is not a regular file
    read,       // it cannot be read (an error, or shorter than its headers say)
    no_record,  // it is read, but holds no version note with a valid record
};

// Reads `size` bytes at `offset`; false when they are not all there.
using read_at_routine = std::function<bool(uint64_t offset, void* destination, size_t size)>;

// Finds the version record in a 64-bit little-endian program file read through `read_at`,
// walking its note segments within their stated sizes. No offset or count from the file is
// trusted beyond what `read_at` delivers.
version_step find_version_record(const read_at_routine& read_at, fixed_file_info* record);

// The same for the file at `path`; on failure plat::last_error() holds the errno value of
// the failing step (ENODATA when the file simply holds no record).
version_step read_version_record(const char* path, fixed_file_info* record);

// The file that holds the given code or data address: the program's own file, or the shared
// library (the plug-in) it belongs to. False when the address is in no loaded file.
bool file_of_address(const void* address, char* path, size_t size);

}  // namespace plat
