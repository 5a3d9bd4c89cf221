#include "tests/support/help_check.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTest>
#include <QWhatsThis>
#include <QWindow>

#include "platform/help_file.h"
#include "platform/ui/dialog.h"
#include "platform/ui/resources.h"
#include "platform/ui/services.h"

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

namespace {

std::string text_of(const QString& s) { return s.toStdString(); }

// What a user sees of the window's numbered controls and of its focus, a line each.
std::string seen(QWidget* window)
{
    std::string out;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        bool numbered = false;
        w->objectName().toInt(&numbered);
        if (!numbered)
            continue;
        out += text_of(w->objectName()) + (w->isVisibleTo(window) ? "" : " hidden") + (w->isEnabled() ? "" : " grey");
        if (auto* e = qobject_cast<QLineEdit*>(w))
            out += " \"" + text_of(e->text()) + "\" cursor " + std::to_string(e->cursorPosition()) + " selection " +
                   std::to_string(e->selectionStart()) + "+" + std::to_string(e->selectedText().size());
        else if (auto* p = qobject_cast<QPlainTextEdit*>(w))
            out += " \"" + text_of(p->toPlainText()) + "\" cursor " + std::to_string(p->textCursor().position());
        else if (auto* b = qobject_cast<QAbstractButton*>(w))
            out += " \"" + text_of(b->text()) + "\"" + (b->isChecked() ? " checked" : "");
        else if (auto* c = qobject_cast<QComboBox*>(w))
            out += " choice " + std::to_string(c->currentIndex()) + " \"" + text_of(c->currentText()) + "\"";
        else if (auto* a = qobject_cast<QAbstractSlider*>(w))
            out += " at " + std::to_string(a->value());
        else if (auto* l = qobject_cast<QLabel*>(w))
            out += " \"" + text_of(l->text()) + "\"";
        else if (auto* g = qobject_cast<QProgressBar*>(w))
            out += " at " + std::to_string(g->value());
        out += "\n";
    }
    QWidget* focus = window->focusWidget();
    out += "focus " + (focus != nullptr ? text_of(focus->objectName()) + " " + focus->metaObject()->className() : "none");
    return out;
}

QWidget* shown_popup()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "help_popup" && w->isVisible())
            return w;
    return nullptr;
}

// Closes the pop-up the request showed; false when none showed.
bool close_popup()
{
    QCoreApplication::processEvents();
    QWidget* popup = shown_popup();
    if (popup == nullptr)
        return false;
    QTest::keyClick(popup, Qt::Key_Escape);
    QCoreApplication::processEvents();
    return true;
}

}  // namespace

std::vector<QWidget*> help_controls(ui::dialog& d)
{
    std::vector<QWidget*> controls;
    const ui::dialog_template* t = ui::find_dialog(d.id());
    if (t == nullptr)
        return controls;
    for (const ui::control_template& c : t->controls)
        if (QWidget* w = c.id > 0 ? d.widget(c.id) : nullptr; w != nullptr && w->isVisible())
            controls.push_back(w);
    return controls;
}

std::vector<std::string> help_changes(QWidget* window, const std::vector<QWidget*>& controls)
{
    // The platform's own pop-ups, which take the keyboard while they show.
    ui::services* scripted = &ui::current_services();
    ui::set_services(nullptr);
    QWindow* handle = window->windowHandle();
    // The window active, as the user's is, with the focus in it.
    window->activateWindow();
    QApplication::setActiveWindow(window);
    QCoreApplication::processEvents();
    std::vector<std::string> changes;
    auto check = [&](const std::string& before, bool answered, const std::string& request) {
        if (!answered)
            changes.push_back(request + ": no pop-up");
        const std::string after = seen(window);
        if (after == before)
            return;
        // The lines that differ.
        std::string differ;
        size_t a = 0, b = 0;
        while (a < before.size() || b < after.size()) {
            const size_t ea = std::min(before.find('\n', a), before.size());
            const size_t eb = std::min(after.find('\n', b), after.size());
            const std::string la = before.substr(a, ea - a), lb = after.substr(b, eb - b);
            if (la != lb)
                differ += " [" + la + " -> " + lb + "]";
            a = ea + 1;
            b = eb + 1;
        }
        changes.push_back(request + " changed" + differ);
    };
    // Clicks first, one control after the other as they stand, with the focus where it is.
    for (QWidget* control : controls) {
        const std::string name = text_of(control->objectName());
        const std::string before = seen(window);
        QTest::keyClick(handle, Qt::Key_F1, Qt::ShiftModifier);
        if (!QWhatsThis::inWhatsThisMode())
            changes.push_back("Shift+F1 before " + name + ": no help mode");
        const QPoint at = control->mapTo(window, control->rect().center());
        QTest::mouseClick(handle, Qt::LeftButton, Qt::NoModifier, at);
        check(before, close_popup(), "Shift+F1 and a click on " + name);
        if (QWhatsThis::inWhatsThisMode())
            QWhatsThis::leaveWhatsThisMode();
    }
    // Then F1 on each control that takes the focus; moving the focus there is no part of
    // the request.
    for (QWidget* control : controls) {
        if (!control->isEnabled() || !(control->focusPolicy() & Qt::TabFocus))
            continue;
        control->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        const std::string before = seen(window);
        QTest::keyClick(handle, Qt::Key_F1);
        check(before, close_popup(), "F1 on " + text_of(control->objectName()));
    }
    ui::set_services(scripted);
    return changes;
}

}  // namespace ui_test
