// What the setting dialogs' tests share: scripts for nested modal dialogs, a job with a
// source as the batch list makes one, and the program's extensions.
#pragma once
#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "app/job.h"
#include "app/settings.h"
#include "platform/ui/dialog.h"

namespace setting_test {

// Runs, in every modal loop, the next step queued for the innermost open dialog's number; a
// step must end its dialog (or open another whose steps do). Steps left over mean the test did
// not go the way it was written.
class modal_script {
public:
    modal_script()
    {
        ui::set_modal_observer([this] {
            const auto open = ui::open_dialogs();
            if (open.empty())
                return;
            ui::dialog* d = open.back();
            auto& queue = steps_[d->id()];
            if (queue.empty()) {
                unexpected_.push_back(d->id());
                d->send_command(ui::id_cancel);
                return;
            }
            auto step = std::move(queue.front());
            queue.pop_front();
            const int id = d->id();
            step(*d);
            // A step that leaves its dialog open would hang the test: once the step's events
            // are handled, a dialog still open is recorded and ended.
            ui::post_call([this, d, id] {
                const auto now = ui::open_dialogs();
                if (std::find(now.begin(), now.end(), d) != now.end() && d->id() == id) {
                    stuck_.push_back(id);
                    d->end(0);
                }
            });
        });
    }
    ~modal_script() { ui::set_modal_observer(nullptr); }

    void on(int dialog_id, std::function<void(ui::dialog&)> step) { steps_[dialog_id].push_back(std::move(step)); }

    // Dialogs that opened without a step (and were cancelled), and steps never run.
    std::string left_over() const
    {
        std::string text;
        for (int id : unexpected_)
            text += "unscripted " + std::to_string(id) + "; ";
        for (int id : stuck_)
            text += "left open " + std::to_string(id) + "; ";
        for (const auto& [id, queue] : steps_)
            if (!queue.empty())
                text += std::to_string(queue.size()) + " steps of " + std::to_string(id) + " not run; ";
        return text;
    }

private:
    std::map<int, std::deque<std::function<void(ui::dialog&)>>> steps_;
    std::vector<int> unexpected_;
    std::vector<int> stuck_;
};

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
