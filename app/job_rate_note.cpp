#include "app/job_rate_note.h"

#include <cmath>

#include "app/job.h"
#include "platform/text.h"

namespace {

using plat::text_format;

// A mean quantiser at least this share of the coarsest counts as coded at the coarsest: with
// adaptive quantisation the flat macroblocks of a picture at the largest frame quantiser take
// finer ones, and a final pass's plan stops at 96 of 112.
constexpr double coarse_share = 0.75;
// A mean quantiser at most this many times the finest counts as coded at the finest.
constexpr double fine_factor = 3.0;

}  // namespace

std::string job_rate_note(const encode_job& job, const tam_pass_figures& f)
{
    const video_setting& v = job.video;
    if ((v.video_type & (video_type_es_vbr | video_type_es_vbr_2pass)) == 0 || v.vbr_brate_avg <= 0 || f.fields <= 0)
        return "";
    const tam_frame_rate rate = tam_frame_rate_of(v.frame_rate_idx2);
    if (rate.frames <= 0 || rate.seconds <= 0)
        return "";
    const double seconds = f.fields / 2.0 * rate.seconds / rate.frames;
    const double reached = double(f.bytes) * 8.0 / seconds / 1000.0;  // kbit/s
    const double average = v.vbr_brate_avg;
    const double off = reached / average - 1.0;
    if (std::fabs(off) <= rate_note_share)
        return "";

    std::string line = text_format("its video came to %.0f kbit/s, %.0f%% %s vbr_brate_avg=%d: ", reached,
                                   std::fabs(off) * 100.0, off > 0 ? "above" : "below", v.vbr_brate_avg);
    // What the buffer holds at the start, which a variable-rate stream may spend besides its
    // rate: over a few seconds it counts.
    const double start_kbps = f.vbv_bytes * 8.0 / seconds / 1000.0;
    if (off > 0) {
        if (f.beyond_coarsest > 0 || f.mean_quantiser >= coarse_share * f.coarsest_quantiser) {
            line += text_format("its pictures take more even at the coarsest quantisers (a mean quantiser_scale "
                                "of %.0f; the coarsest is %.0f",
                                f.mean_quantiser, f.coarsest_quantiser);
            if (f.beyond_coarsest > 0)
                line += text_format("; %d of its %d pictures coded coarser still, down to copies of the picture "
                                    "before",
                                    f.beyond_coarsest, f.pictures);
            line += text_format("), and only its buffer bounds them, filled at vbr_brate_max=%d", v.vbr_brate_max);
            if (start_kbps > rate_note_share * average)
                line += text_format(" and holding %d bytes at the start, which %.1f seconds spend as well",
                                    f.vbv_bytes, seconds);
            line += "; such a source needs a higher vbr_brate_avg";
        } else if (reached - average <= start_kbps) {
            line += text_format("its buffer starts full, and a stream of %.1f seconds spends its %d bytes "
                                "besides the average",
                                seconds, f.vbv_bytes);
        } else {
            line += text_format("its pictures took more at the quantisers the rate control gave them (a mean "
                                "quantiser_scale of %.1f) in %.1f seconds",
                                f.mean_quantiser, seconds);
        }
    } else if (f.mean_quantiser <= fine_factor * f.finest_quantiser) {
        line += text_format("its pictures need no more even at the finest quantisers (a mean quantiser_scale of "
                            "%.1f; the finest is %.0f)",
                            f.mean_quantiser, f.finest_quantiser);
    } else {
        line += text_format("its pictures took less at the quantisers the rate control gave them (a mean "
                            "quantiser_scale of %.1f) in %.1f seconds",
                            f.mean_quantiser, seconds);
    }
    return line;
}
