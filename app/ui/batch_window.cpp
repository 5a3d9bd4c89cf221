#include "app/ui/batch_window.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QTreeWidget>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

#include "app/job_outcome.h"
#include "app/numbers.h"
#include "app/settings.h"
#include "app/ui/resources.h"
#include "app/ui/shutdown.h"
#include "media/log.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/ui/resources.h"
#include "platform/ui/services.h"

namespace app_ui {
namespace {

using plat::text_format;

// Columns: title, initial width in pixels, right-aligned.
struct column {
    const char* title;
    int width;
    bool right;
};
constexpr column columns[] = {
    {"Title", 132, false}, {"Frames", 60, true}, {"Duration", 90, true}, {"Video", 220, false}, {"Audio", 175, false},
};
constexpr int column_count = 5;
constexpr uint32_t natural_order = 0x43210;

struct batch_state {
    ui::dialog* window = nullptr;
    QTreeWidget* list = nullptr;
    ui::rect initial_client, initial_list, initial_encode, initial_exit;
    std::string name;  // the control list's path; empty: no name
    std::vector<std::string> lists_read;  // every control list the window was given to read
    bool modified = false;
    int context_row = -1;
    bool running = false;  // a batch runs
    bool cancelled = false;  // batch_cancel stopped it
    int running_row = -1;  // the row whose job the batch runs
    int runs = 0;  // batches started
    std::vector<std::string> args;
};

batch_state& state() {
    static batch_state s;
    return s;
}

std::string app_caption() {
    const char* title = media::app_title.load();
    return title != nullptr && *title ? std::string(title) : ui::load_string(str_app_title);
}

QTreeWidgetItem* row_item(int row) {
    QTreeWidget* list = state().list;
    return list != nullptr && row >= 0 && row < list->topLevelItemCount() ? list->topLevelItem(row) : nullptr;
}

encode_job* job_of(const QTreeWidgetItem* item) {
    return item != nullptr ? reinterpret_cast<encode_job*>(item->data(0, Qt::UserRole).value<quintptr>()) : nullptr;
}

std::vector<int> selected_rows() {
    std::vector<int> rows;
    for (int i = 0; i < batch_row_count(); ++i)
        if (row_item(i)->isSelected()) rows.push_back(i);
    return rows;
}

// Removes a row; the job stays with the caller.
encode_job* take_row(int row) {
    QTreeWidgetItem* item = row_item(row);
    encode_job* job = job_of(item);
    delete item;
    return job;
}

void select_only(int row) {
    QTreeWidget* list = state().list;
    list->clearSelection();
    if (QTreeWidgetItem* item = row_item(row)) {
        list->setCurrentItem(item);
        item->setSelected(true);
    }
}

std::string video_text(const encode_job& job) {
    const video_setting& v = job.video;
    switch (v.video_type) {
    case video_type_es_cbr_2pass:
    case video_type_ps_cbr_2pass: return text_format("2pCBR: %d kbps", v.cbr_brate);
    case video_type_es_vbr:
        return text_format("1pVBR: %d (%d-%d) kbps", v.vbr_brate_avg, v.vbr_brate_min, v.vbr_brate_max);
    case video_type_es_vbr_2pass:
        return text_format("2pVBR: %d (%d-%d) kbps", v.vbr_brate_avg, v.vbr_brate_min, v.vbr_brate_max);
    case video_type_svcd:
    case video_type_svcd_2pass: return text_format("SVCD: %d kbps", v.cbr_brate);
    case video_type_vcd:
    case video_type_vcd_2pass: return "VCD: 1150 kbps";
    default: return text_format("CBR: %d kbps", v.cbr_brate);
    }
}

std::string audio_text(const encode_job& job) {
    if (!job.aud_out && !(job.video.video_type & video_type_multiplexed_mask)) return {};
    switch (job.audio.aud_mode) {
    case aud_mode_layer2: {
        const int32_t index = std::clamp(job.audio.brate_idx, 0, audio_bitrate_count - 1);
        const int32_t rate = audio_bitrate_table[index];
        switch (job.audio.stereo) {
        case 0: return text_format("MPEG Monaural %d kbps", rate / 2);
        case 1: return text_format("MPEG Stereo %d kbps", rate);
        case 2: return text_format("MPEG Joint Stereo %d kbps", rate);
        case 3: return text_format("MPEG Dual Channel %d kbps", rate);
        default: return {};
        }
    }
    case aud_mode_wave: return "Wave format";
    case aud_mode_aiff: return "AIFF format";
    default: return {};
    }
}

// The name part of a path, behind its last separator.
const char* file_name_of(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// The extension's dot of a path's file name, or null: a dot in a folder name does not count.
const char* extension_dot(const char* path) { return std::strrchr(file_name_of(path), '.'); }

void copy_text(char* destination, size_t size, const std::string& text) {
    std::snprintf(destination, size, "%s", text.c_str());
}

// `base` with its extension replaced (or added when it has none).
std::string with_extension(const std::string& base, const char* extension) {
    const char* dot = extension_dot(base.c_str());
    const size_t stem = dot != nullptr ? static_cast<size_t>(dot - base.c_str()) : base.size();
    return base.substr(0, stem) + "." + extension;
}

// The extension setting of an output type. Type 4, the analysis pass of type 8, writes an
// MPEG-2 video stream like it (an extension left as it was would name the source itself).
const char* video_extension(int32_t video_type) {
    const app_settings& s = current_settings;
    switch (video_type) {
    case video_type_es_cbr:
    case video_type_es_cbr_2pass:
    case video_type_es_vbr:
    case video_type_es_vbr_2pass: return s.video2ext;
    case video_type_ps_cbr:
    case video_type_ps_cbr_2pass: return s.programext;
    case video_type_mpeg1_es:
    case video_type_mpeg1_es_2pass: return s.video1ext;
    case video_type_mpeg1_system:
    case video_type_mpeg1_system_2pass: return s.systemext;
    case video_type_svcd:
    case video_type_svcd_2pass: return s.svcdext;
    case video_type_vcd:
    case video_type_vcd_2pass: return s.vcdext;
    default: return s.video2ext;
    }
}

const char* audio_extension(int32_t aud_mode) {
    switch (aud_mode) {
    case aud_mode_wave: return "wav";
    case aud_mode_aiff: return "aif";
    default: return current_settings.audioext;
    }
}

// Where a new item's outputs go, by the "output" setting: beside the source, in the start-up
// folder, in a folder that exists, or behind any other text.
std::string output_base(const char* source_path) {
    const char* name = file_name_of(source_path);
    const app_settings& s = current_settings;
    switch (settings_output_place(s)) {
    case output_place::beside_source: return source_path;
    case output_place::current_folder: return std::string(s.current_folder) + name;
    case output_place::named_folder: break;
    }
    std::string folder = s.output;
    struct stat info;
    if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        if (folder.empty() || folder.back() != '/') folder += '/';
        return folder + name;
    }
    return folder + name;
}

// A title of at most 127 bytes, cut before a character rather than inside one.
std::string title_of(const char* name) {
    std::string title = name;
    if (title.size() < job_title_size) return title;
    size_t cut = job_title_size - 1;
    while (cut > 0 && (static_cast<unsigned char>(title[cut]) & 0xC0) == 0x80) --cut;
    return title.substr(0, cut);
}

bool shift_held() { return (QGuiApplication::keyboardModifiers() & Qt::ShiftModifier) != 0; }

// ---- registry ----

// A key of the user's registry held open for writing, with the last result.
struct registry_key {
    plat::reg_key key = nullptr;
    int result = 0;

    bool create(uint32_t rights, const char* subkey) {
        result = plat::reg_create_key(plat::hkey_current_user, subkey, rights, &key);
        if (result != 0) key = nullptr;
        return result == 0;
    }
    bool set_dword(uint32_t value, const char* name) {
        result = key != nullptr ? plat::reg_set_dword(key, name, value) : EINVAL;
        return result == 0;
    }
    void close() {
        if (key != nullptr) plat::reg_close_key(key);
        key = nullptr;
    }
};

uint32_t read_dword(plat::reg_key key, const char* name, uint32_t fallback) {
    uint32_t value = 0;
    return plat::reg_query_dword(key, name, &value) == 0 ? value : fallback;
}

// The column order kept as nibbles (position 0 in bits 0-3); anything but an arrangement of
// the five columns gives the natural order.
std::vector<int> unpack_order(uint32_t packed) {
    std::vector<int> order;
    bool seen[column_count] = {};
    for (int p = 0; p < column_count; ++p) {
        const int c = static_cast<int>((packed >> (4 * p)) & 0xF);
        if (c >= column_count || seen[c]) return {0, 1, 2, 3, 4};
        seen[c] = true;
        order.push_back(c);
    }
    return order;
}

void restore_layout(ui::dialog& d) {
    QHeaderView* header = state().list->header();
    plat::reg_key key = nullptr;
    if (plat::reg_open_key(plat::hkey_current_user, product_key, plat::key_read, &key) != 0) {
        ui::center_window(d);
        return;
    }
    const ui::rect place{static_cast<int>(read_dword(key, layout_left, 0)),
                         static_cast<int>(read_dword(key, layout_top, 0)),
                         static_cast<int>(read_dword(key, layout_right, 0)),
                         static_cast<int>(read_dword(key, layout_bottom, 0))};
    if (place.left != 0 || place.top != 0 || place.right != 0 || place.bottom != 0)
        ui::place_window(d, place);
    else
        ui::center_window(d);
    const std::vector<int> order = unpack_order(read_dword(key, layout_order, natural_order));
    for (int p = 0; p < column_count; ++p) header->moveSection(header->visualIndex(order[p]), p);
    for (int c = 0; c < column_count; ++c) {
        char name[32];
        std::snprintf(name, sizeof name, layout_width_format, c);
        const uint32_t width = read_dword(key, name, static_cast<uint32_t>(columns[c].width));
        state().list->setColumnWidth(c, static_cast<int>(width & 0xFFFF));
    }
    plat::reg_close_key(key);
}

// Saved when the window goes. A minimised window keeps the place it had before, so its place
// is not saved (nor one off the screen's top or left).
void save_layout(ui::dialog& d) {
    plat::reg_write_group writes(plat::hkey_current_user);  // one write of the store's file
    registry_key key;
    if (!key.create(plat::key_write | plat::key_read, product_key)) return;
    const ui::rect r = d.window_rect();
    if (r.top >= 0 && r.left >= 0 && !d.minimized()) {
        key.set_dword(static_cast<uint32_t>(r.top), layout_top);
        key.set_dword(static_cast<uint32_t>(r.left), layout_left);
        key.set_dword(static_cast<uint32_t>(r.bottom), layout_bottom);
        key.set_dword(static_cast<uint32_t>(r.right), layout_right);
    }
    QHeaderView* header = state().list->header();
    uint32_t order = 0;
    for (int p = 0; p < column_count; ++p) order |= static_cast<uint32_t>(header->logicalIndex(p)) << (4 * p);
    key.set_dword(order, layout_order);
    for (int c = 0; c < column_count; ++c) {
        char name[32];
        std::snprintf(name, sizeof name, layout_width_format, c);
        key.set_dword(static_cast<uint32_t>(state().list->columnWidth(c)), name);
    }
    key.close();
}

// ---- file choosers ----

std::vector<ui::file_filter> ecl_filters() {
    const char* ext = current_settings.eclext;
    return {{text_format("Encoder Control List (*.%s)", ext), text_format("*.%s", ext)}, {"All Files", "*.*"}};
}

bool choose_ecl_open(std::string& path) {
    ui::file_request r;
    r.filters = ecl_filters();
    r.default_extension = current_settings.eclext;
    r.must_exist = true;
    if (!ui::current_services().choose_file(state().window, r)) return false;
    path = r.path;
    return true;
}

bool choose_ecl_save(std::string& path) {
    ui::file_request r;
    r.save = true;
    r.filters = ecl_filters();
    r.default_extension = current_settings.eclext;
    r.overwrite_prompt = true;
    r.path = state().name;
    if (!ui::current_services().choose_file(state().window, r)) return false;
    path = r.path;
    return true;
}

// The movie extensions that the registered AVI readers take (but sound files), then the
// QuickTime and DV ones; without the readers' key only the latter.
std::vector<ui::file_filter> input_filter_build() {
    std::string names, patterns;
    plat::reg_key key = nullptr;
    if (plat::reg_open_key(plat::hkey_classes_root, "AVIFile\\Extensions", plat::key_read, &key) == 0) {
        char name[256];
        for (uint32_t i = 0;; ++i) {
            uint32_t size = sizeof name;
            const int r = plat::reg_enum_key(key, i, name, &size);
            if (r == plat::reg_no_more_items) break;
            if (r != 0) continue;
            std::string lower = name;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (lower == "wav" || lower == "au") continue;
            names += "*." + lower + ",";
            patterns += "*." + lower + ";";
        }
        plat::reg_close_key(key);
    }
    return {{"Movie Files (" + names + "*.mov,*.dv,*.dif)", patterns + "*.mov;*.dv;*.dif"},
            {"Image Files (*.tga,*.tif,*.bmp,*.jpg)", "*.tga;*.tif;*.bmp;*.jpg"}};
}

bool choose_input_file(std::string& path) {
    ui::file_request r;
    r.filters = input_filter_build();
    if (!ui::current_services().choose_file(state().window, r)) return false;
    path = r.path;
    return true;
}

// ---- the list's file ----

// Writes the rows to a control list; on success the path names the list, which is no longer
// modified.
bool write_list(const std::string& path) {
    const auto& write = batch_services().ecl_write;
    if (!write) return false;
    std::vector<const encode_job*> jobs;
    for (int i = 0; i < batch_row_count(); ++i) jobs.push_back(batch_row_job(i));
    if (write(path.c_str(), jobs) != 1) return false;
    state().name = path;
    state().modified = false;
    batch_title_reset(true);
    return true;
}

}  // namespace

bool batch_read_list(const char* path) {
    const auto& read = batch_services().ecl_read;
    if (!read) return false;
    std::vector<std::string>& lists = state().lists_read;
    if (std::find(lists.begin(), lists.end(), path) == lists.end()) lists.emplace_back(path);
    const int result = read(path, [](encode_job* job) { batch_row_set(job, batch_row_count(), true); });
    // A list whose reading a signal stopped is not the file: saved under its name, it would cut it.
    if (result < 0) batch_set_modified(true);
    if (result != 1) return false;
    // The list takes the file's name; rows it had before keep it modified, as the merged
    // list is not the file.
    const bool had_rows_unsaved = state().modified;
    state().name = path;
    batch_title_reset(true);
    if (had_rows_unsaved) batch_set_modified(true);
    return true;
}

namespace {

// Saves for the questions: with a name at once, else under a chosen name; false when the
// user cancelled the name.
bool save_for_question() {
    if (!state().name.empty()) {
        write_list(state().name);
        return true;
    }
    std::string path;
    if (!choose_ecl_save(path)) return false;
    write_list(path);
    return true;
}

int ask_save(unsigned buttons) {
    const std::string name = state().name.empty() ? "noname" : state().name;
    const std::string text = text_format(ui::load_string(str_save_changes).c_str(), name.c_str());
    return ui::current_services().message_box(state().window, text, app_caption(),
                                              buttons | ui::box_icon_question | ui::box_foreground);
}

// ---- context menu and row commands ----

void context_menu(ui::dialog& d, int x, int y) {
    QTreeWidget* list = state().list;
    if (x == -1 && y == -1) {
        const QRect r = list->rect();
        const QPoint at = list->mapToGlobal(QPoint(r.width() / 5, r.height() * 2 / 5));
        d.track_popup(batch_menu_other, at.x(), at.y());
        return;
    }
    const QPoint local = list->viewport()->mapFromGlobal(QPoint(x, y));
    QTreeWidgetItem* item = list->itemAt(local);
    if (item == nullptr) {
        d.track_popup(batch_menu_other, x, y);
        return;
    }
    const int row = list->indexOfTopLevelItem(item);
    state().context_row = row;
    std::vector<int> greyed;
    if (row == 0) greyed.push_back(cmd_up);
    if (row == batch_row_count() - 1) greyed.push_back(cmd_down);
    if (selected_rows().size() >= 2) greyed.insert(greyed.end(), {cmd_up, cmd_down, cmd_copy, cmd_edit});
    d.track_popup(batch_menu_row, x, y, greyed);
}

// Moves the context row's job one row up (-1) or down (+1); the job itself moves.
void move_context_row(int step) {
    const int row = state().context_row;
    const int target = row + step;
    if (row_item(row) == nullptr || target < 0 || target >= batch_row_count()) return;
    encode_job* job = take_row(row);
    batch_row_set(job, target, true);
    select_only(target);
    batch_set_modified(true);
}

void copy_context_row() {
    const int row = state().context_row;
    encode_job* source = batch_row_job(row);
    if (source == nullptr) return;
    encode_job* copy = job_alloc();
    if (copy == nullptr) return;
    job_copy(copy, source);
    batch_row_set(copy, row, true);
    batch_set_modified(true);
}

// The Encode command; a second one while a batch runs (a hand-over's "auto") waits for none:
// it is dropped, as a batch cannot run inside another.
void encode_command(ui::dialog& d) {
    batch_state& s = state();
    if (s.running) return;
    if (media::unattended_mode == 0) {
        if (d.focus_id() == batch_list_id) {
            edit_selected_item();
            return;
        }
        if (s.modified && !prompt_save_changes()) return;
    }
    // A "batch" run closes the window after what follows the batch, so that its countdown to
    // shutdown is not cut short by the window's end.
    const bool close_after = media::unattended_mode == 2;
    const int aborted = encode_all();
    ui::dialog* window = batch_window();
    if (aborted == 0) {
        if (current_settings.playsound) ui::current_services().play_sound(current_settings.playsoundfile);
        if (current_settings.poweroff && run_shutdown_countdown(window) != 0) {
            if (window != nullptr) window->destroy();
            shutdown_system();
            return;
        }
    }
    if (close_after && window != nullptr) window->destroy();
}

// ---- the dialog procedure ----

// While one lives, the warnings of its thread are logged as ever but not shown one by one: at
// its end one box shows the first of them, with their count when there were more (the log
// names each). Warnings of other threads (a job that runs) show as ever.
class drop_warnings {
public:
    drop_warnings() {
        if (texts_ != nullptr) return;  // a drop within a drop: the outer one shows them
        texts_ = &mine_;
        outer_box_.store(media::log_warning_box.load());
        media::log_warning_box.store(&collect);
        owner_ = true;
    }
    ~drop_warnings() {
        if (!owner_) return;
        texts_ = nullptr;
        const media::warning_box_routine box = outer_box_.load();
        media::log_warning_box.store(box);
        if (mine_.empty() || box == nullptr || media::unattended_mode.load() != 0) return;
        const std::string text =
            mine_.size() == 1 ? mine_.front()
                              : text_format("%zu of the dropped files could not be added; the log names each. "
                                            "The first:\n%s",
                                            mine_.size(), mine_.front().c_str());
        box(text.c_str(), media::app_title.load());
    }
    drop_warnings(const drop_warnings&) = delete;
    drop_warnings& operator=(const drop_warnings&) = delete;

private:
    static int collect(const char* text, const char* caption) {
        if (texts_ != nullptr) {
            texts_->emplace_back(text != nullptr ? text : "");
            return ui::id_ok;
        }
        const media::warning_box_routine box = outer_box_.load();
        return box != nullptr ? box(text, caption) : 0;
    }
    static thread_local std::vector<std::string>* texts_;
    static inline std::atomic<media::warning_box_routine> outer_box_{nullptr};
    std::vector<std::string> mine_;
    bool owner_ = false;
};
thread_local std::vector<std::string>* drop_warnings::texts_ = nullptr;

class batch_dialog_proc : public ui::dialog_handler {
public:
    void on_init(ui::dialog& d) override {
        batch_state& s = state();
        s.window = &d;
        s.list = static_cast<QTreeWidget*>(d.widget(batch_list_id));
        s.initial_client = d.client_rect();
        s.initial_list = d.control_rect(batch_list_id);
        s.initial_encode = d.control_rect(batch_encode_id);
        s.initial_exit = d.control_rect(batch_exit_id);

        d.set_icons(icon_program, icon_program_small);
        d.insert_menu_item(-1, -1, {cmd_new, "&New...", {}, 0, "bitmap:" + std::to_string(bitmap_new)});
        d.insert_menu_item(-1, -1, {cmd_open_project, "&Project...", {}, 0, "bitmap:" + std::to_string(bitmap_open)});
        d.insert_menu_item(-1, -1, {cmd_save, "&Save", {}, 0, "bitmap:" + std::to_string(bitmap_save)});
        s.name.clear();
        s.modified = false;
        batch_title_reset(false);

        QTreeWidget* list = s.list;
        list->clear();
        list->setColumnCount(column_count);
        QStringList titles;
        for (const column& c : columns) titles << QString::fromLatin1(c.title);
        list->setHeaderLabels(titles);
        for (int c = 0; c < column_count; ++c) {
            list->setColumnWidth(c, columns[c].width);
            if (columns[c].right) list->headerItem()->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
        }
        restore_layout(d);

        if (batch_services().template_menu_build) batch_services().template_menu_build(d);
        d.set_accelerators({{"Ctrl+N", cmd_new}, {"Ctrl+O", cmd_open_project}, {"Ctrl+S", cmd_save}});

        media::unattended_mode = 0;
        if (batch_services().parse_command_line) batch_services().parse_command_line(d, s.args);
    }

    void on_command(ui::dialog& d, int id, ui::notify code) override {
        batch_state& s = state();
        const auto& hooks = batch_services();
        switch (id) {
        case batch_list_id:
            if (code == ui::notify::double_clicked) edit_selected_item();
            return;
        case cmd_encode: encode_command(d); break;
        case cmd_about:
            if (hooks.options_sheet) hooks.options_sheet(&d, 3);
            break;
        case cmd_exit: confirm_exit(d); break;
        case cmd_copy: copy_context_row(); break;
        case cmd_delete: delete_selected_items(); break;
        case cmd_up: move_context_row(-1); break;
        case cmd_down: move_context_row(+1); break;
        case cmd_edit: edit_selected_item(); break;
        case cmd_add: {
            std::string path;
            if (choose_input_file(path)) add_input_file(d, path.c_str(), false);
            break;
        }
        case cmd_new:
            if (s.modified && !prompt_save_changes()) break;
            clear_batch_list();
            s.modified = false;
            break;
        case cmd_open_project: {
            if (s.modified && !prompt_save_changes()) break;
            std::string path;
            if (choose_ecl_open(path)) {
                clear_batch_list();
                s.modified = false;
                batch_read_list(path.c_str());
            }
            break;
        }
        case cmd_outputs:
        case cmd_extensions:
        case cmd_misc:
            if (hooks.options_sheet) hooks.options_sheet(&d, id == cmd_outputs ? 0 : id == cmd_extensions ? 1 : 2);
            break;
        case cmd_save:
            if (batch_row_count() == 0) break;
            if (!s.name.empty()) {
                write_list(s.name);
                break;
            }
            [[fallthrough]];
        case cmd_save_as: {
            std::string path;
            if (choose_ecl_save(path)) write_list(path);
            break;
        }
        case cmd_encode_selected:
            if (s.running) break;
            if (s.modified && !prompt_save_changes()) break;
            encode_selected();
            break;
        default:
            if (id >= cmd_previous_setting && id <= cmd_template_last && hooks.template_command)
                hooks.template_command(d, id, shift_held());
            break;
        }
        if (id != cmd_encode && id != cmd_encode_selected) s.context_row = -1;
    }

    void on_list_key(ui::dialog&, int id, int key) override {
        if (id == batch_list_id && key == ui::key_delete) delete_selected_items();
    }

    void on_context_menu(ui::dialog& d, int x, int y) override {
        if (d.focus_id() == batch_list_id) context_menu(d, x, y);
    }

    void on_drop_files(ui::dialog& d, const std::vector<std::string>& paths, bool shift) override {
        d.bring_to_front();
        // A folder of many files that are no movies (a name without an extension goes to the
        // probe) would bring a box for each: each is logged, and one box tells of them all.
        drop_warnings warnings;
        for (const std::string& path : paths) {
            struct stat info;
            if (::stat(path.c_str(), &info) != 0) {
                media::log_warning("GetFileAttributes() failed");
                continue;
            }
            if (!S_ISDIR(info.st_mode)) {
                add_input_file(d, path.c_str(), shift);
                continue;
            }
            // A folder gives its files one level deep, by name; not its folders or hidden files.
            DIR* folder = ::opendir(path.c_str());
            if (folder == nullptr) {
                media::log_warning("FindFirstFile() failed");
                continue;
            }
            std::vector<std::string> files;
            while (dirent* entry = ::readdir(folder)) {
                if (entry->d_name[0] == '.') continue;
                const std::string full = path + (path.back() == '/' ? "" : "/") + entry->d_name;
                struct stat entry_info;
                if (::stat(full.c_str(), &entry_info) == 0 && !S_ISDIR(entry_info.st_mode))
                    files.push_back(full);
            }
            ::closedir(folder);
            std::sort(files.begin(), files.end());
            for (const std::string& file : files) add_input_file(d, file.c_str(), shift);
        }
    }

    void on_size(ui::dialog& d, int width, int height) override {
        const batch_state& s = state();
        const ui::rect& c = s.initial_client;
        const ui::rect& l = s.initial_list;
        d.move_control(batch_list_id, {l.left, l.top, l.left + width - (c.width() - l.width()),
                                       l.top + height - (c.height() - l.height())});
        const int shift = (width - c.width()) / 2;
        for (const auto& [id, r] : {std::pair{batch_encode_id, s.initial_encode}, std::pair{batch_exit_id, s.initial_exit}}) {
            const int top = height - (c.height() - r.top);
            d.move_control(id, {r.left + shift, top, r.left + shift + r.width(), top + r.height()});
        }
    }

    void on_close(ui::dialog& d) override { confirm_exit(d); }

    void on_destroy(ui::dialog& d) override {
        save_layout(d);
        batch_state& s = state();
        s.window = nullptr;
        s.list = nullptr;
        ui::quit(0);
    }
};

batch_dialog_proc& procedure() {
    static batch_dialog_proc proc;
    return proc;
}

ui::dialog_template batch_template() {
    using ui::control;
    ui::dialog_template t;
    t.id = batch_dialog_id;
    t.caption = "Tamvista";
    t.cx = 404;
    t.cy = 200;
    t.menu = batch_menu_bar;
    t.accept_files = true;
    t.resizable = true;
    t.controls = {
        {control::list_view, batch_list_id, "", 7, 7, 390, 166, ui::multiple_select},
        {control::default_button, batch_encode_id, "Encode", 132, 180, 60, 14},
        {control::push_button, batch_exit_id, "Exit", 212, 180, 60, 14},
    };
    // At its least the window keeps Encode and Exit side by side inside the list's margins (they
    // move by half the width's change, the list's edges by all of it) and the list its header
    // and three rows above them.
    const int margin = 7, header = 14, row = 12;
    t.least_cx = t.cx - 2 * (132 - margin);
    t.least_cy = t.cy - (166 - (header + 3 * row));
    return t;
}

ui::menu_template bar_menu() {
    return {batch_menu_bar,
            {{0,
              "&File",
              {{cmd_new, "&New...\tCtrl+N"},
               {0, "&Open", {{cmd_open_project, "&Project...\tCtrl+O"}, {cmd_add, "&File..."}}},
               {cmd_save, "&Save\tCtrl+S"},
               {cmd_save_as, "Save &as"},
               {},
               {cmd_exit, "E&xit"}}},
             {0, "&Options", {{cmd_outputs, "&Outputs..."}, {cmd_extensions, "&Extensions..."}, {cmd_misc, "&Misc..."}}},
             {0, "&Template", {{cmd_previous_setting, "Previous setting"}, {}}},
             {0, "&Help", {{cmd_about, "&About..."}}}}};
}

ui::menu_template row_menu() {
    return {batch_menu_row,
            {{0,
              "",
              {{cmd_encode_selected, "E&ncode"},
               {},
               {cmd_edit, "&Edit..."},
               {cmd_up, "&Up"},
               {cmd_down, "&Down"},
               {},
               {cmd_add, "&Add"},
               {cmd_copy, "&Copy"},
               {cmd_delete, "Delete"}}}}};
}

ui::menu_template other_menu() { return {batch_menu_other, {{0, "", {{cmd_add, "&Add..."}}}}}; }

}  // namespace

void add_batch_resources() {
    const ui::dialog_template dialog = batch_template();
    ui::add_dialog(ui::language::english, dialog);
    ui::add_dialog(ui::language::japanese, ui::translated(dialog, {{"Encode", "エンコード"}, {"Exit", "終了"}}));
    const std::vector<std::pair<std::string_view, std::string_view>> japanese = {
        {"&File", "ファイル(&F)"},
        {"&New...\tCtrl+N", "新規作成(&N)...\tCtrl+N"},
        {"&Open", "開く(&O)"},
        {"&Project...\tCtrl+O", "プロジェクト(&P)...\tCtrl+O"},
        {"&File...", "ファイル(&F)..."},
        {"&Save\tCtrl+S", "上書き保存(&S)\tCtrl+S"},
        {"Save &as", "名前を付けて保存(&A)"},
        {"E&xit", "終了(&X)"},
        {"&Options", "オプション(&O)"},
        {"&Outputs...", "出力先(&O)..."},
        {"&Extensions...", "拡張子(&E)..."},
        {"&Misc...", "その他(&M)..."},
        {"&Template", "テンプレート(&T)"},
        {"Previous setting", "前回の設定"},
        {"&Help", "ヘルプ(&H)"},
        {"&About...", "バージョン情報(&A)..."},
        {"E&ncode", "エンコード(&N)"},
        {"&Edit...", "編集(&E)..."},
        {"&Up", "上へ(&U)"},
        {"&Down", "下へ(&D)"},
        {"&Add", "追加(&A)"},
        {"&Add...", "追加(&A)..."},
        {"&Copy", "コピー(&C)"},
        {"Delete", "削除"},
    };
    for (const ui::menu_template& m : {bar_menu(), row_menu(), other_menu()}) {
        ui::add_menu(ui::language::english, m);
        ui::add_menu(ui::language::japanese, ui::translated(m, japanese));
    }
}

batch_hooks& batch_services() {
    static batch_hooks hooks;
    return hooks;
}

ui::dialog* create_batch_window(const std::vector<std::string>& args) {
    add_tamenc_resources();
    state().args = args;
    return ui::create_modeless(batch_dialog_id, procedure(), nullptr);
}

ui::dialog* batch_window() { return state().window; }

void batch_hand_over(const std::vector<std::string>& args) {
    ui::dialog* window = state().window;
    if (window == nullptr || args.size() <= 1) return;
    window->bring_to_front();
    if (batch_services().parse_command_line) batch_services().parse_command_line(*window, args);
}

void add_input_file(ui::dialog& window, const char* path, bool with_dialog) {
    // A name without an extension goes to the probe like any other, which refuses it as of an
    // unknown type: passed over in silence, a "batch" run that named it ended with 0.
    const char* dot = extension_dot(path);
    if (dot != nullptr && std::strcmp(dot + 1, current_settings.eclext) == 0) {
        const bool had_rows = batch_row_count() > 0;
        if (batch_read_list(path) && had_rows) batch_set_modified(true);
        return;
    }
    const auto& hooks = batch_services();
    if (!hooks.probe_source) return;
    encode_job* job = job_alloc();
    if (job == nullptr) return;
    // A path the job cannot keep whole is refused: cut, it would name another file.
    auto refuse = [&](const std::string& text) {
        media::log_warning_text(text.c_str());
        outcome_item_dropped(path, text);
        job_free(job);
    };
    if (!job_copy_path(job->source.video_path, path)) return refuse(job_path_too_long(path));
    char error[job_error_size] = {};
    if (hooks.probe_source(job, error) != 0) return refuse(error);
    const std::string base = output_base(path);
    const std::string vid = with_extension(base, video_extension(default_job.video.video_type));
    const std::string vaf = with_extension(base, current_settings.vinfoext);
    const std::string aud = with_extension(base, audio_extension(default_job.audio.aud_mode));
    for (const std::string* name : {&vid, &vaf, &aud})
        if (name->size() >= job_path_size) return refuse(job_path_too_long(name->c_str()));
    job_copy_path(job->vid_file, vid.c_str());
    job_copy_path(job->vaf_file, vaf.c_str());
    job_copy_path(job->aud_file, aud.c_str());
    copy_text(job->title, sizeof job->title, title_of(file_name_of(path)));
    if (hooks.apply_template) hooks.apply_template(job);
    if (with_dialog) {
        if (!hooks.job_setting_dialog || hooks.job_setting_dialog(job, &window) < 1) {
            job_free(job);
            return;
        }
    } else {
        job_frame_count(job);
    }
    batch_row_set(job, batch_row_count(), true);
    batch_set_modified(true);
}

void batch_row_set(encode_job* job, int row, bool insert) {
    QTreeWidget* list = state().list;
    if (list == nullptr || job == nullptr) return;
    QTreeWidgetItem* item = nullptr;
    if (insert) {
        item = new QTreeWidgetItem;
        item->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(job)));
        list->insertTopLevelItem(std::clamp(row, 0, list->topLevelItemCount()), item);
    } else {
        item = row_item(row);
        if (item == nullptr) return;
    }
    char frames[format_thousands_size];
    format_thousands(frames, job->job_frames);
    const uint32_t tc = job_frames_to_tc(job, static_cast<uint32_t>(job->job_frames));
    const std::string texts[column_count] = {
        job->title,
        frames,
        text_format("%02d:%02d:%02d:%02d", static_cast<int>(tc >> 24 & 0xFF), static_cast<int>(tc >> 16 & 0xFF),
                    static_cast<int>(tc >> 8 & 0xFF), static_cast<int>(tc & 0xFF)),
        video_text(*job),
        audio_text(*job),
    };
    for (int c = 0; c < column_count; ++c) {
        item->setText(c, QString::fromStdString(texts[c]));
        if (columns[c].right) item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    }
}

void batch_title_reset(bool has_name) {
    batch_state& s = state();
    if (s.window == nullptr) return;
    s.window->enable_menu(cmd_save, false);
    s.window->enable_menu(cmd_save_as, has_name);
    s.window->set_caption(app_caption() + " -- " + (has_name && !s.name.empty() ? s.name : "noname"));
}

void batch_set_modified(bool modified) {
    batch_state& s = state();
    s.modified = modified;
    if (s.window == nullptr) return;
    const std::string title = app_caption() + " -- " + (s.name.empty() ? "noname" : s.name);
    if (modified) {
        s.window->enable_menu(cmd_save, true);
        s.window->enable_menu(cmd_save_as, true);
        s.window->set_caption(title + " *");
    } else {
        s.window->enable_menu(cmd_save, false);
        s.window->set_caption(title);
    }
}

void edit_selected_item() {
    const std::vector<int> rows = selected_rows();
    const auto& dialog = batch_services().job_setting_dialog;
    if (rows.empty() || !dialog) return;
    const int row = rows.front();
    encode_job* job = batch_row_job(row);
    const intptr_t result = dialog(job, state().window);
    if (result == 1) {
        batch_row_set(job, row, false);
        batch_set_modified(true);
    } else if (result == -1) {
        job_free(take_row(row));
    }
}

void delete_selected_items() {
    const std::vector<int> rows = selected_rows();
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) job_free(take_row(*it));
    batch_set_modified(true);
}

void clear_batch_list() {
    while (batch_row_count() > 0) job_free(take_row(batch_row_count() - 1));
    state().name.clear();
    batch_title_reset(false);
}

bool prompt_save_changes() {
    for (;;) {
        const int answer = ask_save(ui::box_yes_no);
        if (answer == ui::id_no) return true;
        if (answer != ui::id_yes) return false;  // no answer: the list stays as it is
        if (save_for_question()) return true;
    }
}

void confirm_exit(ui::dialog& window) {
    if (state().modified) {
        for (;;) {
            const int answer = ask_save(ui::box_yes_no_cancel);
            if (answer == ui::id_cancel) return;
            if (answer == ui::id_no || save_for_question()) break;
        }
    }
    window.destroy();
}

namespace {

// Rows that batch_row_of compared with the job it looked for.
std::atomic<uint64_t> rows_looked_at{0};

// Runs one row's job. A run changes the job's inverse 3:2 list; when the list was not marked
// modified, a changed list marks it.
void run_row(encode_job* job, int row, int32_t* aborted) {
    batch_state& s = state();
    // The row runs until its run ends, whichever way it ends.
    struct row_run {
        int& running_row;
        ~row_run() { running_row = -1; }
    } ends{s.running_row};
    s.running_row = row;
    const auto& run = batch_services().encode_job_run;
    const bool watch = !s.modified;
    pulldown_table<pulldown_entry> before;
    int32_t count_before = 0;
    const video_setting& v = job->video;
    if (watch) {
        before = v.pulldown_list;
        count_before = v.pulldown_count;
    }
    if (run) run(job, s.window, aborted);
    if (watch && (count_before != v.pulldown_count || before != v.pulldown_list)) batch_set_modified(true);
}

void start_batch() {
    batch_state& s = state();
    s.running = true;
    s.cancelled = false;
    ++s.runs;
}

// A cancel that no job took is not kept for a later batch.
void end_batch() {
    batch_state& s = state();
    if (s.cancelled && batch_services().cancel_run) batch_services().cancel_run(false);
    s.running = false;
}

}  // namespace

int encode_all() {
    batch_state& s = state();
    if (s.list == nullptr) return 0;
    start_batch();
    s.list->clearSelection();
    int32_t aborted = 0;
    int row = 0;
    int finished = 0;
    for (; row < batch_row_count() && aborted == 0; ++row) {
        if (batch_services().stop_requested && batch_services().stop_requested()) {
            std::fprintf(stderr, "tamenc: cancelling the batch\n");
            s.cancelled = true;
            aborted = 1;
            break;
        }
        QTreeWidgetItem* item = row_item(row);
        item->setSelected(true);
        s.list->scrollToItem(item);
        run_row(job_of(item), row, &aborted);
        if (outcome_last_job_end() == job_end::finished) ++finished;
        if (s.cancelled) aborted = 1;
        if (s.list == nullptr) break;
        if (QTreeWidgetItem* again = row_item(row)) again->setSelected(false);
    }
    if (s.list != nullptr) {
        const int total = batch_row_count();
        for (; aborted != 0 && row < total; ++row) outcome_job_not_run(*job_of(row_item(row)));
        outcome_batch_summary(finished, total);
    }
    media::unattended_mode = 0;
    end_batch();
    return aborted != 0 ? -1 : 0;
}

void encode_selected() {
    batch_state& s = state();
    if (s.list == nullptr) return;
    start_batch();
    int32_t aborted = 0;
    int finished = 0;
    const std::vector<int> rows = selected_rows();
    for (int row : rows) {
        if (s.list == nullptr) break;
        QTreeWidgetItem* item = row_item(row);
        if (item == nullptr) break;
        if (aborted != 0) {
            outcome_job_not_run(*job_of(item));
            continue;
        }
        run_row(job_of(item), row, &aborted);
        if (outcome_last_job_end() == job_end::finished) ++finished;
        if (s.cancelled) aborted = 1;
    }
    outcome_batch_summary(finished, static_cast<int>(rows.size()));
    end_batch();
}

bool batch_cancel() {
    batch_state& s = state();
    if (!s.running) return false;
    s.cancelled = true;
    if (batch_services().cancel_run) batch_services().cancel_run(true);
    return true;
}

bool batch_running() { return state().running; }

int batch_row_count() {
    QTreeWidget* list = state().list;
    return list != nullptr ? list->topLevelItemCount() : 0;
}

encode_job* batch_row_job(int row) { return job_of(row_item(row)); }

std::string batch_list_name() { return state().name; }

std::vector<std::string> batch_lists() {
    const batch_state& s = state();
    std::vector<std::string> lists = s.lists_read;
    if (!s.name.empty() && std::find(lists.begin(), lists.end(), s.name) == lists.end()) lists.push_back(s.name);
    return lists;
}

bool batch_modified() { return state().modified; }

int batch_run_number() { return state().runs; }

int batch_row_of(const encode_job* job) {
    const batch_state& s = state();
    rows_looked_at.fetch_add(1, std::memory_order_relaxed);
    if (s.running_row >= 0 && job_of(row_item(s.running_row)) == job) return s.running_row;
    for (int row = 0; row < batch_row_count(); ++row) {
        rows_looked_at.fetch_add(1, std::memory_order_relaxed);
        if (job_of(row_item(row)) == job) return row;
    }
    return -1;
}

uint64_t batch_row_look_ups() { return rows_looked_at.load(std::memory_order_relaxed); }

}  // namespace app_ui
