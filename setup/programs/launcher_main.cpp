// `tamenct.com`, the batch encoder's console launcher: starts the encoder beside it with the
// same arguments on the console (no window, whatever display there is), so that it can be
// run from a terminal or a script, where its log and progress lines appear. A running encoder
// still takes the command line over as from any later start.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/error.h"
#include "platform/module.h"

int main(int, char** argv)
{
    char own[4096];
    if (!plat::module_path(own, sizeof own)) {
        std::fprintf(stderr, "tamenct.com: its own file cannot be found: %s\n",
                     plat::error_description(plat::last_error()).c_str());
        return 1;
    }
    std::string program(own);
    program = program.substr(0, program.rfind('/') + 1) + "tamenct.exe";
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        ::unsetenv(name);
    argv[0] = program.data();
    ::execv(program.c_str(), argv);
    std::fprintf(stderr, "tamenct.com: %s cannot be started: %s\n", program.c_str(), plat::error_description(errno).c_str());
    return 1;
}
