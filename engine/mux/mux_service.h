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

}  // namespace tam
