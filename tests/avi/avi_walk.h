// Reads everything an open parser delivers: every video frame in order and the whole audio
// stream, as a reader would.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/avi_parser.h"

struct parser_deleter {
    void operator()(avi_parser* p) const
    {
        avi_parser_destroy(p);
        delete p;
    }
};
using parser_ptr = std::unique_ptr<avi_parser, parser_deleter>;

inline parser_ptr new_parser()
{
    parser_ptr p(new avi_parser);
    avi_parser_init(p.get());
    return p;
}

struct walk_result {
    std::string error;  // empty when every read succeeded
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint32_t> flags;
    std::vector<int64_t> positions;  // file position of each frame's data (0 for none)
    std::vector<uint8_t> audio;
};

// Video from frame 0 to the end; audio from block 0 in reads of `audio_blocks` blocks until
// a read delivers nothing.
inline walk_result walk(avi_parser* p, size_t capacity = 1 << 20, uint32_t audio_blocks = 1000)
{
    walk_result r;
    std::vector<uint8_t> buffer(capacity);
    if (p->video_seek(p, 0) != 0) {
        r.error = p->error_text;
        return r;
    }
    for (uint32_t f = 0;; ++f) {
        uint32_t bytes = 0;
        uint32_t flags = 0;
        const int rc = p->video_read(p, f, buffer.data(), buffer.size(), &bytes, &flags);
        if (rc == 1)
            break;
        if (rc != 0) {
            r.error = p->error_text;
            return r;
        }
        r.frames.emplace_back(buffer.begin(), buffer.begin() + bytes);
        r.flags.push_back(flags);
        r.positions.push_back(bytes ? p->last_data_position : 0);
    }
    const uint32_t align = p->audio_format.format.nBlockAlign;
    if (p->audio.header.fccType != make_fourcc("auds") || align == 0)
        return r;
    if (p->audio_seek(p, 0) != 0) {
        r.error = p->error_text;
        return r;
    }
    std::vector<uint8_t> audio(size_t{audio_blocks} * align);
    for (;;) {
        uint32_t bytes = 0;
        uint32_t blocks = 0;
        if (p->audio_read(p, 0, audio_blocks, audio.data(), audio.size(), &bytes, &blocks) != 0) {
            r.error = p->error_text;
            return r;
        }
        if (blocks == 0)
            break;
        r.audio.insert(r.audio.end(), audio.begin(), audio.begin() + bytes);
    }
    return r;
}
