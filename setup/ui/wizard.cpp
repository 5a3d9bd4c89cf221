#include "setup/ui/wizard.h"

#include <string>

#include <QWidget>

#include "platform/ui/resources.h"
#include "platform/ui/services.h"
#include "platform/ui/sheet.h"
#include "setup/install.h"
#include "setup/strings.h"
#include "setup/ui/resources.h"

namespace setup_ui {

namespace {

using setup::setup_state;
using setup::setup_string;

struct welcome_page final : ui::dialog_handler {
    setup_state& state;
    ui::dialog* progress;
    welcome_page(setup_state& s, ui::dialog* p) : state(s), progress(p) {}

    void on_init(ui::dialog& d) override
    {
        const auto& v = state.version;
        // Formatted with the title and the version twice, so that either language's text finds
        // what it names.
        d.set_text(welcome_text_id, setup::format_text(setup_string(setup::str_welcome, state.language), state.title.c_str(),
                                                       v[0], v[1], v[2], v[3], state.title.c_str(), v[0], v[1], v[2], v[3]));
        ui::center_window(d.window());
        d.set_font(welcome_title_id, "Verdana", 12, true);
        if (progress)
            progress->window()->show();
    }
    void on_set_active(ui::dialog& d) override { d.set_wizard_buttons(ui::wizard_next); }
};

struct agreement_page final : ui::dialog_handler {
    setup_state& state;
    explicit agreement_page(setup_state& s) : state(s) {}

    void on_init(ui::dialog& d) override
    {
        if (state.cabinet.agreement_text) {
            d.set_text(agreement_edit_id, *state.cabinet.agreement_text);
            state.cabinet.agreement_text.reset();
        }
        d.check(accept_no_id, true);
    }
    // Next only once the terms are accepted, also on coming back.
    void on_set_active(ui::dialog& d) override
    {
        d.set_wizard_buttons(d.checked(accept_yes_id) ? ui::wizard_back | ui::wizard_next : ui::wizard_back);
    }
    void on_command(ui::dialog& d, int id, ui::notify code) override
    {
        if (code != ui::notify::clicked)
            return;
        if (id == accept_yes_id)
            d.set_wizard_buttons(ui::wizard_back | ui::wizard_next);
        else if (id == accept_no_id)
            d.set_wizard_buttons(ui::wizard_back);
    }
};

// Trailing spaces typed after a folder go; leading ones stay.
std::string folder_text(const ui::dialog& d, int id)
{
    std::string text = d.text(id);
    if (text.size() > 259)
        text.resize(259);
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

struct location_page final : ui::dialog_handler {
    setup_state& state;
    explicit location_page(setup_state& s) : state(s) {}

    void on_init(ui::dialog& d) override
    {
        if (!state.plugin_folder.empty()) {
            d.set_text(plugin_edit_id, state.plugin_folder);
            d.check(plugin_box_id, true);
            d.enable(plugin_edit_id, true);
            d.enable(plugin_browse_id, true);
        }
        d.set_text(install_edit_id, state.install_folder);
        d.check(japanese_radio_id, true);  // only the Japanese page has the language buttons
    }
    void on_set_active(ui::dialog& d) override { d.set_wizard_buttons(ui::wizard_back | ui::wizard_next); }

    void on_command(ui::dialog& d, int id, ui::notify code) override
    {
        if (code != ui::notify::clicked)
            return;
        switch (id) {
        case plugin_box_id:
            d.enable(plugin_edit_id, d.checked(plugin_box_id));
            d.enable(plugin_browse_id, d.checked(plugin_box_id));
            break;
        case install_browse_id:
        case plugin_browse_id: {
            std::string folder;
            if (ui::current_services().choose_folder(&d, setup_string(setup::str_browse_title, state.language), folder))
                d.set_text(id + 1, folder);
            break;
        }
        case japanese_radio_id:
            if (d.checked(japanese_radio_id)) {
                setup::select_japanese(state);
                use_language_of(state);
            }
            break;
        case english_radio_id:
            if (d.checked(english_radio_id)) {
                setup::select_english(state);
                use_language_of(state);
            }
            break;
        }
    }

    // An empty folder would send the files to wherever setup was started: it is refused.
    bool on_wizard_next(ui::dialog& d) override
    {
        const std::string install = folder_text(d, install_edit_id);
        const bool plugin = d.checked(plugin_box_id);
        const std::string plugin_folder = plugin ? folder_text(d, plugin_edit_id) : state.plugin_folder;
        const auto refuse = [&](const std::string& text, int focus) {
            ui::current_services().message_box(&d, text, state.title, ui::box_ok | ui::box_icon_warning | ui::box_foreground);
            d.set_focus(focus);
            return false;
        };
        if (install.empty())
            return refuse(empty_install_folder_text(state.language), install_edit_id);
        if (plugin && plugin_folder.empty())
            return refuse(empty_plugin_folder_text(state.language), plugin_edit_id);
        state.install_folder = install;
        state.plugin = plugin;
        state.plugin_folder = plugin_folder;
        return true;
    }
};

struct finish_page final : ui::dialog_handler {
    void on_set_active(ui::dialog& d) override { d.set_wizard_buttons(ui::wizard_back | ui::wizard_finish); }
};

}  // namespace

void use_language_of(const setup_state& state)
{
    ui::set_language(state.language == "jp" ? ui::language::japanese : ui::language::english);
}

int run_wizard_pages(setup_state& state, ui::dialog* progress)
{
    add_setup_resources();
    use_language_of(state);
    welcome_page welcome(state, progress);
    agreement_page agreement(state);
    location_page location(state);
    finish_page finish;

    ui::sheet_template t;
    t.caption = "Product Install";
    t.wizard = true;
    t.header_image = "bitmap:" + std::to_string(bitmap_wizard_header);
    t.watermark_image = "bitmap:" + std::to_string(bitmap_wizard_watermark);
    const std::string& lang = state.language;
    t.pages = {
        {welcome_page_id, &welcome, "", "", true},
        {agreement_page_id, &agreement, setup_string(setup::str_license_header, lang),
         setup_string(setup::str_license_subheader, lang)},
        {location_page_id, &location, setup_string(setup::str_location_header, lang),
         setup_string(setup::str_location_subheader, lang)},
        {finish_page_id, &finish, "", "", true},
    };
    return ui::run_sheet(t, progress);
}

}  // namespace setup_ui
