/*
 * Keeps the template pop-up menu of one window in step with the templates kept under the registry
 * key template_store, whose default value is a string of one id character per template in menu
 * order. template_menu_attach records the window by its id and the pop-up's index. Every later
 * menu change looks the window up again and does nothing when it is gone, while the registry
 * writes still happen. template_menu_build fills the menu at start-up. template_menu_command turns
 * a click into either a selection or an edit through the job setting dialog, whose chosen action
 * goes to template_add, template_overwrite or template_delete. All of them read and set
 * current_template and default_job.
 */
#include "app/ui/template_menu.h"

#include <cstdio>
#include <cstring>

#include "app/job.h"
#include "app/templates.h"
#include "app/ui/job_setting.h"
#include "app/ui/resources.h"
#include "platform/registry.h"
#include "platform/ui/resources.h"

namespace app_ui {

namespace {

// The window is found by its number each time, so that a window that has gone is never used.
int menu_window_id = 0;
// Index of the pop-up in the window's menu bar, passed to every insert; it is -1 until
// template_menu_attach runs.
int menu_popup = -1;

// Null when nothing is attached or no open dialog has the recorded id, so every helper below skips
// its menu change.
ui::dialog* window_of_menu() { return menu_window_id != 0 ? ui::find_open_dialog(menu_window_id) : nullptr; }

// Where the template items start: behind "Previous setting" and the separator.
constexpr int first_template_position = 2;

// A template id and its menu command differ by template_command_first: id 3 is command
// template_command_first + 3, and back.
int32_t id_of_command(int command) { return command - template_command_first; }
int command_of_id(int32_t id) { return template_command_first + id; }

void check_item(int command, bool on)
{
    if (ui::dialog* w = window_of_menu())
        w->check_menu(command, on);
}

bool item_checked(int command)
{
    ui::dialog* w = window_of_menu();
    return w && w->menu_checked(command);
}

// Position -1 appends the item, as template_menu_append and the build loop use it;
// first_template_position puts it right after the separator.
void insert_item(int position, int32_t id, const char* name, bool checked)
{
    ui::dialog* w = window_of_menu();
    if (!w)
        return;
    w->insert_menu_item(menu_popup, position,
                                  ui::menu_item(command_of_id(id), name, {}, checked ? uint32_t{ui::menu_checked} : uint32_t{0}));
    // An item checked once stays checkable, so that check_menu can clear it later.
    w->check_menu(command_of_id(id), checked);
}

// Clears "Previous setting" and every command in the template range, whether or not an item exists
// for it, so the caller can then check exactly one.
void uncheck_all()
{
    check_item(template_command_prev, false);
    for (int command = template_command_first; command <= template_command_last; ++command)
        check_item(command, false);
}

// The id string is the default (unnamed) value of the store key; true only when the write returns
// status 0.
bool write_ids(plat::reg_key store, const char* ids)
{
    return plat::reg_set_sz(store, "", ids) == 0;
}

// Handler of the name dialog, which edits the caller's buffer in place.
class template_name_proc : public ui::dialog_handler {
public:
    template_name_proc(char* name, size_t size) : name_(name), size_(size) {}

    void on_init(ui::dialog& d) override
    {
        d.limit_text(template_name_edit, static_cast<int>(template_name_size));
        d.set_text(template_name_edit, name_);
    }

    void on_command(ui::dialog& d, int id, ui::notify code) override
    {
        if (code != ui::notify::clicked)
            return;
        if (id == ui::id_ok) {
            // Cut to template_name_size - 1 characters, then snprintf cuts again to size_ - 1
            // bytes, so a smaller buffer is not overrun. An empty entry still empties the buffer
            // but ends with 0.
            const std::string text = d.text(template_name_edit).substr(0, template_name_size - 1);
            std::snprintf(name_, size_, "%s", text.c_str());
            d.end(text.empty() ? 0 : 1);
        } else if (id == ui::id_cancel) {
            d.end(0);
        }
    }

private:
    char* name_;
    size_t size_;
};

}  // namespace

void template_menu_attach(ui::dialog* window, int popup)
{
    menu_window_id = window ? window->id() : 0;
    menu_popup = popup;
}

void template_menu_build()
{
    plat::reg_key store = nullptr;
    // The store is opened or created with read and write access; if that fails, the menu stays
    // without template items.
    if (plat::reg_create_key(plat::hkey_current_user, template_store, plat::key_read | plat::key_write, &store) != 0)
        return;
    uint32_t check = 0;
    // A missing "check" value counts as template 0. The stored unsigned value is cast to int32_t,
    // so 0xFFFFFFFF reads as -1, the "Previous setting" selection.
    current_template = plat::reg_query_dword(store, "check", &check) == 0 ? static_cast<int32_t>(check) : 0;
    // Any negative selection checks "Previous setting", fills default_job from the key path of id
    // -1, and is normalised to -1.
    if (current_template < 0) {
        check_item(template_command_prev, true);
        char path[96];
        template_key_path(path, sizeof path, -1);
        template_read(path, &default_job);
        current_template = -1;
    }

    template_ids ids;
    // A failed read or an empty id string is taken as a first start.
    if (!template_ids_read(store, 32, &ids) || ids.count == 0) {
        // The standard template of a first start reaches the store's file in one write.
        plat::reg_write_group writes(plat::hkey_current_user);
        write_ids(store, "0");
        char path[96];
        template_key_path(path, sizeof path, 0);
        plat::reg_key key = nullptr;
        const std::string standard = ui::load_string(str_standard);
        if (plat::reg_create_key(plat::hkey_current_user, path, plat::key_set_value, &key) == 0) {
            plat::reg_set_sz(key, "", standard.c_str());
            plat::reg_close_key(key);
        }
        // The standard item goes after "Previous setting" and the separator. When it is the
        // selection, default_job gets job_init defaults instead of being read back.
        insert_item(first_template_position, 0, standard.c_str(), current_template == 0);
        if (current_template == 0)
            job_init(&default_job);
        // The first start returns here, so the menu then holds the standard item alone.
        plat::reg_close_key(store);
        return;
    }
    plat::reg_close_key(store);

    // Items are appended in the order of the id string. A template whose name cannot be read gets
    // no item, and the selected one also loads default_job.
    for (int32_t i = 0; i < ids.count; ++i) {
        const int32_t id = template_id_of(ids.text[i]);
        char name[template_name_size];
        if (!template_read_name(id, name, sizeof name, "(noname)"))
            continue;
        insert_item(-1, id, name, id == current_template);
        if (id == current_template)
            template_load_index(id, &default_job);
    }
}

bool template_menu_command(int command, bool shift)
{
    if (command == template_command_prev) {
        uncheck_all();
        check_item(template_command_prev, true);
        template_load_prev();
        template_write_check(-1);
        return true;
    }
    // Commands outside the template range are left to the caller.
    if (command < template_command_first || command > template_command_last)
        return false;
    const int32_t id = id_of_command(command);
    const bool checked = item_checked(command);
    // A plain click on an unchecked item is a selection: default_job is loaded from that template
    // and the choice is saved as "check". A checked item, or any item with Shift, opens the editor
    // instead.
    if (!checked && !shift) {
        uncheck_all();
        check_item(command, true);
        template_load_index(id, &default_job);
        template_write_check(id);
        return true;
    }

    encode_job* edited = job_alloc();
    if (!edited)
        return true;
    // Loading into the temporary job leaves the selection alone: default_job still holds the
    // settings of the checked item.
    const int32_t selected = current_template;
    template_load_index(id, edited);
    // The selection is put back after the load, so loading the copy to edit does not move it.
    current_template = selected;
    if (run_job_setting_dialog(window_of_menu(), edited)) {
        // The selection follows the result only when the checked item was edited without Shift.
        // With Shift, the selection stays where it was.
        const bool select = checked && !shift;
        switch (edited->template_action) {
        case template_action_add: template_add(command, edited, select); break;
        case template_action_overwrite: template_overwrite(command, select, edited); break;
        case template_action_delete: template_delete(command); break;
        default: break;
        }
    }
    // The temporary job is freed whether the dialog was accepted or cancelled.
    job_free(edited);
    return true;
}

void template_add(int command, encode_job* job, bool select)
{
    plat::reg_key store = nullptr;
    if (plat::reg_create_key(plat::hkey_current_user, template_store, plat::key_read | plat::key_write, &store) != 0)
        return;
    template_ids ids;
    template_ids_read(store, 24, &ids);
    int32_t id = -1;
    // The lowest id whose character is absent from the id string is taken: with the ids of 0, 1
    // and 3 present, 2 is used. When all template_count_max ids are in use, nothing is added.
    for (int32_t candidate = 0; candidate < template_count_max && id < 0; ++candidate)
        if (!std::strchr(ids.text, template_id_char(candidate)))
            id = candidate;
    if (id < 0) {
        plat::reg_close_key(store);
        return;
    }
    insert_item(-1, id, job->title, select);
    // Selecting the new template unchecks the item that was edited, applies the job to the globals
    // and saves the new selection.
    if (select) {
        check_item(command, false);
        template_to_globals(job);
        current_template = id;
        template_write_check(id);
    }
    char path[96];
    template_key_path(path, sizeof path, id);
    template_write(path, job);
    if (id == current_template)
        template_to_globals(job);
    // The new id character is appended and the string terminated again before it is written back.
    ids.text[ids.count++] = template_id_char(id);
    ids.text[ids.count] = '\0';
    write_ids(store, ids.text);
    plat::reg_close_key(store);
    plat::reg_key key = nullptr;
    // The title is stored as the default value of the template's own key, which is where
    // template_read_name-style readers find the name.
    if (plat::reg_create_key(plat::hkey_current_user, path, plat::key_set_value, &key) == 0) {
        plat::reg_set_sz(key, "", job->title);
        plat::reg_close_key(key);
    }
}

void template_overwrite(int command, bool select, encode_job* job)
{
    const int32_t id = id_of_command(command);
    // The item keeps its command and place; only its text changes to the new title.
    if (ui::dialog* w = window_of_menu())
        w->set_menu_text(command, job->title);
    if (select) {
        check_item(command, true);
        template_to_globals(job);
        current_template = id;
        template_write_check(id);
    }
    template_save_index(job, id);
}

void template_delete(int command)
{
    const int32_t id = id_of_command(command);
    plat::reg_key store = nullptr;
    if (plat::reg_create_key(plat::hkey_current_user, template_store, plat::key_read | plat::key_write, &store) != 0)
        return;
    template_ids ids;
    template_ids_read(store, 32, &ids);
    std::string kept;
    // The id string is rebuilt without the deleted id; every other character keeps its order.
    for (int32_t i = 0; i < ids.count; ++i)
        if (template_id_of(ids.text[i]) != id)
            kept += ids.text[i];
    write_ids(store, kept.c_str());
    if (ui::dialog* w = window_of_menu())
        w->remove_menu_item(command);
    char name[4];
    // The template's subkey is named by its id in lowercase hex: id 10 deletes "a".
    std::snprintf(name, sizeof name, "%x", static_cast<unsigned>(id));
    plat::reg_delete_key(store, name);
    plat::reg_close_key(store);
}

void template_menu_append(int32_t id, const char* name)
{
    insert_item(-1, id, name, false);
}

void template_menu_reorder(const char* old_ids, const std::vector<std::pair<int32_t, std::string>>& entries)
{
    ui::dialog* w = window_of_menu();
    if (!w)
        return;
    // Every item named by the old id string is removed; characters that map to no id (negative)
    // are skipped. The entries are then appended in their new order, with the current template
    // checked.
    for (const char* p = old_ids; *p; ++p)
        if (const int32_t id = template_id_of(*p); id >= 0)
            w->remove_menu_item(command_of_id(id));
    for (const auto& [id, name] : entries)
        insert_item(-1, id, name.c_str(), id == current_template);
}

intptr_t run_template_name_dialog(ui::dialog* owner, char* name, size_t size)
{
    template_name_proc proc(name, size);
    // Returns the value the handler ends with: 1 for an accepted name that is not empty, 0
    // otherwise.
    return ui::run_modal(template_name_dialog_id, proc, owner);
}

void add_template_resources()
{
    using ui::control;
    ui::dialog_template t;
    t.id = template_name_dialog_id;
    t.caption = "Template name setting";
    t.cx = 186;
    t.cy = 62;
    t.controls = {
        {control::static_text, -1, "Enter a template name:", 7, 7, 172, 8},
        {control::edit, template_name_edit, "", 7, 19, 172, 12},
        {control::default_button, ui::id_ok, "OK", 72, 41, 50, 14},
        {control::push_button, ui::id_cancel, "Cancel", 129, 41, 50, 14},
    };
    // The Japanese dialog is the English template with the listed texts replaced.
    ui::add_dialog(ui::language::english, t);
    ui::add_dialog(ui::language::japanese, ui::translated(t, {{"Template name setting", "テンプレート名の設定"},
                                                             {"Enter a template name:", "テンプレート名を入力してください:"},
                                                             {"Cancel", "キャンセル"}}));
}

}  // namespace app_ui
