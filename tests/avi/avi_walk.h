// Reads everything an open parser delivers: every video frame in order and the whole audio
// stream, as a reader would.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/avi_parser.h"

struct parser_deleter {
    void operator()(media::avi_parser* p) const
    {
        media::avi_parser_destroy(p);
        delete p;
    }
};
using parser_ptr = std::unique_ptr<media::avi_parser, parser_deleter>;

inline parser_ptr new_parser()
{
    parser_ptr p(new media::avi_parser);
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

// Every video frame from frame 0 to the end, handed to visit(frame, data, bytes, flags);
// returns the error text of a failed read, else "".
template <class Visit>
std::string walk_video(media::avi_parser* p, size_t capacity, Visit visit)
{
    std::vector<uint8_t> buffer(capacity);
    if (p->video_seek(p, 0) != 0)
        return p->error_text;
    for (uint32_t f = 0;; ++f) {
        uint32_t bytes = 0;
        uint32_t flags = 0;
        const int rc = p->video_read(p, f, buffer.data(), buffer.size(), &bytes, &flags);
        if (rc == 1)
            return "";
        if (rc != 0)
            return p->error_text;
        visit(f, buffer.data(), bytes, flags);
    }
}

// The whole audio stream from block 0, in reads of `blocks` blocks until one delivers nothing.
inline std::string walk_audio(media::avi_parser* p, uint32_t blocks, std::vector<uint8_t>* out)
{
    const uint32_t align = p->audio_format.format.nBlockAlign;
    if (p->audio.header.fccType != media::make_fourcc("auds") || align == 0)
        return "";
    if (p->audio_seek(p, 0) != 0)
        return p->error_text;
    std::vector<uint8_t> audio(size_t{blocks} * align);
    for (;;) {
        uint32_t bytes = 0;
        uint32_t got = 0;
        if (p->audio_read(p, 0, blocks, audio.data(), audio.size(), &bytes, &got) != 0)
            return p->error_text;
        if (got == 0)
            return "";
        out->insert(out->end(), audio.begin(), audio.begin() + bytes);
    }
}

inline walk_result walk(media::avi_parser* p, size_t capacity = 1 << 20, uint32_t audio_blocks = 1000)
{
    walk_result r;
    r.error = walk_video(p, capacity, [&](uint32_t, const uint8_t* data, uint32_t bytes, uint32_t flags) {
        r.frames.emplace_back(data, data + bytes);
        r.flags.push_back(flags);
        r.positions.push_back(bytes ? p->last_data_position : 0);
    });
    if (r.error.empty())
        r.error = walk_audio(p, audio_blocks, &r.audio);
    return r;
}
