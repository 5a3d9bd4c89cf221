// Where the running program is and what folder it runs in.
#pragma once
#include <cstddef>

namespace plat {

// The program file's full path, zero-terminated. False, with the errno value in
// plat::last_error() and an empty buffer, when it cannot be had or does not fit
// (ENAMETOOLONG).
bool module_path(char* buffer, size_t size);

// The current folder, as module_path.
bool current_folder(char* buffer, size_t size);

}  // namespace plat
