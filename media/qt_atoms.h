// The movie header of a QuickTime file, read from its atoms: the movie's time scale and
// duration, which the movie reader needs and libavformat does not hand out as they are
// stored. The walk is bounded by the file: every atom's size is checked against what its
// parent holds and what was read, whatever the file says.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace media {

struct qt_movie_header {
    uint32_t time_scale;  // units a second of the movie's time
    uint64_t duration;    // in the movie's time scale
};

// Reads `size` bytes at `offset` into `out`; the bytes actually read.
using qt_read_fn = size_t (*)(void* context, uint64_t offset, void* out, size_t size);

// Finds the 'moov' atom among the top-level atoms (of a file of `file_size` bytes) and its
// 'mvhd' (version 0 or 1). True with the header; false when there is none or it is cut.
bool qt_read_movie_header(qt_read_fn read, void* context, uint64_t file_size, qt_movie_header* header);
// The same over an open file, or a descriptor (read at offsets: its position stays).
bool qt_read_movie_header(std::FILE* file, qt_movie_header* header);
bool qt_read_movie_header(int fd, qt_movie_header* header);

}  // namespace media
