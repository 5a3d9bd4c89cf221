#include "platform/ui/resources.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <strings.h>

#include "platform/ui/dialog_internal.h"

namespace ui {
namespace {

struct tables {
    std::map<int, std::string> strings;
    std::map<int, dialog_template> dialogs;
    std::map<int, menu_template> menus;
};

struct store {
    tables english, japanese;
    language current = system_language();
    std::vector<const art::set*> art;
};

store& resources() {
    static store s;
    return s;
}

tables& of(language l) {
    return l == language::japanese ? resources().japanese : resources().english;
}

template <typename Map>
const typename Map::mapped_type* lookup(Map tables::*member, int id) {
    const Map& own = of(current_language()).*member;
    if (auto it = own.find(id); it != own.end()) return &it->second;
    const Map& english = resources().english.*member;
    if (auto it = english.find(id); it != english.end()) return &it->second;
    return nullptr;
}

void collect_commands(const std::vector<menu_item>& items, std::set<int>& out) {
    for (const menu_item& item : items) {
        if (item.command != 0) out.insert(item.command);
        collect_commands(item.items, out);
    }
}

void translate_items(std::vector<menu_item>& items,
                     const std::vector<std::pair<std::string_view, std::string_view>>& texts) {
    for (menu_item& item : items) {
        for (const auto& [from, to] : texts)
            if (item.text == from) {
                item.text = std::string(to);
                break;
            }
        translate_items(item.items, texts);
    }
}

}  // namespace

language system_language() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0')
            return std::strncmp(value, "ja", 2) == 0 ? language::japanese : language::english;
    }
    return language::english;
}

language language_for_setting(const char* lang) {
    if (lang != nullptr && strcasecmp(lang, "en") == 0) return language::english;
    return system_language();
}

language current_language() { return resources().current; }

void set_language(language l) {
    resources().current = l;
    detail::apply_toolkit_language();
}

void add_strings(language l, const std::vector<string_entry>& entries) {
    for (const string_entry& e : entries) of(l).strings[e.id] = e.text;
}

std::string load_string(int id) {
    const std::string* s = lookup(&tables::strings, id);
    return s != nullptr ? *s : std::string();
}

void add_dialog(language l, dialog_template t) {
    const int id = t.id;
    of(l).dialogs[id] = std::move(t);
}

void add_menu(language l, menu_template t) {
    const int id = t.id;
    of(l).menus[id] = std::move(t);
}

const dialog_template* find_dialog(int id) { return lookup(&tables::dialogs, id); }

const menu_template* find_menu(int id) { return lookup(&tables::menus, id); }

std::vector<int> dialog_ids() {
    std::set<int> ids;
    for (const auto& [id, t] : resources().english.dialogs) ids.insert(id);
    for (const auto& [id, t] : resources().japanese.dialogs) ids.insert(id);
    return {ids.begin(), ids.end()};
}

std::vector<std::string> missing_translations() {
    std::vector<std::string> missing;
    const tables& en = resources().english;
    const tables& ja = resources().japanese;
    for (const auto& [id, text] : en.strings)
        if (!ja.strings.count(id)) missing.push_back("string " + std::to_string(id));
    for (const auto& [id, t] : en.dialogs) {
        auto it = ja.dialogs.find(id);
        if (it == ja.dialogs.end()) {
            missing.push_back("dialog " + std::to_string(id));
            continue;
        }
        std::set<int> japanese_controls;
        for (const control_template& c : it->second.controls) japanese_controls.insert(c.id);
        for (const control_template& c : t.controls)
            if (c.id != -1 && !japanese_controls.count(c.id))
                missing.push_back("dialog " + std::to_string(id) + " control " +
                                  std::to_string(c.id));
    }
    for (const auto& [id, m] : en.menus) {
        auto it = ja.menus.find(id);
        if (it == ja.menus.end()) {
            missing.push_back("menu " + std::to_string(id));
            continue;
        }
        std::set<int> english_commands, japanese_commands;
        collect_commands(m.items, english_commands);
        collect_commands(it->second.items, japanese_commands);
        for (int command : english_commands)
            if (!japanese_commands.count(command))
                missing.push_back("menu " + std::to_string(id) + " command " +
                                  std::to_string(command));
    }
    return missing;
}

control_template* find_control(dialog_template& t, int id, std::string_view text) {
    for (control_template& c : t.controls)
        if (c.id == id && (id != -1 || c.text == text)) return &c;
    return nullptr;
}

dialog_template translated(dialog_template base,
                           const std::vector<std::pair<std::string_view, std::string_view>>& texts) {
    auto replace = [&](std::string& text) {
        for (const auto& [from, to] : texts)
            if (text == from) {
                text = std::string(to);
                return;
            }
    };
    replace(base.caption);
    for (control_template& c : base.controls) replace(c.text);
    return base;
}

menu_template translated(menu_template base,
                         const std::vector<std::pair<std::string_view, std::string_view>>& texts) {
    translate_items(base.items, texts);
    return base;
}

void add_art(const art::set& pictures) {
    resources().art.insert(resources().art.begin(), &pictures);
}

const art::image* find_art(art::kind what, int id, int size) {
    for (const art::set* s : resources().art)
        if (const art::image* m = art::find(*s, what, id, size)) return m;
    return nullptr;
}

}  // namespace ui
