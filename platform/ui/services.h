// The kit's conversations with the user that need no dialog template: message boxes, the
// file and folder choosers, pop-up menus, help pop-ups and sounds. They all go through one
// replaceable `services` object, so that tests answer them from a script and see what was
// asked (tests/support/ui_script.h).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/templates.h"

namespace ui {

class dialog;

// Message-box buttons, icons and results, in the system's numbering.
enum box_flags : unsigned {
    box_ok = 0x0,
    box_ok_cancel = 0x1,
    box_yes_no_cancel = 0x3,
    box_yes_no = 0x4,
    box_icon_error = 0x10,
    box_icon_question = 0x20,
    box_icon_warning = 0x30,
    box_icon_information = 0x40,
    box_foreground = 0x10000,
};
constexpr unsigned box_buttons_mask = 0xF;
constexpr unsigned box_icon_mask = 0xF0;

struct file_filter {
    std::string description;  // "Encoder Control List (*.ecl)"
    std::string patterns;     // "*.ecl", or several: "*.wav;*.aif"
};

struct file_request {
    bool save = false;
    std::string title;                  // empty: the chooser's own
    std::vector<file_filter> filters;
    int filter_index = 1;               // in and out, from 1
    std::string path;                   // in: the name or folder to start from; out: the choice
    std::string default_extension;      // added to a chosen name without one ("txt")
    bool must_exist = false;            // open: only an existing file
    bool overwrite_prompt = false;      // save: ask before choosing an existing file
    // Called when the user picks another filter, with its index and the name typed now;
    // returns the name to show instead (empty: leave it).
    std::function<std::string(int filter_index, const std::string& name)> on_type_change;
    // A one-line edit of the caller's below the chooser's own controls (no label: none); its
    // text goes in and, when the user chose, comes out.
    std::string field_label;
    std::string field_text;
    int field_limit = 0;  // most characters it takes (0: no limit)
};

// A help request: the context (a control's number plus help_context_base) in a help file
// (platform/help_file.h), asked for by a dialog, whose own topic for the context wins.
struct help_request {
    std::string file;
    uint32_t context = 0;
    int dialog = 0;  // the asking dialog's number (0: none)
};

class services {
public:
    virtual ~services() = default;
    // Returns id_ok, id_cancel, id_yes or id_no; id_cancel also when the box could not show.
    virtual int message_box(dialog* owner, const std::string& text, const std::string& caption,
                            unsigned flags) = 0;
    // True when the user chose; request.path and filter_index then hold the choice.
    virtual bool choose_file(dialog* owner, file_request& request) = 0;
    // True when the user chose; `folder` then holds it.
    virtual bool choose_folder(dialog* owner, const std::string& title, std::string& folder) = 0;
    // Shows a pop-up menu at global pixel x, y; the chosen command, or 0.
    virtual int popup_menu(dialog* owner, const std::vector<menu_item>& items, int x, int y) = 0;
    // Shows the request's help_text in a pop-up at the control of the context in `owner`
    // (centred on it when it has no such control) until the next click or key.
    virtual void help(dialog* owner, const help_request& request) = 0;
    // Plays a sound file without waiting for it.
    virtual void play_sound(const std::string& file) = 0;
    // Opens a web address with the desktop's own handler; false when none took it.
    virtual bool open_url(const std::string& url) = 0;
};

// The services in use: the platform's unless a test set others.
services& current_services();
// Replaces the services (null: back to the platform's). The object must outlive its use.
void set_services(services* s);

// Help requests that the platform's services received, oldest first.
const std::vector<help_request>& recorded_help();

// The text that a help request shows in the current language (else in English): its topic in
// its help file, or a line saying that the file cannot be read or holds no such topic.
std::string help_text(const help_request& request);

// Ends the message box that waits on top, if one does, without an answer: message_box then
// returns what the box's close box gives (Cancel, or OK for a box of OK alone), also for a box
// of Yes and No, which its close box and Escape leave open. For a program that ends with nobody
// left to answer. False when no message box waits on top.
bool end_waiting_box();

// A warning box owned by the active window, with the icon and one OK button; the signature
// of media/log.h's warning-box routine.
int warning_box(const char* text, const char* caption);

}  // namespace ui
