// What the engine core calls of the system multiplexer: the job check, and the pass's
// multiplexer through mux_pass_init and mux_pass_step, which choose among the multiplexers of
// the output kinds.
#pragma once
#include <cstdint>

#include "engine/tam.h"

namespace tam {

// Whether the multiplexer serves the (checked) record's output kind. 0, or -1 with the reason
// in errbuf. Called by tam_encoding_init before a pass is prepared.
int mux_job_check(char* errbuf, const tam_params& params);

// The pass's multiplexer, set up at the pass's first picture for the output kind `exec_mode`
// (xe_exec_mode, not 0) on the multiplexed stream's device, with the record's start time in
// 90 kHz ticks, packet size and packets per pack (Video CD and Super Video CD have their own)
// and the VBV size in bytes that an MPEG-1 system stream's video buffer holds at least; then
// one step after each delivered picture (flush 0) and one at the end of the pass (flush 1). 0
// (waiting for access units, or the stream flushed whole), or negative with the text in errbuf.
// A Super Video CD pass also names how many I pictures a second its video has, each of
// which may cost the multiplex nearly a whole pack (svcd_bytes_needed in svcd_budget.h).
// `first_removal` is how long the video's own buffer model holds its first byte before it
// removes the first picture, in 90 kHz ticks (0 when the pass keeps no such model): the
// multiplex delays its stamps by at least that (video_time_offset in mux_stream.h).
int mux_pass_init(char* errbuf, fexp_writer* device, int32_t exec_mode, int64_t start_time, int packet_size,
                  int packets_per_pack, int32_t vbv_bytes, double i_pictures_per_second, double first_removal);
int mux_pass_step(char* errbuf, int flush);

// The set-up of each output kind: xe_exec_mode other than 4 and 5 (MPEG-2 flag, start time,
// packet size, packets per pack, least MPEG-1 video buffer), Video CD (4) and Super Video CD
// (5), each with the video's first removal as above.
int mux_init(char* errbuf, fexp_writer* device, int mpeg2, int64_t start_time, int packet_size,
             int packets_per_pack, int32_t vbv_bytes, double first_removal = 0.0);
int mux_vcd_init(char* errbuf, fexp_writer* device, double first_removal = 0.0);
int mux_svcd_init(char* errbuf, fexp_writer* device, double i_pictures_per_second, double first_removal = 0.0);

// The step of each output kind: whole packs through fexp_get_buffer and fexp_commit on the
// device of its set-up. 0, or negative with the text in errbuf.
int mux_step(char* errbuf, int flush);
int mux_vcd_step(char* errbuf, int flush);
int mux_svcd_step(char* errbuf, int flush);

}  // namespace tam
