#include "setup/ui/kit_ui.h"

#include <QCoreApplication>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

#include "platform/ui/resources.h"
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

namespace {

// What the toolkit's fatal message while it starts prints before the program ends.
struct start_failure {
    std::string box_text;
    bool information = false;
    std::string no_display_text;
    int status = 1;
};
start_failure* starting = nullptr;

void print_box(const std::string& text, bool information)
{
    std::FILE* stream = information ? stdout : stderr;
    std::fprintf(stream, "%s\n", text.c_str());
    std::fflush(stream);
}

// The toolkit ends the process with an abort (and a core dump) when it cannot open the
// display it is given; this ends it with the program's own words and status instead.
void start_message(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    const std::string text = message.toStdString();
    std::fprintf(stderr, "%s\n", text.c_str());
    if (type != QtFatalMsg || starting == nullptr)
        return;
    if (!starting->box_text.empty())
        print_box(starting->box_text, starting->information);
    print_box(starting->no_display_text, false);
    std::_Exit(starting->status);
}

}  // namespace

bool kit_setup_ui::display_available()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

bool kit_setup_ui::start(const std::string& box_text, bool information, int status)
{
    if (QCoreApplication::instance() == nullptr) {
        if (!display_available())
            return false;
        start_failure failure{box_text, information, no_display_text_, status};
        starting = &failure;
        const QtMessageHandler previous = qInstallMessageHandler(start_message);
        ui::start(argc_, argv_);
        qInstallMessageHandler(previous);
        starting = nullptr;
    }
    add_setup_resources();
    // The icons of setup's window class: every window of the program shows them.
    ui::set_application_icons(icon_setup, icon_setup_small);
    return true;
}

void kit_setup_ui::create_progress()
{
    if (!start())
        return;
    handler_.slot = &progress_;
    progress_ = ui::create_modeless(progress_dialog_id, handler_, nullptr, false);
}

bool kit_setup_ui::message_box(const std::string& text, const std::string& caption, setup::box_icon icon,
                               setup::box_owner owner)
{
    const bool information = icon == setup::box_icon::information;
    if (!start(text, information, information ? 0 : 1)) {
        print_box(text, information);
        return icon != setup::box_icon::question;  // a question nobody can see is answered No
    }
    unsigned flags = ui::box_foreground;
    switch (icon) {
    case setup::box_icon::information: flags |= ui::box_icon_information; break;
    case setup::box_icon::warning: flags |= ui::box_icon_warning; break;
    case setup::box_icon::error: flags |= ui::box_icon_error; break;
    case setup::box_icon::question: flags |= ui::box_icon_question | ui::box_yes_no; break;
    }
    // A box without a caption of its own takes the system's.
    const bool japanese = ui::current_language() == ui::language::japanese;
    const std::string shown = !caption.empty() ? caption : japanese ? "エラー" : "Error";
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

bool kit_setup_ui::pump_before_commit()
{
    ui::handle_pending_events();
    return !handler_.cancelled;
}

bool kit_setup_ui::wizard_pages(setup::setup_state& state)
{
    if (!start())
        return false;
    const int result = run_wizard_pages(state, progress_);
    if (result < 0)
        message_box(state.language == "jp" ? "PropertySheet : ウィザードのページがありません"
                                           : "PropertySheet : the wizard's pages are missing",
                    state.title, setup::box_icon::error, setup::box_owner::none);
    return result > 0;
}

}  // namespace setup_ui
