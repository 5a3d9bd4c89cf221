/*
 * Plays a video file in the program's own preview. playback_graph opens a clone of a source
 * reader, decodes one frame at a time into a work buffer, and turns it into a QImage that
 * playback_video paints. While running, a QTimer at the file's frame rate advances the frames.
 * Completion and read failure are queued as event codes and announced by posting the notify
 * message to a viewer window; get_event then pops them in order. movie_controller drives the graph
 * in units of its time scale, converting times to frames and back with mul_div.
 */
#include "app/ui/playback.h"

#include <algorithm>
#include <cstring>

#include <QKeyEvent>
#include <QPainter>

#include "app/ui/players.h"
#include "media/frame_ring.h"
#include "media/source_reader.h"

namespace app_ui {

namespace {

uint8_t clip(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Packed 4:2:2 of studio range to 32-bit RGB, for the screen only.
void yuy2_row(const uint8_t* in, uint32_t* out, int width)
{
    for (int x = 0; x < width; ++x) {
        // Each pair of pixels shares the U and V bytes at offsets 1 and 3 of its four-byte group.
        // Example: Y=235 and U=V=128 give y=219, and r=(298*219+128)>>8=255, which is white.
        const int y = in[2 * x] - 16;
        const int u = in[(x & ~1) * 2 + 1] - 128;
        const int v = in[(x & ~1) * 2 + 3] - 128;
        const int r = (298 * y + 409 * v + 128) >> 8;
        const int g = (298 * y - 100 * u - 208 * v + 128) >> 8;
        const int b = (298 * y + 516 * u + 128) >> 8;
        out[x] = 0xFF000000u | uint32_t{clip(r)} << 16 | uint32_t{clip(g)} << 8 | clip(b);
    }
}

// a x b / c rounded to the nearest, halves away from zero; -1 when c is 0.
int64_t mul_div(int64_t a, int64_t b, int64_t c)
{
    if (c == 0)
        return -1;
    // The 128-bit product cannot overflow for any pair of int64 inputs.
    __int128 n = static_cast<__int128>(a) * b;
    __int128 d = c;
    if (d < 0) {
        n = -n;
        d = -d;
    }
    // Example: mul_div(1000, 1001, 30000) = (1001000+15000)/30000 = 33; for a negative result,
    // -5/2 gives -3.
    return static_cast<int64_t>(n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d));
}

}  // namespace

QImage decoded_picture(const uint8_t* data, int width, int height, int32_t format)
{
    const int bytes = media::decode_format_bytes(format);
    // An unknown format (0 bytes) or an empty size gives a null QImage, which paintEvent fills
    // with black.
    if (bytes == 0 || width <= 0 || height <= 0)
        return {};
    const bool bottom_up = format == media::decode_rgb32_bu || format == media::decode_rgb24_bu;
    const size_t line = size_t(width) * bytes;
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        // Bottom-up formats are read from the last row, so the image is always top-down.
        const uint8_t* in = data + size_t(bottom_up ? height - 1 - y : y) * line;
        auto* out = reinterpret_cast<uint32_t*>(image.scanLine(y));
        if (format == media::decode_yuy2) {
            yuy2_row(in, out, width);
            continue;
        }
        for (int x = 0; x < width; ++x, in += bytes)
            out[x] = 0xFF000000u | uint32_t{in[2]} << 16 | uint32_t{in[1]} << 8 | in[0];
    }
    return image;
}

// The graph's video window.
class playback_video : public QWidget {
public:
    playback_video(playback_graph* graph, QWidget* parent) : QWidget(parent), graph_(graph)
    {
        // Every paint covers the whole widget, either with the picture or with black.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setFocusPolicy(Qt::StrongFocus);
    }

    QPointer<viewer_window> drain;  // where its keys go

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        if (graph_->picture().isNull())
            painter.fillRect(rect(), Qt::black);
        else
            painter.drawImage(rect(), graph_->picture());
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        // Only Escape is passed on, and only while the viewer still exists; the QPointer becomes
        // null when the viewer is destroyed.
        if (drain && event->key() == Qt::Key_Escape) {
            drain->send(vm_key_down, vk_escape);
            return;
        }
        QWidget::keyPressEvent(event);
    }

private:
    playback_graph* graph_;
};

// ---------------------------------------------------------------------------------------------
// The graph

playback_graph::playback_graph()
{
    // The timer only ticks after run starts it.
    QObject::connect(&clock_, &QTimer::timeout, [this] { advance(); });
}

playback_graph::~playback_graph()
{
    clock_.stop();
    // If the owner has already deleted the widget, the QPointer is null and no second delete
    // happens.
    if (video_)
        delete video_.data();
    if (reader_) {
        // Errors from closing are discarded.
        char ignored[media::reader_error_room];
        reader_->close_all(ignored);
        reader_->destroy(1);
    }
}

int playback_graph::render_file(char* errbuf, const media::CAV* prototype, const char* path)
{
    // A graph renders one file only; while it holds a reader, a second call fails.
    if (!prototype || reader_) {
        media::reader_error_copy(errbuf, "The graph cannot render this file.");
        return -1;
    }
    media::CAV* reader = prototype->clone();
    if (!reader) {
        media::reader_error_copy(errbuf, "Out of memory.");
        return -1;
    }
    char ignored[media::reader_error_room];
    // The clone is closed and destroyed on every failure, and a code of 0 is turned into -1 so
    // that a failure never reads as success.
    const auto fail = [&](int code) {
        reader->close_all(ignored);
        reader->destroy(1);
        return code != 0 ? code : -1;
    };
    int result = reader->open_video(errbuf, path);
    if (result != 0)
        return fail(result);
    int32_t format = media::decode_rgb32_td;
    // format is passed by address, and the value left in it is what frames are decoded as.
    result = reader->prepare_decoder0(errbuf, &format);
    if (result != 0)
        return fail(result);
    media::source_video_info info{};
    result = reader->video_info(errbuf, &info);
    if (result != 0)
        return fail(result);
    const int64_t bytes = int64_t{media::decode_format_bytes(format)} * info.width * info.height;
    // A whole frame must fit in the work buffer. Example: 720 x 480 at 4 bytes is 1,382,400 bytes.
    if (info.width <= 0 || info.height <= 0 || bytes <= 0 || bytes > int64_t(media::work_buffer_bytes)) {
        media::reader_error(errbuf, "The picture size %d x %d cannot be played.", info.width, info.height);
        return fail(-1);
    }
    reader_ = reader;
    format_ = format;
    width_ = info.width;
    height_ = info.height;
    // Lengths above INT32_MAX are clamped.
    frame_count_ = static_cast<int32_t>(std::min<uint32_t>(info.length, INT32_MAX));
    // A zero rate or scale from the file keeps the graph's earlier values.
    if (info.rate != 0 && info.scale != 0) {
        rate_ = info.rate;
        scale_ = info.scale;
    }
    // Readers decode into a work buffer's room.
    frame_buffer_.assign(media::work_buffer_bytes, 0);
    // The interval is one frame in milliseconds, kept within 1 to 10000. Example: 30000/1001 gives
    // 33.
    clock_.setInterval(static_cast<int>(std::clamp<int64_t>(mul_div(1000, scale_, rate_), 1, 10000)));
    return 0;
}

void playback_graph::set_positions(int64_t current, int64_t stop)
{
    // With no frames, last is 0 and both positions clamp to 0.
    const int64_t last = std::max(0, frame_count_ - 1);
    current_ = std::clamp<int64_t>(current, 0, last);
    stop_ = std::clamp<int64_t>(stop, 0, last);
    // While running, the timer shows frames itself.
    if (state_ != state::running)
        show(current_);
}

void playback_graph::show(int64_t frame)
{
    // shown_ changes only after a successful read, so asking again for the frame on screen reads
    // nothing.
    if (!reader_ || frame == shown_)
        return;
    char errbuf[media::reader_error_room];
    if (reader_->read_frame_seek(errbuf, static_cast<int32_t>(frame), frame_buffer_.data()) != 0) {
        // A failed read while running stops the clock and queues an abort; otherwise the old
        // picture stays.
        if (state_ == state::running) {
            clock_.stop();
            raise_event(playback_error_abort);
        }
        return;
    }
    shown_ = frame;
    picture_ = decoded_picture(frame_buffer_.data(), width_, height_, format_);
    if (video_)
        video_->update();
}

// A graph that stops or starts again forgets the completion of its last run, so that a
// completion still on its way cannot end the run that follows.
void playback_graph::drop_completion()
{
    events_.erase(std::remove(events_.begin(), events_.end(), playback_complete), events_.end());
}

void playback_graph::run()
{
    drop_completion();
    state_ = state::running;
    show(current_);
    // A run that starts at or past its stop completes at once without starting the clock.
    if (current_ >= stop_) {
        clock_.stop();
        raise_event(playback_complete);
        return;
    }
    clock_.start();
}

void playback_graph::advance()
{
    if (state_ != state::running)
        return;
    if (current_ < stop_) {
        ++current_;
        show(current_);
    }
    // The isActive check keeps a completion from following an abort, because show stops the clock
    // when it raises one.
    if (current_ >= stop_ && clock_.isActive()) {
        clock_.stop();
        raise_event(playback_complete);
    }
}

void playback_graph::pause()
{
    clock_.stop();
    state_ = state::paused;
}

void playback_graph::stop_when_ready()
{
    clock_.stop();
    drop_completion();
    show(current_);
    state_ = state::stopped;
}

void playback_graph::set_notify_window(viewer_window* window, uint32_t message)
{
    notify_ = window;
    notify_message_ = message;
}

bool playback_graph::get_event(int32_t* code)
{
    if (events_.empty())
        return false;
    *code = events_.front();
    events_.pop_front();
    return true;
}

void playback_graph::raise_event(int32_t code)
{
    events_.push_back(code);
    // Only the message is posted; the receiver fetches the codes through get_event.
    if (notify_)
        notify_->post(notify_message_);
}

void playback_graph::set_owner(viewer_window* owner)
{
    owner_ = owner;
    // The widget is made once and only reparented afterwards, and its keys follow the new owner.
    if (!video_)
        video_ = new playback_video(this, owner);
    else
        video_->setParent(owner);
    video_->drain = owner;
}

void playback_graph::set_window_position(int x, int y, int width, int height)
{
    // Width and height are kept at 1 or more.
    placement_ = QRect(x, y, std::max(1, width), std::max(1, height));
    // While full screen, the placement is only stored, and it is applied when full screen ends.
    if (video_ && !full_screen_)
        video_->setGeometry(placement_);
}

void playback_graph::set_visible(bool on)
{
    if (video_)
        video_->setVisible(on);
}

void playback_graph::set_full_screen(bool on)
{
    if (!video_ || on == full_screen_)
        return;
    full_screen_ = on;
    if (on) {
        // A window of its own above the viewer, so that the modal dialog leaves it its keys.
        video_->setParent(owner_, Qt::Window | Qt::FramelessWindowHint);
        video_->showFullScreen();
        video_->setFocus();
    } else {
        // Back as a child widget, it returns to the last stored placement.
        video_->setParent(owner_, Qt::Widget);
        video_->setGeometry(placement_);
        video_->show();
    }
}

QWidget* playback_graph::video_window() const { return video_.data(); }

// ---------------------------------------------------------------------------------------------
// The movie controller

movie_controller::movie_controller(playback_graph* movie, viewer_window* window, uint32_t time_scale)
    : movie_(movie), time_scale_(time_scale != 0 ? time_scale : 600)
{
    // The video starts at the origin, at the movie's own size, and is shown at once.
    movie_->set_owner(window);
    movie_->set_window_position(0, 0, movie_->width(), movie_->height());
    movie_->set_visible(true);
}

void movie_controller::go_to_time(int64_t time)
{
    // frame = time × rate / (scale × time_scale). Example: with a time scale of 600 and
    // 30000/1001, time 600 gives 18000000/600600, about 29.97, so frame 30.
    const int64_t frame = mul_div(time, movie_->rate(), int64_t{movie_->scale()} * time_scale_);
    // While playing forward, a seek keeps playing to the last frame; otherwise it shows that one
    // frame and stops.
    if (rate_ > 0) {
        movie_->pause();
        movie_->set_positions(frame, movie_->frame_count() - 1);
        movie_->run();
        return;
    }
    movie_->pause();
    movie_->set_positions(frame, frame);
    movie_->stop_when_ready();
}

int64_t movie_controller::current_time() const
{
    // This is the inverse of go_to_time. Example: frame 30 gives 30 × 1001 × 600 / 30000 = 600.6,
    // so 601.
    return mul_div(movie_->current_position(), int64_t{movie_->scale()} * time_scale_, movie_->rate());
}

void movie_controller::set_play_rate(int32_t rate)
{
    rate_ = rate;
    // Only a positive rate plays, always forward to the last frame; zero or a negative rate
    // pauses.
    if (rate > 0) {
        movie_->set_positions(movie_->current_position(), movie_->frame_count() - 1);
        movie_->run();
    } else {
        movie_->pause();
    }
}

void movie_controller::set_bounds(int width, int height) { movie_->set_window_position(0, 0, width, height); }

}  // namespace app_ui
