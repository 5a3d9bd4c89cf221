/*
 * Applies two Super Video CD rules to a tam_params record. Each function first empties `note`,
 * then asks the engine (tam_svcd_entry_gops, tam_video_rate_units) for what the rule needs. Only
 * when the record changes does it write a log line saying what changed.
 */
#include "app/svcd_rules.h"

#include <cstdint>
#include <cstdio>

void svcd_entry_gops(tam_params* p, char* note, size_t size)
{
    if (size > 0)
        note[0] = '\0';
    // Kept so the line can name the values the engine rule replaced.
    const int32_t gop_length = p->ve_gop_length, seq_hdr_gops = p->ve_seq_hdr_gops;
    if (!tam_svcd_entry_gops(p))
        return;
    const bool gop = p->ve_gop_length != gop_length, seq = p->ve_seq_hdr_gops != seq_hdr_gops;
    char gop_text[96] = {}, seq_text[96] = {};
    if (gop)
        std::snprintf(gop_text, sizeof gop_text, "GOPs of %d pictures instead of %d", p->ve_gop_length, gop_length);
    if (seq)
        std::snprintf(seq_text, sizeof seq_text, "a sequence header before every GOP instead of every %d GOPs",
                      seq_hdr_gops);
    std::snprintf(note, size,
                  "Super Video CD: every I picture begins with a sequence header and a GOP header, so that it is an "
                  "entry with its scan information: %s%s%s.",
                  gop_text, gop && seq ? ", and " : "", seq_text);
}

void svcd_fit_video_rate(tam_params* p, char* note, size_t size)
{
    if (size > 0)
        note[0] = '\0';
    const int32_t own = p->ve_CBR_brate_avg_idx;
    const int32_t fit = tam_video_rate_units(p);
    // A rate that already fits leaves the record and `note` untouched.
    if (fit >= own)
        return;
    // Example: 4 P and 2 B counts give (4+1)*(2+1) = 15.
    const int64_t period = (int64_t{p->ve_gop_p_count} + 1) * (int64_t{p->ve_gop_b_count} + 1);
    // Rate units are 0.4 kbit/s each, so an index of 6000 prints as 2400.0 kbit/s.
    std::snprintf(note, size,
                  "Super Video CD: %.1f kbit/s of video and %d kbit/s of sound in packs, with an I picture every %lld "
                  "pictures, need more than the largest multiplex rate of 348,600 bytes a second; the video is coded "
                  "at %.1f kbit/s, so that no picture reaches the decoder late.",
                  own * 0.4, p->ae_mpg_brate, static_cast<long long>(period), fit * 0.4);
    p->ve_CBR_brate_avg_idx = fit;
}
