#include "platform/version_record.h"

#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/module.h"

namespace plat {

namespace {

// A program file has a few dozen segments; a larger count is a damaged file, not a reason to
// read megabytes.
constexpr uint16_t most_segments = 1024;
// Notes are small; a note segment beyond this is not read.
constexpr uint64_t largest_note_segment = 64 * 1024;

bool valid_record(const fixed_file_info& r)
{
    return r.signature == fixed_file_info_signature && r.struc_version == fixed_file_info_struc_version;
}

// Walks the notes of one segment's bytes; each note's name and description are padded to the
// segment's alignment (4 or 8).
bool record_in_notes(const std::vector<unsigned char>& notes, uint64_t alignment, fixed_file_info* record)
{
    const uint64_t align = alignment == 8 ? 8 : 4;
    const auto padded = [align](uint64_t n) { return (n + align - 1) / align * align; };
    uint64_t at = 0;
    while (notes.size() - at >= sizeof(Elf64_Nhdr)) {
        Elf64_Nhdr header;
        std::memcpy(&header, notes.data() + at, sizeof header);
        at += sizeof header;
        const uint64_t left = notes.size() - at;
        const uint64_t name_room = padded(header.n_namesz);
        if (name_room > left)
            return false;
        const uint64_t desc_room = padded(header.n_descsz);
        if (desc_room > left - name_room)
            return false;
        const char* name = reinterpret_cast<const char*>(notes.data() + at);
        const bool ours = header.n_type == version_note_type && header.n_namesz == sizeof version_note_name &&
                          std::memcmp(name, version_note_name, sizeof version_note_name) == 0 &&
                          header.n_descsz == sizeof(fixed_file_info);
        if (ours) {
            fixed_file_info found;
            std::memcpy(&found, notes.data() + at + name_room, sizeof found);
            if (valid_record(found)) {
                *record = found;
                return true;
            }
        }
        at += name_room + desc_room;
    }
    return false;
}

}  // namespace

version_step find_version_record(const read_at_routine& read_at, fixed_file_info* record)
{
    Elf64_Ehdr file;
    if (!read_at(0, &file, sizeof file))
        return version_step::read;
    if (std::memcmp(file.e_ident, ELFMAG, SELFMAG) != 0 || file.e_ident[EI_CLASS] != ELFCLASS64 ||
        file.e_ident[EI_DATA] != ELFDATA2LSB || file.e_phentsize < sizeof(Elf64_Phdr) || file.e_phnum > most_segments)
        return version_step::no_record;
    for (uint16_t i = 0; i < file.e_phnum; ++i) {
        Elf64_Phdr segment;
        const uint64_t offset = file.e_phoff + uint64_t{i} * file.e_phentsize;
        if (offset < file.e_phoff || !read_at(offset, &segment, sizeof segment))
            return version_step::read;
        if (segment.p_type != PT_NOTE || segment.p_filesz > largest_note_segment)
            continue;
        std::vector<unsigned char> notes(segment.p_filesz);
        if (!read_at(segment.p_offset, notes.data(), notes.size()))
            return version_step::read;
        if (record_in_notes(notes, segment.p_align, record))
            return version_step::found;
    }
    return version_step::no_record;
}

version_step read_version_record(const char* path, fixed_file_info* record)
{
    const int fd = open_regular_file(path);
    if (fd < 0)
        return version_step::open;
    int read_error = 0;
    const auto read_at = [fd, &read_error](uint64_t offset, void* destination, size_t size) {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pread(fd, static_cast<char*>(destination) + done, size - done,
                                      static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                read_error = n < 0 ? errno : EIO;
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    };
    const version_step step = find_version_record(read_at, record);
    ::close(fd);
    set_last_error(step == version_step::found ? 0 : step == version_step::read ? read_error : ENODATA);
    return step;
}

bool file_of_address(const void* address, char* path, size_t size)
{
    struct search {
        uintptr_t address;
        bool first = true;
        bool found = false;
        bool main_program = false;
        const char* name = nullptr;
    } s{reinterpret_cast<uintptr_t>(address)};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<search*>(data);
            const bool is_main = s->first;
            s->first = false;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& p = info->dlpi_phdr[i];
                const uintptr_t start = info->dlpi_addr + p.p_vaddr;
                if (p.p_type == PT_LOAD && s->address >= start && s->address - start < p.p_memsz) {
                    s->found = true;
                    s->main_program = is_main;
                    s->name = info->dlpi_name;
                    return 1;
                }
            }
            return 0;
        },
        &s);
    if (!s.found) {
        set_last_error(ENOENT);
        if (size > 0)
            path[0] = '\0';
        return false;
    }
    // The first object listed is the program itself, which has no name of its own there.
    if (s.main_program || !s.name || !*s.name)
        return module_path(path, size);
    const size_t length = std::strlen(s.name);
    if (length >= size) {
        set_last_error(ENAMETOOLONG);
        if (size > 0)
            path[0] = '\0';
        return false;
    }
    std::memcpy(path, s.name, length + 1);
    set_last_error(0);
    return true;
}

}  // namespace plat
