// Test host: drives the engine the way a front end does. For now it reports what the
// engine's start-up probe sees of the processor.
#include <cstdio>
#include <cstring>

#include "platform/cpu.h"

namespace {

void usage()
{
    std::puts("usage: tamhost --probe\n"
              "  --probe   report the processor facts the engine starts from\n"
              "  --help    this text");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--probe") == 0) {
        const plat::cpu_facts f = plat::cpu_query();
        std::printf("SSE: %s\nSSE2: %s\nprocessors: %d\n", f.sse ? "yes" : "no", f.sse2 ? "yes" : "no",
                    f.processors);
        return f.sse ? 0 : 1;
    }
    usage();
    return argc == 2 && std::strcmp(argv[1], "--help") == 0 ? 0 : 2;
}
