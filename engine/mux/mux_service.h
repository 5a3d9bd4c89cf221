// What the engine core calls of the system multiplexer.
#pragma once
#include <cstdint>

#include "engine/tam.h"

namespace tam {

// Whether the multiplexer serves the (checked) record's output kind. 0, or -1 with the reason
// in errbuf. Called by tam_encoding_init before a pass is prepared.
int mux_job_check(char* errbuf, const tam_params& params);

// Per-pass set-up at the pass's first picture for xe_exec_mode other than 4 and 5 (MPEG-2 flag,
// start time in 90 kHz ticks, packet size, packets per pack), for Video CD (4) and for Super
// Video CD (5), on the multiplexed stream's device. The frame loop ignores their results.
int mux_init(char* errbuf, fexp_writer* device, int mpeg2, int64_t start_time, int packet_size,
             int packets_per_pack);
int mux_vcd_init(char* errbuf, fexp_writer* device);
int mux_svcd_init(char* errbuf, fexp_writer* device);

// One multiplexer step after each delivered picture (flush 0) and one at the end of the pass
// (flush 1): whole packs through fexp_get_buffer and fexp_commit on the device of its set-up.
// 0, or negative with the text in errbuf.
int mux_step(char* errbuf, int flush);
int mux_vcd_step(char* errbuf, int flush);
int mux_svcd_step(char* errbuf, int flush);

// The multiplexer's decoder-buffer model of one stream.
struct std_buffer;
// Enters `bytes` into the model with their removal time in 90 kHz ticks; the free bytes left.
int32_t std_buffer_fill(std_buffer* buffer, int32_t bytes, int64_t removal_time);

}  // namespace tam
