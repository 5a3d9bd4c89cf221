// The test host's video sources: YUV4MPEG2 files (4:2:0, 4:2:2, 4:4:4 or grey) and raw packed
// 4:2:2 (YUY2) files, read frame by frame into packed 4:2:2 rows of a given pitch.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tamhost {

struct video_file {
    std::FILE* f = nullptr;
    bool y4m = false;
    int width = 0;
    int height = 0;
    int rate_code = 0;  // frame-rate code of the engine, 0 when the file names none it knows
    std::string rate_text;  // Y4M: the rate the file names ("15:1"), empty when it names none
    char interlace = 'p';  // Y4M: 't' top field first, 'b' bottom field first, 'p' progressive
    enum class chroma { c420, c422, c444, mono } layout = chroma::c420;
    // How 4:2:0 chroma lines become the packed 4:2:2 lines the engine reads, which its coding
    // turns back into 4:2:0: each chroma line goes to the two lines of its field that the
    // engine's interlaced pictures average (true), or to the line pair that its progressive
    // pictures average (false). Either way the engine gets back exactly the source's chroma
    // planes, as an encoder reading 4:2:0 directly would; the host sets it by the coding mode.
    bool field_chroma = false;
    int64_t frames = -1;             // -1: unknown (a stream without a size)
    int64_t partial_bytes = 0;       // bytes after the last whole frame (a frame cut short)
    std::vector<int64_t> offsets;    // Y4M: where each frame's samples start
    size_t frame_bytes = 0;          // samples of one frame as stored
    std::vector<uint8_t> buffer;     // one stored frame
    int64_t next = 0;                // the next frame of a sequential read

    video_file() = default;
    video_file(const video_file&) = delete;
    video_file& operator=(const video_file&) = delete;
    ~video_file();
};

// Opens a Y4M file (the name ends in ".y4m") or a raw YUY2 file of raw_width x raw_height.
// false with the reason in *why for a file it cannot read or a picture larger than
// max_width x max_height.
bool video_open(const std::string& path, int raw_width, int raw_height, int max_width, int max_height,
                video_file* out, std::string* why);

// Reads frame `index` (in order from 0, or any frame of a Y4M file) as packed 4:2:2 rows
// `pitch` bytes apart. false with the reason when the file ends early or cannot be read.
bool video_read(video_file& v, int64_t index, uint8_t* dst, int pitch, std::string* why);

// The engine's frame-rate code of a rate n / d: 1 23.976 ... 8 60; 0 for any other rate.
int rate_code_of(int64_t n, int64_t d);

}  // namespace tamhost
