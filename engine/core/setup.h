// Per-pass set-up: the engine's own copy of the host's record and everything derived from it.
#pragma once
#include "engine/tam.h"

namespace tam {

// Copies the host's record into the engine's own (which then owns its source name), applies
// the consistency rules and checks the result against what the engine's stores can hold; only
// a record that fits is built into the pass's tables. Fails (-1, text in errbuf) for a record
// that does not fit; the engine's record then keeps the new, corrected settings.
int encoding_setup(char* errbuf, const tam_params* params);

// Builds the pass again from the engine's own record after it has changed (a final pass's
// stored settings): the limits, the input state, the tables, the picture records, the
// settings and the black pictures. 0, or -1 with the text.
int encoding_setup_rebuild(char* errbuf);

// Rate control's settings for a pass from the engine's (checked) record and the pass's tables.
struct rc_config;
rc_config rate_control_config(const tam_params& params);

// The smallest pictures a pass of the (checked) record codes, counted with the headers and
// codes its writers and coding loops use (engine/core/least_rate.cpp).
struct rc_least_pictures;
rc_least_pictures smallest_pictures(const tam_params& params);

}  // namespace tam
