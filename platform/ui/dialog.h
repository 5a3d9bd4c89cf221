// Dialogs on Qt Widgets, driven the way dialog procedures drive theirs.
//
// A dialog is made from a template (templates.h, found by number through resources.h) and a
// handler: the kit creates the controls, calls on_init, and from then on reports every event
// to the handler, which reads and changes the controls by their numbers through `dialog`.
// Modal dialogs run in their own loop (run_modal returns the value given to end); modeless
// ones (create_modeless) live until destroy. Nothing closes a dialog by itself: Escape and the
// close box send the cancel command, Enter the default button's, and the handler decides.
//
//   struct countdown : ui::dialog_handler {
//       void on_init(ui::dialog& d) override { d.set_timer(1, 1000); }
//       void on_timer(ui::dialog& d, int) override { d.end(ui::id_ok); }
//       void on_command(ui::dialog& d, int id, ui::notify) override {
//           if (id == ui::id_cancel) d.end(0);
//       }
//   };
//   countdown h;
//   intptr_t result = ui::run_modal(141, h, owner);
//
// Threads other than the user-interface thread touch no dialog; they post messages through a
// window_ref, which arrive as on_message calls in the order they were posted (or are dropped
// when the window has gone). Everything else here belongs to the user-interface thread.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/templates.h"

class QWidget;

namespace ui {

// Command numbers that buttons and message boxes share.
constexpr int id_ok = 1;
constexpr int id_cancel = 2;
constexpr int id_yes = 6;
constexpr int id_no = 7;

// Help context numbers are the control's number plus this.
constexpr uint32_t help_context_base = 0x20000;

// What a command reports about its control.
enum class notify {
    clicked,            // buttons, check boxes, radio buttons (by the user or `click`)
    menu,               // a menu item or a pop-up menu's choice
    accelerator,        // a shortcut key of the window's accelerator table
    changed,            // an edit's text changed (also when set by the program)
    focus_lost,         // an edit lost the focus
    selection_changed,  // a combo list or list box: the user chose another item
    double_clicked,     // list boxes and list views
};

// Trackbar notifications, in the numbering of the scroll codes.
enum class scroll {
    line_up = 0,
    line_down = 1,
    page_up = 2,
    page_down = 3,
    thumb_position = 4,
    thumb_track = 5,
    top = 6,
    bottom = 7,
    end_track = 8,
};

// Virtual key codes of the keys that handlers see (list-view key notifications).
enum key : int {
    key_tab = 0x09,
    key_return = 0x0D,
    key_escape = 0x1B,
    key_up = 0x26,
    key_down = 0x28,
    key_delete = 0x2E,
    key_f1 = 0x70,
};

struct rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

class dialog;

// Receives a dialog's events. Every member has a default that does nothing, except on_close
// (the cancel command) and on_help (a help request on the program's help file).
class dialog_handler {
public:
    virtual ~dialog_handler() = default;

    // The controls exist and the window is not shown yet. `end` here ends a modal dialog
    // before it appears.
    virtual void on_init(dialog& d);
    virtual void on_command(dialog& d, int id, notify code);
    // A message posted to the window (window_ref::post or dialog::post).
    virtual void on_message(dialog& d, uint32_t message, intptr_t wparam, intptr_t lparam);
    virtual void on_timer(dialog& d, int timer_id);
    // A trackbar moved; `pos` is its position after the move.
    virtual void on_scroll(dialog& d, int id, scroll code, int pos);
    // An up-down's arrow is about to move it from `pos` by `delta`: return true to refuse the
    // step; `delta` may be changed. The kit then moves it within its range and, with
    // buddy_int, writes the position into the buddy.
    virtual bool on_updown(dialog& d, int id, int pos, int& delta);
    // A key pressed in a list view.
    virtual void on_list_key(dialog& d, int id, int key);
    // The context-menu request (right button, Shift+F10, the menu key) at global pixel x, y;
    // both -1 when it came from the keyboard.
    virtual void on_context_menu(dialog& d, int x, int y);
    // Files and folders dropped on a window whose template accepts them; `shift` tells whether
    // Shift was held at the drop.
    virtual void on_drop_files(dialog& d, const std::vector<std::string>& paths, bool shift);
    // The client area's new size in pixels (not while minimised).
    virtual void on_size(dialog& d, int width, int height);
    // The close box. Default: the cancel command.
    virtual void on_close(dialog& d);
    // F1 on a control (its number, 0 for the window). Default: help on the program's help
    // file (set_help_file) with the context control + help_context_base.
    virtual void on_help(dialog& d, int control_id);
    // The window is going: after end (modal) or destroy (modeless).
    virtual void on_destroy(dialog& d);

    // Pages of property sheets and wizards (sheet.h).
    virtual void on_set_active(dialog& d);
    virtual bool on_kill_active(dialog& d);   // false keeps the page
    virtual bool on_apply(dialog& d);         // false keeps the sheet open on this page
    virtual void on_reset(dialog& d);         // the sheet was cancelled
    virtual bool on_wizard_back(dialog& d);   // false stays on the page
    virtual bool on_wizard_next(dialog& d);   // false stays on the page
    virtual bool on_wizard_finish(dialog& d); // false keeps the wizard open
};

namespace detail {
struct dialog_state;
struct post_box;
}  // namespace detail

// A window's address that any thread may keep and post to. Posting to a window that has gone
// does nothing.
class window_ref {
public:
    window_ref() = default;
    void post(uint32_t message, intptr_t wparam = 0, intptr_t lparam = 0) const;
    explicit operator bool() const { return box_ != nullptr; }

private:
    friend class dialog;
    std::shared_ptr<detail::post_box> box_;
};

struct accelerator {
    std::string keys;  // "Ctrl+N"
    int command;
};

// A running dialog (or a page of a sheet). Control numbers that the dialog lacks are ignored
// by the setters and give empty, 0 or false from the getters.
class dialog {
public:
    int id() const;
    dialog_handler& handler() const;
    QWidget* window() const;         // the top-level window (a sheet's for its pages)
    QWidget* widget(int id) const;   // a control's Qt widget, null when there is none
    bool has(int id) const;

    // Caption of the window.
    void set_caption(std::string_view text);
    std::string caption() const;

    // Text of statics, edits, buttons, group boxes; the selected item of a combo list.
    void set_text(int id, std::string_view text);
    std::string text(int id) const;
    void limit_text(int id, int characters);
    void set_font(int id, const std::string& family, int point_size, bool bold);
    // A picture on a static or button: "icon:N" or "bitmap:N" of the program's pictures
    // (resources.h), or an image file.
    void set_image(int id, const std::string& image);
    // A bitmap button (or picture static): bitmap N at its own size in place of the text.
    void set_bitmap(int id, int bitmap);
    // The window's big and small icons (the title bar, the task bar, the window switcher).
    void set_icons(int big_icon, int small_icon);

    void enable(int id, bool on);
    bool enabled(int id) const;
    void show(int id, bool on);
    bool shown(int id) const;  // not hidden (whether or not the window is visible)
    void check(int id, bool on);
    bool checked(int id) const;
    // Clicks a button, check box or radio button as the user does (it toggles, then reports).
    void click(int id);

    void set_focus(int id);
    int focus_id() const;  // the control with the focus in this window, 0 for none

    // A tooltip whose text is asked for each time it shows (at most max_width pixels wide).
    void set_tooltip(int id, std::function<std::string()> text, int max_width = 400);
    std::string tooltip_text(int id) const;  // what it would show now

    // Progress bars, trackbars, up-downs.
    void set_range(int id, int low, int high);  // up-downs: low is the lower, high the upper limit
    void set_pos(int id, int pos);
    int pos(int id) const;
    void set_steps(int id, int line, int page);  // trackbars; up-downs: line is the arrow step
    void set_tick_interval(int id, int every);   // trackbars with `ticks`

    // Combo lists and list boxes.
    int add_item(int id, std::string_view text, intptr_t data = 0);  // index of the new item
    void clear_items(int id);
    int item_count(int id) const;
    std::string item_text(int id, int index) const;
    intptr_t item_data(int id, int index) const;
    void select_item(int id, int index);  // -1: none; reports nothing
    int selected_item(int id) const;      // -1: none

    // Messages and commands.
    void post(uint32_t message, intptr_t wparam = 0, intptr_t lparam = 0);
    void post_command(int id, notify code = notify::clicked);
    void send_command(int id, notify code = notify::clicked);  // at once, like a control does
    window_ref ref() const;

    // Timers: on_timer(timer_id) every period; setting a running timer restarts it.
    void set_timer(int timer_id, unsigned period_ms);
    void kill_timer(int timer_id);
    bool timer_running(int timer_id) const;

    // Ends a modal dialog with the result (its loop returns it), or destroys a modeless one.
    void end(intptr_t result);
    void destroy();

    // Geometry: dialog units to pixels for this dialog's font; rectangles in pixels.
    int units_x(int dialog_units) const;
    int units_y(int dialog_units) const;
    rect client_rect() const;                 // the client area, at 0, 0
    rect control_rect(int id) const;          // in client coordinates
    void move_control(int id, const rect& r);
    rect window_rect() const;                 // the window (without the desktop's frame), on the screen
    void move_window(const rect& r);
    bool minimized() const;
    void bring_to_front();

    // The menu bar (the template's menu) and pop-up menus.
    void enable_menu(int command, bool on);
    bool menu_enabled(int command) const;  // false also when there is no such item
    void check_menu(int command, bool on);
    bool menu_checked(int command) const;
    // Adds an item to the bar (popup < 0) or to a pop-up of the bar (by index), before
    // `position` (-1: at the end).
    void insert_menu_item(int popup, int position, const menu_item& item);
    void remove_menu_item(int command);
    void set_menu_text(int command, std::string_view text);
    // The commands of a pop-up of the bar in their order (0 for a separator or a sub-menu).
    std::vector<int> menu_commands(int popup) const;
    std::string menu_text(int command) const;
    // Shows the first pop-up of menu resource `menu_id` at global pixel x, y with the listed
    // commands greyed, through the services (services.h), and posts the chosen command as a
    // menu command. Returns the command (0 when none was chosen).
    int track_popup(int menu_id, int x, int y, const std::vector<int>& greyed = {});
    // The window's shortcut keys; a key whose menu item is greyed does nothing.
    void set_accelerators(const std::vector<accelerator>& keys);

    // Pages: tell the sheet that a page changed (enables Apply), set a wizard's buttons.
    void sheet_changed();
    void set_wizard_buttons(unsigned buttons);  // wizard_back | wizard_next | wizard_finish ...

    dialog(const dialog&) = delete;
    dialog& operator=(const dialog&) = delete;
    ~dialog();

private:
    friend struct detail::dialog_state;
    friend int updown_edit(dialog& d, int edit_id, int max_chars, int upper, int lower, int pos,
                           int step);
    explicit dialog(detail::dialog_state* state);
    detail::dialog_state* state_;
};

// Makes the Qt application when there is none (the program's first call).
void start(int& argc, char** argv);

// For a library that holds the kit and made the application with start (the plug-in, in a
// host without one), before the host unloads it: the application lives on, so what of the
// kit's code it holds (its style) gives way to the toolkit's own. Nothing otherwise.
void leave_application();

// Runs a modal dialog from the template of that number (or the given template) and returns
// the value given to end; -1 when there is no such template. `owner` may be null.
intptr_t run_modal(int dialog_id, dialog_handler& handler, dialog* owner);
intptr_t run_modal(const dialog_template& t, dialog_handler& handler, dialog* owner);

// Creates a modeless dialog and shows it, or leaves it hidden (`shown` false) until its
// window is shown; it lives until destroy. Null without a template. A dialog that is to start
// hidden is made so: one shown and hidden at once can be left unmapped by a window manager that
// took the two requests in its own time, and then never shows.
dialog* create_modeless(int dialog_id, dialog_handler& handler, dialog* owner, bool shown = true);
dialog* create_modeless(const dialog_template& t, dialog_handler& handler, dialog* owner, bool shown = true);

// The program's message loop: runs until quit, returns quit's code.
int run_message_loop();
// Ends the message loop once the messages posted before have been handled (nothing when no
// message loop runs).
void quit(int code);

// Runs `call` on the user-interface thread after what was posted before it; any thread.
void post_call(std::function<void()> call);

// Handles every event the window system sent the program before this call, and what they
// posted. One pass of the toolkit's loop takes only what has reached it: a close request that
// the window manager sent a moment before could still be on its way, and a decision taken then
// (setup's last look before it puts its files in place) would miss it. On X a message that the
// program sends itself through the display server marks where "before" ends.
void handle_pending_events();

// The dialogs that are open, oldest first.
std::vector<dialog*> open_dialogs();
// The open dialog of that number made last, or null.
dialog* find_open_dialog(int dialog_id);

// Called inside every modal loop (dialogs, sheets, message boxes of the platform) once it
// runs: tests script modal windows with it. Null removes it.
void set_modal_observer(std::function<void()> observer);

// The icons of every window of the program that sets none of its own.
void set_application_icons(int big_icon, int small_icon);

// The file that on_help's default names.
void set_help_file(const std::string& path);
const std::string& help_file();
// A help file that the program carries in itself: requests for `path` read `bytes` instead of
// a file there, so that a program distributed as one file has its help wherever it is started.
void set_help_contents(const std::string& path, std::string bytes);

// Centres a window in the work area of the primary screen, keeping its size.
void center_window(QWidget* window);
void center_window(dialog& d);

// Puts a window at a stored place (the window without the desktop's frame, as window_rect
// gives it): there as it is when it fits, with its frame, in the work area of the screen under
// its centre (else the primary screen's); otherwise made no larger than that area and moved
// inside it. It is never made smaller than it is usable at: the size its layout needs (a main
// window's least client size and its menu bar, whole) wins over the stored size and the area.
// A place kept from another screen, or from a run at another scale, or a size too small to
// use, so never puts the window or its buttons out of reach.
void place_window(dialog& d, const rect& r);

// Attaches an up-down (number edit + 1000) to the edit: the edit takes at most max_chars
// characters, the arrows move between `lower` and `upper` by `step` from `pos`, and write the
// position into the edit with thousands separators. Returns the up-down's number, 0 when the
// edit does not exist.
int updown_edit(dialog& d, int edit_id, int max_chars, int upper, int lower, int pos, int step);

// Saves a picture of the window (for review) as PNG; false when it cannot be written.
bool save_screenshot(const dialog& d, const std::string& path);
bool save_screenshot(QWidget* window, const std::string& path);

}  // namespace ui
