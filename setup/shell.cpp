#include "setup/shell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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

// Where the machine-wide folders lie: the system's root, or TAM_SYSTEM_ROOT's folder (tests
// install machine-wide into a scratch folder with it).
std::string system_root()
{
    std::string root = environment("TAM_SYSTEM_ROOT");
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    return root;
}

bool may_write_system_folders() { return ::geteuid() == 0 || !environment("TAM_SYSTEM_ROOT").empty(); }

bool is_name_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// "$NAME" or "${NAME}" at `i` (which points at the "$"): the variable's value, with `i` moved
// past it; a "$" that starts no name stands for itself.
std::string expand_variable(const std::string& line, size_t& i)
{
    size_t start = i + 1, end = start;
    bool braced = false;
    if (start < line.size() && line[start] == '{') {
        braced = true;
        end = ++start;
    }
    while (end < line.size() && is_name_character(line[end]))
        ++end;
    if (end == start || (braced && (end >= line.size() || line[end] != '}'))) {
        ++i;
        return "$";
    }
    const char* value = std::getenv(line.substr(start, end - start).c_str());
    i = braced ? end + 1 : end;
    return value ? value : "";
}

// One assignment line "[export ]NAME=VALUE [# comment]": true with the name and the value as
// the shell gives it; false for anything else (commands, unclosed quotes).
bool parse_assignment(const std::string& line, std::string* name, std::string* value)
{
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] == '#')
        return false;
    if (line.compare(i, 7, "export ") == 0 || line.compare(i, 7, "export\t") == 0)
        i = line.find_first_not_of(" \t", i + 7);
    if (i == std::string::npos)
        return false;
    const size_t name_start = i;
    while (i < line.size() && is_name_character(line[i]))
        ++i;
    if (i == name_start || i >= line.size() || line[i] != '=' || (line[name_start] >= '0' && line[name_start] <= '9'))
        return false;
    *name = line.substr(name_start, i - name_start);
    ++i;
    std::string out;
    // A "~" that begins the value (alone or before a "/") is the home folder.
    if (i < line.size() && line[i] == '~' && (i + 1 == line.size() || line[i + 1] == '/')) {
        const char* home = std::getenv("HOME");
        out += home ? home : "";
        ++i;
    }
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == ';')
            break;
        if (c == '\'') {
            const size_t close = line.find('\'', i + 1);
            if (close == std::string::npos)
                return false;
            out += line.substr(i + 1, close - i - 1);
            i = close + 1;
        } else if (c == '"') {
            ++i;
            while (i < line.size() && line[i] != '"') {
                if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] != '\0' && std::strchr("\\\"$`", line[i + 1])) {
                    out += line[i + 1];
                    i += 2;
                } else if (line[i] == '$') {
                    out += expand_variable(line, i);
                } else {
                    out += line[i++];
                }
            }
            if (i >= line.size())
                return false;
            ++i;
        } else if (c == '\\') {
            if (i + 1 < line.size())
                out += line[i + 1];
            i += 2;
        } else if (c == '$') {
            out += expand_variable(line, i);
        } else {
            out += c;
            ++i;
        }
    }
    // After the value only blanks and a comment may follow.
    const size_t rest = line.find_first_not_of(" \t", i);
    if (rest != std::string::npos && line[rest] != '#')
        return false;
    *value = out;
    return true;
}

std::string read_text_file(const std::string& path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
        if (text.size() > (1u << 20))
            break;  // no settings file is this long
    }
    ::close(fd);
    return text;
}

std::string without_trailing_separators(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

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

// Text as XML character data.
std::string xml_text(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

// The user's data folder ($XDG_DATA_HOME, else ~/.local/share), or everyone's.
std::string data_folder(bool common)
{
    if (common && may_write_system_folders())
        return system_root() + "/usr/local/share";
    return home_relative("XDG_DATA_HOME", "/.local/share");
}

// The user's configuration folder ($XDG_CONFIG_HOME, else ~/.config), or everyone's.
std::string config_folder(bool common)
{
    if (common && may_write_system_folders())
        return system_root() + "/etc/xdg";
    return home_relative("XDG_CONFIG_HOME", "/.config");
}

}  // namespace

std::string shell_folder_path(shell_folder folder)
{
    switch (folder) {
    case shell_folder::common_programs:
        if (may_write_system_folders())
            return system_root() + "/usr/local/share/applications";
        [[fallthrough]];
    case shell_folder::programs: {
        const std::string data = home_relative("XDG_DATA_HOME", "/.local/share");
        return data.empty() ? data : data + "/applications";
    }
    case shell_folder::desktop:
    case shell_folder::common_desktop:
        return desktop_folder();
    case shell_folder::program_files:
        if (may_write_system_folders())
            return system_root() + "/opt";
        return home_relative(nullptr, "/.local/opt");
    }
    return {};
}

std::string shell_assignment(const std::string& text, const std::string& name)
{
    std::string value;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string n, v;
        if (parse_assignment(line, &n, &v) && n == name)
            value = v;
        start = end + 1;
    }
    return value;
}

std::string desktop_folder()
{
    const std::string home = without_trailing_separators(environment("HOME"));
    std::string config = environment("XDG_CONFIG_HOME");
    if (config.empty() && !home.empty())
        config = home + "/.config";

    std::string folder;
    if (!config.empty())
        folder = shell_assignment(read_text_file(config + "/user-dirs.dirs"), "XDG_DESKTOP_DIR");
    if (folder.empty())
        folder = environment("XDG_DESKTOP_DIR");
    struct stat st;
    if (folder.empty()) {
        if (home.empty() || ::stat((home + "/Desktop").c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return {};
        return home + "/Desktop";
    }
    folder = without_trailing_separators(folder);
    // A relative value names no place; a missing folder is not made here; the home folder
    // itself means the account has turned its desktop off.
    if (folder[0] != '/' || ::stat(folder.c_str(), &st) != 0 || folder == home)
        return {};
    return folder;
}

std::string icon_theme_folder(bool common)
{
    const std::string data = data_folder(common);
    return data.empty() ? data : data + "/icons/hicolor";
}

std::string directory_entries_folder(bool common)
{
    const std::string data = data_folder(common);
    return data.empty() ? data : data + "/desktop-directories";
}

std::string merged_menus_folder(bool common)
{
    const std::string config = config_folder(common);
    return config.empty() ? config : config + "/menus/applications-merged";
}

std::string desktop_entry(const std::string& name, const std::string& target, shortcut_kind kind,
                          const std::string& comment)
{
    std::string text = "[Desktop Entry]\nType=Application\nName=" + string_value(name) + "\n";
    if (!comment.empty())
        text += "Comment=" + string_value(comment) + "\n";
    switch (kind) {
    case shortcut_kind::program:
        // Files dropped on the entry become the program's input files.
        text += "Exec=" + exec_argument(target) + " %F\nIcon=" + program_icon_name + "\nTerminal=false\n" +
                "Categories=AudioVideo;Video;AudioVideoEditing;\n";
        break;
    case shortcut_kind::text:
    case shortcut_kind::document:
        // The desktop's own handler of the file's type opens it. No categories: the program's
        // menu folder holds it, and no other.
        text += "Exec=xdg-open " + exec_argument(target) + "\nIcon=" +
                (kind == shortcut_kind::text ? "text-x-generic" : "application-pdf") + "\nTerminal=false\n";
        break;
    }
    return text;
}

std::string directory_entry(const std::string& name, const std::string& icon)
{
    return "[Desktop Entry]\nType=Directory\nName=" + string_value(name) + "\nIcon=" + icon + "\n";
}

std::string merged_menu(const std::string& name, const std::string& directory, const std::vector<std::string>& entry_ids)
{
    std::string text = "<!DOCTYPE Menu PUBLIC \"-//freedesktop//DTD Menu 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/menu-spec/1.0/menu.dtd\">\n"
                       "<Menu>\n"
                       "  <Name>Applications</Name>\n"
                       "  <Menu>\n"
                       "    <Name>" + xml_text(name) + "</Name>\n"
                       "    <Directory>" + xml_text(directory) + "</Directory>\n"
                       "    <Include>\n";
    for (const std::string& id : entry_ids)
        text += "      <Filename>" + xml_text(id) + "</Filename>\n";
    text += "    </Include>\n"
            "  </Menu>\n"
            "</Menu>\n";
    return text;
}

std::string desktop_file_id(const std::string& applications, const std::string& path)
{
    std::string id = path;
    if (path.size() > applications.size() + 1 && path.compare(0, applications.size(), applications) == 0 &&
        path[applications.size()] == '/')
        id = path.substr(applications.size() + 1);
    for (char& c : id)
        if (c == '/')
            c = '-';
    return id;
}

int write_shortcut(const std::string& path, const std::string& target, shortcut_kind kind, const std::string& comment)
{
    const size_t slash = path.rfind('/');
    std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    const std::string suffix = ".desktop";
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.resize(name.size() - suffix.size());
    // Desktops start only entries that may be run.
    return write_text_file(path, desktop_entry(name, target, kind, comment), 0755);
}

int write_text_file(const std::string& path, const std::string& text, unsigned mode)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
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
