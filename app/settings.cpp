/*
 * Loads the program's settings once at start-up from the current user's registry key into
 * current_settings. Text values go through read_text_settings and number values through a table of
 * names and fallbacks, and each value that cannot be read is written back with its default inside
 * one write group, committed after the key is closed. It also derives the program, help and
 * start-up folder paths, hands avidecfmt and qtreadmethod to the readers and the overlapped choice
 * to the file writer, and may make the named log file the log stream. settings_log_file and
 * settings_log_close read that same stream and logname afterwards, so load_settings must run
 * first.
 */
#include "app/settings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/named_file.h"
#include "media/avi_reader.h"
#include "media/mov_reader.h"
#include "media/file_writer.h"
#include "media/log.h"
#include "platform/module.h"
#include "platform/registry.h"

app_settings current_settings;

namespace {

// A 32-bit registry value and the number used, and written back, when it cannot be read.
struct number_entry {
    const char* name;
    uint32_t fallback;
};

// The number values in the order they are read and written back.
constexpr number_entry number_settings[] = {
    {"avidecfmt", 3}, {"qtreadmethod", 0}, {"poweroff", 0}, {"playsound", 0},
    {"viewds", 0},    {"logout", 0},       {"overlapped", 1},
};

// The "%s" format cuts text longer than size - 1 characters and always ends it with a zero when
// size is nonzero.
void copy_text(char* buffer, size_t size, const char* text)
{
    std::snprintf(buffer, size, "%s", text);
}

void write_back_warning(int code)
{
    char text[media::error_text_size];
    media::log_warning("RegSetValueEx : %s", media::format_error_code(text, static_cast<uint32_t>(code)));
}

// The values come in number_settings order, so reordering that table changes which field each
// lands in. avidecfmt keeps only the low byte (a stored 0x103 becomes 3), each flag counts any
// nonzero value as 1, and overlapped is kept as stored.
void store_numbers(app_settings& s, const uint32_t (&values)[std::size(number_settings)])
{
    s.avidecfmt = static_cast<uint8_t>(values[0] & 0xFF);
    media::reader_set_decoded_formats(s.avidecfmt);  // what the AVI readers ask decompressors for
    s.qtreadmethod = values[1] != 0;
    media::mov_set_read_method(s.qtreadmethod);  // how the movie reader times its frames
    s.poweroff = values[2] != 0;
    s.playsound = values[3] != 0;
    s.viewds = values[4] != 0;
    s.logout = values[5] != 0;
    s.overlapped = values[6];
}

// One warning for a settings file that could not be read whole: what is kept and where the
// file as it was is.
void warn_damaged_store()
{
    plat::reg_damage damage;
    if (!plat::reg_store_damage(plat::hkey_current_user, &damage))
        return;
    if (damage.line == 1) {
        media::log_warning("The settings file %s is not one of %s's: every setting takes its default, and the file "
                           "is left as it is.",
                           damage.file, "Tamvista");
    } else if (damage.kept_as[0] != '\0') {
        media::log_warning("The settings file %s cannot be read from line %lu on: the settings before that line are "
                           "kept, the rest are not used. The file as it was is kept as %s.",
                           damage.file, damage.line, damage.kept_as);
    } else {
        media::log_warning("The settings file %s cannot be read from line %lu on: the settings before that line are "
                           "kept, the rest are not used.",
                           damage.file, damage.line);
    }
}

// One warning for a store that cannot be used at all (one that is no store has told its own).
void warn_unusable_store(int code)
{
    if (code == EBADMSG)
        return;
    char why[2 * media::error_text_size];
    plat::reg_store_failure(plat::hkey_current_user, code, why, sizeof why);
    media::log_warning("The settings cannot be read or saved: %s. Every setting takes its default, and none is saved.",
                       why);
}

}  // namespace

void read_text_settings(plat::reg_key key, const text_setting* settings, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const text_setting& t = settings[i];
        uint32_t size = static_cast<uint32_t>(t.size);
        // Clearing size + 1 bytes zeroes the spare byte that the query, limited to size bytes,
        // never writes.
        std::memset(t.buffer, 0, t.size + 1);
        if (plat::reg_query_value(key, t.name, nullptr, t.buffer, &size) != 0) {
            copy_text(t.buffer, t.size + 1, t.fallback);
            if (const int rc = plat::reg_set_sz(key, t.name, t.fallback))
                write_back_warning(rc);
        }
    }
}

// The extension is searched for only after the last '/', but the stem is measured in module_path:
// "/opt/app/enc.bin" gives a stem of 12 and "/opt/app/enc.hlp", while "/a.b/enc" has no dot in its
// name and gives "/a.b/enc.hlp".
void help_path_for(const char* module_path, char* help_path, size_t size)
{
    if (size == 0)
        return;
    help_path[0] = '\0';
    if (!module_path || !*module_path)
        return;
    const char* name = std::strrchr(module_path, '/');
    name = name ? name + 1 : module_path;
    const char* dot = std::strrchr(name, '.');
    const size_t stem = dot ? static_cast<size_t>(dot - module_path) : std::strlen(module_path);
    // sizeof ".hlp" is 5 and counts the zero: with size 260 a stem of 255 fits and a stem of 256
    // leaves the result empty.
    if (stem + sizeof ".hlp" > size)
        return;
    std::memcpy(help_path, module_path, stem);
    std::memcpy(help_path + stem, ".hlp", sizeof ".hlp");
}

// The first four bytes of output are read as one native 32-bit number; memcpy reads them without
// treating the char buffer as a uint32_t. An empty text zeroed to four bytes reads 0, and any path
// that begins with a character reads neither 0 nor 1.
output_place settings_output_place(const app_settings& settings)
{
    uint32_t code = 0;
    std::memcpy(&code, settings.output, sizeof code);
    if (code == 0)
        return output_place::beside_source;
    if (code == 1)
        return output_place::current_folder;
    return output_place::named_folder;
}

void load_settings()
{
    app_settings& s = current_settings;
    // Resetting first means a second call starts from zeros; overlapped then matches its
    // number_settings fallback of 1 before the store is read.
    s = app_settings{};
    s.overlapped = 1;

    if (!plat::module_path(s.module_path, sizeof s.module_path)) {
        char text[media::error_text_size];
        media::log_warning("GetModuleFileName() : %s", media::format_last_error(text));
    }
    help_path_for(s.module_path, s.help_path, sizeof s.help_path);

    // The size passed stops one byte short, leaving room for the "/" and its zero copied below; an
    // empty folder becomes "/".
    if (plat::current_folder(s.current_folder, settings_path_size - 1)) {
        const size_t n = std::strlen(s.current_folder);
        if (n == 0 || s.current_folder[n - 1] != '/')
            std::memcpy(s.current_folder + n, "/", 2);
    }

    const text_setting texts[] = {
        {"eclext", s.eclext, settings_ext_size, "ecl"},
        {"video2ext", s.video2ext, settings_ext_size, "mpv"},
        {"video1ext", s.video1ext, settings_ext_size, "mpv"},
        {"audioext", s.audioext, settings_ext_size, "mpa"},
        {"programext", s.programext, settings_ext_size, "mpg"},
        {"systemext", s.systemext, settings_ext_size, "mpg"},
        {"svcdext", s.svcdext, settings_ext_size, "mpg"},
        {"vcdext", s.vcdext, settings_ext_size, "mpg"},
        {"vinfoext", s.vinfoext, settings_ext_size, "vaf"},
        {"output", s.output, settings_path_size, ""},
        {"playsoundfile", s.playsoundfile, settings_path_size, ""},
        {"logname", s.logname, settings_path_size, ""},
    };
    uint32_t numbers[std::size(number_settings)];

    // The defaults written back reach the store's file in one write, however many are missing.
    plat::reg_write_group writes(plat::hkey_current_user);
    // The key is opened with the right to set values, so that missing values can be written back.
    plat::reg_key key = nullptr;
    const int opened = plat::reg_create_key(plat::hkey_current_user, product_key,
                                            plat::key_query_value | plat::key_set_value, &key);
    // A damaged settings file is reported whether or not the key could be opened.
    warn_damaged_store();
    if (opened != 0) {
        // Without the key every setting takes its default and nothing is written or opened.
        warn_unusable_store(opened);
        for (const text_setting& t : texts)
            copy_text(t.buffer, t.size + 1, t.fallback);
        for (size_t i = 0; i < std::size(number_settings); ++i)
            numbers[i] = number_settings[i].fallback;
        store_numbers(s, numbers);
        media::fexp_select(s.overlapped != 0);
        return;
    }

    // Texts are read before numbers; the texts table gives their order and fallbacks, and an empty
    // output fallback reads as code 0.
    read_text_settings(key, texts, std::size(texts));
    for (size_t i = 0; i < std::size(number_settings); ++i) {
        // Each number that cannot be read takes its fallback, and the fallback is written back.
        if (plat::reg_query_dword(key, number_settings[i].name, &numbers[i]) != 0) {
            numbers[i] = number_settings[i].fallback;
            if (const int rc = plat::reg_set_dword(key, number_settings[i].name, numbers[i]))
                write_back_warning(rc);
        }
    }
    store_numbers(s, numbers);

    // This system's writers all run on a system with overlapped I/O.
    media::fexp_select(s.overlapped != 0);

    // An empty text stored with bytes behind its zero reads as neither 0 nor 1: beside the source.
    uint32_t output_code = 0;
    std::memcpy(&output_code, s.output, sizeof output_code);
    if (output_code != 0 && output_code != 1 && s.output[0] == '\0')
        std::memset(s.output, 0, sizeof output_code);

    // The pending defaults are written by commit after the key is closed; a failed commit is one
    // warning, like a failed single write.
    plat::reg_close_key(key);
    if (const int rc = writes.commit())
        write_back_warning(rc);

    // An empty logname turns logout off whatever was stored, so nothing later tries to open a log
    // file without a name.
    if (s.logname[0] == '\0') {
        s.logout = 0;
    } else if (s.logout) {
        std::string reason;
        if (std::FILE* file = open_named_file_for_appending(s.logname, &reason)) {
            // The release store pairs with the acquire loads in settings_log_file and
            // settings_log_close.
            media::log_stream.store(file, std::memory_order_release);
        } else {
            // The log stays on standard output, which is where this says so.
            media::log_warning("The log file %s cannot be opened: %s. The log goes to standard output.", s.logname,
                               reason.c_str());
        }
    }
}

const char* settings_log_file()
{
    const std::FILE* out = media::log_stream.load(std::memory_order_acquire);
    // Standard output, standard error, no stream or an empty logname all mean that no log file of
    // ours is in use.
    if (!out || out == stdout || out == stderr || current_settings.logname[0] == '\0')
        return nullptr;
    return current_settings.logname;
}

void settings_log_close()
{
    std::FILE* out = media::log_stream.load(std::memory_order_acquire);
    if (!out || out == stdout || out == stderr)
        return;
    // The stream is switched back to standard output before the file is closed, so a load after
    // the switch gets standard output rather than the closed file.
    media::log_stream.store(stdout, std::memory_order_release);
    std::fclose(out);
}
