#include "app/encode_display.h"

encode_statistics encode_stats;
