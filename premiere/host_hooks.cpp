// The plug-in's engine host hooks. The engine calls them by name on its own threads.
#include <cstdio>

#include "engine/tam.h"
#include "media/host_hooks.h"
#include "premiere/plugin.h"

namespace {

void set_text(char* errbuf, const char* text)
{
    if (errbuf)
        std::snprintf(errbuf, tam_errbuf_room, "%s", text);
}

}  // namespace

int32_t host_get_frame(char* errbuf, void*, int32_t, void**, uint32_t*, int32_t*)
{
    set_text(errbuf, "No export is running.");
    return -1;
}

int32_t host_release_frame(char*, int32_t, void*)
{
    return 0;
}

int32_t host_audio_rate_index()
{
    return audio_rate_index(prem::working_settings.samples_per_sec);
}

int32_t host_audio_reset(char*)
{
    return 0;
}

int32_t host_end_hook(char*)
{
    return 0;
}

int32_t host_get_audio_stereo(char* errbuf, int64_t, int32_t count, int16_t* left, int16_t* right)
{
    const prem::audio_stereo_routine routine = prem::plugin.audio_stereo_callback.load(std::memory_order_acquire);
    if (!routine) {
        set_text(errbuf, "The export has no audio.");
        return -1;
    }
    return routine(count, left, right);
}

int32_t host_get_audio_mono(char* errbuf, int64_t, int32_t count, int16_t* samples)
{
    const prem::audio_mono_routine routine = prem::plugin.audio_mono_callback.load(std::memory_order_acquire);
    if (!routine) {
        set_text(errbuf, "The export has no audio.");
        return -1;
    }
    return routine(count, samples);
}

// The engine writes no PCM of its own for this host.
int32_t host_get_audio_pcm(char* errbuf, int64_t, int32_t, void*)
{
    set_text(errbuf, "The plug-in does not supply PCM audio.");
    return -1;
}

void host_encoding_started() {}

void host_progress(int32_t, int32_t, int64_t, double, double, uint32_t, uint32_t, double, double, double, int32_t) {}

void host_loop_hook() {}

// The end of a pass releases the export waiting on the stop event.
void host_encoding_stopped()
{
    if (plat::event* stop = prem::plugin.stop_event.load(std::memory_order_acquire))
        plat::event_set(stop);
}
