// The plug-in's engine host hooks. The engine calls them by name on its own threads.
#include <cstdio>

#include "engine/tam.h"
#include "media/host_hooks.h"
#include "premiere/frame_pump.h"
#include "premiere/plugin.h"

namespace {

void set_text(char* errbuf, const char* text)
{
    if (errbuf)
        std::snprintf(errbuf, tam_errbuf_room, "%s", text);
}

}  // namespace

// Frame `frame` from its slot of the ring, once the pump has filled it: the running time code
// goes out with it (and steps on before the wait), a slot without a picture gives black.
int32_t host_get_frame(char* errbuf, void*, int32_t frame, void** picture, uint32_t* timecode, int32_t* flags)
{
    using prem::rings;
    const uint32_t tc = rings.running_timecode.load();
    *timecode = tc;
    if (const media::timecode_stepper step = rings.stepper.load())
        rings.running_timecode.store(step(tc));
    *flags = 0;

    media::frame_slot& slot = rings.slots[static_cast<uint32_t>(frame) % prem::plugin_slot_count];
    if (!slot.picture) {
        set_text(errbuf, "The plug-in's frame ring does not exist.");
        return -1;
    }
    plat::event_wait(slot.filled_event, plat::wait_infinite);
    const int32_t status = slot.status.load(std::memory_order_acquire);
    *picture = slot.picture;
    if (status == 1) {
        constexpr uint8_t black[4] = {16, 128, 16, 128};
        prem::plugin.prims.fill_pixel32(black, slot.picture, 1440, img::image_size{360, 576});
        return 0;
    }
    if (status != 0) {
        set_text(errbuf, slot.error_text);
        return status;
    }
    prem::perf.delivered.fetch_add(1);
    *flags = slot.flags.load(std::memory_order_relaxed);
    return 0;
}

int32_t host_release_frame(char*, int32_t frame, void*)
{
    if (plat::event* e = prem::rings.slots[static_cast<uint32_t>(frame) % prem::plugin_slot_count].free_event)
        plat::event_set(e);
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

// The end of a pass releases the export waiting on the stop event and a pump waiting for a
// free slot.
void host_encoding_stopped()
{
    if (plat::event* stop = prem::plugin.stop_event.load(std::memory_order_acquire))
        plat::event_set(stop);
    for (media::frame_slot& slot : prem::rings.slots) {
        if (slot.free_event)
            plat::event_set(slot.free_event);
    }
}
