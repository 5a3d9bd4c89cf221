// Reviews of a window as its user sees it: what the layout does wrong and which of its texts
// are English. Both look at the visible widgets of the window and its children.
#pragma once
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/templates.h"

class QWidget;

namespace ui_test {

// One line per fault: a window too narrow for the title bar to show its whole caption, a
// visible control that overlaps a visible sibling, a control that crosses the frame line (or
// title) of a group box it lies in, and a text wider or taller than the room its control gives
// it (font metrics against the control's rectangle: labels as they wrap, the text beside a
// check box's or radio button's mark, a button's face, a group box's title).
std::vector<std::string> layout_faults(QWidget* window);

// The keys of the window's mnemonics that lead to more than one of its shown controls (buttons,
// check boxes, radio buttons, group boxes, labels that lead to a control, the menu bar's
// menus), one line each: "Alt+B: "< &Back", "&Browse..."". With `every_control`, also each shown
// button, check box or radio button with a text but no mnemonic, other than the buttons Enter
// and Escape press (the default button, OK, Cancel).
std::vector<std::string> mnemonic_faults(QWidget* window, bool every_control = false);

// The controls that Tab reaches, once round the window from where its focus is, that look the
// same with the focus as without it (pictures of the control compared), one line each. The
// window is made the active one first, as it is for a user who types into it.
std::vector<std::string> focus_faults(QWidget* window);

// Every text the window shows: its title, labels, buttons, group titles, tabs, menus of its
// menu bar, list headers, combo lists' items and tooltips (not what edits and lists hold, and
// not the items of choosers' folder lists, which name files).
std::vector<std::string> shown_texts(QWidget* window);

// The English words of the texts (runs of two or more Latin letters), except those allowed
// (compared as written), the extensions of file patterns ("*.ecl") and printf conversions
// ("%lld"), in texts other than
// those that begin with an allowed one or with "/" (a path) and file names ("tamenct.pdf").
// One line each: the word and its text.
std::vector<std::string> english_words(const std::vector<std::string>& texts, const std::set<std::string>& allowed_words,
                                       const std::set<std::string>& allowed_texts = {});

// What Japanese texts keep in Latin letters: the product's, maker's and host's names, names of
// formats, standards and modes, units, key names and the OK button.
const std::set<std::string>& kept_in_latin();

// Saves the window's picture as the screenshot `name` and gives its layout faults and, while
// the language is Japanese, the English words it shows beyond those kept in Latin letters and
// the allowed texts.
std::vector<std::string> review(QWidget* window, const std::string& name, const std::set<std::string>& allowed_texts = {});

// Opens every dialog of the program's resources (numbers 1 to 999) in English and in Japanese
// with a handler that does nothing, saves each one's picture as <prefix>_<number>_<en|ja>.png
// among the screenshots, and gives the layout faults of each and the English words of the
// Japanese ones, one line each, headed by the dialog and the language.
// `pictures` names, by dialog, the buttons that their dialog gives a picture in place of their
// text, which becomes their tooltip; the review shows them that way. `unregistered` gives the
// templates (in the current language) of dialogs made without a number.
std::vector<std::string> review_dialogs(const std::string& prefix, const std::set<std::string>& allowed_words,
                                        const std::set<std::string>& allowed_texts = {},
                                        const std::map<int, std::set<int>>& pictures = {},
                                        const std::vector<std::function<ui::dialog_template()>>& unregistered = {});

}  // namespace ui_test
