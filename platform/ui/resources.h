// A program's resources in two languages: string tables, dialog templates and menus, each
// registered in English and in Japanese. Lookups take the current language and fall back to
// English, as resources of a language the program lacks do.
//
// The language rule: Japanese on a Japanese system (the user's locale names Japanese), English
// otherwise; the setting "lang" = "en" (any case) selects English on a Japanese system.
// Everything here runs on the user-interface thread.
#pragma once
#include <string>
#include <vector>

#include "platform/art.h"
#include "platform/ui/templates.h"

namespace ui {

enum class language { english = 1033, japanese = 1041 };

// Japanese when LC_ALL, LC_MESSAGES or LANG (the first one set) begins with "ja".
language system_language();

// The language for the setting "lang": English for "en" in any case, else the system's.
// A null or empty setting gives the system's language.
language language_for_setting(const char* lang);

language current_language();
void set_language(language l);

struct string_entry {
    int id;
    const char* text;  // UTF-8
};

// Adds (or replaces) entries of a language's string table.
void add_strings(language l, const std::vector<string_entry>& entries);

// The string of the current language, else the English one, else empty.
std::string load_string(int id);

void add_dialog(language l, dialog_template t);
void add_menu(language l, menu_template t);

// Null when neither the current language nor English has it.
const dialog_template* find_dialog(int id);
// The numbers of the dialogs that either language has, ascending.
std::vector<int> dialog_ids();
const menu_template* find_menu(int id);

// The program's pictures (icons and bitmaps by number, the same in every language). A set
// added later is searched first.
void add_art(const art::set& pictures);
// The picture of that kind and number at that size (0: any), or null.
const art::image* find_art(art::kind what, int id, int size = 0);

// What English has and Japanese lacks, one line each: "string 6", "dialog 141",
// "dialog 141 control 1199", "menu 111", "menu 111 command 32777". Empty when complete.
std::vector<std::string> missing_translations();

}  // namespace ui
