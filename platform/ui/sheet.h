// Property sheets and wizards: modal windows of pages, each page a dialog of its own (a
// template and a dialog_handler) created when it is first shown.
//
// A property sheet has a tab per page and OK, Cancel and Apply. A page that sees a change
// calls dialog::sheet_changed, which enables Apply. OK and Apply ask the current page
// on_kill_active and then every created page on_apply, in page order (a false answer keeps the
// sheet open on that page); OK then closes the sheet with 1. Cancel, Escape and the close box
// call on_reset on the created pages and close it with 0.
//
// A wizard shows one page at a time with Back, Next (or Finish) and Cancel; the pages set
// those buttons with dialog::set_wizard_buttons, usually in on_set_active. Next asks
// on_wizard_next, then on_kill_active, and shows the following page; Back the same backwards;
// Finish asks on_wizard_finish and closes the wizard with 1. Pages with a header show its
// title and subtitle above them (and the header picture); the others show the watermark
// picture beside them.
#pragma once
#include <string>
#include <vector>

#include "platform/ui/dialog.h"

namespace ui {

enum wizard_buttons : unsigned {
    wizard_back = 1u << 0,
    wizard_next = 1u << 1,
    wizard_finish = 1u << 2,
    wizard_disabled_finish = 1u << 3,  // Finish shown but greyed
};

struct sheet_page {
    int dialog_id = 0;
    dialog_handler* handler = nullptr;
    std::string header_title;     // wizards
    std::string header_subtitle;  // wizards
    bool hide_header = false;     // wizards: the page shows the watermark instead

    sheet_page() = default;
    sheet_page(int dialog_id, dialog_handler* handler, std::string header_title = {},
               std::string header_subtitle = {}, bool hide_header = false)
        : dialog_id(dialog_id), handler(handler), header_title(std::move(header_title)),
          header_subtitle(std::move(header_subtitle)), hide_header(hide_header) {}
};

struct sheet_template {
    std::string caption;
    std::vector<sheet_page> pages;
    int start_page = 0;
    bool wizard = false;
    std::string watermark_image;  // image files for wizards; empty: none
    std::string header_image;
};

enum class sheet_button { ok, cancel, apply, back, next, finish };

// The numbers of the controls that a sheet adds to its pages (OK and Cancel are id_ok and
// id_cancel), which are also their object names. A help request on one of them is a request
// of the page shown, for that number: a help file explains them as it explains a dialog's
// controls, for every page at once or for one page.
constexpr int id_sheet_tabs = 0x3020;
constexpr int id_apply_now = 0x3021;
constexpr int id_wizard_back = 0x3023;
constexpr int id_wizard_next = 0x3024;
constexpr int id_wizard_finish = 0x3025;

// The numbers of the controls that a property sheet (or a wizard) adds to its pages.
std::vector<int> sheet_controls(bool wizard);

// A running sheet, for its pages' code and for tests.
class sheet {
public:
    virtual ~sheet() = default;
    virtual QWidget* window() const = 0;
    virtual int current_page() const = 0;
    virtual dialog* page(int index) const = 0;  // null until the page has been shown
    // Shows another page as a click on its tab does (property sheets).
    virtual void select_page(int index) = 0;
    // Presses a button as the user does; nothing when it is hidden or greyed.
    virtual void press(sheet_button b) = 0;
    virtual bool button_enabled(sheet_button b) const = 0;
    virtual bool button_shown(sheet_button b) const = 0;
    virtual std::string header_title() const = 0;  // the title shown now (wizards)
};

// Runs the sheet modally: 1 after OK or Finish, 0 after Cancel, -1 when a page's template is
// missing or the sheet has no pages. `owner` may be null.
int run_sheet(const sheet_template& t, dialog* owner);

// The sheet that runs now (the innermost), or null.
sheet* active_sheet();

}  // namespace ui
