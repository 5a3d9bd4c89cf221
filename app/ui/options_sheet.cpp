/*
 * Builds the program's options property sheet from four pages: output folder and log file, file
 * extensions, decoding and after-encoding choices, and an About page. Each page handler fills its
 * controls from `current_settings` in `on_init`, calls `sheet_changed` only when a click or a lost
 * focus leaves a control different from the stored value, and in `on_apply` first updates
 * `current_settings` and then writes the same values under `product_key` of the current user's
 * registry. Registry failures are only logged, so applying always succeeds.
 * `add_options_resources` registers the four page templates in English and Japanese under the page
 * ids that `options_sheet` passes to `run_sheet`.
 */
#include "app/ui/options_sheet.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/named_file.h"
#include "app/settings.h"
#include "app/ui/job_setting.h"
#include "app/ui/resources.h"
#include "media/log.h"
#include "media/module_version.h"
#include "platform/registry.h"
#include "platform/ui/resources.h"
#include "platform/ui/services.h"
#include "platform/ui/sheet.h"

namespace app_ui {

// The page that `open_web_page` opens, reached from the About page's button.
const char* const maker_web_page = "https://www.orvell.com/tamvista/";

void open_web_page() { ui::current_services().open_url(maker_web_page); }

namespace {

using namespace options_ids;

// Logs a failed registry call by its name and its error code, turned into text in a stack buffer
// of `media::error_text_size` characters.
void warn_registry(const char* call, int code)
{
    char text[media::error_text_size];
    media::log_warning("%s : %s", call, media::format_error_code(text, static_cast<uint32_t>(code)));
}

// The settings key for writing; null (after the warning) when it cannot be created.
plat::reg_key settings_key()
{
    plat::reg_key key = nullptr;
    // Opened or created with set-value access only; a nonzero return is the error code, and `key`
    // is not used then.
    if (const int rc = plat::reg_create_key(plat::hkey_current_user, product_key, plat::key_set_value, &key)) {
        warn_registry("RegCreateKeyEx", rc);
        return nullptr;
    }
    return key;
}

// A failed write is only logged; the caller goes on with the other values.
void set_dword(plat::reg_key key, const char* name, uint32_t value)
{
    if (const int rc = plat::reg_set_dword(key, name, value))
        warn_registry("RegSetValueEx", rc);
}

// Same as `set_dword`: a failure is logged and otherwise ignored.
void set_text(plat::reg_key key, const char* name, const char* value)
{
    if (const int rc = plat::reg_set_sz(key, name, value))
        warn_registry("RegSetValueEx", rc);
}

// Truncates `text` to `size` - 1 characters and always ends the buffer with a NUL (for any `size`
// above zero), so an over-long edit cannot overrun a settings buffer.
void copy(char* buffer, size_t size, const std::string& text) { std::snprintf(buffer, size, "%s", text.c_str()); }

// A log file the user names: opened without waiting on it; one that cannot be (a FIFO no
// program reads, a folder) leaves the log where it was, and the log says why.
std::FILE* open_log(const std::string& name, std::string* reason)
{
    // `reason` must not be null: it is filled by the open and read here on failure.
    std::FILE* file = open_named_file_for_appending(name.c_str(), reason);
    if (!file)
        media::log_printf("The log file %s cannot be opened: %s.\n", name.c_str(), reason->c_str());
    return file;
}

// The folder of the "output" setting, empty for the two fixed places.
std::string output_folder()
{
    // For the two fixed places the `output` buffer holds a code rather than a path, so its bytes
    // must not be shown as a folder name.
    return settings_output_place(current_settings) == output_place::named_folder ? current_settings.output : "";
}

class outputs_page : public ui::dialog_handler {
public:
    void on_init(ui::dialog& d) override
    {
        // The folder edit takes at most 250 characters and the log name 259.
        d.limit_text(folder, 250);
        d.limit_text(log_name, 259);
        const output_place place = settings_output_place(current_settings);
        if (place == output_place::named_folder) {
            d.check(named_folder, true);
            d.set_text(folder, current_settings.output);
        } else {
            d.check(place == output_place::beside_source ? beside_source : current_folder, true);
            d.enable(folder, false);
            d.enable(folder_browse, false);
        }
        // With logging off, the name edit and its browse button stay greyed, yet the stored name
        // is still shown below so that switching logging back on offers it again.
        if (current_settings.logout) {
            d.check(log_out, true);
        } else {
            d.enable(log_name, false);
            d.enable(log_browse, false);
        }
        if (current_settings.logname[0] != '\0')
            d.set_text(log_name, current_settings.logname);
    }

    void on_command(ui::dialog& d, int id, ui::notify code) override
    {
        // Edits are compared only when they lose focus: typing and then restoring the stored text
        // leaves the sheet unchanged.
        if (code == ui::notify::focus_lost) {
            if ((id == folder && d.text(folder) != output_folder()) ||
                (id == log_name && d.text(log_name) != current_settings.logname))
                d.sheet_changed();
            return;
        }
        if (code != ui::notify::clicked)
            return;
        switch (id) {
        case beside_source:
        case current_folder:
        case named_folder:
            // The folder edit and its browse button work only while "Folder specified below" is
            // chosen; any click on one of the three marks the sheet changed, even on the button
            // already chosen.
            d.enable(folder, id == named_folder);
            d.enable(folder_browse, id == named_folder);
            d.sheet_changed();
            return;
        case folder_browse: {
            std::string chosen = d.text(folder);
            // The chooser starts from the edit's text and writes the choice back into `chosen`
            // only on success.
            if (ui::current_services().choose_folder(&d, ui::load_string(str_output_folder), chosen)) {
                d.set_text(folder, chosen);
                if (chosen != output_folder())
                    d.sheet_changed();
            }
            return;
        }
        case log_out: {
            const bool on = d.checked(log_out);
            d.enable(log_name, on);
            d.enable(log_browse, on);
            // Marks the sheet changed only when the box differs from the stored `logout`, so
            // checking and then unchecking it leaves the sheet as it was.
            if (on != (current_settings.logout != 0))
                d.sheet_changed();
            return;
        }
        case log_browse: {
            std::string path = d.text(log_name);
            int filter = 1;
            // Starts from the edit's text with filter 1 and the default extension "txt"; the edit
            // is updated only when the chosen name differs from the stored one.
            if (save_file_dialog(&d, path, {{"Log Files (*.txt)", "*.txt"}, {"All Files", "*.*"}}, &filter, 0, "txt") &&
                path != current_settings.logname) {
                d.set_text(log_name, path);
                d.sheet_changed();
            }
            return;
        }
        default:
            return;
        }
    }

    bool on_apply(ui::dialog& d) override
    {
        app_settings& s = current_settings;
        // Code 0 is beside the source, 1 the current folder and 2 a named folder; an empty folder
        // edit falls back to 1 even while "Folder specified below" is chosen.
        uint32_t code = 2;
        if (d.checked(beside_source))
            code = 0;
        else if (d.checked(current_folder) || d.text(folder).empty())
            code = 1;
        // The buffer is zeroed first, so for a fixed place it holds the four bytes of `code`
        // followed by zeros, and for a folder its text, cut to `settings_path_size` - 1
        // characters.
        std::memset(s.output, 0, sizeof s.output);
        if (code <= 1)
            std::memcpy(s.output, &code, sizeof code);
        else
            copy(s.output, settings_path_size, d.text(folder));

        plat::reg_key key = settings_key();
        // Without a key the log choices below are not applied at all, although the output setting
        // in memory has already changed.
        if (!key)
            return true;
        // The same value name holds a DWORD for the fixed places and a string for a folder.
        if (code <= 1)
            set_dword(key, "output", code);
        else
            set_text(key, "output", s.output);

        const std::string name = d.text(log_name);
        if (d.checked(log_out)) {
            std::string reason;
            // With logging already on and a new name, the new file is opened first; only when that
            // works is the old log closed and the stream switched, so a failed open keeps the old
            // log and the old stored name. With the same name nothing happens.
            if (s.logout && name != s.logname) {
                if (std::FILE* file = open_log(name, &reason)) {
                    settings_log_close();
                    // Stored with release order, so any thread that loads `log_stream` sees a
                    // fully opened file.
                    media::log_stream.store(file, std::memory_order_release);
                    copy(s.logname, settings_path_size, name);
                    set_text(key, "logname", s.logname);
                }
            } else if (!s.logout) {
                // Turning logging on: `logout` and the name are stored only when the file opens;
                // on failure logging stays off and the reason goes to the current log.
                if (std::FILE* file = open_log(name, &reason)) {
                    media::log_stream.store(file, std::memory_order_release);
                    s.logout = 1;
                    copy(s.logname, settings_path_size, name);
                    set_dword(key, "logout", 1);
                    set_text(key, "logname", s.logname);
                }
            }
        } else if (s.logout) {
            // Turning logging off closes the log but keeps `logname`, both in memory and in the
            // registry.
            settings_log_close();
            s.logout = 0;
            set_dword(key, "logout", 0);
        }
        plat::reg_close_key(key);
        return true;
    }
};

// One edit of the extensions page: its control id, the registry value name, and a function that
// returns that setting's buffer inside `current_settings`.
struct extension_field {
    int id;
    const char* name;
    char* (*buffer)();
};

// A captureless lambda, so it converts to the plain function pointer `buffer` expects.
#define EXTENSION(field) [] { return current_settings.field; }

// In the order the page writes them.
const extension_field extension_fields[] = {
    {eclext, "eclext", EXTENSION(eclext)},
    {video2ext, "video2ext", EXTENSION(video2ext)},
    {video1ext, "video1ext", EXTENSION(video1ext)},
    {audioext, "audioext", EXTENSION(audioext)},
    {programext, "programext", EXTENSION(programext)},
    {systemext, "systemext", EXTENSION(systemext)},
    {svcdext, "svcdext", EXTENSION(svcdext)},
    {vcdext, "vcdext", EXTENSION(vcdext)},
    {vinfoext, "vinfoext", EXTENSION(vinfoext)},
};

#undef EXTENSION

// One character of each `settings_ext_size` buffer is kept for the terminating NUL.
constexpr int extension_characters = static_cast<int>(settings_ext_size) - 1;

class extensions_page : public ui::dialog_handler {
public:
    void on_init(ui::dialog& d) override
    {
        for (const extension_field& f : extension_fields) {
            d.limit_text(f.id, extension_characters);
            d.set_text(f.id, f.buffer());
        }
    }

    void on_command(ui::dialog& d, int id, ui::notify code) override
    {
        if (code != ui::notify::focus_lost)
            return;
        // Only the edit that lost focus is compared with its stored extension.
        for (const extension_field& f : extension_fields)
            if (f.id == id && d.text(id) != f.buffer())
                d.sheet_changed();
    }

    bool on_apply(ui::dialog& d) override
    {
        // All nine buffers are overwritten, unchanged ones too, and then every value is written to
        // the registry.
        for (const extension_field& f : extension_fields)
            copy(f.buffer(), settings_ext_size, d.text(f.id).substr(0, extension_characters));
        plat::reg_key key = settings_key();
        if (!key)
            return true;
        for (const extension_field& f : extension_fields)
            set_text(key, f.name, f.buffer());
        plat::reg_close_key(key);
        return true;
    }
};

class misc_page : public ui::dialog_handler {
public:
    void on_init(ui::dialog& d) override
    {
        const app_settings& s = current_settings;
        d.limit_text(sound_file, 259);
        d.check(decode_yuy2, (s.avidecfmt & avidecfmt_yuy2) != 0);
        d.check(decode_rgb, (s.avidecfmt & avidecfmt_rgb) != 0);
        d.check(qt_read_method, s.qtreadmethod != 0);
        d.check(power_off, s.poweroff != 0);
        d.check(play_sound, s.playsound != 0);
        d.check(movie_play, s.viewds != 0);
        if (s.playsoundfile[0] != '\0')
            d.set_text(sound_file, s.playsoundfile);
        d.enable(sound_file, s.playsound != 0);
        d.enable(sound_browse, s.playsound != 0);
    }

    void on_command(ui::dialog& d, int id, ui::notify code) override
    {
        if (code == ui::notify::focus_lost) {
            if (id == sound_file && d.text(sound_file) != current_settings.playsoundfile)
                d.sheet_changed();
            return;
        }
        if (code != ui::notify::clicked)
            return;
        switch (id) {
        case play_sound:
            d.enable(sound_file, d.checked(play_sound));
            d.enable(sound_browse, d.checked(play_sound));
            d.sheet_changed();
            return;
        case decode_yuy2:
        case decode_rgb:
        case qt_read_method:
        case power_off:
        case movie_play:
            d.sheet_changed();
            return;
        case sound_browse: {
            ui::file_request request;
            request.filters = {{"Wave files (*.wav)", "*.wav"}, {"All Files", "*.*"}};
            request.path = d.text(sound_file);
            request.must_exist = true;
            request.default_extension = "wav";
            if (ui::current_services().choose_file(&d, request)) {
                d.set_text(sound_file, request.path);
                d.sheet_changed();
            }
            return;
        }
        default:
            return;
        }
    }

    bool on_apply(ui::dialog& d) override
    {
        app_settings& s = current_settings;
        // Only the YUY2 and RGB bits come from the boxes; any other bits of `avidecfmt` are kept
        // as they were.
        uint8_t format = s.avidecfmt & static_cast<uint8_t>(~(avidecfmt_yuy2 | avidecfmt_rgb));
        if (d.checked(decode_yuy2))
            format |= avidecfmt_yuy2;
        if (d.checked(decode_rgb))
            format |= avidecfmt_rgb;
        s.avidecfmt = format;
        s.qtreadmethod = d.checked(qt_read_method);
        s.viewds = d.checked(movie_play);
        s.poweroff = d.checked(power_off);
        s.playsound = d.checked(play_sound);
        // The sound file name is taken only while "Play sound" is checked; otherwise the stored
        // name stays and is still written below.
        if (s.playsound)
            copy(s.playsoundfile, settings_path_size, d.text(sound_file));
        plat::reg_key key = settings_key();
        if (!key)
            return true;
        set_dword(key, "avidecfmt", s.avidecfmt);
        set_dword(key, "qtreadmethod", s.qtreadmethod);
        set_dword(key, "viewds", s.viewds);
        set_dword(key, "poweroff", s.poweroff);
        set_dword(key, "playsound", s.playsound);
        set_text(key, "playsoundfile", s.playsoundfile);
        plat::reg_close_key(key);
        return true;
    }
};

class about_page : public ui::dialog_handler {
public:
    void on_init(ui::dialog& d) override
    {
        char text[128];
        // The SDK line is fixed text, built at run time only to fit the same format.
        std::snprintf(text, sizeof text, "SDK Version %s (built at %s %s)", "2.70 Tamvista", "Sep  5 2006", "17:45:52");
        d.set_text(sdk_version, text);
        // The program file's version; without one the page keeps its template text.
        plat::fixed_file_info record;
        // The version parts print as two-digit fields after the first: parts 1, 2, 3, 4 give
        // 1.02.03.04.
        if (media::get_module_version(&record)) {
            const media::version_parts v = media::file_version(record);
            std::snprintf(text, sizeof text, "Tamvista Ver. %d.%02d.%02d.%02d", v.part[0], v.part[1], v.part[2], v.part[3]);
            d.set_text(version, text);
        }
    }

    void on_command(ui::dialog&, int id, ui::notify code) override
    {
        // Only a click on the web page button does anything on this page.
        if (id == web_page && code == ui::notify::clicked)
            open_web_page();
    }
};

ui::dialog_template outputs_template()
{
    using ui::control;
    ui::dialog_template t;
    t.id = outputs_page_id;
    t.caption = "Outputs";
    t.cx = 252;
    t.cy = 150;
    t.controls = {
        {control::group_box, -1, "Output folder", 7, 7, 238, 78},
        {control::radio_button, beside_source, "&Same folder as input file", 14, 19, 200, 10, ui::group},
        {control::radio_button, current_folder, "&Current folder", 14, 32, 200, 10},
        {control::radio_button, named_folder, "Folder specified &below", 14, 45, 200, 10},
        {control::static_text, -1, "&Folder name", 24, 62, 44, 8},
        {control::edit, folder, "", 70, 60, 146, 12},
        {control::push_button, folder_browse, "...", 219, 60, 20, 12},
        {control::group_box, -1, "Log", 7, 91, 238, 48},
        {control::check_box, log_out, "Output &Logfile", 14, 103, 100, 10},
        {control::static_text, -1, "F&ilename", 24, 120, 40, 8},
        {control::edit, log_name, "", 70, 118, 146, 12},
        {control::push_button, log_browse, "...", 219, 118, 20, 12},
    };
    return t;
}

ui::dialog_template extensions_template()
{
    using ui::control;
    ui::dialog_template t;
    t.id = extensions_page_id;
    t.caption = "Extensions";
    t.cx = 252;
    t.cy = 150;
    const struct {
        const char* label;
        int id;
    } rows[] = {
        {"Encoder &control list", eclext},
        {"MPEG-2 Video &elementary stream", video2ext},
        {"MPEG-1 Video e&lementary stream", video1ext},
        {"MPEG-2 &Program stream", programext},
        {"MPEG-1 &System stream", systemext},
        {"MPEG-1 Au&dio elementary stream", audioext},
        {"&Video CD", vcdext},
        {"S&uper Video CD", svcdext},
        {"Video &information file", vinfoext},
    };
    int y = 9;
    // Rows go down 15 units from y = 9, each label 2 units below its edit's top to line up with
    // the text; the third row has its edit at 39 and its label at 41. The row order differs from
    // `extension_fields`, which finds each edit by its id.
    for (const auto& r : rows) {
        t.controls.push_back({control::static_text, -1, r.label, 10, y + 2, 160, 8});
        t.controls.push_back({control::edit, r.id, "", 176, y, 50, 12});
        y += 15;
    }
    return t;
}

ui::dialog_template misc_template()
{
    using ui::control;
    ui::dialog_template t;
    t.id = misc_page_id;
    t.caption = "Misc";
    t.cx = 252;
    t.cy = 150;
    t.controls = {
        {control::group_box, -1, "Decoding", 7, 7, 238, 50},
        {control::check_box, decode_yuy2, "Try decoding in &YUY2 format", 14, 18, 200, 10},
        {control::check_box, decode_rgb, "Try decoding in 32-bit &RGB format", 14, 30, 200, 10},
        {control::check_box, qt_read_method, "Use &GetMovieNextInterestingTime function", 14, 42, 220, 10},
        {control::group_box, -1, "After encoding", 7, 61, 238, 52},
        {control::check_box, power_off, "&Shutdown", 14, 72, 100, 10},
        {control::check_box, play_sound, "&Play sound", 14, 85, 100, 10},
        {control::edit, sound_file, "", 24, 97, 192, 12},
        {control::push_button, sound_browse, "...", 219, 97, 20, 12},
        {control::check_box, movie_play, "Enable &movie play if possible", 14, 122, 200, 10},
    };
    return t;
}

ui::dialog_template about_template()
{
    using ui::control;
    ui::dialog_template t;
    t.id = about_page_id;
    t.caption = "About";
    t.cx = 252;
    t.cy = 150;
    t.controls = {
        {control::static_text, version, "Tamvista", 14, 20, 224, 10, ui::align_center},
        {control::static_text, sdk_version, "SDK Version", 14, 36, 224, 10, ui::align_center},
        {control::static_text, -1, "Copyright (C) Orvell", 14, 56, 224, 10, ui::align_center},
        {control::push_button, web_page, "See Web Page", 91, 84, 70, 14},
    };
    return t;
}

}  // namespace

// The page handlers are locals, so `run_sheet` must not return before the sheet is closed;
// `start_page` picks the page that opens first.
void options_sheet(ui::dialog* owner, int start_page)
{
    outputs_page outputs;
    extensions_page extensions;
    misc_page misc;
    about_page about;
    ui::sheet_template sheet;
    sheet.caption = ui::load_string(str_app_title);
    sheet.pages = {{outputs_page_id, &outputs}, {extensions_page_id, &extensions}, {misc_page_id, &misc},
                   {about_page_id, &about}};
    sheet.start_page = start_page;
    ui::run_sheet(sheet, owner);
}

void add_options_resources()
{
    // Pairs of exact English texts, with their & markers, and their Japanese texts; a label
    // changed in a template needs its pair changed here too.
    const std::vector<std::pair<std::string_view, std::string_view>> japanese = {
        {"Outputs", "出力"},
        {"Output folder", "出力フォルダ"},
        {"&Same folder as input file", "入力ファイルと同じフォルダ(&S)"},
        {"&Current folder", "カレントフォルダ(&C)"},
        {"Folder specified &below", "下で指定したフォルダ(&B)"},
        {"&Folder name", "フォルダ名(&F)"},
        {"Log", "ログ"},
        {"Output &Logfile", "ログファイルを出力(&L)"},
        {"F&ilename", "ファイル名(&I)"},
        {"Extensions", "拡張子"},
        {"Encoder &control list", "エンコーダコントロールリスト(&C)"},
        {"MPEG-2 Video &elementary stream", "MPEG-2 ビデオエレメンタリストリーム(&E)"},
        {"MPEG-1 Video e&lementary stream", "MPEG-1 ビデオエレメンタリストリーム(&L)"},
        {"MPEG-2 &Program stream", "MPEG-2 プログラムストリーム(&P)"},
        {"MPEG-1 &System stream", "MPEG-1 システムストリーム(&S)"},
        {"MPEG-1 Au&dio elementary stream", "MPEG-1 オーディオエレメンタリストリーム(&D)"},
        {"&Video CD", "ビデオ CD(&V)"},
        {"S&uper Video CD", "スーパービデオ CD(&U)"},
        {"Video &information file", "ビデオ情報ファイル(&I)"},
        {"Misc", "その他"},
        {"Decoding", "デコード"},
        {"Try decoding in &YUY2 format", "YUY2 形式でのデコードを試みる(&Y)"},
        {"Try decoding in 32-bit &RGB format", "32 ビット RGB 形式でのデコードを試みる(&R)"},
        {"Use &GetMovieNextInterestingTime function", "GetMovieNextInterestingTime 関数を使う(&G)"},
        {"After encoding", "エンコード終了後"},
        {"&Shutdown", "シャットダウン(&S)"},
        {"&Play sound", "サウンドを再生(&P)"},
        {"Enable &movie play if possible", "可能ならムービーを再生(&M)"},
        {"About", "バージョン情報"},
        {"See Web Page", "Web ページを見る"},
    };
    // Each page gets an English template and a translated Japanese copy with the English layout;
    // unlike dialog 108, these are not re-placed afterwards.
    for (const ui::dialog_template& t : {outputs_template(), extensions_template(), misc_template(), about_template()}) {
        ui::add_dialog(ui::language::english, t);
        ui::add_dialog(ui::language::japanese, ui::translated(t, japanese));
    }
}

}  // namespace app_ui
