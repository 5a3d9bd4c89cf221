// What the movie reader's tests share: a reader opened on a file as a job's source is, and a
// movie's whole sound read as the job's feed reads it.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "media/frame_ring.h"
#include "media/mov_reader.h"
#include "tests/support/reader_test_env.h"

namespace movie_test {

using movie_ptr = std::unique_ptr<media::MOV, reader_test::reader_deleter>;

// The reader of the file when its video opens, else null; the reader's message in `error`.
inline movie_ptr open_movie(const std::string& path, std::string* error = nullptr)
{
    char errbuf[media::reader_error_room] = {};
    movie_ptr r(static_cast<media::MOV*>(media::mov_create(errbuf, media::compressed_buffer, path.c_str())));
    if (error)
        *error = errbuf;
    if (!r->is_video_open())
        return nullptr;
    return r;
}

// The movie's whole sound in `channels`, a Layer II frame's worth (1,152 samples) a request.
inline std::vector<int16_t> read_sound(media::MOV* r, int channels)
{
    char errbuf[media::reader_error_room] = {};
    EXPECT_EQ(r->open_audio(errbuf, nullptr, 48000, channels), 0) << errbuf;
    std::vector<int16_t> out;
    for (int32_t position = 0;;) {
        int32_t bytes = 0, got = 0;
        EXPECT_EQ(r->audio_read(r, errbuf, position, 1152, media::audio_scratch, media::audio_scratch_bytes, &bytes,
                                &got),
                  0);
        if (got <= 0)
            break;
        out.insert(out.end(), media::audio_scratch, media::audio_scratch + got * channels);
        position += got;
    }
    return out;
}

}  // namespace movie_test
