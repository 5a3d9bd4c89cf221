// What the engine core calls of the system multiplexer.
#pragma once
#include "engine/tam.h"

namespace tam {

// Whether the multiplexer serves the (checked) record's output kind. 0, or -1 with the reason
// in errbuf. Called by tam_encoding_init before a pass is prepared.
int mux_job_check(char* errbuf, const tam_params& params);

}  // namespace tam
