// packcheck [--vcd | --svcd [--unpatched]] [--pack-bytes N | --any-pack-size] [--scr-gaps]
//           [--no-end-code] [--timing-bytes N] FILE
// Checks an MPEG-1 system stream or MPEG-2 program stream (or a Video CD or Super Video CD
// stream) pack by pack and prints what it found; exit status 0 when the stream passes, 1 when it
// does not, 2 when it cannot be read. --unpatched takes a Super Video CD stream as it is before its
// scan information is filled in.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pack_checker.h"

int main(int argc, char** argv)
{
    pack::options opt;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--vcd")
            opt.kind = pack::layout::vcd;
        else if (a == "--svcd")
            opt.kind = pack::layout::svcd;
        else if (a == "--unpatched")
            opt.svcd_scan_information = false;
        else if (a == "--pack-bytes" && i + 1 < argc)
            opt.pack_bytes = std::atoll(argv[++i]);
        else if (a == "--any-pack-size")
            opt.pack_bytes = -1;
        else if (a == "--scr-gaps")
            opt.linear_scr = false;
        else if (a == "--no-end-code")
            opt.require_end_code = false;
        else if (a == "--timing-bytes" && i + 1 < argc)
            opt.timing_pack_bytes = std::atoll(argv[++i]);
        else if (a[0] != '-' && !path)
            path = argv[i];
        else {
            path = nullptr;
            break;
        }
    }
    if (!path) {
        std::fprintf(stderr, "usage: packcheck [--vcd | --svcd [--unpatched]] [--pack-bytes N | --any-pack-size] "
                             "[--scr-gaps] [--no-end-code] [--timing-bytes N] FILE\n");
        return 2;
    }
    pack::report r;
    std::string error;
    if (!pack::check_file(path, opt, &r, &error)) {
        std::fprintf(stderr, "%s: %s\n", path, error.c_str());
        return 2;
    }
    std::printf("%s: %s, %lld packs of %lld bytes, mux_rate %u, SCR %.2f..%.2f, worst SCR error %.2f ticks\n", path,
                r.mpeg2 ? "MPEG-2 program stream" : "MPEG-1 system stream", (long long)r.packs,
                (long long)r.pack_bytes, r.mux_rate, r.first_scr / 300.0, r.last_scr / 300.0, r.worst_scr_error);
    std::printf("padding packets %lld, zero fill %lld bytes, end codes %d\n", (long long)r.padding_packets,
                (long long)r.zero_fill_bytes, r.end_codes);
    for (const pack::stream_report& s : r.streams)
        std::printf("stream %02X: %lld bytes in %d packets (%d stamped), %zu units, buffer %lld bytes, fullest %.0f, "
                    "least margin %.1f ticks\n",
                    s.id, (long long)s.bytes, s.packets, s.stamped_packets, s.units.size(), (long long)s.buffer_size,
                    s.max_fullness, s.units.empty() ? 0.0 : s.min_margin);
    std::fputs(r.summary().c_str(), stdout);
    std::printf("%s\n", r.ok() ? "passed" : "FAILED");
    return r.ok() ? 0 : 1;
}
