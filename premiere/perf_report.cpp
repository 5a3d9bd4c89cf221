#include "premiere/perf_report.h"

#include <atomic>
#include <cstdio>

#include "platform/registry.h"
#include "premiere/plugin_registry.h"

namespace prem {

namespace {

std::atomic<perf_dialog_routine> dialog_routine{nullptr};


}  // namespace

double frame_rate_fps(int32_t rate_code)
{
    switch (rate_code) {
    case 1:
        return 23.976;
    case 2:
        return 24.0;
    case 3:
        return 25.0;
    case 4:
        return 29.97;
    case 5:
        return 30.0;
    default:
        return 10000000000.0;
    }
}

perf_figures_text perf_report_texts(int64_t ticks, uint32_t elapsed_ms, int64_t host_time, int64_t conversion_time,
                                    int32_t delivered, int32_t rate_code)
{
    const double p = ticks > 0 ? 100.0 / static_cast<double>(ticks) : 0.0;
    const double s = ticks > 0 ? (elapsed_ms / 1000.0) / static_cast<double>(ticks) : 0.0;
    const int64_t encoding = ticks - conversion_time - host_time;
    perf_figures_text t{};
    std::snprintf(t.control[0], sizeof t.control[0], "%8.3f", elapsed_ms / 1000.0);
    std::snprintf(t.control[1], sizeof t.control[1], "%4ld", static_cast<long>(delivered));
    std::snprintf(t.control[2], sizeof t.control[2], "%8.3f", delivered / frame_rate_fps(rate_code));
    std::snprintf(t.control[3], sizeof t.control[3], "%8.3f", static_cast<double>(host_time) * s);
    std::snprintf(t.control[4], sizeof t.control[4], "%8.3f", static_cast<double>(host_time) * p);
    std::snprintf(t.control[5], sizeof t.control[5], "%8.3f", static_cast<double>(conversion_time) * s);
    std::snprintf(t.control[6], sizeof t.control[6], "%8.3f", static_cast<double>(conversion_time) * p);
    std::snprintf(t.control[7], sizeof t.control[7], "%8.3f", static_cast<double>(encoding) * s);
    std::snprintf(t.control[8], sizeof t.control[8], "%8.3f", static_cast<double>(encoding) * p);
    return t;
}

int32_t read_showperf_setting()
{
    plat::reg_key key = nullptr;
    if (plat::reg_open_key(plat::hkey_current_user, plugin_key, plat::key_query_value, &key) != 0)
        return 0;
    uint32_t value = 0;
    const bool on = plat::reg_query_dword(key, "showperf", &value) == 0 && value != 0;
    plat::reg_close_key(key);
    return on ? 1 : 0;
}

void set_perf_dialog_routine(perf_dialog_routine routine)
{
    dialog_routine.store(routine, std::memory_order_release);
}

perf_dialog_routine perf_dialog()
{
    return dialog_routine.load(std::memory_order_acquire);
}

}  // namespace prem
