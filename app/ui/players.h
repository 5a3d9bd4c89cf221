// The preview players of the trimming dialog: each shows the job's source in a top-level
// "viewer" window of its own and reports the frame it shows to the dialog. Three classes share
// one table of operations (the virtual members of `player`, in their table order):
// `default_player` decodes single frames through the job's own reader and paints them;
// `avi_player` and `mov_player` play the file through a playback graph and a movie controller
// (app/ui/playback.h) with transport buttons.
//
// The viewer window forwards its events, in the system's message numbering, to the player
// kept in its user data; without one it behaves as a plain window. Everything here runs on the
// user-interface thread.
#pragma once
#include <cstdint>
#include <memory>

#include <QPointer>
#include <QWidget>

struct job_source;
namespace ui {
class dialog;
}

namespace app_ui {

// The trimming dialog's message for a frame a player shows: wparam the viewer window (not
// used), lparam the frame in the dialog's numbering.
constexpr uint32_t msg_player_frame = 1224;
// The playback graph's event notification to the viewer window.
constexpr uint32_t msg_playback_event = 1037;
// The timer of the viewer window that follows a playing source.
constexpr int viewer_timer_id = 123;

// What a player's window procedure receives.
enum viewer_message : uint32_t {
    vm_destroy = 0x0002,
    vm_size = 0x0005,          // wparam: one of the size kinds below; lparam: width | height << 16
    vm_paint = 0x000F,
    vm_key_down = 0x0100,      // wparam: the virtual key
    vm_timer = 0x0113,         // wparam: the timer's number
    vm_enter_size_move = 0x0231,
    vm_exit_size_move = 0x0232,
    vm_playback_event = msg_playback_event,
};
constexpr intptr_t size_restored = 0;
constexpr intptr_t size_minimized = 1;
constexpr intptr_t size_maximized = 2;
constexpr intptr_t vk_escape = 0x1B;

class player;

// A window of the class "viewer".
class viewer_window : public QWidget {
public:
    explicit viewer_window(QWidget* owner, bool maximize_box);
    ~viewer_window() override;

    // The player that the window's events go to (the window's user data); null: none.
    player* user_data = nullptr;

    void set_timer(int timer_id, unsigned period_ms);
    void kill_timer(int timer_id);
    bool timer_running(int timer_id) const { return timer_id == viewer_timer_id && qt_timer_ != 0; }
    // Delivers the message to the window's procedure after what was posted before it; dropped
    // when the window has gone.
    void post(uint32_t message, intptr_t wparam = 0, intptr_t lparam = 0);
    // Asks for a repaint without erasing the background.
    void invalidate();
    // Sends a message to the procedure at once (tests, and the window's own events).
    intptr_t send(uint32_t message, intptr_t wparam = 0, intptr_t lparam = 0);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    int qt_timer_ = 0;
    bool destroyed_ = false;
};

// The operations of a preview player, in their table order. Entries a class leaves alone
// answer 0 and do nothing.
class player {
public:
    virtual ~player();
    player() = default;
    player(const player&) = delete;
    player& operator=(const player&) = delete;

    // Closes the player; frees it when bit 0 of flags is set (the object is gone then).
    void destroy(uint32_t flags);
    virtual intptr_t window_procedure(viewer_window* window, uint32_t message, intptr_t wparam, intptr_t lparam);
    virtual int play_backwards() { return 0; }
    virtual int play() { return 0; }
    virtual int stop() { return 0; }
    virtual int pause() { return 0; }
    virtual int go_first() { return 0; }
    virtual int go_last() { return 0; }
    // Opens the source for the owner dialog and makes the viewer window: 0, or -1.
    virtual int create(ui::dialog* owner, job_source* source) = 0;
    // Closes the source and the window and ends the trimming dialog; repeatable.
    virtual int close() = 0;
    virtual int faster(int32_t*, int32_t*) { return 0; }
    virtual int slower(int32_t*, int32_t*) { return 0; }
    // After each frame the dialog took from the player's reports.
    virtual void tick() {}
    // Shows a source frame; the error text has room for 512 characters.
    virtual int show_frame(char* errbuf, int32_t frame) = 0;
    virtual bool can_seek() const { return false; }
    virtual bool can_play() const { return false; }
    virtual bool can_stop() const { return false; }
    virtual bool can_pause() const { return false; }
    virtual bool can_go_first() const { return false; }
    virtual bool can_go_last() const { return false; }
    virtual bool can_play_faster() const { return false; }
    virtual bool can_play_slower() const { return false; }
    virtual void reset() = 0;

    // Which of the classes this is.
    virtual int kind() const = 0;
    // 0 stopped, 1 playing, 2 paused (a player that cannot play is always stopped).
    virtual int play_state() const { return 0; }
    // The viewer window, null once it is closed.
    viewer_window* window() const { return window_; }

protected:
    // The viewer window for a source of that size at (0, 0), owned by the owner dialog and
    // titled with the video path; the owner moves to the viewer's right. False when no window
    // could be made.
    bool set_up_window(int width, int height, bool maximize_box);
    // Clears the window's user data and lets it go.
    void destroy_window();
    // Posts the source frame, in the dialog's numbering, to the owner dialog.
    void report_frame(int32_t source_frame);
    // Common handling of the viewer's destruction: the window is going, so the player closes.
    intptr_t window_gone();

    ui::dialog* owner_ = nullptr;
    job_source* source_ = nullptr;
    QPointer<viewer_window> window_;
};

// The factories: allocate, reset, create; null when create failed (the object is destroyed
// then), else the window is shown.
player* default_player_create(ui::dialog* owner, job_source* source);
player* avi_player_create(ui::dialog* owner, job_source* source);
player* mov_player_create(ui::dialog* owner, job_source* source);

// What kind() answers.
constexpr int player_default = 0;
constexpr int player_avi = 1;
constexpr int player_mov = 2;

}  // namespace app_ui
