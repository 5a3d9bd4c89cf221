// What the end line of a finished variable-rate job says of its rate. A variable-rate pass
// follows its average (vbr_brate_avg) only where its source needs that rate: pictures that take
// more even at the coarsest quantisers are bounded by the buffer alone, which fills at
// vbr_brate_max and starts full, and pictures that need less even at the finest take less. A
// job whose video comes out well away from its average says so when it finishes.
#pragma once
#include <string>

#include "engine/tam.h"

struct encode_job;

// How far from its average a variable-rate job's video may come out without a word: one pass
// holds its average within a few percent over a stream of some seconds, two passes within 1%.
inline constexpr double rate_note_share = 0.05;

// For a finished job of a variable-rate type (4 or 8) whose video, as the final pass's figures
// give it, came out more than rate_note_share away from its average: the rate it reached, the
// average's key and why (the coarsest or the finest quantisers, the buffer's start in a short
// stream). Empty for any other job.
std::string job_rate_note(const encode_job& job, const tam_pass_figures& figures);
