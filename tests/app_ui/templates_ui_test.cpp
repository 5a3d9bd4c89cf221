// The template menu of the batch window, the template name dialog (147) and the Load and Save
// parameters dialogs (142, 143): the first start, selecting, editing and deleting through the
// encoder setting dialog, the limit of 16, reordering, and parameter files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "app/csv_params.h"
#include "app/job.h"
#include "app/templates.h"
#include "app/ui/job_setting.h"
#include "app/ui/params_dialogs.h"
#include "app/ui/batch_window.h"
#include "app/ui/resources.h"
#include "app/ui/setting_hooks.h"
#include "app/ui/template_menu.h"
#include "platform/registry.h"
#include "platform/ui/resources.h"
#include "tests/app_ui/setting_fixture.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/ui_script.h"
#include "tests/ui/kit_support.h"

namespace {

using namespace app_ui::params_ids;
using setting_test::modal_script;

// These are the ids of a small window with a Template menu, which SetUp registers; the tests'
// template menu is attached to this window.
constexpr int window_id = 9151;
constexpr int window_menu = 9111;
// prev is the Previous setting command; template id n appears in the menu as command first + n.
constexpr int prev = template_command_prev;
constexpr int first = template_command_first;

// This creates or opens the template's key at the path template_key_path gives for id. It writes
// the name as the default value and one DWORD for each given pair. A failing ASSERT leaves only
// this helper, not the test.
void write_template(int32_t id, const char* name, std::initializer_list<std::pair<const char*, uint32_t>> values = {})
{
    char path[96];
    template_key_path(path, sizeof path, id);
    plat::reg_key key = nullptr;
    ASSERT_EQ(plat::reg_create_key(plat::hkey_current_user, path, plat::key_set_value, &key), 0);
    plat::reg_set_sz(key, "", name);
    for (const auto& [n, v] : values)
        plat::reg_set_dword(key, n, v);
    plat::reg_close_key(key);
}

// The store's default value holds one character per template id, in menu order, so "305" means 3,
// 0, 5. Its "check" value holds the checked id, with -1 for the previous setting.
void write_store(const char* ids, int32_t check)
{
    plat::reg_key key = nullptr;
    ASSERT_EQ(plat::reg_create_key(plat::hkey_current_user, template_store, plat::key_set_value, &key), 0);
    plat::reg_set_sz(key, "", ids);
    plat::reg_set_dword(key, "check", static_cast<uint32_t>(check));
    plat::reg_close_key(key);
}

// This gives "(none)" when the store key or its default value cannot be read, so a missing list
// differs from an empty one. The size is one byte short of the buffer, which keeps the text
// terminated.
std::string stored_ids()
{
    plat::reg_key key = nullptr;
    if (plat::reg_open_key(plat::hkey_current_user, template_store, plat::key_query_value, &key) != 0)
        return "(none)";
    char text[64] = {};
    uint32_t size = sizeof text - 1;
    const int rc = plat::reg_query_value(key, "", nullptr, text, &size);
    plat::reg_close_key(key);
    return rc == 0 ? text : "(none)";
}

// 0x7777 comes back unchanged when the store or its "check" value cannot be read.
int32_t stored_check()
{
    plat::reg_key key = nullptr;
    uint32_t value = 0x7777;
    if (plat::reg_open_key(plat::hkey_current_user, template_store, plat::key_query_value, &key) == 0) {
        plat::reg_query_dword(key, "check", &value);
        plat::reg_close_key(key);
    }
    return static_cast<int32_t>(value);
}

bool key_exists(int32_t id)
{
    char path[96];
    template_key_path(path, sizeof path, id);
    plat::reg_key key = nullptr;
    if (plat::reg_open_key(plat::hkey_current_user, path, plat::key_query_value, &key) != 0)
        return false;
    plat::reg_close_key(key);
    return true;
}

// This gives 0xDEAD when the key or the named value is missing, which shows that a value was never
// written, as for the first start's Standard.
uint32_t stored_value(int32_t id, const char* name)
{
    char path[96];
    template_key_path(path, sizeof path, id);
    plat::reg_key key = nullptr;
    uint32_t value = 0xDEAD;
    if (plat::reg_open_key(plat::hkey_current_user, path, plat::key_query_value, &key) == 0) {
        plat::reg_query_dword(key, name, &value);
        plat::reg_close_key(key);
    }
    return value;
}

class TemplateMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui_test::start_app();
        app_ui::add_tamenc_resources();
        ui::set_language(ui::language::english);
        setting_test::default_extensions();
        // The static flag adds the menu and window templates to the English resources only in the
        // first test of the process.
        static bool window_added = false;
        if (!window_added) {
            window_added = true;
            ui::menu_template menu;
            menu.id = window_menu;
            menu.items = {ui::menu_item(0, "&Template", {ui::menu_item(prev, "Previous setting"), ui::menu_item()})};
            ui::add_menu(ui::language::english, menu);
            ui::dialog_template t;
            t.id = window_id;
            t.caption = "Batch";
            t.cx = 200;
            t.cy = 100;
            t.menu = window_menu;
            ui::add_dialog(ui::language::english, t);
        }
        // default_job goes back to the job defaults before each test, because selecting a template
        // loads into it and the tests check its fields.
        source_init(&default_job.source);
        job_init(&default_job);
        current_template = 0;
        open_window();
    }
    void TearDown() override { close_window(); }

    void open_window()
    {
        window = ui::create_modeless(window_id, handler, nullptr);
        ASSERT_NE(window, nullptr);
        // The template menu code is attached to menu 0 of this window. close_window detaches it
        // with nullptr and -1 before the window is destroyed.
        app_ui::template_menu_attach(window, 0);
    }
    void close_window()
    {
        app_ui::template_menu_attach(nullptr, -1);
        if (window)
            window->destroy();
        window = nullptr;
    }
    // These are the menu's commands in order: prev, a separator as 0, then one command per
    // template in store order.
    std::vector<int> commands() const { return window->menu_commands(0); }

    // The sandbox holds the template keys these tests write to the current user's registry.
    registry_sandbox registry;
    ui_test::scripted_services services;
    modal_script script;
    ui::dialog_handler handler;
    ui::dialog* window = nullptr;
};

// With no store, template_menu_build creates template 0, "Standard", with no values, stores "0"
// and checks it. It resets default_job to the job defaults, so 1234 becomes 6000.
TEST_F(TemplateMenu, FirstStartCreatesStandard)
{
    default_job.video.cbr_brate = 1234;
    app_ui::template_menu_build();
    EXPECT_EQ(stored_ids(), "0");
    EXPECT_EQ(commands(), (std::vector<int>{prev, 0, first}));
    EXPECT_EQ(window->menu_text(first), "Standard");
    EXPECT_TRUE(window->menu_checked(first));
    EXPECT_FALSE(window->menu_checked(prev));
    EXPECT_EQ(default_job.video.cbr_brate, 6000) << "the job defaults";
    EXPECT_EQ(stored_value(0, "CBR bitrate"), 0xDEADu) << "no values: every default applies";

    // The next start finds it.
    close_window();
    // A new window and a new build stand for the next start, reading the stored list instead of
    // creating it.
    open_window();
    app_ui::template_menu_build();
    EXPECT_EQ(commands(), (std::vector<int>{prev, 0, first}));
    EXPECT_TRUE(window->menu_checked(first));
    EXPECT_EQ(default_job.video.top_first, 1);
    EXPECT_EQ(default_job.video.frame_rate_idx, 5) << "read as a template";
}

// The menu follows the store's order, not id order, and lists id 5 even though its name is "Gone".
TEST_F(TemplateMenu, SelectingATemplateOrThePreviousSetting)
{
    write_template(0, "Standard");
    write_template(3, "Fast", {{"CBR bitrate", 3000}});
    write_template(5, "Gone");
    write_store("305", 0);
    app_ui::template_menu_build();
    EXPECT_EQ(commands(), (std::vector<int>{prev, 0, first + 3, first, first + 5}));
    EXPECT_TRUE(window->menu_checked(first));
    // true means the command was handled, and false as the second argument is a click without
    // Shift. Selecting loads the template into default_job and records its id in current_template
    // and the store's check.
    EXPECT_TRUE(app_ui::template_menu_command(first + 3, false));
    EXPECT_TRUE(window->menu_checked(first + 3));
    EXPECT_FALSE(window->menu_checked(first));
    EXPECT_EQ(default_job.video.cbr_brate, 3000);
    EXPECT_EQ(current_template, 3);
    EXPECT_EQ(stored_check(), 3);
    // The previous setting is recorded as -1, both in current_template and in the store.
    EXPECT_TRUE(app_ui::template_menu_command(prev, false));
    EXPECT_TRUE(window->menu_checked(prev));
    EXPECT_FALSE(window->menu_checked(first + 3));
    EXPECT_EQ(stored_check(), -1);
    EXPECT_EQ(current_template, -1);
    // A command that is neither prev nor a listed template is not handled.
    EXPECT_FALSE(app_ui::template_menu_command(32777, false));
}

// Clicking the template that is already checked opens the encoder setting dialog on it, captioned
// Template setting. OK writes the changed title and CRC back to the key, renames its menu item and
// reloads default_job.
TEST_F(TemplateMenu, TheCheckedTemplateIsEditedAndReplaced)
{
    write_template(0, "Standard");
    write_template(1, "Other", {{"CRC", 1}});
    write_store("01", 0);
    app_ui::template_menu_build();
    script.on(app_ui::job_setting_dialog_id, [](ui::dialog& d) {
        EXPECT_EQ(d.caption(), "Template setting");
        EXPECT_EQ(d.text(app_ui::job_ids::title), "Standard");
        d.set_text(app_ui::job_ids::title, "Standard 2");
        // focus_lost makes the dialog take the typed title, as leaving the field would.
        d.send_command(app_ui::job_ids::title, ui::notify::focus_lost);
        d.click(app_ui::job_ids::crc);
        d.click(ui::id_ok);
    });
    EXPECT_TRUE(app_ui::template_menu_command(first, false));
    EXPECT_EQ(script.left_over(), "");
    EXPECT_EQ(stored_value(0, "CRC"), 0u);
    EXPECT_EQ(window->menu_text(first), "Standard 2");
    EXPECT_TRUE(window->menu_checked(first));
    EXPECT_EQ(default_job.audio.crc, 0) << "the selected template's settings";
    EXPECT_STREQ(default_job.title, "Standard 2");

    // Shift on another template edits it without selecting it; Delete removes it.
    services.box_answers = {ui::id_yes};
    script.on(app_ui::job_setting_dialog_id, [](ui::dialog& d) {
        EXPECT_EQ(d.text(app_ui::job_ids::title), "Other");
        d.click(app_ui::job_ids::delete_template);
    });
    // The Yes answer scripted above confirms the delete box. The key and its id in the store are
    // then gone, and the menu is rebuilt without it.
    EXPECT_TRUE(app_ui::template_menu_command(first + 1, true));
    EXPECT_EQ(script.left_over(), "");
    EXPECT_EQ(stored_ids(), "0");
    EXPECT_FALSE(key_exists(1));
    EXPECT_EQ(commands(), (std::vector<int>{prev, 0, first}));
    EXPECT_EQ(current_template, 0) << "editing another template leaves the selection";
    EXPECT_EQ(stored_check(), 0);
}

// Ids 0 to f fill all 16 places, so template_add changes neither the store, nor the menu, nor the
// check.
TEST_F(TemplateMenu, ASeventeenthTemplateIsIgnored)
{
    const char* all = "0123456789abcdef";
    for (int32_t id = 0; id < 16; ++id)
        write_template(id, ("T" + std::to_string(id)).c_str());
    write_store(all, 0);
    app_ui::template_menu_build();
    const std::vector<int> before = commands();
    // The 18 commands are prev, the separator and the 16 templates.
    EXPECT_EQ(before.size(), 18u);
    encode_job* job = job_alloc();
    std::snprintf(job->title, sizeof job->title, "Seventeenth");
    app_ui::template_add(first, job, true);
    EXPECT_EQ(stored_ids(), all);
    EXPECT_EQ(commands(), before);
    EXPECT_EQ(stored_check(), 0);

    // The Save dialog offers no new template either.
    script.on(app_ui::save_params_dialog_id, [](ui::dialog& d) {
        // The list holds only the 16 names, without the "<Create new template...>" entry.
        EXPECT_EQ(d.item_count(list), 16);
        EXPECT_EQ(d.item_text(list, 15), "T15");
        d.click(ui::id_cancel);
    });
    EXPECT_EQ(app_ui::run_save_params_dialog(window, job), 0);
    EXPECT_EQ(script.left_over(), "");
    job_free(job);
}

// With 0 and 2 taken, the new template gets the lowest free id, 1. It is appended to the store
// ("201"), checked, and its GOP (M) is written and loaded into default_job.
TEST_F(TemplateMenu, AddingTakesTheFirstFreeId)
{
    write_template(0, "Standard");
    write_template(2, "Two");
    write_store("20", 0);
    app_ui::template_menu_build();
    encode_job* job = job_alloc();
    std::snprintf(job->title, sizeof job->title, "Added");
    job->video.gop_m = 1;
    app_ui::template_add(first, job, true);
    EXPECT_EQ(stored_ids(), "201");
    EXPECT_EQ(commands(), (std::vector<int>{prev, 0, first + 2, first, first + 1}));
    EXPECT_TRUE(window->menu_checked(first + 1));
    EXPECT_FALSE(window->menu_checked(first));
    EXPECT_EQ(stored_check(), 1);
    EXPECT_EQ(stored_value(1, "GOP (M)"), 1u);
    EXPECT_EQ(default_job.video.gop_m, 1);
    job_free(job);
}

// Choosing the last entry opens the name dialog on the job's title. Its name, not the job's title,
// names a new template holding the job's values. The new template is not checked, and the job
// keeps its title.
TEST_F(TemplateMenu, SavingToANewTemplateAsksForItsName)
{
    write_template(0, "Standard");
    write_store("0", 0);
    app_ui::template_menu_build();
    encode_job* job = job_alloc();
    std::snprintf(job->title, sizeof job->title, "Kept");
    job->video.cbr_brate = 8000;
    script.on(app_ui::save_params_dialog_id, [](ui::dialog& d) {
        EXPECT_TRUE(d.checked(from_template));
        EXPECT_FALSE(d.enabled(file_name));
        ASSERT_EQ(d.item_count(list), 2);
        EXPECT_EQ(d.item_text(list, 1), "<Create new template...>");
        d.select_item(list, 1);
        ui::save_screenshot(d, ui_test::screenshot_path("dialog_143_save_parameters"));
        d.click(ui::id_ok);  // the name dialog is cancelled: nothing is saved, the dialog stays
        d.click(ui::id_ok);
    });
    // The two scripts for the name dialog are used in turn, one for each OK in the Save dialog.
    script.on(app_ui::template_name_dialog_id, [](ui::dialog& d) { d.click(ui::id_cancel); });
    script.on(app_ui::template_name_dialog_id, [](ui::dialog& d) {
        EXPECT_EQ(d.text(app_ui::template_name_edit), "Kept");
        ui::save_screenshot(d, ui_test::screenshot_path("dialog_147_template_name"));
        d.set_text(app_ui::template_name_edit, "High rate");
        d.click(ui::id_ok);
    });
    EXPECT_EQ(app_ui::run_save_params_dialog(window, job), 1);
    EXPECT_EQ(script.left_over(), "");
    EXPECT_STREQ(job->title, "Kept");
    EXPECT_EQ(stored_ids(), "01");
    EXPECT_EQ(stored_value(1, "CBR bitrate"), 8000u);
    EXPECT_EQ(commands(), (std::vector<int>{prev, 0, first, first + 1}));
    EXPECT_EQ(window->menu_text(first + 1), "High rate");
    EXPECT_FALSE(window->menu_checked(first + 1));
    job_free(job);
}

// The checked template is selected first, and Up moves it one place. Cancel keeps the stored
// order. OK stores the new order, rebuilds the menu, and loads, checks and selects the template.
TEST_F(TemplateMenu, ReorderingAppliesOnlyToASuccessfulLoad)
{
    write_template(0, "Standard");
    write_template(1, "One", {{"CBR bitrate", 1500}});
    write_template(2, "Two");
    write_store("012", 1);
    app_ui::template_menu_build();
    encode_job* job = job_alloc();
    // After the first Up the selection follows the moved item to row 0, so the second Up finds
    // nothing above it.
    const auto move_one_up = [](ui::dialog& d) {
        ASSERT_EQ(d.item_count(list), 3);
        EXPECT_EQ(d.selected_item(list), 1) << "the selected template";
        d.click(up);
        EXPECT_EQ(d.item_text(list, 0), "One");
        EXPECT_EQ(d.selected_item(list), 0);
        d.click(up);
        EXPECT_EQ(d.item_text(list, 0), "One") << "nothing above the top";
    };
    script.on(app_ui::load_params_dialog_id, [&](ui::dialog& d) {
        move_one_up(d);
        d.click(ui::id_cancel);
    });
    EXPECT_EQ(app_ui::run_load_params_dialog(window, job), 0);
    EXPECT_EQ(stored_ids(), "012");
    EXPECT_EQ(commands(), (std::vector<int>{prev, 0, first, first + 1, first + 2}));

    script.on(app_ui::load_params_dialog_id, [&](ui::dialog& d) {
        move_one_up(d);
        ui::save_screenshot(d, ui_test::screenshot_path("dialog_142_load_parameters"));
        d.click(ui::id_ok);
    });
    EXPECT_EQ(app_ui::run_load_params_dialog(window, job), 1);
    EXPECT_EQ(script.left_over(), "");
    EXPECT_EQ(stored_ids(), "102");
    EXPECT_EQ(commands(), (std::vector<int>{prev, 0, first + 1, first, first + 2}));
    EXPECT_TRUE(window->menu_checked(first + 1));
    EXPECT_EQ(job->video.cbr_brate, 1500);
    EXPECT_STREQ(job->title, "One");
    EXPECT_EQ(current_template, 1);
    job_free(job);
}

// With an empty store the template choice is disabled and the file choice is checked. The file's
// rows, such as "Title,From file", are loaded into the job by name.
TEST_F(TemplateMenu, LoadingAParameterFile)
{
    write_store("", 0);
    encode_job* job = job_alloc();
    const char* dir = std::getenv("TEST_TMPDIR");
    // The process id in the name keeps runs from sharing a file, and TEST_TMPDIR is used when it
    // is set.
    const std::string file = std::string(dir ? dir : "/tmp") + "/" + std::to_string(::getpid()) + "_load_params.csv";
    std::ofstream(file) << "Title,From file\nCBR bitrate,4500\n";
    script.on(app_ui::load_params_dialog_id, [&](ui::dialog& d) {
        EXPECT_FALSE(d.enabled(from_template)) << "no templates";
        EXPECT_TRUE(d.checked(from_file));
        d.click(ui::id_ok);  // no name: stays open
        d.set_text(file_name, file + ".missing");
        d.click(ui::id_ok);  // cannot be read: stays open
        EXPECT_TRUE(ui::find_open_dialog(app_ui::load_params_dialog_id) != nullptr);
        d.set_text(file_name, file);
        d.click(ui::id_ok);
    });
    // The dialog runs without a window, so no template menu is touched.
    EXPECT_EQ(app_ui::run_load_params_dialog(nullptr, job), 1);
    EXPECT_EQ(script.left_over(), "");
    EXPECT_STREQ(job->title, "From file");
    EXPECT_EQ(job->video.cbr_brate, 4500);
    job_free(job);
}

// Choosing from_file enables the name field and disables the list. Browse asks the file chooser
// for a path and offers an extra field, prefilled with the job's title. The text typed there
// becomes the file's Title row.
TEST_F(TemplateMenu, SavingAParameterFileTakesTheChoosersTemplateName)
{
    write_template(0, "Standard");
    write_store("0", 0);
    encode_job* job = job_alloc();
    std::snprintf(job->title, sizeof job->title, "Job title");
    const char* dir = std::getenv("TEST_TMPDIR");
    const std::string file = std::string(dir ? dir : "/tmp") + "/" + std::to_string(::getpid()) + "_save_params.csv";
    // Any file left from an earlier run is removed, so the first line checked comes from this
    // save.
    std::remove(file.c_str());
    // These script the chooser's answers: the path it returns and the text of its extra field.
    services.file_answers = {file};
    services.field_answers = {"Named in chooser"};
    script.on(app_ui::save_params_dialog_id, [&](ui::dialog& d) {
        d.click(from_file);
        EXPECT_FALSE(d.checked(from_template));
        EXPECT_TRUE(d.enabled(file_name));
        EXPECT_FALSE(d.enabled(list));
        d.click(browse);
        EXPECT_EQ(d.text(file_name), file);
        d.click(ui::id_ok);
    });
    EXPECT_EQ(app_ui::run_save_params_dialog(nullptr, job), 1);
    EXPECT_EQ(script.left_over(), "");
    ASSERT_EQ(services.file_requests.size(), 1u);
    EXPECT_EQ(services.file_requests[0].field_label, "Tem&plate name");
    EXPECT_EQ(services.file_requests[0].field_text, "Job title");
    std::ifstream in(file);
    std::string first_line;
    std::getline(in, first_line);
    EXPECT_EQ(first_line, "Title,Named in chooser");
    job_free(job);
}

}  // namespace

namespace {

// The setting dialogs' hooks in the real batch window: its Template pop-up, new items from the
// selected template, rows edited in dialog 108 and "Encode Now" through the window's run.
TEST(SettingHooks, TheBatchWindowUsesTheSettingDialogs)
{
    ui_test::start_app();
    app_ui::add_tamenc_resources();
    ui::set_language(ui::language::english);
    setting_test::default_extensions();
    registry_sandbox registry;
    ui_test::scripted_services services;
    modal_script script;
    write_template(0, "Standard");
    write_template(1, "Low", {{"CBR bitrate", 1500}, {"Video type", video_type_mpeg1_system}});
    write_store("01", 1);

    // The hooks are reset first, and then install_setting_hooks puts the setting dialogs into
    // them. probe_source and encode_job_run are replaced, so no file is probed and no job is
    // encoded. The same reset at the end keeps these lambdas out of later tests.
    app_ui::batch_hooks& h = app_ui::batch_services();
    h = app_ui::batch_hooks{};
    app_ui::install_setting_hooks();
    // The probe copies source_job's source fields with the reader pointer cleared, and reports a
    // 720 x 576 source at frame rate code 3 before freeing the probed job.
    h.probe_source = [](encode_job* job, char*) {
        encode_job* probed = setting_test::source_job();
        job->source = probed->source;
        job->source.reader = nullptr;
        job->video.width = 720;
        job->video.height = 576;
        job->video.frame_rate_idx = job->video.frame_rate_idx_nearest = job->video.frame_rate_idx2 = 3;
        job_select_timecode(job, 3);
        job_free(probed);
        return 0;
    };
    std::vector<std::string> encoded;
    // The titles of the jobs run are recorded in order.
    h.encode_job_run = [&](encode_job* job, ui::dialog*, int32_t*) { encoded.push_back(job->title); };

    ui::dialog* window = app_ui::create_batch_window({"tamenc"});
    ASSERT_NE(window, nullptr);
    // The store "01" with check 1 shows both templates in the pop-up with Low checked.
    EXPECT_EQ(window->menu_commands(app_ui::batch_template_popup), (std::vector<int>{prev, 0, first, first + 1}));
    EXPECT_TRUE(window->menu_checked(first + 1));

    app_ui::add_input_file(*window, "/media/clips/pal.avi", false);
    ASSERT_EQ(app_ui::batch_row_count(), 1);
    encode_job* row = app_ui::batch_row_job(0);
    EXPECT_EQ(row->video.cbr_brate, 1500) << "the selected template's settings";
    EXPECT_EQ(row->video.video_type, video_type_mpeg1_system);
    EXPECT_EQ(row->video.is_pal, 1) << "fitted to MPEG-1 from a PAL source";
    EXPECT_EQ(row->pre.resize_height, 288);

    // Encode Now runs the dialog's working job, titled "now" by the typed field, through
    // encode_job_run. Cancel then gives 0.
    script.on(app_ui::job_setting_dialog_id, [](ui::dialog& d) {
        EXPECT_TRUE(d.enabled(app_ui::job_ids::encode_now));
        d.set_text(app_ui::job_ids::title, "now");
        d.send_command(app_ui::job_ids::title, ui::notify::focus_lost);
        d.click(app_ui::job_ids::encode_now);
        d.click(ui::id_cancel);
    });
    EXPECT_EQ(h.job_setting_dialog(row, window), 0);
    EXPECT_EQ(script.left_over(), "");
    EXPECT_EQ(encoded, std::vector<std::string>{"now"});

    // Pumping after destroy lets the window's deferred deletion finish before the hooks are reset.
    app_ui::clear_batch_list();
    window->destroy();
    kit_test::pump();
    h = app_ui::batch_hooks{};
}

}  // namespace
