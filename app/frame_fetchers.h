// The frame fetchers: each turns one decoded source frame into the engine's packed 4:2:2
// picture in a frame slot. A fetcher has the job's reader decode the frame, runs the
// deinterlace and blanking pre-filters and, when the job asks for it, the resize
// (media/prefilters.h), and places the picture in the frame: copied as it is, halved in width,
// reduced to its top field, converted from RGB by a row kernel (media/row_convert.h), centred
// in a 720-wide DVD frame or cropped evenly to the engine's 16-pixel grid.
//
// One fetcher for each decoded layout and size mode (app/job_feed.h's table). Placement is on
// whole lines and whole pixel pairs, so that a pair's chroma always stays with its pair, and
// nothing is written outside the frame's 720 x 576 x 2 bytes.
#pragma once
#include <cstdint>

#include "app/job.h"
#include "app/job_feed.h"
#include "media/prefilters.h"

int32_t fetch_yuy2(encode_job* job, char* errbuf, int32_t frame, uint8_t* picture);
int32_t fetch_yuy2_half_width(encode_job* job, char* errbuf, int32_t frame, uint8_t* picture);
int32_t fetch_yuy2_half_height(encode_job* job, char* errbuf, int32_t frame, uint8_t* picture);
int32_t fetch_yuy2_half_both(encode_job* job, char* errbuf, int32_t frame, uint8_t* picture);
int32_t fetch_rgb32_bu(encode_job* job, char* errbuf, int32_t frame, uint8_t* picture);
int32_t fetch_rgb32_bu_half_width(encode_job* job, char* errbuf, int32_t frame, uint8_t* picture);
int32_t fetch_rgb32_bu_half_height(encode_job* job, char* errbuf, int32_t frame, uint8_t* picture);
int32_t fetch_rgb32_bu_half_both(encode_job* job, char* errbuf, int32_t frame, uint8_t* picture);
int32_t fetch_rgb32_td(encode_job* job, char* errbuf, int32_t frame, uint8_t* picture);
int32_t fetch_rgb32_td_half_width(encode_job* job, char* errbuf, int32_t frame, uint8_t* picture);
int32_t fetch_rgb32_td_half_height(encode_job* job, char* errbuf, int32_t frame, uint8_t* picture);
int32_t fetch_rgb32_td_half_both(encode_job* job, char* errbuf, int32_t frame, uint8_t* picture);
int32_t fetch_rgb24_bu(encode_job* job, char* errbuf, int32_t frame, uint8_t* picture);
int32_t fetch_rgb24_bu_half_width(encode_job* job, char* errbuf, int32_t frame, uint8_t* picture);
int32_t fetch_rgb24_bu_half_height(encode_job* job, char* errbuf, int32_t frame, uint8_t* picture);
int32_t fetch_rgb24_bu_half_both(encode_job* job, char* errbuf, int32_t frame, uint8_t* picture);
int32_t fetch_rgb24_td(encode_job* job, char* errbuf, int32_t frame, uint8_t* picture);
int32_t fetch_rgb24_td_half_width(encode_job* job, char* errbuf, int32_t frame, uint8_t* picture);
int32_t fetch_rgb24_td_half_height(encode_job* job, char* errbuf, int32_t frame, uint8_t* picture);
int32_t fetch_rgb24_td_half_both(encode_job* job, char* errbuf, int32_t frame, uint8_t* picture);

// The twenty fetchers by layout row and size mode.
extern const frame_fetcher_table frame_fetchers;

// Blackens the two lines above and the two lines below a picture of h lines centred in a
// frame of H lines (nothing when H <= h), at `line_bytes` a line; lines outside the frame are
// left out.
void fill_borders(uint8_t* frame, int32_t H, int32_t h, int32_t line_bytes = media::frame_line_bytes);

// What the job's pre-filters do with its pictures of a decoded layout.
media::prefilter_setup job_prefilter_setup(const encode_job* job, int32_t decode_format);

// Prepares the fetch of a run of the job's frames in a decoded layout: checks the job's
// pre-filter settings against its picture, lays out the pre-filters' work block and installs
// the row kernels of the job's luminance level. 0, or -1 with the reason in errbuf
// (media::reader_error_room characters); frames must not be fetched after a failure.
int32_t job_fetch_prepare(encode_job* job, int32_t decode_format, char* errbuf);
// Releases what job_fetch_prepare laid out.
void job_fetch_release();
