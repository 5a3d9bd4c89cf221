#include "platform/module.h"

#include <unistd.h>

#include <cerrno>

#include "platform/error.h"

namespace plat {

bool module_path(char* buffer, size_t size)
{
    if (!buffer || size == 0) {
        set_last_error(EINVAL);
        return false;
    }
    buffer[0] = '\0';
    const ssize_t n = ::readlink("/proc/self/exe", buffer, size);
    if (n < 0) {
        set_last_error(errno);
        buffer[0] = '\0';
        return false;
    }
    if (static_cast<size_t>(n) >= size) {
        set_last_error(ENAMETOOLONG);
        buffer[0] = '\0';
        return false;
    }
    buffer[n] = '\0';
    set_last_error(0);
    return true;
}

bool current_folder(char* buffer, size_t size)
{
    if (!buffer || size == 0) {
        set_last_error(EINVAL);
        return false;
    }
    if (!::getcwd(buffer, size)) {
        set_last_error(errno);
        buffer[0] = '\0';
        return false;
    }
    set_last_error(0);
    return true;
}

}  // namespace plat
