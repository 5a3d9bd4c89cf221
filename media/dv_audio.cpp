#include "media/dv_audio.h"

#include <cstdio>
#include <cstdlib>

#include "media/avi_parser.h"

void count_frame(avi_parser* parser, const uint8_t*, uint32_t) { ++parser->dv.next_frame; }

// The samples of a DV type 1 stream are not extracted yet: its audio routines refuse
// rather than deliver anything.
int dv_audio_seek(avi_parser* parser, int64_t)
{
    std::snprintf(parser->error_text, sizeof parser->error_text, "DV audio is not supported.");
    return -1;
}

int dv_audio_read(avi_parser* parser, int64_t, uint32_t, uint8_t*, size_t, uint32_t* bytes, uint32_t* samples)
{
    *bytes = 0;
    *samples = 0;
    std::snprintf(parser->error_text, sizeof parser->error_text, "DV audio is not supported.");
    return -1;
}

void dv_audio_release(dv_audio_state* state)
{
    std::free(state->ring);
    state->ring = nullptr;
    state->read_offset = 0;
    state->write_offset = 0;
    state->capacity = 0;
    state->buffered = 0;
}
