// The debugger output channel: the engine's "TAM:" lines and the front ends' "APP: " lines.
// Silent by default; TAM_DEBUG_OUTPUT=stderr sends it to standard error, any other value
// names a file that is appended to. Tests capture it. Each call's text stays whole when
// threads write at once.
#pragma once
#include <string>

namespace plat {

void debug_output(const char* text);

// Starts collecting every later text in memory (in addition to the configured sink).
void debug_capture_start();
// Returns what was collected since the start and stops collecting.
std::string debug_capture_stop();

}  // namespace plat
