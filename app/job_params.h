// The engine's parameters for each pass of a job: the analysis pass of a two-pass job and the
// final (or only) pass. Both builders also settle some of the job's own settings for the run
// (drop-frame, inverse 3:2 and GOP rules, the output picture size); those stay in the job.
#pragma once
#include <cstdint>

#include "app/job.h"
#include "engine/tam.h"

// The two records of the program, filled anew for every pass.
extern tam_params analysis_params;
extern tam_params final_params;

// Writes the quality preset of a picture type (0 natural, 1 computer graphics, 2 animation)
// and complexity (0 simple to 4 complex) into a picture parameter set: its flat-part priority
// and its filter tuning. Another type sets the neutral values; another complexity changes nothing.
void apply_quality_preset(picture_param_set* set, int32_t pict_type, int32_t complexity);

// The flat-part priority that the preset gives (the setting dialog's default for the choice);
// 16 for another type or complexity.
int32_t quality_preset_qchar(int32_t pict_type, int32_t complexity);

// Fill the record from the job. The analysis builder expects the job's video_type already
// replaced by its analysis type (video_type_analysis). 0, or -1 with the reason in errbuf
// (job_error_size characters) when job_check refuses the job or the type has no such pass;
// the record is then left as it was.
int32_t prepare_analysis_params(tam_params* params, encode_job* job, char* errbuf);
int32_t prepare_final_params(tam_params* params, encode_job* job, char* errbuf);
