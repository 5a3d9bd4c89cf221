#include "premiere/plugin_registry.h"

#include <strings.h>

#include <cstring>
#include <iterator>

#include "app/settings.h"
#include "media/log.h"
#include "platform/registry.h"
#include "platform/version_record.h"

namespace prem {

extension_settings plugin_extensions;

namespace {

constexpr char help_file_name[] = "tampremt.hlp";
constexpr size_t logname_size = 260;
constexpr size_t lang_size = 64;

// A key of the current user opened for reading; null when it cannot be.
plat::reg_key open_user_key(const char* path)
{
    plat::reg_key key = nullptr;
    return plat::reg_open_key(plat::hkey_current_user, path, plat::key_query_value, &key) == 0 ? key : nullptr;
}

}  // namespace

void load_extension_settings()
{
    extension_settings& e = plugin_extensions;
    const text_setting texts[] = {
        {"video2ext", e.video2ext, extension_size, "mpv"}, {"video1ext", e.video1ext, extension_size, "mpv"},
        {"audioext", e.audioext, extension_size, "mpa"},   {"programext", e.programext, extension_size, "mpg"},
        {"systemext", e.systemext, extension_size, "mpg"}, {"svcdext", e.svcdext, extension_size, "mpg"},
        {"vcdext", e.vcdext, extension_size, "mpg"},       {"vinfoext", e.vinfoext, extension_size, "vaf"},
    };
    plat::reg_key key = nullptr;
    if (plat::reg_create_key(plat::hkey_current_user, plugin_key, plat::key_query_value | plat::key_set_value,
                             &key) != 0) {
        for (const text_setting& t : texts)
            std::snprintf(t.buffer, t.size + 1, "%s", t.fallback);
        return;
    }
    read_text_settings(key, texts, std::size(texts));
    plat::reg_close_key(key);
}

int32_t read_install_path(char* buffer, size_t size)
{
    std::memset(buffer, 0, size);
    char text[media::error_text_size];
    plat::reg_key key = nullptr;
    if (const int rc = plat::reg_open_key(plat::hkey_local_machine, plugin_key, plat::key_query_value, &key)) {
        media::log_warning("RegOpenKeyEx: %s", media::format_error_code(text, static_cast<uint32_t>(rc)));
        return 0;
    }
    // One byte of the buffer stays zero, so the text ends inside it whatever is stored.
    uint32_t stored = static_cast<uint32_t>(size - 1);
    const int rc = plat::reg_query_value(key, "InstallPath", nullptr, buffer, &stored);
    plat::reg_close_key(key);
    if (rc != 0) {
        std::memset(buffer, 0, size);
        media::log_warning("RegQueryValueEx: %s", media::format_error_code(text, static_cast<uint32_t>(rc)));
        return 0;
    }
    size_t length = std::strlen(buffer);
    if (length > 0 && (buffer[length - 1] == '\\' || buffer[length - 1] == '/'))
        buffer[--length] = '\0';
    return static_cast<int32_t>(length + 1);
}

void build_help_path(char* help_path, size_t size)
{
    char folder[260];
    if (read_install_path(folder, sizeof folder) <= 0) {
        // Not installed (a plug-in run from where it was built or copied by hand).
        help_path_beside_plugin(help_path, size);
        return;
    }
    const int written = std::snprintf(help_path, size, "%s/%s", folder, help_file_name);
    if (written < 0 || static_cast<size_t>(written) >= size)
        std::snprintf(help_path, size, "%s", help_file_name);
}

void help_path_beside_plugin(char* help_path, size_t size)
{
    // The build puts the help file beside the plug-in, and setup puts both in the plug-in
    // folder; the bare name would be looked for in whatever the host's current folder is.
    char own[4096];
    int written = -1;
    if (plat::file_of_address(reinterpret_cast<const void*>(&help_path_beside_plugin), own, sizeof own)) {
        if (const char* slash = std::strrchr(own, '/'))
            written =
                std::snprintf(help_path, size, "%.*s/%s", static_cast<int>(slash - own), own, help_file_name);
    }
    if (written < 0 || static_cast<size_t>(written) >= size)
        std::snprintf(help_path, size, "%s", help_file_name);
}

std::FILE* open_log_file()
{
    plat::reg_key key = open_user_key(plugin_key);
    if (!key)
        return nullptr;
    uint32_t logout = 0;
    char logname[logname_size + 1] = {};
    uint32_t size = logname_size;
    const bool wanted = plat::reg_query_dword(key, "logout", &logout) == 0 && logout != 0 &&
                        plat::reg_query_value(key, "logname", nullptr, logname, &size) == 0 && logname[0] != '\0';
    plat::reg_close_key(key);
    return wanted ? std::fopen(logname, "a") : nullptr;
}

int32_t read_cpu_setting()
{
    plat::reg_key key = open_user_key(plugin_key);
    if (!key)
        return 2;
    uint32_t cpu = 0;
    const bool one = plat::reg_query_dword(key, "cpu", &cpu) == 0 && cpu == 1;
    plat::reg_close_key(key);
    return one ? 1 : 2;
}

bool english_requested()
{
    plat::reg_key key = open_user_key(product_key);
    if (!key)
        return false;
    char lang[lang_size + 1] = {};
    uint32_t size = lang_size;
    const bool english = plat::reg_query_value(key, "lang", nullptr, lang, &size) == 0 && strcasecmp(lang, "en") == 0;
    plat::reg_close_key(key);
    return english;
}

}  // namespace prem
