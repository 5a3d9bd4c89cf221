/*
 * Builds and runs the Load and Save parameter dialogs. Both share params_proc for the radios, OK,
 * Cancel and double-click, and differ in what a template entry, a file and Browse do. Each reads
 * the template store's selected id ("check") and id string once in on_init. Each list entry
 * carries its template's id character as item data, so the list order reads back as an id string.
 * Load copies a template or a CSV file into the job and, on success, writes a changed list order
 * back to the store and the menu. Save writes the job to an existing or new template, or to a CSV
 * file.
 */
#include "app/ui/params_dialogs.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/csv_params.h"
#include "app/job.h"
#include "app/named_file.h"
#include "app/templates.h"
#include "app/ui/job_setting.h"
#include "app/ui/resources.h"
#include "app/ui/template_menu.h"
#include "platform/registry.h"
#include "platform/ui/resources.h"
#include "platform/ui/services.h"

namespace app_ui {

namespace {

using namespace params_ids;

const std::vector<ui::file_filter> csv_filters = {{"CSV files (*.csv)", "*.csv"}, {"All Files", "*.*"}};

// Item data of the "<Create new template...>" entry; template entries hold their id character.
constexpr intptr_t new_template_item = -1;

// What both dialogs read of the store when they open.
struct store_view {
    // False when the store key cannot be opened; the dialogs then leave the list empty and both
    // radios unchecked.
    bool opened = false;
    // Stays -1 when no check value is read; fill_template_list compares it with each entry's id.
    int32_t check = -1;
    template_ids ids{};
};

store_view read_store()
{
    store_view view;
    plat::reg_key store = nullptr;
    if (plat::reg_open_key(plat::hkey_current_user, template_store, plat::key_query_value, &store) != 0)
        return view;
    view.opened = true;
    uint32_t check = 0;
    if (plat::reg_query_dword(store, "check", &check) == 0)
        view.check = static_cast<int32_t>(check);
    // Read while the key is still open; the key is closed only after this.
    template_ids_read(store, 32, &view.ids);
    plat::reg_close_key(store);
    return view;
}

// One entry per template whose key opens, with its name, in id-string order. The entry of the
// selected template is selected.
void fill_template_list(ui::dialog& d, const store_view& view)
{
    for (int32_t i = 0; i < view.ids.count; ++i) {
        const int32_t id = template_id_of(view.ids.text[i]);
        char name[template_name_size];
        // A template whose name cannot be read gets no entry, so the list can hold fewer rows than
        // ids.count.
        if (!template_read_name(id, name, sizeof name, "???"))
            continue;
        // The id character itself is stored as item data; entry_id and apply_list_changes read it
        // back.
        const int index = d.add_item(list, name, view.ids.text[i]);
        if (id == view.check)
            d.select_item(list, index);
    }
}

// The two radios sit apart in the template (the list lies between them), so each unchecks the
// other here.
void choose_source(ui::dialog& d, bool templates)
{
    d.check(from_template, templates);
    d.check(from_file, !templates);
    d.enable(list, templates);
    d.enable(up, templates);
    d.enable(down, templates);
    d.enable(file_name, !templates);
    d.enable(browse, !templates);
}

// The label of the save chooser's template-name field, from its template (148).
std::string template_name_label()
{
    // The first static text of template 148 is its label; when no such template is found, the
    // English literal below stands.
    if (const ui::dialog_template* t = ui::find_dialog(template_name_field_id))
        for (const ui::control_template& c : t->controls)
            if (c.kind == ui::control::static_text)
                return c.text;
    return "Tem&plate name";
}

// The template of an entry: its id, or -1 for none (or the entry that creates one).
int32_t entry_id(const ui::dialog& d, int index)
{
    if (index < 0)
        return -1;
    const intptr_t data = d.item_data(list, index);
    // The create entry's data, -1, never maps to an id; any other data is cast back to the id
    // character it was stored from.
    return data == new_template_item ? -1 : template_id_of(static_cast<char>(data));
}

// What the two dialogs share: the radios that choose between the template list and a file,
// OK on either (a double-click on an entry is OK on it), and Cancel.
class params_proc : public ui::dialog_handler {
public:
    explicit params_proc(encode_job* job) : job_(job) {}

    void on_command(ui::dialog& d, int id, ui::notify code) override
    {
        // A double-click is checked before the filter below, because its code is not clicked.
        if (id == list && code == ui::notify::double_clicked) {
            on_template(d);
            return;
        }
        if (code != ui::notify::clicked)
            return;
        switch (id) {
        case from_template:
        case from_file:
            choose_source(d, id == from_template);
            return;
        case browse:
            on_browse(d);
            return;
        case ui::id_ok:
            // With neither radio checked (the store could not be opened), OK ends the dialog with
            // 0.
            if (d.checked(from_template))
                on_template(d);
            else if (d.checked(from_file))
                on_file(d);
            else
                d.end(0);
            return;
        case ui::id_cancel:
            d.end(0);
            return;
        default:
            on_other(d, id);
            return;
        }
    }

protected:
    virtual void on_template(ui::dialog& d) = 0;
    virtual void on_file(ui::dialog& d) = 0;
    virtual void on_browse(ui::dialog& d) = 0;
    virtual void on_other(ui::dialog&, int) {}

    encode_job* job_;
    store_view view_;
};

class load_params_proc : public params_proc {
public:
    using params_proc::params_proc;

    void on_init(ui::dialog& d) override
    {
        d.limit_text(file_name, 259);
        view_ = read_store();
        if (!view_.opened)
            return;
        // With no templates in the store, only the file source stays usable.
        if (view_.ids.count == 0) {
            choose_source(d, false);
            d.enable(from_template, false);
            return;
        }
        fill_template_list(d, view_);
        choose_source(d, true);
    }

    void on_other(ui::dialog& d, int id) override
    {
        if (id == up || id == down)
            move_entry(d, id == up ? -1 : 1);
    }

    void on_browse(ui::dialog& d) override
    {
        ui::file_request request;
        request.filters = csv_filters;
        request.path = d.text(file_name);
        request.must_exist = true;
        request.default_extension = "csv";
        if (ui::current_services().choose_file(&d, request))
            d.set_text(file_name, request.path);
    }

private:
    void move_entry(ui::dialog& d, int step)
    {
        const int count = d.item_count(list);
        const int from = d.selected_item(list);
        const int to = from + step;
        // Moves past either end do nothing. Example: with 3 entries, Up on row 0 gives to = -1,
        // and Dn on row 2 gives to = 3; neither changes the list.
        if (count < 2 || from < 0 || to < 0 || to >= count)
            return;
        // Swap the two entries' texts and data, and keep the moved one selected.
        const std::string text_from = d.item_text(list, from), text_to = d.item_text(list, to);
        const intptr_t data_from = d.item_data(list, from), data_to = d.item_data(list, to);
        // The whole list is copied and rebuilt with the two rows exchanged. Example: A,B,C with Up
        // on row 1 becomes B,A,C, and row 0 is selected.
        std::vector<std::pair<std::string, intptr_t>> entries;
        for (int i = 0; i < count; ++i)
            entries.emplace_back(d.item_text(list, i), d.item_data(list, i));
        entries[static_cast<size_t>(from)] = {text_to, data_to};
        entries[static_cast<size_t>(to)] = {text_from, data_from};
        d.clear_items(list);
        for (const auto& [text, data] : entries)
            d.add_item(list, text, data);
        d.select_item(list, to);
    }

    void on_template(ui::dialog& d) override
    {
        const int32_t id = entry_id(d, d.selected_item(list));
        // No selection means nothing happens and the dialog stays open.
        if (id < 0)
            return;
        // The template's settings go into the job; which template default_job holds stays.
        const int32_t selected = current_template;
        template_load_index(id, job_);
        current_template = selected;
        // A new order is stored only after a successful load; Cancel or a failed load discards it.
        apply_list_changes(d);
        d.end(1);
    }

    void on_file(ui::dialog& d) override
    {
        const std::string path = d.text(file_name);
        // An empty path or a failed CSV read leaves the dialog open without a message.
        if (path.empty() || csv_read(path.c_str(), job_) != 0)
            return;
        apply_list_changes(d);
        d.end(1);
    }

    // A new order of the list becomes the store's id string and the menu's order.
    void apply_list_changes(ui::dialog& d)
    {
        std::string order;
        std::vector<std::pair<int32_t, std::string>> entries;
        for (int i = 0; i < d.item_count(list); ++i) {
            const char c = static_cast<char>(d.item_data(list, i));
            order += c;
            entries.emplace_back(template_id_of(c), d.item_text(list, i));
        }
        // An order that ends as it began, for example after one Up and one Dn on the same entry,
        // writes nothing.
        if (order == view_.ids.text)
            return;
        // The menu is reordered from the id string read at open, to the new pairs of ids and
        // names.
        template_menu_reorder(view_.ids.text, entries);
        plat::reg_key store = nullptr;
        if (plat::reg_open_key(plat::hkey_current_user, template_store, plat::key_set_value, &store) != 0)
            return;
        // The id string is kept in the store key's unnamed value.
        plat::reg_set_sz(store, "", order.c_str());
        plat::reg_close_key(store);
    }
};

class save_params_proc : public params_proc {
public:
    using params_proc::params_proc;

    void on_init(ui::dialog& d) override
    {
        d.limit_text(file_name, 259);
        view_ = read_store();
        if (!view_.opened)
            return;
        fill_template_list(d, view_);
        choose_source(d, true);
        // The create entry is offered only while there is room; free_id_ becomes the lowest id
        // whose character is missing from the id string.
        if (view_.ids.count < template_count_max) {
            d.add_item(list, ui::load_string(str_create_template), new_template_item);
            for (int32_t id = 0; id < template_count_max && free_id_ < 0; ++id)
                if (!std::strchr(view_.ids.text, template_id_char(id)))
                    free_id_ = id;
        }
    }

private:
    void on_browse(ui::dialog& d) override
    {
        ui::file_request request;
        request.save = true;
        request.filters = csv_filters;
        request.path = d.text(file_name);
        request.default_extension = "csv";
        request.overwrite_prompt = true;
        request.field_label = template_name_label();
        request.field_text = job_->title;
        // One byte is held back for the terminator of a template name.
        request.field_limit = static_cast<int>(template_name_size) - 1;
        if (ui::current_services().choose_file(&d, request)) {
            // An accepted chooser replaces the job's title with the field's text, cut to the title
            // buffer by snprintf.
            std::snprintf(job_->title, sizeof job_->title, "%s", request.field_text.c_str());
            d.set_text(file_name, request.path);
        }
    }

    void on_template(ui::dialog& d) override
    {
        const int index = d.selected_item(list);
        if (index < 0)
            return;
        char kept[job_title_size];
        // The title is borrowed to carry the template name into template_save_index, then restored
        // on every path, so this choice leaves the job's title as it was.
        std::memcpy(kept, job_->title, sizeof kept);
        const int32_t id = entry_id(d, index);
        if (id >= 0) {
            // Overwriting an existing template keeps the name it is listed under.
            std::snprintf(job_->title, sizeof job_->title, "%s", d.item_text(list, index).c_str());
            template_save_index(job_, id);
        } else {
            // Without a free id, or when the name dialog is cancelled, the title is restored and
            // the dialog stays open.
            if (free_id_ < 0 || !run_template_name_dialog(&d, job_->title, sizeof job_->title)) {
                std::memcpy(job_->title, kept, sizeof kept);
                return;
            }
            template_save_index(job_, free_id_);
            plat::reg_key store = nullptr;
            if (plat::reg_open_key(plat::hkey_current_user, template_store, plat::key_set_value, &store) == 0) {
                // The new id character goes at the end of the id string read at open.
                const std::string ids = std::string(view_.ids.text) + template_id_char(free_id_);
                plat::reg_set_sz(store, "", ids.c_str());
                plat::reg_close_key(store);
            }
            template_menu_append(free_id_, job_->title);
        }
        std::memcpy(job_->title, kept, sizeof kept);
        d.end(1);
    }

    // A file that cannot be written whole is removed and the dialog stays open.
    void on_file(ui::dialog& d) override
    {
        const std::string path = d.text(file_name);
        if (path.empty())
            return;
        std::string reason;
        std::FILE* file = open_named_file_for_writing(path.c_str(), &reason);
        // A file that cannot be opened also leaves the dialog open.
        if (!file)
            return;
        if (csv_write(file, job_) != 0) {
            remove_unfinished_file(path.c_str());
            return;
        }
        d.end(1);
    }

    int32_t free_id_ = -1;
};

ui::dialog_template params_template(int id, const char* caption, const char* from_template_text,
                                    const char* from_file_text)
{
    using ui::control;
    ui::dialog_template t;
    t.id = id;
    t.caption = caption;
    t.cx = 220;
    t.cy = 176;
    t.controls = {
        {control::radio_button, from_template, from_template_text, 7, 7, 120, 10, ui::group},
        {control::list_box, list, "", 17, 20, 150, 90},
    };
    // Only Load gets the Up, Dn and hidden del buttons; Save's list has nothing beside it.
    if (id == load_params_dialog_id) {
        t.controls.push_back({control::push_button, up, "Up", 172, 20, 40, 14});
        t.controls.push_back({control::push_button, down, "Dn", 172, 38, 40, 14});
        t.controls.push_back({control::push_button, remove, "del", 172, 56, 40, 14, ui::hidden});
    }
    t.controls.push_back({control::radio_button, from_file, from_file_text, 7, 116, 120, 10});
    t.controls.push_back({control::static_text, -1, "File name", 17, 132, 36, 8});
    t.controls.push_back({control::edit, file_name, "", 55, 130, 137, 12});
    t.controls.push_back({control::push_button, browse, "...", 195, 130, 18, 12});
    t.controls.push_back({control::default_button, ui::id_ok, "OK", 106, 155, 50, 14});
    t.controls.push_back({control::push_button, ui::id_cancel, "Cancel", 163, 155, 50, 14});
    return t;
}

}  // namespace

intptr_t run_load_params_dialog(ui::dialog* owner, encode_job* job)
{
    // The handler lives on the stack, so the call blocks until the modal dialog ends.
    load_params_proc proc(job);
    return ui::run_modal(load_params_dialog_id, proc, owner);
}

intptr_t run_save_params_dialog(ui::dialog* owner, encode_job* job)
{
    save_params_proc proc(job);
    return ui::run_modal(save_params_dialog_id, proc, owner);
}

void add_params_resources()
{
    const ui::dialog_template load =
        params_template(load_params_dialog_id, "Load parameters", "Load from template", "Load from file");
    const ui::dialog_template save =
        params_template(save_params_dialog_id, "Save parameters", "Save to template", "Save to file");
    // One table serves both dialogs, since they share their button and label texts.
    const std::vector<std::pair<std::string_view, std::string_view>> japanese = {
        {"Load parameters", "パラメータの読み込み"},
        {"Save parameters", "パラメータの保存"},
        {"Load from template", "テンプレートから読み込む"},
        {"Load from file", "ファイルから読み込む"},
        {"Save to template", "テンプレートに保存"},
        {"Save to file", "ファイルに保存"},
        {"Up", "上へ"},
        {"Dn", "下へ"},
        {"del", "削除"},
        {"File name", "ファイル名"},
        {"Cancel", "キャンセル"},
    };
    ui::dialog_template field;
    field.id = template_name_field_id;
    field.cx = 200;
    field.cy = 20;
    field.controls = {
        {ui::control::static_text, -1, "Tem&plate name", 7, 6, 60, 8},
        {ui::control::edit, template_name_edit, "", 70, 4, 120, 12},
    };
    ui::add_dialog(ui::language::english, load);
    ui::add_dialog(ui::language::english, save);
    ui::add_dialog(ui::language::english, field);
    // The name field has its own translation because its label carries the &P accelerator.
    ui::add_dialog(ui::language::japanese, ui::translated(field, {{"Tem&plate name", "テンプレート名(&P)"}}));
    ui::add_dialog(ui::language::japanese, ui::translated(load, japanese));
    ui::add_dialog(ui::language::japanese, ui::translated(save, japanese));
}

}  // namespace app_ui
