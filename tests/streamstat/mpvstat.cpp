// mpvstat: where the bits of MPEG-1 and MPEG-2 video elementary streams go. For each file it
// prints, per picture type, the bytes, the shares of headers, macroblock headers, motion
// vectors and coefficients, the shares of skipped, intra, forward, backward, interpolated and
// field-predicted macroblocks, the counts of zero and non-zero vectors and the mean
// quantiser_scale; with --pictures also one line per picture in display order.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "tests/streamstat/stream_stats.h"
#include "tests/support/file_bytes.h"

int main(int argc, char** argv)
{
    bool pictures = false;
    int files = 0, status = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--pictures") == 0) {
            pictures = true;
            continue;
        }
        if (std::strcmp(argv[i], "--help") == 0 || argv[i][0] == '-') {
            std::puts("usage: mpvstat [--pictures] STREAM...\n"
                      "Per picture type of each MPEG-1 or MPEG-2 video elementary stream: bytes; shares of\n"
                      "picture and slice headers, macroblock headers, motion vectors and coefficients;\n"
                      "shares of skipped, intra, forward, backward, interpolated and field-predicted\n"
                      "macroblocks; zero and non-zero vectors of coded predicted macroblocks (one per\n"
                      "direction); the mean quantiser_scale over all macroblocks.");
            return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
        }
        ++files;
        const std::vector<uint8_t> bytes = test_files::read_file(argv[i]);
        const ss::stream s = ss::read_stream(bytes);
        std::cout << argv[i] << ": " << (s.mpeg2 ? "MPEG-2" : "MPEG-1") << ", " << s.width << " x " << s.height
                  << ", " << s.pictures.size() << " pictures\n";
        if (!s.ok) {
            std::cerr << "mpvstat: " << argv[i] << ": " << s.error << "\n";
            status = 1;
            continue;
        }
        ss::print_totals(std::cout, ss::sum_by_kind(s));
        if (pictures)
            ss::print_pictures(std::cout, s);
    }
    if (files == 0) {
        std::cerr << "mpvstat: no stream (see --help)\n";
        return 2;
    }
    return status;
}
