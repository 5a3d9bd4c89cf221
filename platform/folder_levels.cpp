#include "platform/folder_levels.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace plat {

int make_folder_levels(const std::string& folder, mode_t mode, std::vector<std::string>* made)
{
    for (size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
        const std::string level = folder.substr(0, at);
        if (::mkdir(level.c_str(), mode) == 0)
            made->push_back(level);
        else if (errno != EEXIST)
            return errno;
        if (at == std::string::npos)
            return 0;
    }
}

void note_made_levels(const std::string& folder, const std::vector<std::string>& made)
{
    std::string levels;
    for (const std::string& level : made)
        if (level != folder)
            levels += level + "\n";
    if (levels.empty())
        return;
    const int fd = ::open((folder + "/" + made_levels_file).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW,
                          0600);
    if (fd < 0)
        return;
    [[maybe_unused]] const ssize_t written = ::write(fd, levels.data(), levels.size());
    ::close(fd);
}

void remove_folder_and_made_levels(const std::string& folder)
{
    const std::string note = folder + "/" + made_levels_file;
    std::vector<std::string> made;
    if (std::FILE* in = std::fopen(note.c_str(), "rb")) {
        std::string text;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0 && text.size() < 65536;)
            text.append(buffer, n);
        std::fclose(in);
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            const std::string line = text.substr(at, end - at);
            at = end + 1;
            // Only a level above the folder, whatever the note says.
            if (line.size() > 1 && line[0] == '/' && line.back() != '/' && folder.compare(0, line.size() + 1, line + "/") == 0)
                made.push_back(line);
        }
    }
    // The note goes only with the folder.
    if (DIR* dir = ::opendir(folder.c_str())) {
        bool other = false;
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            other = other || (name != "." && name != ".." && name != made_levels_file);
        }
        ::closedir(dir);
        if (other)
            return;
    }
    ::unlink(note.c_str());
    if (::rmdir(folder.c_str()) != 0)
        return;
    // Each level lies above the next, so the longest is the deepest.
    std::sort(made.begin(), made.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    made.erase(std::unique(made.begin(), made.end()), made.end());
    for (const std::string& level : made)
        if (::rmdir(level.c_str()) != 0)
            return;
}

}  // namespace plat
