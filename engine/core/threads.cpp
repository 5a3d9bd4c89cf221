// No video worker threads exist yet: the engine can be created and terminated and can prepare
// a pass, but it cannot run one. Starting a pass fails with a text that says so; nothing
// pretends to encode.
#include "engine/core/threads.h"

#include "engine/audio/audio_service.h"
#include "engine/core/engine.h"
#include "engine/core/log.h"

namespace tam {

namespace {
constexpr char no_workers[] = "Encoding passes are not available: the engine has no worker threads yet";
}

int threads_create(char* errbuf, int video_priority, int audio_priority)
{
    (void)errbuf;
    (void)video_priority;
    quit_flag.store(0);
    audio_thread_start(audio_priority);
    return 0;
}

void threads_destroy(char* errbuf)
{
    (void)errbuf;
    quit_flag.store(1);
    audio_thread_stop();
}

void run_events_reset() {}

int pass_start(char* errbuf)
{
    errbuf_set(errbuf, "%s", no_workers);
    engine_error("thri", __LINE__, -1, errbuf);
    return -1;
}

int workers_release(char* errbuf)
{
    errbuf_set(errbuf, "%s", no_workers);
    return -1;
}

void workers_wait_done()
{
    run_flag.store(0);
}

}  // namespace tam
