// Dialog and menu templates: what a program's resources hold, written in code. A dialog is a
// list of controls placed in dialog units; each control keeps its number as its identity (the
// Qt object name is that number), so the code that drives a dialog addresses controls exactly
// as the dialog's procedure does.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ui {

enum class control : uint8_t {
    static_text,     // text; a '&' marks the mnemonic of the next control that takes the focus
    picture,         // an image: the text names it as set_image does ("icon:100")
    edit,            // one line, or several with multi_line
    push_button,
    default_button,  // the button Enter presses
    check_box,       // automatic: a click toggles it and reports `clicked`
    radio_button,    // automatic; consecutive radio buttons form one group (see `group`)
    group_box,       // a frame with a title; the controls in it are its siblings
    combo_list,      // drop-down list without an edit
    list_box,
    list_view,       // rows and columns with a header (the kit gives the Qt widget for rows)
    trackbar,        // horizontal slider; reports through on_scroll
    progress_bar,
    updown,          // arrows beside the control before it in the template (its buddy)
};

// Style bits of a control (several may be combined).
enum style : uint32_t {
    style_none = 0,
    align_right = 1u << 0,       // statics, edits
    align_center = 1u << 1,      // statics, edits
    read_only = 1u << 2,         // edits
    multi_line = 1u << 3,        // edits
    vertical_scroll = 1u << 4,   // multi-line edits
    want_return = 1u << 5,       // multi-line edits keep Enter instead of pressing the default button
    disabled = 1u << 6,
    hidden = 1u << 7,
    group = 1u << 8,             // a radio button that starts a new group
    no_prefix = 1u << 9,         // statics: '&' is shown as it stands
    ticks = 1u << 10,            // trackbars: tick marks (set_tick_interval)
    buddy_int = 1u << 11,        // up-downs: the position is written into the buddy as text
    no_thousands = 1u << 12,     // up-downs: without thousands separators
    arrow_keys = 1u << 13,       // up-downs: Up and Down in the buddy step it
    multiple_select = 1u << 14,  // list boxes and list views: extended selection
    sunken = 1u << 15,           // statics: a sunken frame
};

struct control_template {
    control kind = control::static_text;
    int id = -1;       // -1 for the statics nobody addresses
    std::string text;
    int x = 0, y = 0, cx = 0, cy = 0;  // dialog units, from the client area's top left
    uint32_t style = style_none;

    control_template() = default;
    control_template(control kind, int id, std::string text, int x, int y, int cx, int cy,
                     uint32_t style = style_none)
        : kind(kind), id(id), text(std::move(text)), x(x), y(y), cx(cx), cy(cy), style(style) {}
};

struct dialog_template {
    int id = 0;                 // resource number
    std::string caption;
    int cx = 0, cy = 0;         // client size in dialog units
    int point_size = 9;         // of the program's dialog font; the dialog units follow it
    int menu = 0;               // menu resource shown as the menu bar (0: none)
    bool accept_files = false;  // files dropped on the window reach on_drop_files
    bool resizable = false;     // a main window: sizing border, minimise and maximise boxes
    // A main window's least client size in dialog units, the room its controls need to stay
    // usable; 0 takes the template's size.
    int least_cx = 0, least_cy = 0;
    std::vector<control_template> controls;
};

// Menu state bits.
enum menu_flags : uint32_t {
    menu_greyed = 1u << 0,
    menu_checked = 1u << 1,
};

struct menu_item {
    int command = 0;               // 0 with no items and no text: a separator
    std::string text;              // '&' marks the mnemonic; "\t" separates a shortcut's text
    std::vector<menu_item> items;  // non-empty: a pop-up
    uint32_t flags = 0;
    std::string image;             // a picture in place of the text: "bitmap:N", "icon:N" or a file

    menu_item() = default;  // a separator
    menu_item(int command, std::string text, std::vector<menu_item> items = {},
              uint32_t flags = 0, std::string image = {})
        : command(command), text(std::move(text)), items(std::move(items)), flags(flags),
          image(std::move(image)) {}
};

struct menu_template {
    int id = 0;
    std::vector<menu_item> items;  // the bar, or for a context menu one pop-up holding the items
};

// The control of that number in the template or, for number -1 (the statics nobody
// addresses), the first with that text; null when there is none. Languages whose texts need
// other room than the base's move and size their copies' controls through it.
control_template* find_control(dialog_template& t, int id, std::string_view text = {});

// A copy of `base` with texts replaced: each pair maps a text of the base (the caption or a
// control's) to its translation. Texts without a pair stay; numbers and sizes are kept.
dialog_template translated(dialog_template base,
                           const std::vector<std::pair<std::string_view, std::string_view>>& texts);
menu_template translated(menu_template base,
                         const std::vector<std::pair<std::string_view, std::string_view>>& texts);

}  // namespace ui
