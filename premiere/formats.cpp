// The descriptions of the one video and the one audio format the plug-in writes (selectors 2,
// 3 and 12).
#include <cstdio>
#include <cstring>

#include "premiere/plugin.h"

namespace prem {

namespace {

constexpr int32_t audio_rates[] = {48000, 44100, 32000};
constexpr size_t audio_rate_count = sizeof audio_rates / sizeof audio_rates[0];

}  // namespace

int32_t describe_video_format(video_format_info* info, intptr_t index)
{
    if (index != 0)
        return compile_no_more_formats;
    info->subtype = fourcc("TAMV");
    std::snprintf(info->name, sizeof info->name, "%s", "MPEG-2 MP@ML");
    info->lead_flag = 1;
    constexpr int32_t values[5] = {48, 0, 32, 64, 64};
    std::memcpy(info->format_values, values, sizeof values);
    info->max_width = 720;
    info->max_height = 576;
    constexpr uint8_t flags[6] = {0, 0, 0, 0, 1, 0};
    std::memcpy(info->format_flags, flags, sizeof flags);
    constexpr int32_t limits[4] = {1, 1, -1, 15};
    std::memcpy(info->limits, limits, sizeof limits);
    return compile_ok;
}

int32_t describe_audio_format(const host_interface* host, audio_format_info* info, intptr_t index, bool float_rates)
{
    if (index != 0)
        return compile_no_more_formats;
    // The rate list is the host's once handed over; a new one on every call.
    void* list = host_allocate(host, audio_rate_count * (float_rates ? sizeof(float_rate_entry) : sizeof(int_rate_entry)));
    if (!list)
        return compile_failed;
    info->subtype = fourcc("TAMA");
    info->lead_flag = 0;
    std::snprintf(info->name, sizeof info->name, "%s", "MPEG-1 Audio");
    if (float_rates) {
        auto* entries = static_cast<float_rate_entry*>(list);
        for (size_t i = 0; i < audio_rate_count; ++i)
            entries[i] = float_rate_entry{3, static_cast<double>(audio_rates[i]), 3};
        info->float_rates = entries;
    } else {
        auto* entries = static_cast<int_rate_entry*>(list);
        for (size_t i = 0; i < audio_rate_count; ++i)
            entries[i] = int_rate_entry{12, audio_rates[i]};
        info->int_rates = entries;
    }
    return compile_ok;
}

}  // namespace prem
