// Quality presets of the picture parameter sets, shared by the program's and the plug-in's
// engine parameters.
#pragma once
#include <cstdint>

#include "engine/tam.h"

// Writes a job's intra DC precision setting (0, 1 or 2) into a picture parameter set's DC
// precision thresholds; another value keeps the engine's defaults.
void apply_dc_precision(picture_param_set* set, int32_t intra_dc_prec);

// Writes the quality preset of a picture type (0 natural, 1 computer graphics, 2 animation)
// and complexity (0 simple to 4 complex) into a picture parameter set: its flat-part priority
// and its filter tuning. Another type sets the neutral values; another complexity changes nothing.
void apply_quality_preset(picture_param_set* set, int32_t pict_type, int32_t complexity);

// The flat-part priority that the preset gives (the setting dialog's default for the choice);
// 16 for another type or complexity.
int32_t quality_preset_qchar(int32_t pict_type, int32_t complexity);
