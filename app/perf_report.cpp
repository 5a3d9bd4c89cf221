#include "app/perf_report.h"

#include "app/timecode_conversion.h"
#include "media/log.h"
#include "media/perf_counters.h"

perf_figures perf_figures_now()
{
    perf_figures f{};
    f.total_ticks = media::perf_tick() - media::perf.start_tick;
    f.elapsed_ms = plat::tick_ms() - media::perf.start_ms;  // unsigned: right across a wrap of the tick
    for (int i = 0; i < media::perf_sum_count; ++i)
        f.step_ticks[i] = media::perf.sums[i].load(std::memory_order_relaxed);
    f.fetched_frames = media::perf.fetched_frames.load(std::memory_order_relaxed);
    return f;
}

void perf_report_figures(const perf_figures& f, int32_t frame_rate_code)
{
    int64_t encoding = f.total_ticks;
    for (int64_t step : f.step_ticks)
        encoding -= step;
    // Ticks become seconds by the wall clock of the same pass, so the rows add up to the
    // elapsed time and the percentages to 100.
    const double percent_per_tick = f.total_ticks != 0 ? 100.0 / static_cast<double>(f.total_ticks) : 0;
    const double seconds_per_tick =
        f.total_ticks != 0 ? f.elapsed_ms * 0.001 / static_cast<double>(f.total_ticks) : 0;
    const double rate = frame_rate_of_code(frame_rate_code);
    const double source_seconds = rate > 0 ? f.fetched_frames / rate : 0;
    const auto s = [&](int64_t ticks) { return static_cast<double>(ticks) * seconds_per_tick; };
    const auto p = [&](int64_t ticks) { return static_cast<double>(ticks) * percent_per_tick; };
    const int64_t* t = f.step_ticks;
    media::log_printf(">>>> Performance <<<<\n"
               " Source : %8.3f seconds (%ld frames)\n"
               " Elapsed: %8.3f seconds\n"
               "---------------------------------------------------\n"
               " >> File reading               %8.3f %8.3f %%\n"
               " >> Decoding                   %8.3f %8.3f %%\n"
               " >> Resizing                   %8.3f %8.3f %%\n"
               " >> Deinterlace & Blanking     %8.3f %8.3f %%\n"
               " >> RGB -> YUY2                %8.3f %8.3f %%\n"
               "---------------------------------------------------\n"
               " >> MPEG encoding              %8.3f %8.3f %%\n",
               source_seconds, static_cast<long>(f.fetched_frames), f.elapsed_ms / 1000.0, s(t[0]), p(t[0]), s(t[1]),
               p(t[1]), s(t[2]), p(t[2]), s(t[3]), p(t[3]), s(t[4]), p(t[4]), s(encoding), p(encoding));
}

void perf_report(int32_t frame_rate_code) { perf_report_figures(perf_figures_now(), frame_rate_code); }
