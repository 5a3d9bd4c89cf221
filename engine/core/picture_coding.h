// Coding of the scheduled picture, its post-coding and the end of the stream, as the frame loop
// calls them.
//
// code_picture fills each worker's coding job and runs the coding loop of the picture's type
// and syntax in the engine's kernel set; worker 0 (or the single worker) first writes the
// sequence, GOP and picture headers into its own bit buffer. With two workers, worker 0 codes
// the upper macroblock rows after the headers and worker 1 the lower rows from bit 0 of its own
// buffer; the post-coding joins the two at delivery. The post-coding checks the vectors, lets
// rate control judge the picture, gives its source frames back, delivers its bytes (to the
// video device, or to the access-unit queue with one multiplexer step) and records it in the
// video information file.
#pragma once
#include <cstdint>

#include "engine/tam.h"

namespace tam {

// Once per pass before the first cycle (worker 0 or the single worker): places the workers'
// coding jobs and bit buffers.
void coding_pass_init();

// Called by the scheduling step once it has chosen the picture to code (the loop's cur_*
// values, frame quantiser and pre-coding state are set): the intra DC precision and the scan
// of the picture, which both workers' jobs then read.
void picture_coding_schedule();

// Codes the worker's share of the scheduled picture. 0, or -1 with the text in errbuf when the
// scheduled picture is not analysed (an internal fault).
int code_picture(int worker, char* errbuf);

// The post-coding of the scheduled picture over both workers' shares: checks, rate-control
// accounting, release of its source frames, delivery and the counters. 0, or -1 with the text.
// With two workers it first waits for the sound paced before the picture (loop.audio_due);
// picture_after_failed_audio, the failure reported, when a frame of it failed: the picture is
// not delivered.
constexpr int picture_after_failed_audio = -2;
int finish_picture(int worker, char* errbuf);

// The end of the video stream after the last picture (worker 0 or the single worker): the
// sequence end code, the multiplexer's flush and the last progress report; failures are
// reported with tag "thri". `stream_started` tells whether the first picture set up the queues
// and the multiplexer.
void finish_stream(int worker, char* errbuf, bool stream_started);

// Tests only: called by the post-coding after each picture it delivers, with the planes that
// hold its reconstruction (null for B pictures). Null: nobody is told.
struct coded_picture_view {
    int32_t coded_index;
    int32_t picture;  // display order
    int32_t type;     // 1 I, 2 P, 3 B
    int32_t attempts;  // codings of the picture: 1, or more when the buffer check sent it back
    const uint8_t* recon_luma;
    const uint8_t* recon_chroma;
};
void picture_coding_set_observer(void (*observer)(const coded_picture_view&));

}  // namespace tam
