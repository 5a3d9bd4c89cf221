// Stands in for the audio encoder until it is built: there is no audio thread, a job that asks
// for an audio stream of its own is refused, and a multiplexed stream gets no audio.
#include "engine/audio/audio_service.h"
#include "engine/core/log.h"

namespace tam {

int audio_job_check(char* errbuf, const tam_params& p)
{
    if (p.xe_audio_out) {
        errbuf_set(errbuf, "Audio encoding is not available yet (xe_audio_out must be 0)");
        return -1;
    }
    return 0;
}

plat::thread* audio_thread_start(int)
{
    return nullptr;
}

void audio_thread_stop() {}

int audio_run_reset(char*, fexp_writer*)
{
    return 0;
}

// Only a multiplexed pass gets here (audio_job_check refuses audio output of its own): it has
// no audio, and its multiplexer writes the video alone and reports the missing audio at the end.
int audio_setup(char*, int, int, int, int, int, float, int)
{
    return 0;
}

int pcm_header_reserve(char*)
{
    return 0;
}

int audio_pace(int, char*, int)
{
    return 0;
}

void audio_finish(char*) {}

}  // namespace tam
