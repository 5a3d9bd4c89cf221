#include "app/named_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error.h"
#include "platform/file.h"

namespace {

std::FILE* refuse(int fd, std::string* reason, const std::string& text)
{
    if (fd >= 0)
        ::close(fd);
    *reason = text;
    return nullptr;
}

// The descriptor opened with O_NONBLOCK, made blocking again for ordinary reads and writes,
// as a stream.
std::FILE* as_stream(int fd, const char* mode, std::string* reason)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0)
        return refuse(fd, reason, plat::error_description(errno));
    std::FILE* file = ::fdopen(fd, mode);
    if (!file)
        return refuse(fd, reason, plat::error_description(errno));
    return file;
}

}  // namespace

std::FILE* open_named_file_for_reading(const char* path, std::string* reason)
{
    const char* kind = nullptr;
    const int fd = plat::open_regular_file(path, &kind);
    if (fd < 0)
        return refuse(fd, reason, kind ? std::string(kind) + ", not a regular file" : plat::error_description(errno));
    return as_stream(fd, "r", reason);
}

std::FILE* open_named_file_for_appending(const char* path, std::string* reason)
{
    // O_NONBLOCK: a FIFO without a reader refuses at once (ENXIO) instead of waiting for one.
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        return refuse(fd, reason, plat::error_description(errno));
    struct stat info;
    if (::fstat(fd, &info) != 0)
        return refuse(fd, reason, plat::error_description(errno));
    if (S_ISDIR(info.st_mode) || S_ISSOCK(info.st_mode) || S_ISBLK(info.st_mode))
        return refuse(fd, reason, std::string(plat::path_kind(path) ? plat::path_kind(path) : "no regular file") +
                                      ", not a file a log can go to");
    return as_stream(fd, "a", reason);
}

std::FILE* open_named_file_for_writing(const char* path, std::string* reason)
{
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        return refuse(fd, reason, plat::error_description(errno));
    return as_stream(fd, "w", reason);
}

bool remove_unfinished_file(const char* path)
{
    struct stat info;
    return ::stat(path, &info) == 0 && S_ISREG(info.st_mode) && ::unlink(path) == 0;
}

made_output note_made_output(const char* path)
{
    made_output file;
    file.path = path;
    struct stat info;
    if (::stat(path, &info) == 0) {
        file.device = info.st_dev;
        file.inode = info.st_ino;
        file.noted = true;
    }
    return file;
}

bool remove_made_output(const made_output& file)
{
    struct stat info;
    if (::stat(file.path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    if (file.noted && (info.st_dev != file.device || info.st_ino != file.inode))
        return false;
    return ::unlink(file.path.c_str()) == 0;
}

const char* named_file_irregular_kind(const char* path) { return plat::path_kind(path); }
