#include "tests/support/help_check.h"

#include "platform/help_file.h"
#include "platform/ui/dialog.h"
#include "platform/ui/resources.h"

namespace ui_test {

std::vector<std::string> missing_help(const std::string& help_path, const std::vector<ui::dialog_template>& extra,
                                      const std::vector<int>& sheet_controls)
{
    plat::help_file file;
    if (!file.load(help_path))
        return {help_path + " cannot be read"};
    std::vector<std::string> missing;
    const ui::language before = ui::current_language();
    for (const auto& [language, code] : {std::pair{ui::language::english, "en"}, {ui::language::japanese, "ja"}}) {
        ui::set_language(language);
        std::vector<const ui::dialog_template*> dialogs;
        for (int id : ui::dialog_ids())
            dialogs.push_back(ui::find_dialog(id));
        for (const ui::dialog_template& t : extra)
            dialogs.push_back(&t);
        for (const ui::dialog_template* t : dialogs)
            for (const ui::control_template& c : t->controls) {
                if (c.id <= 0 || c.kind == ui::control::group_box || c.kind == ui::control::picture ||
                    c.kind == ui::control::updown)
                    continue;
                const std::string* text = file.find(code, ui::help_context_base + static_cast<uint32_t>(c.id), t->id);
                if (text == nullptr || text->empty())
                    missing.push_back(std::string(code) + " dialog " + std::to_string(t->id) + " control " +
                                      std::to_string(c.id));
            }
        for (int id : sheet_controls) {
            const std::string* text = file.find(code, ui::help_context_base + static_cast<uint32_t>(id), 0);
            if (text == nullptr || text->empty())
                missing.push_back(std::string(code) + " sheet control " + std::to_string(id));
        }
    }
    ui::set_language(before);
    return missing;
}

}  // namespace ui_test
