// A coding order and picture analyses made up by the tests, handed to the rate control as the
// engine hands it its own, and a synthetic coder whose picture sizes fall with the quantiser.
#pragma once
#include <climits>
#include <cstdint>
#include <vector>

#include "engine/ratecontrol/rc_service.h"
#include "engine/tam.h"

namespace rct {

struct world {
    std::vector<tam::rc_entry> entries;      // by coded index
    std::vector<tam::rc_picture> pictures;   // by frame number
    int decided = INT_MAX;                   // entries from here on read as undecided
};
extern world scene;

// The coding order of `scene` around coded index i (valid until the next call).
const tam::rc_order& order(int32_t i);

// Fills `scene` with n pictures in closed GOPs of `gop` pictures with `b_run` B pictures
// between anchors, coded in the usual order (each anchor before the B pictures it closes); the
// field positions count fields in coding order. Cuts: frames that start a new GOP with a
// segment break. Analysis values scale with `complexity` per frame.
void build(int n, int gop, int b_run, const std::vector<int>& cuts = {});

// Bytes a picture takes at frame quantiser q: the headers of its slices, plus its size basis
// times a content factor over q, with a few percent of deterministic noise.
int32_t coded_bytes(const tam::rc_entry& e, float q, int attempt);

// Engine parameters for a pass (720 x 480, 29.97 Hz, DVD, mode CBR at `rate` bit/s, GOP 15 with
// two B pictures), set up and with rate control initialised; returns the VBV size rate control
// chose for the pass.
int32_t setup_pass(double rate, bool fix_vbv_delay = false);

}  // namespace rct
