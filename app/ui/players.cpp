/*
 * Gives the trimming dialog's preview players their viewer window and implements the player that
 * shows single frames. The viewer window turns its widget events into numbered messages and hands
 * them at once to the player in its user data, or answers 0 when there is none. The player base
 * places the window beside the owner dialog, tears it down and reports frames to the dialog.
 * default_player opens the job's own reader, settles a picture layout, decodes one frame at a time
 * into media::decode_buffer and paints the last good one. default_player_create resets, creates,
 * and frees the object again when create fails.
 */
#include "app/ui/players.h"

#include <algorithm>
#include <cstring>

#include <QCloseEvent>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QTimerEvent>

#include "app/job.h"
#include "app/ui/playback.h"
#include "app/ui/trim_dialog.h"
#include "media/frame_ring.h"
#include "media/log.h"
#include "media/source_reader.h"
#include "platform/ui/dialog.h"

namespace app_ui {

// ---------------------------------------------------------------------------------------------
// The viewer window

viewer_window::viewer_window(QWidget* owner, bool maximize_box)
    : QWidget(owner, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                         Qt::WindowCloseButtonHint | (maximize_box ? Qt::WindowMaximizeButtonHint : Qt::Widget))
{
    setObjectName("viewer");
    setWindowTitle("viewer");
    // No background brush: what is shown is the player's to paint.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
}

viewer_window::~viewer_window() = default;

void viewer_window::set_timer(int timer_id, unsigned period_ms)
{
    // Only the viewer timer's number is known; any other number leaves the timers untouched.
    if (timer_id != viewer_timer_id)
        return;
    // The running timer is stopped first, so a second set_timer restarts one timer rather than
    // adding another; a period of 0 becomes 1 ms.
    kill_timer(timer_id);
    qt_timer_ = startTimer(static_cast<int>(std::max(1u, period_ms)));
}

void viewer_window::kill_timer(int timer_id)
{
    // qt_timer_ 0 means no timer, so killing twice is harmless.
    if (timer_id != viewer_timer_id || qt_timer_ == 0)
        return;
    killTimer(qt_timer_);
    qt_timer_ = 0;
}

void viewer_window::post(uint32_t message, intptr_t wparam, intptr_t lparam)
{
    // The guard goes null once the widget is deleted, and destroyed_ covers the span between
    // closeEvent and deleteLater, so a message posted before a close reaches no player.
    QPointer<viewer_window> self(this);
    ui::post_call([self, message, wparam, lparam] {
        if (self && !self->destroyed_)
            self->send(message, wparam, lparam);
    });
}

void viewer_window::invalidate() { update(); }

intptr_t viewer_window::send(uint32_t message, intptr_t wparam, intptr_t lparam)
{
    // Before set_up_window attaches a player, or after close detaches it, every message answers 0.
    player* p = user_data;
    return p ? p->window_procedure(this, message, wparam, lparam) : 0;
}

void viewer_window::paintEvent(QPaintEvent*)
{
    send(vm_paint);
}

void viewer_window::resizeEvent(QResizeEvent*)
{
    const intptr_t kind = isMaximized() ? size_maximized : isMinimized() ? size_minimized : size_restored;
    // lparam packs the width into the low 16 bits and the height above them: 640 x 480 gives 0x280
    // | 0x1E0 << 16 = 0x01E00280.
    send(vm_size, kind, (width() & 0xFFFF) | (intptr_t{height() & 0xFFFF} << 16));
}

void viewer_window::keyPressEvent(QKeyEvent* event)
{
    // Escape goes to the player only while one is attached; otherwise the widget's own handling
    // applies.
    if (event->key() == Qt::Key_Escape && user_data) {
        send(vm_key_down, vk_escape);
        return;
    }
    QWidget::keyPressEvent(event);
}

void viewer_window::timerEvent(QTimerEvent* event)
{
    // Only the timer started by set_timer is forwarded, carrying viewer_timer_id as wparam.
    if (qt_timer_ != 0 && event->timerId() == qt_timer_)
        send(vm_timer, viewer_timer_id);
}

// Closing the window destroys it: the player hears of it once, then the window goes.
void viewer_window::closeEvent(QCloseEvent* event)
{
    event->accept();
    // A second close event does nothing, so the player hears vm_destroy only once.
    if (destroyed_)
        return;
    destroyed_ = true;
    // The timer stops before vm_destroy so no timer message follows it; user_data is cleared after
    // the send so later events go nowhere.
    kill_timer(viewer_timer_id);
    send(vm_destroy);
    user_data = nullptr;
    hide();
    deleteLater();
}

// ---------------------------------------------------------------------------------------------
// What the players share

player::~player() = default;

void player::destroy(uint32_t flags)
{
    // close runs whatever the flags; with flags 1 the object is then freed, with 0 it stays.
    close();
    if (flags & 1)
        delete this;
}

intptr_t player::window_procedure(viewer_window*, uint32_t, intptr_t, intptr_t) { return 0; }

// A picture larger than this is no source the readers decode.
constexpr int viewer_max_side = 8192;

bool player::set_up_window(int width, int height, bool maximize_box)
{
    if (!owner_)
        return false;
    // Sizes are held to 1..8192 on each side: 0 x 10000 becomes 1 x 8192.
    width = std::clamp(width, 1, viewer_max_side);
    height = std::clamp(height, 1, viewer_max_side);
    auto* w = new viewer_window(owner_->window(), maximize_box);
    w->resize(width, height);
    w->move(0, 0);
    w->user_data = this;
    window_ = w;
    w->setWindowTitle(QString::fromLocal8Bit(source_->video_path));
    // The dialog keeps its size and height on the screen and sits to the right of the viewer.
    // Before the viewer is shown its frame is not known yet: the dialog's own frame stands for it.
    QWidget* dialog_window = owner_->window();
    // The frame is the outer width less the client width, and 0 while the dialog is hidden.
    const int frame = dialog_window->isVisible() ? dialog_window->frameGeometry().width() - dialog_window->width() : 0;
    const int outer = w->isVisible() ? w->frameGeometry().width() : w->width() + frame;
    // Only x changes: a viewer 640 wide with a 16-pixel frame puts the dialog at x 656.
    dialog_window->move(outer, dialog_window->pos().y());
    return true;
}

void player::destroy_window()
{
    viewer_window* w = window_;
    // window_ is cleared first, so a second call returns at once.
    window_ = nullptr;
    if (!w)
        return;
    w->kill_timer(viewer_timer_id);
    // With user_data cleared, the window's later events, its close among them, reach no player.
    w->user_data = nullptr;
    w->hide();
    w->deleteLater();
}

void player::report_frame(int32_t source_frame)
{
    trim_dialog_report_frame(reinterpret_cast<intptr_t>(window_.data()), source_frame);
}

intptr_t player::window_gone()
{
    // Detaching before close makes destroy_window find no window, so the closing window is hidden
    // and deleted only by its own closeEvent.
    if (window_)
        window_->user_data = nullptr;
    window_ = nullptr;
    close();
    return 0;
}

// ---------------------------------------------------------------------------------------------
// default_player: single frames through the job's reader

namespace {

// The picture as the reader leaves it in decode_buffer.
struct frame_bitmap {
    int32_t width = 0;
    int32_t height = 0;        // negative: top row first
    uint16_t bit_count = 0;
    uint32_t compression = 0;  // 0, or the FourCC 'YUY2'
    uint32_t size_image = 0;
};

constexpr uint32_t fourcc_yuy2 = 0x32595559;

class default_player final : public player {
public:
    intptr_t window_procedure(viewer_window* window, uint32_t message, intptr_t, intptr_t) override
    {
        switch (message) {
        // Black is painted until a frame has decoded, or when the layout gives no picture.
        case vm_paint: {
            QPainter painter(window);
            if (picture_.isNull())
                painter.fillRect(window->rect(), Qt::black);
            else
                painter.drawImage(0, 0, picture_);
            return 0;
        }
        case vm_destroy: return window_gone();
        default: return 0;
        }
    }

    int create(ui::dialog* owner, job_source* source) override
    {
        owner_ = owner;
        source_ = source;
        // The order is reader, then window, then frame 0; a window that cannot be made closes the
        // reader open left open.
        if (open() != 0)
            return -1;
        if (!set_up_window(bitmap_.width, std::abs(bitmap_.height), true)) {
            char ignored[media::reader_error_room];
            source_->reader->close_all(ignored);
            return -1;
        }
        // created_ is set only after both steps succeed, so close after a failed create does not
        // end the dialog.
        created_ = true;
        window_->show();
        window_->update();
        char errbuf[512 + media::reader_error_room];
        show_frame(errbuf, 0);
        return 0;
    }

    int close() override
    {
        int result = 0;
        // close can run again: the reader's close_all is called each time and a failure is only
        // logged.
        if (source_ && source_->reader) {
            char errbuf[media::reader_error_room];
            errbuf[0] = '\0';
            result = source_->reader->close_all(errbuf);
            if (result != 0)
                media::log_warning_text(errbuf);
        }
        destroy_window();
        // A player whose create failed was never the dialog's: the dialog goes on to another.
        if (created_)
            trim_dialog_end_from_player();
        return result;
    }

    int show_frame(char* errbuf, int32_t frame) override
    {
        // Asking for the frame already shown does nothing; shown_ is -1 after reset and open, so
        // the first request always reads.
        if (!window_ || frame == shown_)
            return 0;
        // shown_ is set before the read, so repeating a frame whose read failed does not read it
        // again.
        shown_ = frame;
        media::CAV* reader = source_->reader;
        // The dialog frame becomes a reader index within [0, frame_last - 1]: with frame_first 100
        // and frame_last 50, frame 160 gives 49 and frame 90 gives 0.
        const int32_t index = std::max(0, std::min(frame - source_->frame_first, source_->frame_last - 1));
        char text[media::reader_error_room];
        text[0] = '\0';
        const int result = reader->read_frame_seek(text, index, media::decode_buffer);
        if (result == 0) {
            take_picture();
            window_->invalidate();
        } else if (errbuf) {
            // At most 511 characters are copied, within the 512 the header promises.
            std::snprintf(errbuf, 512, "%.511s", text);
        }
        return result;
    }

    void reset() override
    {
        // Pointers are dropped without closing anything; the factory calls this before create.
        owner_ = nullptr;
        source_ = nullptr;
        window_ = nullptr;
        bitmap_ = frame_bitmap{};
        format_ = media::decode_none;
        shown_ = -1;
        created_ = false;
        picture_ = QImage();
    }

    int kind() const override { return player_default; }

private:
    int open()
    {
        shown_ = -1;
        char errbuf[media::reader_error_room];
        errbuf[0] = '\0';
        media::CAV* reader = source_->reader;
        if (!reader) {
            media::log_warning("%s: the source is not open.", source_->video_path);
            return -1;
        }
        int result = reader->open_video(errbuf, source_->video_path);
        if (result != 0) {
            media::log_warning_text(errbuf);
            return result;
        }
        // Every failure after open_video logs the text and closes the reader again.
        const auto fail = [&](int code) {
            media::log_warning_text(errbuf);
            char ignored[media::reader_error_room];
            reader->close_all(ignored);
            return code;
        };
        // RGB32 bottom-up is asked for; prepare_decoder0 receives the format by pointer, and the
        // switch below handles whatever it holds afterwards.
        int32_t format = media::decode_rgb32_bu;
        result = reader->prepare_decoder0(errbuf, &format);
        if (result != 0)
            return fail(result);
        media::source_video_info info{};
        result = reader->video_info(errbuf, &info);
        if (result != 0)
            return fail(result);
        bitmap_ = frame_bitmap{};
        bitmap_.width = info.width;
        bitmap_.height = info.height;
        switch (format) {
        case media::decode_yuy2:
            bitmap_.bit_count = 16;
            bitmap_.compression = fourcc_yuy2;
            break;
        case media::decode_rgb32_bu: bitmap_.bit_count = 32; break;
        // Top-down layouts keep a negative height, as the frame_bitmap field describes.
        case media::decode_rgb32_td:
            bitmap_.bit_count = 32;
            bitmap_.height = -bitmap_.height;
            break;
        case media::decode_rgb24_bu: bitmap_.bit_count = 24; break;
        case media::decode_rgb24_td:
            bitmap_.bit_count = 24;
            bitmap_.height = -bitmap_.height;
            break;
        default:
            std::snprintf(errbuf, media::reader_error_room, "%s: no picture layout to show.", source_->video_path);
            return fail(-1);
        }
        // The picture must lie within the work buffer the reader decodes into.
        const int64_t bytes = int64_t{bitmap_.bit_count} * std::abs(int64_t{bitmap_.height}) * bitmap_.width / 8;
        if (info.width <= 0 || info.height <= 0 || bytes > int64_t(media::work_buffer_bytes)) {
            std::snprintf(errbuf, media::reader_error_room, "%s: the picture size %d x %d cannot be shown.",
                          source_->video_path, info.width, info.height);
            return fail(-1);
        }
        bitmap_.size_image = static_cast<uint32_t>(bytes);
        format_ = format;
        return 0;
    }

    // Keeps the decoded frame as the picture to paint, so that a later failed read leaves the
    // previous one on the screen.
    void take_picture()
    {
        // decoded_picture gets the height as a positive row count whatever the layout's sign.
        picture_ = decoded_picture(media::decode_buffer, bitmap_.width, std::abs(bitmap_.height), format_);
    }

    frame_bitmap bitmap_;
    int32_t format_ = media::decode_none;
    int32_t shown_ = -1;
    bool created_ = false;
    QImage picture_;
};

}  // namespace

player* default_player_create(ui::dialog* owner, job_source* source)
{
    auto* p = new default_player;
    p->reset();
    // A failed create is undone by destroy(1), which closes and frees; created_ is still false, so
    // the dialog is not ended.
    if (p->create(owner, source) != 0) {
        p->destroy(1);
        return nullptr;
    }
    p->window()->show();
    p->window()->update();
    return p;
}

}  // namespace app_ui
