// Coding of the scheduled picture, its post-coding and the end of the stream, as the frame loop
// calls them.
#pragma once

namespace tam {

// Once per pass before the first cycle (worker 0 or the single worker): places the workers'
// coding jobs and bit buffers.
void coding_pass_init();

// Codes the worker's share of the scheduled picture. 0.
int code_picture(int worker, char* errbuf);

// The post-coding of the scheduled picture over both workers' shares: checks, rate-control
// accounting, release of its source frames, delivery and the counters. 0, or -1 with the text.
int finish_picture(int worker, char* errbuf);

// The end of the video stream after the last picture (worker 0 or the single worker):
// `stream_started` tells whether the first picture set up the queues and the multiplexer.
void finish_stream(int worker, char* errbuf, bool stream_started);

}  // namespace tam
