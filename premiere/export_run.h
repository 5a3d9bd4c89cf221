// Pieces of the export run that stand on their own.
#pragma once
#include <cstdint>

namespace prem {

// Bytes an export of `frames` frames at numerator / denominator frames a second will write,
// with margins, in the truncating 64-bit steps of the message that tells the user: video and
// audio ((a + v) x f x 1000 / 8 x d / n) x 116 / 100, video alone (v x f x 1000 / 8 x d / n)
// x 113 / 100, audio alone a x f x 1000 / 8 x d / n + 2,048 (rates in kbit/s). 0 for a rate
// that is not positive; saturated at the largest 64-bit value.
int64_t export_bytes_needed(int64_t frames, int32_t audio_kbps, int32_t video_kbps, bool video, bool audio,
                            int32_t numerator, int32_t denominator);

}  // namespace prem
