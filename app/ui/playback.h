// The playback behind the playing preview players: a graph that renders a source file into a
// video window of its own and plays it between a current and a stop position at the source's
// rate, and a movie controller over it that counts in movie time. Both decode through a reader
// of their own, cloned from the job's reader, so the job's reader stays free; what they show
// never reaches the encoding.
//
// Positions are frames of the file. A graph that has played up to its stop position raises a
// completion event and posts the notification message to its notify window. Everything here
// runs on the user-interface thread.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace media {
class CAV;
}

namespace app_ui {

class viewer_window;

// The decoded picture of a reader's layout (width x height, rows without padding) as an
// image to paint; null for a layout without pictures.
QImage decoded_picture(const uint8_t* data, int width, int height, int32_t format);

// Playback events.
constexpr int32_t playback_complete = 1;    // played up to the stop position
constexpr int32_t playback_user_abort = 2;  // the video window was closed
constexpr int32_t playback_error_abort = 3; // a frame could not be read

class playback_video;

class playback_graph {
public:
    playback_graph();
    ~playback_graph();
    playback_graph(const playback_graph&) = delete;
    playback_graph& operator=(const playback_graph&) = delete;

    // Opens the file with a new reader of the prototype's kind: 0, or nonzero with the text
    // (the graph then holds nothing).
    int render_file(char* errbuf, const media::CAV* prototype, const char* path);
    bool rendered() const { return reader_ != nullptr; }
    int32_t frame_count() const { return frame_count_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // The frame rate as rate / scale.
    uint32_t rate() const { return rate_; }
    uint32_t scale() const { return scale_; }

    // Positions count frames (accepted) or reference time (refused here).
    bool set_time_format_frames() { return true; }
    // Absolute current and stop positions, each held within the file; while not running the
    // video window shows the current one.
    void set_positions(int64_t current, int64_t stop);
    int64_t current_position() const { return current_; }
    int64_t stop_position() const { return stop_; }

    enum class state { stopped, paused, running };
    // Plays from the current position to the stop position; completes at once when they agree.
    void run();
    void pause();
    // Shows the current position and stops.
    void stop_when_ready();
    state graph_state() const { return state_; }

    // Events go to the window as that message.
    void set_notify_window(viewer_window* window, uint32_t message);
    // The next pending event; false when there is none.
    bool get_event(int32_t* code);

    // The video window: a child of the owner covering the given rectangle, or the whole
    // screen in full-screen mode. Keys pressed in it go to the owner.
    void set_owner(viewer_window* owner);
    void set_window_position(int x, int y, int width, int height);
    void set_visible(bool on);
    void set_full_screen(bool on);
    bool full_screen() const { return full_screen_; }
    QWidget* video_window() const;

    // What the video window paints.
    const QImage& picture() const { return picture_; }

private:
    void show(int64_t frame);
    void advance();
    void raise_event(int32_t code);
    void drop_completion();

    media::CAV* reader_ = nullptr;
    std::vector<uint8_t> frame_buffer_;
    int32_t format_ = 0;
    int32_t frame_count_ = 0;
    int width_ = 0;
    int height_ = 0;
    uint32_t rate_ = 25;
    uint32_t scale_ = 1;
    int64_t current_ = 0;
    int64_t stop_ = 0;
    int64_t shown_ = -1;
    state state_ = state::stopped;
    QTimer clock_;
    QImage picture_;
    QPointer<viewer_window> notify_;
    uint32_t notify_message_ = 0;
    std::deque<int32_t> events_;
    QPointer<viewer_window> owner_;
    QPointer<playback_video> video_;
    QRect placement_;
    bool full_screen_ = false;
};

// A movie controller over a graph: times count in the movie's time scale; the play rate is
// signed 16.16 fixed point (0 stopped, 0x10000 forward at the movie's rate).
class movie_controller {
public:
    // The movie plays in the window; `time_scale` units make a second.
    movie_controller(playback_graph* movie, viewer_window* window, uint32_t time_scale);

    uint32_t time_scale() const { return time_scale_; }
    // Moves to the frame that holds the time and shows it.
    void go_to_time(int64_t time);
    // The time of the frame shown.
    int64_t current_time() const;
    void set_play_rate(int32_t rate);
    int32_t play_rate() const { return rate_; }
    // The controller's box follows the window's client area.
    void set_bounds(int width, int height);

private:
    playback_graph* movie_;
    uint32_t time_scale_;
    int32_t rate_ = 0;
};

}  // namespace app_ui
