/*
 * Builds the performance report dialog, registers it in English and Japanese, and runs it modally
 * with the report's texts. install_perf_dialog hands show_perf_window to set_perf_dialog_routine.
 * When called, show_perf_window checks for a QApplication, picks the language and calls
 * run_perf_dialog. run_perf_dialog registers the templates on first use and then shows the dialog.
 * The handler fills the figure fields when the dialog opens and ends it on OK or Cancel.
 */
#include "premiere/ui/perf_dialog.h"

#include <QApplication>

#include "platform/ui/resources.h"
#include "premiere/strings.h"

namespace prem {

namespace {

ui::dialog_template perf_template()
{
    using ui::control;
    // Figure fields get right alignment; the labels and unit texts carry no flags.
    constexpr uint32_t number = ui::align_right;
    ui::dialog_template t;
    t.id = perf_dialog_id;
    t.caption = "Performance";
    t.cx = 186;
    t.cy = 124;
    // Labels use id -1 because nothing addresses them; the nine numbered fields are the ones
    // on_init fills. Cancel starts hidden, so OK is the visible way to close.
    t.controls = {
        {control::static_text, -1, "Elapsed:", 7, 9, 60, 8},
        {control::static_text, 1013, "", 70, 9, 46, 8, number},
        {control::static_text, -1, "sec.", 118, 9, 16, 8},
        {control::static_text, -1, "Frames:", 7, 23, 60, 8},
        {control::static_text, 1012, "", 70, 23, 46, 8, number},
        {control::static_text, -1, "frames", 118, 23, 30, 8},
        {control::static_text, 1014, "", 70, 35, 46, 8, number},
        {control::static_text, -1, "sec.", 118, 35, 16, 8},
        {control::static_text, -1, "Frame reading:", 7, 51, 60, 8},
        {control::static_text, 1015, "", 70, 51, 46, 8, number},
        {control::static_text, -1, "sec.", 118, 51, 16, 8},
        {control::static_text, 1017, "", 136, 51, 34, 8, number},
        {control::static_text, -1, "%", 172, 51, 8, 8},
        {control::static_text, -1, "RGB to YUV:", 7, 65, 60, 8},
        {control::static_text, 1016, "", 70, 65, 46, 8, number},
        {control::static_text, -1, "sec.", 118, 65, 16, 8},
        {control::static_text, 1018, "", 136, 65, 34, 8, number},
        {control::static_text, -1, "%", 172, 65, 8, 8},
        {control::static_text, -1, "Encoding:", 7, 79, 60, 8},
        {control::static_text, 1019, "", 70, 79, 46, 8, number},
        {control::static_text, -1, "sec.", 118, 79, 16, 8},
        {control::static_text, 1020, "", 136, 79, 34, 8, number},
        {control::static_text, -1, "%", 172, 79, 8, 8},
        {control::default_button, ui::id_ok, "OK", 68, 100, 50, 14},
        {control::push_button, ui::id_cancel, "Cancel", 129, 100, 50, 14, ui::hidden},
    };
    return t;
}

class perf_proc : public ui::dialog_handler {
public:
    explicit perf_proc(const perf_figures_text& texts) : texts_(texts) {}

    void on_init(ui::dialog& d) override
    {
        // perf_control_ids and texts_.control are both indexed 0 to 8, matching the nine numbered
        // fields 1012 to 1020 in the template.
        for (int i = 0; i < 9; ++i)
            d.set_text(perf_control_ids[i], texts_.control[i]);
        ui::center_window(d);
    }

    void on_command(ui::dialog& d, int id, ui::notify code) override
    {
        // Only click notifications from OK or Cancel end the dialog, and their id becomes
        // run_modal's result; other commands are ignored.
        if (code == ui::notify::clicked && (id == ui::id_ok || id == ui::id_cancel))
            d.end(id);
    }

private:
    // Held by reference, so the texts must outlive the dialog; run_perf_dialog keeps this because
    // run_modal blocks until the dialog ends.
    const perf_figures_text& texts_;
};

}  // namespace

void add_perf_dialog()
{
    // Registration happens on the first call only; later calls return at once.
    static bool added = false;
    if (added)
        return;
    added = true;
    // The Japanese template is this one with the listed captions swapped; unlisted strings such as
    // "%" and "OK" stay unchanged.
    const ui::dialog_template english = perf_template();
    ui::add_dialog(ui::language::english, english);
    ui::add_dialog(ui::language::japanese, ui::translated(english, {
                                                                       {"Performance", "パフォーマンス"},
                                                                       {"Elapsed:", "経過時間:"},
                                                                       {"sec.", "秒"},
                                                                       {"Frames:", "フレーム数:"},
                                                                       {"frames", "フレーム"},
                                                                       {"Frame reading:", "フレーム読み込み:"},
                                                                       {"RGB to YUV:", "RGB から YUV:"},
                                                                       {"Encoding:", "エンコード:"},
                                                                       {"Cancel", "キャンセル"},
                                                                   }));
}

intptr_t run_perf_dialog(ui::dialog* owner, const perf_figures_text& texts)
{
    add_perf_dialog();
    perf_proc proc(texts);
    return ui::run_modal(perf_dialog_id, proc, owner);
}

bool show_perf_window(const perf_figures_text& texts)
{
    // Only on the host's own widgets application: an export never starts one of its own.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    // The language is set before the run so that run_modal uses the template registered for it.
    ui::set_language(plugin_language() == ui_language::japanese ? ui::language::japanese : ui::language::english);
    run_perf_dialog(nullptr, texts);
    return true;
}

void install_perf_dialog()
{
    set_perf_dialog_routine(show_perf_window);
}

}  // namespace prem
