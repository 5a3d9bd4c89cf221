#include "app/perf_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "media/log.h"
#include "media/perf_counters.h"

using namespace media;

namespace {

// The text one report writes to the log.
std::string report_text(const perf_figures& figures, int32_t frame_rate_code)
{
    char* data = nullptr;
    size_t size = 0;
    std::FILE* memory = open_memstream(&data, &size);
    std::FILE* old = log_stream.exchange(memory);
    perf_report_figures(figures, frame_rate_code);
    log_stream.store(old);
    std::fclose(memory);
    std::string text(data, size);
    std::free(data);
    return text;
}

TEST(PerfReport, LayoutAndFigures)
{
    // 2 s of wall clock over 1,000 ticks: 2 ms a tick; the rest of the pass is encoding.
    const perf_figures f{1000, {100, 200, 0, 50, 150}, 2000, 300};
    EXPECT_EQ(report_text(f, 4),
              ">>>> Performance <<<<\n"
              " Source :   10.010 seconds (300 frames)\n"
              " Elapsed:    2.000 seconds\n"
              "---------------------------------------------------\n"
              " >> File reading                  0.200   10.000 %\n"
              " >> Decoding                      0.400   20.000 %\n"
              " >> Resizing                      0.000    0.000 %\n"
              " >> Deinterlace & Blanking        0.100    5.000 %\n"
              " >> RGB -> YUY2                   0.300   15.000 %\n"
              "---------------------------------------------------\n"
              " >> MPEG encoding                 1.000   50.000 %\n");
}

TEST(PerfReport, SourceSecondsAndDegenerateFigures)
{
    struct row {
        const char* what;
        perf_figures figures;
        int32_t code;
        const char* source, *encoding;
    };
    const row rows[] = {
        {"25 fps", {500, {}, 10000, 250}, 3, " Source :   10.000 seconds (250 frames)", "  10.000  100.000 %"},
        {"23.976 source at 29.97", {500, {}, 1000, 240}, 4, " Source :    8.008 seconds (240 frames)", "   1.000  100.000 %"},
        {"no time at all", {0, {}, 0, 0}, 4, " Source :    0.000 seconds (0 frames)", "   0.000    0.000 %"},
        {"no frame rate", {100, {}, 1000, 30}, 0, " Source :    0.000 seconds (30 frames)", "   1.000  100.000 %"},
        {"50 fps", {100, {}, 1000, 50}, 6, " Source :    1.000 seconds (50 frames)", "   1.000  100.000 %"},
    };
    for (const row& r : rows) {
        const std::string text = report_text(r.figures, r.code);
        EXPECT_NE(text.find(std::string(r.source) + "\n"), std::string::npos) << r.what << "\n" << text;
        EXPECT_NE(text.find(std::string(" >> MPEG encoding              ") + r.encoding + "\n"), std::string::npos)
            << r.what << "\n" << text;
        EXPECT_EQ(text.find("nan"), std::string::npos) << r.what;
        EXPECT_EQ(text.find("inf"), std::string::npos) << r.what;
    }
}

// Additions from several threads are never lost; the reset clears them and starts the clocks.
TEST(PerfCounters, ThreadsAddWithoutLoss)
{
    perf_counters_reset();
    constexpr int threads = 4, additions = 20000;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t] {
            for (int i = 0; i < additions; ++i) {
                perf.sums[t % 2 ? perf_decoding : perf_file_reading].fetch_add(3, std::memory_order_relaxed);
                perf_count_frame();
            }
        });
    }
    for (std::thread& w : workers)
        w.join();
    const perf_figures f = perf_figures_now();
    EXPECT_EQ(f.fetched_frames, threads * additions);
    EXPECT_EQ(f.step_ticks[perf_file_reading], int64_t{3} * additions * threads / 2);
    EXPECT_EQ(f.step_ticks[perf_decoding], int64_t{3} * additions * threads / 2);
    EXPECT_GT(f.total_ticks, 0);

    // A timed step adds what passed between its two readings: here at least the 1,000 ticks
    // the start is set back by, and no more than passed until the reading after it.
    const int64_t started = perf_tick() - 1000;
    perf_add(perf_resizing, started);
    const int64_t ended = perf_tick();
    EXPECT_GE(perf.sums[perf_resizing].load(), 1000);
    EXPECT_LE(perf.sums[perf_resizing].load(), ended - started);

    // The elapsed milliseconds survive a wrap of the millisecond tick.
    perf.start_ms = plat::tick_ms() - 300;
    EXPECT_GE(perf_figures_now().elapsed_ms, 300u);
    EXPECT_LT(perf_figures_now().elapsed_ms, 100000u);
    perf.start_ms = plat::tick_ms() + 0xFFFFFF00u;  // 256 ms before a wrap
    EXPECT_GE(perf_figures_now().elapsed_ms, 256u);
    EXPECT_LT(perf_figures_now().elapsed_ms, 100000u);

    perf_counters_reset();
    EXPECT_EQ(perf_figures_now().fetched_frames, 0);
    EXPECT_EQ(perf_figures_now().step_ticks[perf_decoding], 0);
}

}  // namespace
