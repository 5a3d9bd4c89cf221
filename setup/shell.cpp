#include "setup/shell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace setup {

namespace {

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value && value[0] == '/' ? value : "";
}

// The variable's folder, or the one below the home folder; no variable: always the latter.
std::string home_relative(const char* variable, const char* below_home)
{
    std::string folder = variable ? environment(variable) : "";
    if (folder.empty()) {
        const std::string home = environment("HOME");
        if (!home.empty())
            folder = home + below_home;
    }
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

bool may_write_system_folders() { return ::geteuid() == 0; }

// A value of the Exec key: the program as one quoted argument, with the characters that
// quoting and the key's own escapes give meaning to escaped.
std::string exec_argument(const std::string& program)
{
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += "\\\\";  // a backslash for the quoting, itself escaped for the file
        if (c == '\\')
            quoted += "\\\\";  // the backslash itself, escaped for the file
        else if (c == '%')
            quoted += "%%";
        else
            quoted += c;
    }
    return quoted + "\"";
}

std::string file_url(const std::string& path)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

// Line breaks and backslashes of a string value.
std::string string_value(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

}  // namespace

std::string shell_folder_path(shell_folder folder)
{
    switch (folder) {
    case shell_folder::common_programs:
        if (may_write_system_folders())
            return "/usr/local/share/applications";
        [[fallthrough]];
    case shell_folder::programs: {
        const std::string data = home_relative("XDG_DATA_HOME", "/.local/share");
        return data.empty() ? data : data + "/applications";
    }
    case shell_folder::desktop:
    case shell_folder::common_desktop:
        return home_relative("XDG_DESKTOP_DIR", "/Desktop");
    case shell_folder::program_files:
        if (may_write_system_folders())
            return "/opt";
        return home_relative(nullptr, "/.local/opt");
    }
    return {};
}

std::string desktop_entry(const std::string& name, const std::string& target, shortcut_kind kind)
{
    std::string text = "[Desktop Entry]\n";
    if (kind == shortcut_kind::program)
        text += "Type=Application\nName=" + string_value(name) + "\nExec=" + exec_argument(target) + "\n";
    else
        text += "Type=Link\nName=" + string_value(name) + "\nURL=" + file_url(target) + "\n";
    return text;
}

int write_shortcut(const std::string& path, const std::string& target, shortcut_kind kind)
{
    const size_t slash = path.rfind('/');
    std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    const std::string suffix = ".desktop";
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.resize(name.size() - suffix.size());
    const std::string text = desktop_entry(name, target, kind);

    // Desktops start only entries that may be run.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (fd < 0)
        return errno;
    size_t done = 0;
    int error = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

}  // namespace setup
