// Test host: drives the engine the way a front end does. For now it reports what the engine's
// start-up probe sees of the processor, then creates and terminates the engine and shows the
// engine's log of it.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/tam.h"
#include "platform/cpu.h"
#include "platform/debug_output.h"

namespace {

void usage()
{
    std::puts("usage: tamhost --probe\n"
              "  --probe   report the processor facts the engine starts from, then create and\n"
              "            terminate the engine and print its log\n"
              "  --help    this text");
}

int probe()
{
    const plat::cpu_facts f = plat::cpu_query();
    std::printf("SSE: %s\nSSE2: %s\nprocessors: %d\n", f.sse ? "yes" : "no", f.sse2 ? "yes" : "no", f.processors);

    plat::debug_capture_start();
    tam_errbuf msg;
    int status = 0;
    if (tam_create(msg.start("tam_create() failed: "), 2, 1, 0, 0) != 0) {
        status = 1;
    } else if (tam_terminate(msg.start("tam_terminate() failed: ")) != 0) {
        status = 1;
    }
    const std::string log = plat::debug_capture_stop();
    std::fputs(log.c_str(), stdout);
    if (status != 0)
        std::fprintf(stderr, "%s\n", msg.text);
    else
        std::puts("engine: created and terminated");
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--probe") == 0)
        return probe();
    usage();
    return argc == 2 && std::strcmp(argv[1], "--help") == 0 ? 0 : 2;
}
