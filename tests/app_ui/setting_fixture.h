// What the setting dialogs' tests share: scripts for nested modal dialogs, a job with a
// source as the batch list makes one, and the program's extensions.
#pragma once
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "app/job.h"
#include "app/settings.h"
#include "platform/ui/dialog.h"
#include "tests/support/ui_script.h"

namespace setting_test {

// Nested modal dialogs are scripted as in every window test (tests/support/ui_script.h).
using ui_test::modal_script;

// The extensions as a first start writes them.
inline void default_extensions()
{
    app_settings& s = current_settings;
    for (auto [buffer, text] : {std::pair{s.eclext, "ecl"}, {s.video2ext, "mpv"}, {s.video1ext, "mpv"},
                                {s.audioext, "mpa"}, {s.programext, "mpg"}, {s.systemext, "mpg"},
                                {s.svcdext, "mpg"}, {s.vcdext, "mpg"}, {s.vinfoext, "vaf"}})
        std::snprintf(buffer, settings_ext_size, "%s", text);
}

// A batch item of a 720 x 480 source at 29.97 with 48 kHz stereo audio, 300 frames (10.01 s),
// as an MPEG-2 program stream.
inline encode_job* source_job()
{
    encode_job* job = job_alloc();
    std::snprintf(job->source.video_path, sizeof job->source.video_path, "/media/clips/source.avi");
    job->source.scale = 1001;
    job->source.rate = 30000;
    job->source.fps = 30000.0 / 1001;
    job->source.frame_first = 0;
    job->source.frame_last = 300;
    job->source.encode_first = 0;
    job->source.encode_last = 300;
    job->video.width = 720;
    job->video.height = 480;
    job->video.frame_rate_idx = 4;
    job->video.frame_rate_idx_nearest = 4;
    job->video.frame_rate_idx2 = 4;
    job_select_timecode(job, 4);
    job->audio.source_format.wFormatTag = 1;
    job->audio.source_format.nChannels = 2;
    job->audio.source_format.nSamplesPerSec = 48000;
    job->audio.output_format.nSamplesPerSec = 48000;
    std::snprintf(job->title, sizeof job->title, "source");
    std::snprintf(job->vid_file, sizeof job->vid_file, "/media/out/source.mpg");
    std::snprintf(job->vaf_file, sizeof job->vaf_file, "/media/out/source.vaf");
    std::snprintf(job->aud_file, sizeof job->aud_file, "/media/out/source.mpa");
    return job;
}

}  // namespace setting_test
