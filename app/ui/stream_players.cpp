// The playing preview players: avi_player over a playback graph, mov_player over a movie
// controller (app/ui/playback.h).
#include <algorithm>
#include <cstdio>
#include <memory>

#include "app/job.h"
#include "app/ui/playback.h"
#include "app/ui/players.h"
#include "app/ui/trim_dialog.h"
#include "media/log.h"
#include "media/mov_reader.h"
#include "media/source_reader.h"
#include "platform/ui/dialog.h"

namespace app_ui {

namespace {

constexpr int stopped = 0;
constexpr int playing = 1;
constexpr int paused = 2;

int64_t mul_div(int64_t a, int64_t b, int64_t c)
{
    if (c == 0)
        return -1;
    __int128 n = static_cast<__int128>(a) * b;
    __int128 d = c;
    if (d < 0) {
        n = -n;
        d = -d;
    }
    return static_cast<int64_t>(n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d));
}

// ---------------------------------------------------------------------------------------------
// avi_player

class avi_player final : public player {
public:
    intptr_t window_procedure(viewer_window* window, uint32_t message, intptr_t wparam, intptr_t lparam) override
    {
        switch (message) {
        case vm_size:
            if (!graph_)
                return 0;
            if (wparam == size_maximized)
                graph_->set_full_screen(true);
            else if (!graph_->full_screen())
                graph_->set_window_position(0, 0, static_cast<int>(lparam & 0xFFFF), static_cast<int>(lparam >> 16 & 0xFFFF));
            return 0;
        case vm_key_down:
            if (wparam == vk_escape && graph_ && window->isMaximized()) {
                graph_->set_full_screen(false);
                window->showNormal();
                graph_->set_window_position(0, 0, window->width(), window->height());
            }
            return 0;
        case vm_timer:
            if (wparam == viewer_timer_id && graph_) {
                current_ = to_frame(graph_->current_position());
                report_frame(current_);
            }
            return 0;
        case vm_playback_event: {
            if (!graph_)
                return 0;
            int32_t code;
            bool ended = false;
            while (graph_->get_event(&code))
                if (code >= playback_complete && code <= playback_error_abort) {
                    state_ = stopped;
                    window->kill_timer(viewer_timer_id);
                    ended = true;
                }
            // The timer may have last reported a frame before the one playing stopped at.
            if (ended && to_frame(graph_->current_position()) != current_) {
                current_ = to_frame(graph_->current_position());
                report_frame(current_);
            }
            return 0;
        }
        case vm_destroy: return window_gone();
        default: return 0;
        }
    }

    int play() override
    {
        if (!graph_)
            return 0;
        seek(source_->frame_last - 1);
        start_playing();
        return 0;
    }

    int stop() override
    {
        if (!graph_ || (state_ != playing && state_ != paused))
            return 0;
        kill_timer();
        graph_->pause();
        graph_->stop_when_ready();
        state_ = stopped;
        return 0;
    }

    int pause() override
    {
        if (!graph_ || state_ != playing)
            return 0;
        kill_timer();
        graph_->pause();
        state_ = paused;
        return 0;
    }

    int go_first() override { return go_to(source_->frame_first); }
    int go_last() override { return go_to(source_->frame_last - 1); }

    int create(ui::dialog* owner, job_source* source) override
    {
        owner_ = owner;
        source_ = source;
        char errbuf[media::reader_error_room];
        errbuf[0] = '\0';
        media::CAV* reader = source->reader;
        // The job's reader gives the video values only.
        if (!reader || reader->open_video(errbuf, source->video_path) != 0 || reader->video_info(errbuf, &info_) != 0) {
            media::log_printf("%s\n", errbuf);
            if (reader) {
                char ignored[media::reader_error_room];
                reader->close_all(ignored);
            }
            return -1;
        }
        const uint32_t scale = info_.scale != 0 ? info_.scale : 1;
        const uint32_t rate = info_.rate != 0 ? info_.rate : 25;
        interval_ = static_cast<unsigned>(std::clamp<int64_t>(mul_div(1000, scale, rate), 1, 10000));
        factor_ = int64_t{scale} * 10000000;
        half_factor_ = factor_ / 2;
        rate_ = rate;
        char ignored[media::reader_error_room];
        reader->close_all(ignored);

        if (!set_up_window(info_.width, info_.height, true))
            return -1;
        current_ = source->frame_first;
        graph_ = std::make_unique<playback_graph>();
        if (graph_->render_file(errbuf, reader, source->video_path) != 0) {
            media::log_printf("%s\n", errbuf);
            graph_.reset();
            destroy_window();
            return -1;
        }
        frames_ = graph_->set_time_format_frames();
        graph_->set_owner(window_);
        graph_->set_notify_window(window_, msg_playback_event);
        graph_->set_window_position(0, 0, window_->width(), window_->height());
        graph_->set_visible(true);

        // The first frame to encode, shown by playing it alone.
        current_ = source->encode_first;
        seek(current_);
        state_ = playing;
        window_->set_timer(viewer_timer_id, interval_);
        graph_->run();
        kill_timer();
        graph_->pause();
        graph_->stop_when_ready();
        state_ = stopped;
        created_ = true;
        return 0;
    }

    int close() override
    {
        graph_.reset();
        destroy_window();
        if (created_)
            trim_dialog_end_from_player();
        return 0;
    }

    int show_frame(char*, int32_t frame) override
    {
        if (!graph_)
            return 0;
        if (state_ == playing) {
            // Playing goes on from the frame.
            kill_timer();
            graph_->pause();
            graph_->stop_when_ready();
            current_ = frame;
            seek(source_->frame_last - 1);
            start_playing();
            return 0;
        }
        current_ = frame;
        seek(frame);
        window_->set_timer(viewer_timer_id, interval_);
        graph_->run();
        kill_timer();
        graph_->pause();
        graph_->stop_when_ready();
        state_ = stopped;
        return 0;
    }

    bool can_play() const override { return true; }
    bool can_stop() const override { return true; }
    bool can_pause() const override { return true; }
    bool can_go_first() const override { return true; }
    bool can_go_last() const override { return true; }

    void reset() override
    {
        owner_ = nullptr;
        source_ = nullptr;
        window_ = nullptr;
        graph_.reset();
        info_ = media::source_video_info{};
        state_ = stopped;
        current_ = 0;
        interval_ = 1000;
        factor_ = half_factor_ = 0;
        rate_ = 25;
        frames_ = true;
        created_ = false;
    }

    int kind() const override { return player_avi; }
    int play_state() const override { return state_; }

private:
    // Positions are frames, or reference time when the graph refuses frames.
    int64_t to_position(int64_t frame) const { return frames_ ? frame : frame * factor_ / rate_; }
    int32_t to_frame(int64_t position) const
    {
        return static_cast<int32_t>(frames_ ? position : (position * rate_ + half_factor_) / factor_);
    }

    // Plays from the current frame up to the target and reports where the graph stands.
    void seek(int32_t target)
    {
        graph_->set_positions(to_position(current_), to_position(target));
        current_ = to_frame(graph_->current_position());
        report_frame(current_);
    }

    void start_playing()
    {
        state_ = playing;
        window_->set_timer(viewer_timer_id, interval_);
        graph_->run();
    }

    void kill_timer()
    {
        if (window_)
            window_->kill_timer(viewer_timer_id);
    }

    int go_to(int32_t frame)
    {
        if (!graph_)
            return 0;
        if (state_ == playing)
            stop();
        if (state_ == stopped || state_ == paused) {
            // With the stop position at the frame, the graph shows it and completes at once.
            current_ = frame;
            seek(frame);
            start_playing();
        }
        return 0;
    }

    std::unique_ptr<playback_graph> graph_;
    media::source_video_info info_{};
    int state_ = stopped;
    int32_t current_ = 0;
    unsigned interval_ = 1000;
    int64_t factor_ = 0;       // scale x 10,000,000
    int64_t half_factor_ = 0;
    int64_t rate_ = 25;
    bool frames_ = true;
    bool created_ = false;
};

// ---------------------------------------------------------------------------------------------
// mov_player

constexpr int32_t rate_forward = 0x00010000;  // +1.0 in 16.16

class mov_player final : public player {
public:
    intptr_t window_procedure(viewer_window* window, uint32_t message, intptr_t wparam, intptr_t lparam) override
    {
        switch (message) {
        case vm_timer:
            if (wparam == viewer_timer_id)
                report_position();
            return 0;
        case vm_size:
            if (controller_ && wparam != size_minimized)
                controller_->set_bounds(static_cast<int>(lparam & 0xFFFF), static_cast<int>(lparam >> 16 & 0xFFFF));
            return 0;
        case vm_destroy: return window_gone();
        default: (void)window; return 0;
        }
    }

    int play() override
    {
        if (!controller_)
            return 0;
        window_->set_timer(viewer_timer_id, interval_);
        rate_ = rate_forward;
        controller_->set_play_rate(rate_);
        return 0;
    }

    int pause() override
    {
        if (!controller_)
            return 0;
        if (window_)
            window_->kill_timer(viewer_timer_id);
        controller_->set_play_rate(0);
        report_position();
        rate_ = 0;
        return 0;
    }

    int go_first() override
    {
        char errbuf[512];
        return show_frame(errbuf, source_->frame_first);
    }
    int go_last() override
    {
        char errbuf[512];
        return show_frame(errbuf, source_->frame_last - 1);
    }

    int create(ui::dialog* owner, job_source* source) override
    {
        owner_ = owner;
        source_ = source;
        movie_reader_ = dynamic_cast<media::MOV*>(source->reader);
        if (!movie_reader_ || movie_reader_->kind() != media::reader_mov)
            return -1;
        char errbuf[media::reader_error_room];
        errbuf[0] = '\0';
        if (movie_reader_->open_video(errbuf, source->video_path) != 0) {
            media::log_warning_text(errbuf);
            return -1;
        }
        if (movie_reader_->video_info(errbuf, &info_) != 0) {
            media::log_warning_text(errbuf);
            return -1;
        }
        scale_ = source->scale > 0 ? source->scale : 1;
        rate_of_source_ = source->rate > 0 ? source->rate : 25;
        interval_ = 1000;
        if (!set_up_window(info_.width, info_.height, false))
            return -1;
        movie_ = std::make_unique<playback_graph>();
        if (movie_->render_file(errbuf, movie_reader_, source->video_path) != 0) {
            movie_.reset();
            return -1;
        }
        controller_ = std::make_unique<movie_controller>(movie_.get(), window_, movie_reader_->export_scale);
        open_ = true;
        created_ = true;

        int64_t time = 0;
        if (movie_reader_->frame_time(errbuf, source->encode_first, &time) == 0) {
            controller_->go_to_time(time);
            report_frame(source->encode_first);
        }
        return 0;
    }

    int close() override
    {
        if (open_) {
            open_ = false;
            controller_.reset();
            movie_.reset();
        }
        if (source_ && source_->reader) {
            char ignored[media::reader_error_room];
            source_->reader->close_all(ignored);
        }
        destroy_window();
        if (created_)
            trim_dialog_end_from_player();
        return 0;
    }

    int show_frame(char* errbuf, int32_t frame) override
    {
        if (!movie_ || !controller_)
            return 1;
        int64_t time = 0;
        char text[media::reader_error_room];
        if (movie_reader_->frame_time(text, frame, &time) != 0) {
            if (errbuf)
                std::snprintf(errbuf, 512, "%.511s", text);
            return 1;
        }
        controller_->go_to_time(time);
        report_frame(frame);
        return 0;
    }

    bool can_play() const override { return true; }
    bool can_pause() const override { return true; }
    bool can_go_first() const override { return true; }
    bool can_go_last() const override { return true; }
    bool can_play_faster() const override { return true; }
    bool can_play_slower() const override { return true; }

    void reset() override
    {
        owner_ = nullptr;
        source_ = nullptr;
        window_ = nullptr;
        movie_reader_ = nullptr;
        controller_.reset();
        movie_.reset();
        open_ = false;
        rate_ = 0;
        scale_ = 1;
        rate_of_source_ = 25;
        interval_ = 1000;
        last_reported_ = -1;
        info_ = media::source_video_info{};
        created_ = false;
    }

    int kind() const override { return player_mov; }
    int play_state() const override { return rate_ != 0 ? playing : stopped; }

private:
    // The frame the controller has reached, reported when it moved.
    void report_position()
    {
        if (!controller_)
            return;
        int64_t frame = mul_div(controller_->current_time(), rate_of_source_,
                                int64_t{scale_} * controller_->time_scale());
        frame = std::min<int64_t>(frame, source_->frame_last - 1);
        if (frame == last_reported_)
            return;
        last_reported_ = frame;
        report_frame(static_cast<int32_t>(frame));
    }

    media::MOV* movie_reader_ = nullptr;
    std::unique_ptr<playback_graph> movie_;
    std::unique_ptr<movie_controller> controller_;
    bool open_ = false;
    int32_t rate_ = 0;  // 16.16; 0 when not playing
    int32_t scale_ = 1;
    int32_t rate_of_source_ = 25;
    unsigned interval_ = 1000;
    int64_t last_reported_ = -1;
    media::source_video_info info_{};
    bool created_ = false;
};

template <class kind>
player* make_player(ui::dialog* owner, job_source* source)
{
    auto* p = new kind;
    p->reset();
    if (p->create(owner, source) != 0) {
        p->destroy(1);
        return nullptr;
    }
    p->window()->show();
    p->window()->update();
    return p;
}

}  // namespace

player* avi_player_create(ui::dialog* owner, job_source* source) { return make_player<avi_player>(owner, source); }
player* mov_player_create(ui::dialog* owner, job_source* source) { return make_player<mov_player>(owner, source); }

}  // namespace app_ui
