// The batch list window (dialog 151), the standalone program's main window: one row per
// encode_job, the Encode and Exit buttons, the menu bar with its picture items, context menus
// on the rows, dropped files and folders, the list's name and modified state in the title,
// and the layout kept in the registry. It runs the batch (encode_all) and what follows it:
// the sound, and shutdown after encoding.
//
// What the window uses of the program's other parts (probing sources, control lists, the
// encoder setting dialog, the encoding run, the options sheet, templates, the command line)
// comes through batch_hooks, which each part fills in at start-up; an empty hook makes the
// window do without it as its comment says.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/job.h"
#include "platform/ui/dialog.h"

namespace app_ui {

constexpr int batch_dialog_id = 151;
constexpr int batch_list_id = 1000;
constexpr int batch_encode_id = 1;
constexpr int batch_exit_id = 102;

constexpr int batch_menu_bar = 111;
constexpr int batch_menu_row = 109;    // context menu on a row
constexpr int batch_menu_other = 110;  // context menu elsewhere

// Commands.
constexpr int cmd_encode = 1;
constexpr int cmd_about = 101;
constexpr int cmd_exit = 102;
constexpr int cmd_copy = 32771;
constexpr int cmd_delete = 32772;
constexpr int cmd_up = 32773;
constexpr int cmd_down = 32774;
constexpr int cmd_edit = 32775;
constexpr int cmd_add = 32776;
constexpr int cmd_new = 32777;
constexpr int cmd_open_project = 32778;
constexpr int cmd_outputs = 32779;
constexpr int cmd_save = 32780;
constexpr int cmd_save_as = 32781;
constexpr int cmd_extensions = 32782;
constexpr int cmd_encode_selected = 32783;
constexpr int cmd_misc = 32784;
constexpr int cmd_previous_setting = 32786;
constexpr int cmd_template_first = 32787;  // template id 0
constexpr int cmd_template_last = 32802;   // template id 15

// The Template pop-up's place on the menu bar (File, Options, Template, Help).
constexpr int batch_template_popup = 2;

struct batch_hooks {
    // Opens a new item's source, probes its video (from frame 0, no end limit) and audio,
    // counts its frames and closes its files again. 0, or nonzero with the message in errbuf
    // (job_error_size characters). Empty: no file can be added.
    std::function<int(encode_job* job, char* errbuf)> probe_source;
    // Gives a new item the selected template's settings (copy_job_settings from default_job)
    // and fits it to its output type (fit_to_target). Empty: the item keeps job_init's.
    std::function<void(encode_job* job)> apply_template;
    // Reads a control list, handing each item it keeps to `add`; 1 when the file was a control
    // list, 0 otherwise (the reader reports its failures). Empty: control lists are not read.
    std::function<int(const char* path, const std::function<void(encode_job*)>& add)> ecl_read;
    // Writes the jobs as a control list; 1 when written, 0 when not (reported by the writer).
    // Empty: nothing is written.
    std::function<int(const char* path, const std::vector<const encode_job*>& jobs)> ecl_write;
    // The encoder setting dialog (108) on a job: 1 when the job was updated, 0 when not, -1
    // when the item is to be deleted. Empty: rows are not edited (0).
    std::function<intptr_t(encode_job* job, ui::dialog* owner)> job_setting_dialog;
    // Runs one job (encode_job_run); *abort becomes nonzero when the user aborted it. Empty:
    // nothing is encoded.
    std::function<void(encode_job* job, ui::dialog* parent, int32_t* abort)> encode_job_run;
    // Cancels the job that runs as its dialogs' Cancel would, now or as soon as it can take it
    // (true); forgets a cancel it has not taken (false: the batch has ended). Empty: a batch is
    // still stopped after its job.
    std::function<void(bool on)> cancel_run;
    // Asked before each job of "Encode": true (a signal came that the loop has not taken yet,
    // one that stopped the reading of the list, say) cancels the batch there, so that nothing
    // is encoded after it. Empty: never.
    std::function<bool()> stop_requested;
    // The options sheet opened at a page (0 Outputs, 1 Extensions, 2 Misc, 3 About).
    std::function<void(ui::dialog* owner, int page)> options_sheet;
    // Fills the Template pop-up at start-up and handles its commands (32786 to 32802), with
    // whether Shift was held.
    std::function<void(ui::dialog& window)> template_menu_build;
    std::function<void(ui::dialog& window, int command, bool shift)> template_command;
    // Applies a command line (the program's own at start-up, a second instance's later).
    std::function<void(ui::dialog& window, const std::vector<std::string>& args)> parse_command_line;
};

// The hooks in use; the program's parts fill them in before the window is created.
batch_hooks& batch_services();

// Creates the window (modeless, no owner) and shows it; `args` is the program's command line
// (its name first), applied at the end of the window's initialisation. Null when it cannot
// be created. Destroying the window saves its layout and ends the message loop.
ui::dialog* create_batch_window(const std::vector<std::string>& args);
// The window, or null when there is none.
ui::dialog* batch_window();

// A second instance's command line (its name first): applied when it holds more than the
// program's name; the window comes to the front.
void batch_hand_over(const std::vector<std::string>& args);

// Appends the items of a control list (the ecl_read hook); the list takes the file's name.
// False when the file was no control list or there is no reader.
bool batch_read_list(const char* path);

// Makes a new row from an input file; with `with_dialog` the encoder setting dialog runs on
// it first. A control list's file is read instead.
void add_input_file(ui::dialog& window, const char* path, bool with_dialog);
// Writes a row's texts from its job: inserted as a new row at `row` (then owning the job), or
// replacing the texts of the row that holds it.
void batch_row_set(encode_job* job, int row, bool insert);
void batch_title_reset(bool has_name);
void batch_set_modified(bool modified);
void edit_selected_item();
void delete_selected_items();
void clear_batch_list();
// "Save changes to '...' ?" with Yes and No; Yes saves (asking for a name when the list has
// none, and again when that is cancelled). False when the box gave no answer (it could not
// show): the command that asked then leaves the list as it is.
bool prompt_save_changes();
void confirm_exit(ui::dialog& window);

// The batch loops: every row in list order, or the selected rows; each stops at a user
// abort. encode_all returns -1 when the last job was aborted, else 0.
int encode_all();
void encode_selected();
// Stops the batch that runs (a signal to the program): its job is cancelled as by the Encoding
// dialog's Cancel, and no job after it runs (each is logged as not encoded). False when no
// batch runs.
bool batch_cancel();
bool batch_running();
// Counts the batches started: the jobs of one batch see one number.
int batch_run_number();
// The row that holds the job, or -1: the batch's running row when it is that job's, looked
// at first so that a batch finds each of its jobs' rows at once, else a search of the list.
int batch_row_of(const encode_job* job);
// How many rows batch_row_of has compared with a job: one for each job a batch runs.
uint64_t batch_row_look_ups();

// The rows and the list's state.
int batch_row_count();
encode_job* batch_row_job(int row);
std::string batch_list_name();
// Every control list the window has read (by its menu, a drop, its command line or a later
// start's), and the list's own file: no output of a batch may be one of them.
std::vector<std::string> batch_lists();
bool batch_modified();

// Registry values of the window's layout under product_key.
constexpr const char* layout_top = "list1 pos (top)";
constexpr const char* layout_left = "list1 pos (left)";
constexpr const char* layout_bottom = "list1 pos (bottom)";
constexpr const char* layout_right = "list1 pos (right)";
constexpr const char* layout_order = "list1 order";
constexpr const char* layout_width_format = "list1 col wid %d";

}  // namespace app_ui
