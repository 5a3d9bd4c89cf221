// The time a control list takes to parse, per item, as the list grows: lists of bare "[item]"
// lines (the shape of the slowest input the fuzzer keeps), and of items with their key lines,
// each parsed from memory without opening a source (ecl_parse, as the fuzzer does). A time per
// item that grows with the list shows a step that is not linear.
//   build/bench/app/ecl_parse_bench [largest item count, 80,000 unless given]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/ecl.h"
#include "app/job.h"
#include "media/log.h"

namespace {

std::string make_list(long items, bool with_keys)
{
    std::string text = std::string(ecl_header) + "\n";
    for (long i = 0; i < items; ++i) {
        text += "[item]\n";
        if (with_keys)
            text += "title=item " + std::to_string(i) + "\nvid_file=/tmp/out" + std::to_string(i) +
                    ".mpg\nvideo_type=16\ncbr_brate=6000\n3:2pdn=12 0 1 0 3 0\nname=/tmp/clip.avi\n\n";
        // A second header half-way, as a splice of two lists has it.
        if (i == items / 2)
            text += std::string(ecl_header) + "\n";
    }
    return text;
}

// `keep`: the items are kept until the end, as the batch list keeps them; else each is freed
// at once, which leaves out the cost of fresh memory.
double seconds_to_parse(std::string& text, bool keep, long* items)
{
    std::FILE* f = fmemopen(text.data(), text.size(), "r");
    if (!f)
        std::exit(1);
    std::vector<encode_job*> jobs;
    const auto start = std::chrono::steady_clock::now();
    long count = 0;
    ecl_parse(f, "bench.ecl", [&](encode_job* job) {
        ++count;
        if (keep)
            jobs.push_back(job);
        else
            job_free(job);
    });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fclose(f);
    *items = count;
    for (encode_job* job : jobs)
        job_free(job);
    return seconds;
}

}  // namespace

int main(int argc, char** argv)
{
    const long largest = argc > 1 ? std::atol(argv[1]) : 80000;
    if (largest < 10) {
        std::fprintf(stderr, "usage: ecl_parse_bench [largest item count]\n");
        return 2;
    }
    media::log_stream.store(nullptr);
    std::printf("%-10s %-6s %10s %14s %14s\n", "lines", "items", "count", "seconds", "us per item");
    for (const bool keep : {false, true}) {
        for (const bool with_keys : {false, true}) {
            for (long n = largest / 8; n <= largest; n *= 2) {
                std::string text = make_list(n, with_keys);
                long parsed = 0;
                const double seconds = seconds_to_parse(text, keep, &parsed);
                std::printf("%-10s %-6s %10ld %14.3f %14.2f\n", with_keys ? "with keys" : "bare", keep ? "kept" : "freed",
                            parsed, seconds, parsed ? seconds * 1e6 / double(parsed) : 0.0);
            }
        }
    }
    return 0;
}
