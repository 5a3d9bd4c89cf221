// The applications menu as freedesktop menus read it: python3-xdg's menu parser
// (tests/setup/menu_tree.py) over a root menu like the ones desktops ship (every entry of the
// applications folders by its categories, the rest in "Other", and the menu files merged from
// "applications-merged"), the account of $HOME and the folders given.
#pragma once
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/file_bytes.h"

namespace menu_parser {

struct entry {
    std::string folder;  // "/Tamvista", "" at the top
    std::string id, type, name, comment, exec;
};

struct menu {
    bool read = false;
    std::string error;                 // the parser's complaints when it could not read it
    std::vector<std::string> folders;  // "/Tamvista\tTamvista": path and shown name
    std::vector<entry> entries;

    std::vector<entry> in(const std::string& folder) const
    {
        std::vector<entry> found;
        for (const entry& e : entries)
            if (e.folder == folder)
                found.push_back(e);
        return found;
    }
};

// Reads the menu with `config_dirs` and `data_dirs` as the machine's XDG folders (besides the
// root menu's, in `scratch`), the user's folders from the environment.
inline menu read(const std::string& scratch, const std::string& config_dirs = "", const std::string& data_dirs = "")
{
    namespace fs = std::filesystem;
    const std::string root = scratch + "/root-menu";
    fs::create_directories(root + "/menus");
    fs::create_directories(scratch + "/no-data");
    std::ofstream(root + "/menus/applications.menu")
        << "<!DOCTYPE Menu PUBLIC \"-//freedesktop//DTD Menu 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/menu-spec/1.0/menu.dtd\">\n"
           "<Menu>\n  <Name>Applications</Name>\n  <DefaultAppDirs/>\n  <DefaultDirectoryDirs/>\n"
           "  <DefaultMergeDirs/>\n"
           "  <Menu>\n    <Name>AudioVideo</Name>\n    <Include><Category>AudioVideo</Category></Include>\n  </Menu>\n"
           "  <Menu>\n    <Name>Other</Name>\n    <OnlyUnallocated/>\n    <Include><All/></Include>\n  </Menu>\n"
           "</Menu>\n";
    const std::string out = scratch + "/menu.txt", err = scratch + "/menu-errors.txt";
    const std::string command = "env -u XDG_MENU_PREFIX LC_ALL=C.UTF-8 PYTHONIOENCODING=utf-8 XDG_CONFIG_DIRS='" + root +
                                (config_dirs.empty() ? "" : ":" + config_dirs) + "' XDG_DATA_DIRS='" +
                                (data_dirs.empty() ? scratch + "/no-data" : data_dirs) +
                                "' /usr/bin/python3 '" TAM_SOURCE_DIR "/tests/setup/menu_tree.py' >'" + out + "' 2>'" +
                                err + "'";
    const int status = std::system(command.c_str());
    menu m;
    m.error = test_files::read_text(err);
    m.read = WIFEXITED(status) && WEXITSTATUS(status) == 0 && m.error.empty();
    std::istringstream lines(test_files::read_text(out));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream f(line);
        for (std::string field; std::getline(f, field, '\t');)
            fields.push_back(field);
        if (fields.size() == 3 && fields[0] == "folder")
            m.folders.push_back(fields[1] + "\t" + fields[2]);
        else if (fields.size() == 7 && fields[0] == "entry")
            m.entries.push_back({fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]});
        else
            m.error += "unexpected line: " + line + "\n";
    }
    return m;
}

}  // namespace menu_parser
