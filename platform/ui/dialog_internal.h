// What dialog.cpp shares with the sheets and the services; not for the kit's users.
#pragma once
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"

class QButtonGroup;
class QDialog;
class QIcon;
class QFont;
class QMenuBar;
class QAction;

namespace ui::detail {

struct post_box {
    dialog* target = nullptr;  // read and written on the user-interface thread only
};

// What a page asks of the sheet that holds it.
class sheet_link {
public:
    virtual ~sheet_link() = default;
    virtual void page_changed(dialog& page) = 0;
    virtual void set_wizard_buttons(unsigned buttons) = 0;
    virtual QWidget* sheet_frame() const = 0;
};

struct control_entry {
    int id = 0;
    control kind = control::static_text;
    uint32_t style = 0;
    QWidget* widget = nullptr;
    std::string text;          // as set, with its '&' marks
    int limit = 0;             // edits: most characters the user may type (0: no limit)
    QButtonGroup* group = nullptr;
    // up-downs
    int buddy = 0;
    int lower = 100, upper = 0, position = 0, step = 1;
    // tooltips
    std::function<std::string()> tooltip;
    int tooltip_width = 0;
};

class client_widget;
class frame_window;

struct dialog_state {
    std::unique_ptr<dialog> self;
    dialog_handler* handler = nullptr;
    dialog_template tmpl;
    QPointer<QDialog> frame;          // null for sheet pages
    QWidget* client = nullptr;  // the client area (a client_widget)
    QMenuBar* menu_bar = nullptr;
    sheet_link* sheet = nullptr;
    std::map<int, control_entry> controls;
    std::map<QWidget*, int> ids;
    std::map<int, int> timers;        // the handler's timer number -> Qt's
    std::map<int, QAction*> menu_actions;
    std::shared_ptr<post_box> box;
    int base_x = 0, base_y = 0;       // dialog base units of the font
    bool modal = false;
    bool initialised = false;
    bool ending = false;
    bool destroyed = false;
    intptr_t result = 0;
    int quiet = 0;                    // > 0 while the kit itself changes a control

    dialog_state();
    void make_self() { self.reset(new dialog(this)); }
    control_entry* entry(int id);
    const control_entry* entry(int id) const;
    control_entry* entry_of(QWidget* w);  // the control that holds w
    int help_target(QWidget* w);          // the control whose help a click on w asks for (0: none)
    void command(int id, notify code);
    QRect map_rect(const control_template& c) const;  // a control's rectangle in pixels
    void updown_step(control_entry& e, int direction);
    void updown_write_buddy(control_entry& e);
    void run_on_destroy();
};

// Builds a dialog's window and controls inside `parent` (a page) or as a window of its own
// (parent null), without calling on_init.
dialog_state* build(const dialog_template& t, dialog_handler& h, dialog* owner, QWidget* parent,
                    bool modal);
// Runs on_init (and marks the dialog initialised).
void initialise(dialog_state& s);
// Ends a page or a dialog whose window is gone or going: on_destroy once, timers stopped,
// posts dropped; deletes the state (and the window when `delete_window`).
void dispose(dialog_state* s, bool delete_window);

// Calls the modal observer (inside the loop that is about to run).
void notify_modal_started();

// Shows a window as a modal dialog and runs a loop until the window is hidden (or goes), as
// QDialog::exec does, but with a loop that the window does not point to: exec keeps a plain
// pointer to its loop, which a loop left by an exception (thrown by a handler through the
// toolkit) leaves behind, and hiding or deleting the window afterwards, as cleaning it up
// must, would then end a loop that is gone.
void run_modal_loop(QDialog& window);

// A click on a window in What's This mode (Shift+F1, or the title bar's "?"): the help of the
// control under the mouse and nothing else. The toolkit gives a clicked control the focus
// before the control or any filter of it sees the click, and a control that loses the focus
// may act (an edit that is left rewrites its value and those linked to it); so the windows
// take the click where it reaches them, before they hand it to the control under the mouse,
// and ask that control for its help instead. The release of that click, and a double click's
// second press, reach nothing either. A window keeps one from its construction: it filters
// the window's native handle once the window is shown.
class help_clicks : public QObject {
public:
    explicit help_clicks(QWidget* top);

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    bool take(QEvent* event);
    QWidget* top_;
    Qt::MouseButton held_ = Qt::NoButton;  // the button of the click being taken
};

// The dialogs' font at that point size, and its base units.
QFont dialog_font(int point_size);
void base_units(int point_size, int& x, int& y);
int mul_div(int a, int b, int c);
// The name under which the font database lists the installed face that fontconfig knows by
// `family` in any language; empty when there is none.
QString installed_family(const char* family);
// The dialogs' faces: a condensed Latin face, then a proportional Japanese face for the glyphs
// the first lacks; those installed, as the font database names them.
const QStringList& dialog_families();

// The kit's own texts (sheet and message-box buttons) in the current language.
enum class kit_text { ok, cancel, apply, back, next, finish, yes, no };
QString kit_string(kit_text text);

// Installs Qt's translations of its own texts for the current language (or takes them away);
// called when the language changes and when the application starts. Only in an application
// that the kit made: a host's application keeps the translations its host chose.
void apply_toolkit_language();
bool& kit_made_application();

// Watches the window system for what the toolkit leaves alone (a window another program
// destroyed) and for handle_pending_events; called when the kit makes the application.
void watch_window_system();

// The picture named by a template ("icon:N", "bitmap:N") or an image file; null when the
// program has no such picture.
QIcon picture(const std::string& image);
// Every size of the program's icons of these numbers, as one window icon.
QIcon window_icon(int big_icon, int small_icon);

// The help pop-up that shows over that window, or null.
QWidget* help_popup_over(QWidget* window);

}  // namespace ui::detail
