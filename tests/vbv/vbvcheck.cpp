// vbvcheck FILE [tolerance ticks]: runs the video buffer verifier over a video elementary stream
// and prints what it found; exit status 0 when the stream passes, 1 when it does not, 2 when it
// cannot be read.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vbv_checker.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: vbvcheck FILE [tolerance ticks]\n");
        return 2;
    }
    const double tolerance = argc > 2 ? std::atof(argv[2]) : 2.0;
    vbv::result r;
    vbv::stream s;
    std::string error;
    if (!vbv::check_file(argv[1], &r, &s, &error, tolerance)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 2;
    }
    std::printf("%s: %s, %zu pictures, %.0f bit/s, buffer %lld bytes, %s\n", argv[1], s.mpeg2 ? "MPEG-2" : "MPEG-1",
                s.pictures.size(), s.bit_rate, static_cast<long long>(s.buffer_bytes),
                r.constant_rate ? "vbv_delay given" : "vbv_delay 0xFFFF");
    std::printf("fullness %.0f..%.0f bytes, worst vbv_delay error %.2f ticks\n", r.min_fullness, r.max_fullness,
                r.worst_delay_error);
    std::printf("underflows %d, overflows %d, vbv_delay mismatches %d%s%s\n", r.underflows, r.overflows,
                r.delay_mismatches, r.first_problem.empty() ? "" : "; first: ", r.first_problem.c_str());
    return r.ok() ? 0 : 1;
}
