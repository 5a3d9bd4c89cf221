#include "setup/ui/kit_ui.h"

#include <QCoreApplication>
#include <QWidget>

#include "platform/ui/services.h"
#include "setup/ui/resources.h"
#include "setup/ui/wizard.h"

namespace setup_ui {

void kit_setup_ui::progress_handler::on_init(ui::dialog& d)
{
    d.set_range(progress_bar_id, 0, 0);
}

void kit_setup_ui::progress_handler::on_command(ui::dialog& d, int id, ui::notify)
{
    if (id == ui::id_cancel) {
        cancelled = true;
        d.destroy();
    }
}

void kit_setup_ui::progress_handler::on_destroy(ui::dialog&)
{
    if (slot)
        *slot = nullptr;
}

kit_setup_ui::~kit_setup_ui()
{
    if (progress_)
        progress_->destroy();
}

void kit_setup_ui::start()
{
    ui::start(argc_, argv_);
    add_setup_resources();
}

void kit_setup_ui::create_progress()
{
    start();
    handler_.slot = &progress_;
    progress_ = ui::create_modeless(progress_dialog_id, handler_, nullptr);
    if (progress_)
        progress_->window()->hide();
}

bool kit_setup_ui::message_box(const std::string& text, const std::string& caption, setup::box_icon icon,
                               setup::box_owner owner)
{
    start();
    unsigned flags = ui::box_foreground;
    switch (icon) {
    case setup::box_icon::information: flags |= ui::box_icon_information; break;
    case setup::box_icon::warning: flags |= ui::box_icon_warning; break;
    case setup::box_icon::error: flags |= ui::box_icon_error; break;
    case setup::box_icon::question: flags |= ui::box_icon_question | ui::box_yes_no; break;
    }
    // A box without a caption of its own takes the system's.
    const std::string shown = caption.empty() ? "Error" : caption;
    ui::dialog* by = owner == setup::box_owner::progress ? progress_ : nullptr;
    const int answer = ui::current_services().message_box(by, text, shown, flags);
    return answer == ui::id_ok || answer == ui::id_yes;
}

void kit_setup_ui::set_progress_range(int high)
{
    if (progress_) {
        progress_->set_range(progress_bar_id, 0, high);
        progress_->set_pos(progress_bar_id, 0);
    }
}

void kit_setup_ui::progress_file(const std::string& name)
{
    if (progress_) {
        progress_->set_text(progress_file_id, name);
        progress_->set_pos(progress_bar_id, progress_->pos(progress_bar_id) + 1);
    }
}

bool kit_setup_ui::pump()
{
    QCoreApplication::processEvents();
    return !handler_.cancelled;
}

bool kit_setup_ui::wizard_pages(setup::setup_state& state)
{
    start();
    const int result = run_wizard_pages(state, progress_);
    if (result < 0)
        message_box("PropertySheet : the wizard's pages are missing", state.title, setup::box_icon::error,
                    setup::box_owner::none);
    return result > 0;
}

}  // namespace setup_ui
