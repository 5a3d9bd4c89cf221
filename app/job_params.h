// The engine's parameters for each pass of a job: the analysis pass of a two-pass job and the
// final (or only) pass. Both builders also settle some of the job's own settings for the run
// (drop-frame, inverse 3:2 and GOP rules, the output picture size); those stay in the job.
#pragma once
#include <cstddef>
#include <cstdint>

#include "app/job.h"
#include "app/quality_presets.h"
#include "engine/tam.h"

// The two records of the program, filled anew for every pass.
extern tam_params analysis_params;
extern tam_params final_params;

// Fill the record from the job. The analysis builder expects the job's video_type already
// replaced by its analysis type (video_type_analysis). 0, or -1 with the reason in errbuf
// (job_error_size characters) when job_check refuses the job or the type has no such pass;
// the record is then left as it was.
int32_t prepare_analysis_params(tam_params* params, encode_job* job, char* errbuf);
int32_t prepare_final_params(tam_params* params, encode_job* job, char* errbuf);

// Whether the job's video rate (cbr_brate, or vbr_brate_avg for the variable-rate types) is one
// the engine can carry for its pictures: at least the engine's least rate of every pass that
// codes at it (tam_least_video_rate: what the smallest pictures the engine codes take in the
// first picture's buffer and in every I-picture period). 0, or -1 with "cbr_brate=100 is not
// allowed for this job (207 to 15000: ...)" in errbuf (job_error_size characters). Types at a
// fixed rate (Video CD) pass.
int32_t job_rate_check(const encode_job* job, char* errbuf);

// A pass that stopped because a picture did not fit the buffer even at the coarsest coding the
// encoder has (the engine's figures of that picture, tam_error_overflow): the job's rate is too
// low for what its source shows. Writes the line the user reads, which names the rate key and
// its value (cbr_brate, or vbr_brate_avg and vbr_brate_max), the picture and what it took, into
// `out`.
void job_rate_too_low(const encode_job* job, const tam_overflow& figures, char* out, size_t size);
