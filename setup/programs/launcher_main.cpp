// `tamenct.com`, the batch encoder's console launcher: starts the encoder beside it with the
// same arguments on the console (no window, whatever display there is), so that it can be
// run from a terminal or a script, where its log and progress lines appear. A running encoder
// still takes the command line over as from any later start.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int, char** argv)
{
    char own[4096];
    const ssize_t n = ::readlink("/proc/self/exe", own, sizeof own - 1);
    if (n <= 0) {
        std::fprintf(stderr, "tamenct.com: its own file cannot be found: %s\n", std::strerror(errno));
        return 1;
    }
    std::string program(own, static_cast<size_t>(n));
    program = program.substr(0, program.rfind('/') + 1) + "tamenct.exe";
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        ::unsetenv(name);
    argv[0] = program.data();
    ::execv(program.c_str(), argv);
    std::fprintf(stderr, "tamenct.com: %s cannot be started: %s\n", program.c_str(), std::strerror(errno));
    return 1;
}
