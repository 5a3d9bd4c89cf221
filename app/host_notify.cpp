// The engine's notification hooks of the batch encoder: they log, keep the statistics of the
// pass and report to the display of the run in progress (app/encode_run.h). Kept apart from the
// run so that a program with hooks of its own can use the run's other parts.
#include <cstdint>

#include "app/encode_run.h"
#include "engine/tam.h"
#include "media/log.h"
#include "platform/clock.h"

void host_encoding_started() { media::log_printf(">> received encoding start notification\n"); }

void host_encoding_stopped()
{
    media::log_printf(">> received encoding stop notification\n");
    if (encode_display* d = encode_active_display())
        d->engine_stopped();
}

void host_loop_hook() {}

void host_progress(int32_t pictures, int32_t fields, int64_t bytes, double current_mbps, double average_mbps,
                   uint32_t, uint32_t, double quant_i, double quant_p, double quant_b, int32_t closed_gop)
{
    if (encode_verbose.load())
        media::log_printf("%d (%d): cur %.2f, avg %.2f, I %.2f, P %.2f, B %.2f (%s)\n", pictures, fields,
                          current_mbps, average_mbps, quant_i, quant_p, quant_b, closed_gop ? "closed" : "open");
    const encode_job* job = current_job;
    const int32_t frames = job ? job->job_frames : 0;
    if (pictures < frames && plat::tick_ms() - encode_stats.last_refresh_tick.load() < 1000)
        return;
    if (pictures == 0) {
        media::debug_zero_frames();
        return;
    }
    encode_stats.pictures.store(pictures);
    encode_stats.fields.store(fields);
    encode_stats.bytes.store(bytes);
    encode_stats.current_mbps.store(current_mbps);
    encode_stats.average_mbps.store(average_mbps);
    encode_stats.quant_i.store(quant_i);
    encode_stats.quant_p.store(quant_p);
    encode_stats.quant_b.store(quant_b);
    encode_stats.closed_gop.store(closed_gop);
    if (encode_display* d = encode_active_display())
        d->progress();
}
