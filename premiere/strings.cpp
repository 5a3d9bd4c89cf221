#include "premiere/strings.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace prem {

namespace {

struct string_entry {
    int id;
    const char* text;
};

constexpr string_entry english[] = {
    {string_title, "Tamvista"},
    {string_invalid_settings, "Received invalid parameter info. Using default."},
    {string_not_started, "Tamvista could not start, so it cannot export. Close and reopen the project to try again."},
    {string_export_unavailable, "Exporting is not available in this version of Tamvista."},
    {string_uninstall_unavailable, "Removing the plug-in is not available in this version of Tamvista."},
};

std::atomic<ui_language> current{ui_language::english};

template <size_t n>
const char* find(const string_entry (&table)[n], int id)
{
    for (const string_entry& e : table) {
        if (e.id == id)
            return e.text;
    }
    return nullptr;
}

}  // namespace

ui_language system_language()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return std::strncmp(value, "ja", 2) == 0 ? ui_language::japanese : ui_language::english;
    }
    return ui_language::english;
}

void set_plugin_language(ui_language language)
{
    current.store(language, std::memory_order_relaxed);
}

ui_language plugin_language()
{
    return current.load(std::memory_order_relaxed);
}

// The Japanese table arrives with the plug-in's dialogs; until then every language reads the
// English texts.
const char* plugin_string(int id)
{
    const char* text = find(english, id);
    return text ? text : "";
}

}  // namespace prem
