// What a finished variable-rate job's end line says of its rate: nothing within 5% of its
// average, else the rate it reached and why, for figures of each kind of pass.
#include "app/job_rate_note.h"

#include <gtest/gtest.h>

#include <string>

#include "app/job.h"

namespace {

// One row: a pass's figures that vary, and a fragment its note must contain.
struct note_case {
    const char* name;
    int32_t video_type;
    int64_t bytes;             // of 96 fields at 29.97 (1.6 seconds)
    double mean_quantiser;
    int32_t beyond_coarsest;
    int32_t vbv_bytes;
    const char* says;          // a part of the note, or "" for none
};

// At 200 kbit/s, 44,044 bytes are 220 kbit/s, 4,004 bytes over the average and within the 26,624
// the buffer held; 60,060 bytes with a 4,096-byte buffer lie 20,020 over. 41,642 bytes are 4%
// above, and that case, like constant-rate type 1, must give an empty note.
TEST(JobRateNote, SaysTheRateAndWhyWhereAVariableRateJobMissesItsAverage)
{
    // 200 kbit/s for 1.6016 seconds: 40,040 bytes.
    const note_case cases[] = {
        {"on its average", 4, 40040, 40.0, 0, 26624, ""},
        {"4% above, one pass", 4, 41642, 40.0, 0, 26624, ""},
        {"a constant-rate type", 1, 80080, 112.0, 10, 229376, ""},
        {"twice the average at the coarsest quantisers", 8, 80080, 95.0, 0, 229376,
         "its video came to 400 kbit/s, 100% above vbr_brate_avg=200: its pictures take more even at the "
         "coarsest quantisers (a mean quantiser_scale of 95; the coarsest is 112), and only its buffer bounds "
         "them, filled at vbr_brate_max=300 and holding 229376 bytes at the start, which 1.6 seconds spend as "
         "well; such a source needs a higher vbr_brate_avg"},
        {"above with pictures beyond the coarsest", 4, 60060, 60.0, 7, 4096,
         "(a mean quantiser_scale of 60; the coarsest is 112; 7 of its 48 pictures coded coarser still, down to "
         "copies of the picture before), and only its buffer bounds them, filled at vbr_brate_max=300"},
        {"above by what the buffer held at the start", 4, 44044, 40.0, 0, 26624,
         "its video came to 220 kbit/s, 10% above vbr_brate_avg=200: its buffer starts full, and a stream of "
         "1.6 seconds spends its 26624 bytes besides the average"},
        {"above beyond the buffer's start", 4, 60060, 40.0, 0, 4096,
         "50% above vbr_brate_avg=200: its pictures took more at the quantisers the rate control gave them (a "
         "mean quantiser_scale of 40.0) in 1.6 seconds"},
        {"below at the finest quantisers", 8, 10010, 1.2, 0, 229376,
         "its video came to 50 kbit/s, 75% below vbr_brate_avg=200: its pictures need no more even at the finest "
         "quantisers (a mean quantiser_scale of 1.2; the finest is 1)"},
        {"below at coarser quantisers", 4, 20020, 6.5, 0, 26624,
         "50% below vbr_brate_avg=200: its pictures took less at the quantisers the rate control gave them"},
    };
    // Each case gets a fresh job with average 200 and maximum 300, so only the type and the pass
    // figures differ from one case to the next.
    for (const note_case& c : cases) {
        SCOPED_TRACE(c.name);
        encode_job* job = job_alloc();
        job->video.video_type = c.video_type;
        // The output rate index whose 96 fields take the 1.6016 seconds the byte counts assume.
        job->video.frame_rate_idx2 = 4;
        job->video.vbr_brate_avg = 200;
        job->video.vbr_brate_max = 300;
        // Value-initialised, so every figure not set below is zero.
        tam_pass_figures f{};
        f.bytes = c.bytes;
        f.pictures = 48;
        f.fields = 96;
        f.mean_quantiser = c.mean_quantiser;
        f.finest_quantiser = 1;
        f.coarsest_quantiser = 112;
        f.beyond_coarsest = c.beyond_coarsest;
        f.vbv_bytes = c.vbv_bytes;
        const std::string note = job_rate_note(*job, f);
        // An empty fragment requires an empty note; any other fragment need only appear somewhere
        // in the note, so the rest of the wording is not pinned.
        if (*c.says == '\0')
            EXPECT_EQ(note, "");
        else
            EXPECT_NE(note.find(c.says), std::string::npos) << note;
        job_free(job);
    }
}

}  // namespace
