// The "Extensions" dialog (106), which edits the eight output-file extensions and saves them at
// once, and the "About" dialog (105).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/ui/options_sheet.h"
#include "media/log.h"
#include "media/module_version.h"
#include "platform/registry.h"
#include "platform/ui/services.h"
#include "premiere/plugin_registry.h"
#include "premiere/strings.h"
#include "premiere/ui/plugin_dialogs.h"

namespace prem {

namespace {

// Each edit of dialog 106 with its setting, in the order the registry values are written.
struct extension_edit {
    // Control id of the edit in dialog 106 that shows and edits this setting.
    int id;
    // Name of the registry value under plugin_key that save writes this setting to.
    const char* value_name;
    // Points into plugin_extensions, a buffer of extension_size chars, so writing through it
    // changes the live setting at once.
    char* setting;
};

// One less than the buffer, so a full edit plus its terminator fits; limit_text in on_init and the
// %.*s in save both cap the text at this length.
constexpr int extension_characters = static_cast<int>(extension_size) - 1;

// Builds the list anew at each call, but every pointer leads into the one plugin_extensions
// object. The copies made in on_init, on_command and save therefore all see the same buffers.
std::vector<extension_edit> extension_edits()
{
    extension_settings& e = plugin_extensions;
    return {
        {extension_ids::video2ext, "video2ext", e.video2ext},   {extension_ids::video1ext, "video1ext", e.video1ext},
        {extension_ids::audioext, "audioext", e.audioext},     {extension_ids::programext, "programext", e.programext},
        {extension_ids::systemext, "systemext", e.systemext},  {extension_ids::svcdext, "svcdext", e.svcdext},
        {extension_ids::vcdext, "vcdext", e.vcdext},           {extension_ids::vinfoext, "vinfoext", e.vinfoext},
    };
}

// A registry failure, as a warning box over the dialog: the call and the system's text of the
// code.
void registry_warning(ui::dialog& d, const char* call, int code)
{
    char reason[media::error_text_size];
    // format_error_code writes into reason the system's text for the registry call's return code,
    // which the box then shows after the call's name.
    media::format_error_code(reason, static_cast<uint32_t>(code));
    const std::string text = std::string(call) + " : " + reason;
    ui::current_services().message_box(&d, text, plugin_string(string_title),
                                       ui::box_ok | ui::box_icon_warning | ui::box_foreground);
}

class extensions_proc : public ui::dialog_handler {
public:
    void on_init(ui::dialog& d) override
    {
        // Each edit is capped before it gets the current setting, so the user can never type past
        // what the buffer holds.
        for (const extension_edit& e : extension_edits()) {
            d.limit_text(e.id, extension_characters);
            d.set_text(e.id, e.setting);
        }
        // OK starts disabled because nothing differs from the settings yet.
        d.enable(ui::id_ok, false);
    }

    void on_command(ui::dialog& d, int id, ui::notify code) override
    {
        // A change is noticed only when an edit loses focus, by comparing its text with its
        // setting. Once enabled, OK stays enabled even if the text is set back to its old value.
        if (code == ui::notify::focus_lost) {
            for (const extension_edit& e : extension_edits())
                if (e.id == id && d.text(id) != e.setting)
                    d.enable(ui::id_ok, true);
            return;
        }
        // Only button clicks end the dialog: OK saves and ends with 1, while Cancel ends with 0
        // and leaves the settings untouched.
        if (code != ui::notify::clicked)
            return;
        if (id == ui::id_ok)
            save(d);
        else if (id == ui::id_cancel)
            d.end(0);
    }

private:
    // The texts become the settings at once; the registry gets all eight, the unchanged too.
    void save(ui::dialog& d)
    {
        const std::vector<extension_edit> edits = extension_edits();
        for (const extension_edit& e : edits)
            std::snprintf(e.setting, extension_size, "%.*s", extension_characters, d.text(e.id).c_str());
        plat::reg_key key = nullptr;
        // If the key cannot be opened, the dialog still ends with 1: the settings in memory are
        // already changed and only the registry keeps its old values.
        if (const int rc = plat::reg_create_key(plat::hkey_current_user, plugin_key, plat::key_set_value, &key)) {
            registry_warning(d, "RegCreateKeyEx", rc);
            d.end(1);
            return;
        }
        // A failed value is warned about and the remaining values are still written; the key is
        // closed either way.
        for (const extension_edit& e : edits)
            if (const int rc = plat::reg_set_sz(key, e.value_name, e.setting))
                registry_warning(d, "RegSetValueEx", rc);
        plat::reg_close_key(key);
        d.end(1);
    }
};

class about_proc : public ui::dialog_handler {
public:
    void on_init(ui::dialog& d) override
    {
        char text[128];
        std::snprintf(text, sizeof text, "SDK Version %s (built at %s %s)", "2.70 Tamvista", "Sep  5 2006", "17:45:52");
        d.set_text(about_ids::engine_line, text);
        // The plug-in file's product version; without one the line keeps its template text.
        plat::fixed_file_info record;
        if (media::get_module_version(&record))
            d.set_text(about_ids::product_line, product_line(media::product_version(record).part));
    }

    void on_command(ui::dialog& d, int id, ui::notify code) override
    {
        if (code != ui::notify::clicked)
            return;
        // OK and Cancel both close the dialog with 0, while the web-page button leaves it open.
        if (id == ui::id_ok || id == ui::id_cancel)
            d.end(0);
        else if (id == about_ids::web_page)
            app_ui::open_web_page();
    }
};

}  // namespace

std::string product_line(const uint16_t (&version)[4])
{
    char text[64];
    // Each of the four parts is promoted to int; parts after the first are padded to two digits,
    // so version {2, 70, 1, 3} ends in 2.70.01.03.
    std::snprintf(text, sizeof text, "Tamvista Ver. %d.%02d.%02d.%02d", version[0], version[1], version[2], version[3]);
    return text;
}

intptr_t run_extensions_dialog(ui::dialog* owner)
{
    // The handler lives on the stack for the whole modal run, and the result is what the handler
    // passes to end: 1 after saving, 0 on Cancel.
    extensions_proc proc;
    return ui::run_modal(extensions_dialog_id, proc, owner);
}

intptr_t run_about_dialog(ui::dialog* owner)
{
    about_proc proc;
    return ui::run_modal(about_dialog_id, proc, owner);
}

}  // namespace prem
