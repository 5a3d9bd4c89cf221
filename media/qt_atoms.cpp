#include "media/qt_atoms.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace media {

namespace {

constexpr uint32_t atom_type(const char (&t)[5])
{
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
           uint32_t(uint8_t(t[3]));
}
constexpr uint32_t atom_moov = atom_type("moov");
constexpr uint32_t atom_mvhd = atom_type("mvhd");
// Top-level atoms looked at before giving up: a file of millions of tiny atoms ends the walk.
constexpr int max_atoms = 4096;

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t be64(const uint8_t* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }

struct atom {
    uint64_t start;   // of its header
    uint64_t body;    // first byte after the header
    uint64_t end;     // one past its last byte, within the parent
    uint32_t type;
};

// The atom at `at` inside [at, limit): false when its header is cut or its size impossible.
bool read_atom(qt_read_fn read, void* context, uint64_t at, uint64_t limit, atom* a)
{
    uint8_t h[16];
    if (limit < at + 8 || read(context, at, h, 8) != 8)
        return false;
    uint64_t size = be32(h);
    a->type = be32(h + 4);
    a->start = at;
    a->body = at + 8;
    if (size == 1) {  // a 64-bit size follows the type
        if (limit < at + 16 || read(context, at + 8, h + 8, 8) != 8)
            return false;
        size = be64(h + 8);
        a->body = at + 16;
    } else if (size == 0) {  // to the end of the parent
        size = limit - at;
    }
    if (size < a->body - at || size > limit - at)
        return false;
    a->end = at + size;
    return true;
}

// The first child of a type among [from, limit).
bool find_atom(qt_read_fn read, void* context, uint64_t from, uint64_t limit, uint32_t type, atom* found)
{
    uint64_t at = from;
    for (int n = 0; n < max_atoms && at < limit; ++n) {
        if (!read_atom(read, context, at, limit, found))
            return false;
        if (found->type == type)
            return true;
        if (found->end <= at)
            return false;
        at = found->end;
    }
    return false;
}

size_t read_file(void* context, uint64_t offset, void* out, size_t size)
{
    auto* f = static_cast<std::FILE*>(context);
    if (offset > uint64_t(INT64_MAX) || fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0)
        return 0;
    return std::fread(out, 1, size, f);
}

size_t read_descriptor(void* context, uint64_t offset, void* out, size_t size)
{
    const int fd = *static_cast<const int*>(context);
    size_t done = 0;
    while (done < size && offset + done <= uint64_t(INT64_MAX)) {
        const ssize_t n = ::pread(fd, static_cast<char*>(out) + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

}  // namespace

bool qt_read_movie_header(qt_read_fn read, void* context, uint64_t file_size, qt_movie_header* header)
{
    atom moov, mvhd;
    if (!find_atom(read, context, 0, file_size, atom_moov, &moov) ||
        !find_atom(read, context, moov.body, moov.end, atom_mvhd, &mvhd))
        return false;
    // version and flags, then creation and modification times, the time scale and the
    // duration: 32-bit fields in version 0, 64-bit times and duration in version 1.
    uint8_t b[32];
    const uint64_t room = mvhd.end - mvhd.body;
    if (room < 4 || read(context, mvhd.body, b, 4) != 4)
        return false;
    const bool wide = b[0] == 1;
    const size_t need = wide ? 32 : 20;
    if (room < need || read(context, mvhd.body, b, need) != need)
        return false;
    header->time_scale = be32(b + (wide ? 20 : 12));
    header->duration = wide ? be64(b + 24) : be32(b + 16);
    return true;
}

bool qt_read_movie_header(std::FILE* file, qt_movie_header* header)
{
    struct stat st;
    if (!file || fstat(fileno(file), &st) != 0 || st.st_size < 0)
        return false;
    return qt_read_movie_header(read_file, file, static_cast<uint64_t>(st.st_size), header);
}

bool qt_read_movie_header(int fd, qt_movie_header* header)
{
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size < 0)
        return false;
    return qt_read_movie_header(read_descriptor, &fd, static_cast<uint64_t>(st.st_size), header);
}

}  // namespace media
