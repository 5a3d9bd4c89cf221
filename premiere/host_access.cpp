// The host's utility functions, each looked up through the host interface's tables; a host that
// leaves a table or a function out simply does not offer it.
#include "premiere/plugin.h"

namespace prem {

namespace {

const host_memory_table* memory_table(const host_interface* host)
{
    return host && host->utilities ? host->utilities->memory : nullptr;
}

}  // namespace

void* host_allocate(const host_interface* host, size_t bytes)
{
    const host_memory_table* memory = memory_table(host);
    return memory && memory->allocate ? memory->allocate(bytes) : nullptr;
}

void host_free(const host_interface* host, void* block)
{
    const host_memory_table* memory = memory_table(host);
    if (memory && memory->free && block)
        memory->free(block);
}

suite_broker* host_suite_broker(const host_interface* host)
{
    const host_suite_table* suites = host && host->utilities ? host->utilities->suites : nullptr;
    suite_broker* broker = suites && suites->broker ? suites->broker() : nullptr;
    return broker && broker->acquire && broker->release ? broker : nullptr;
}

host_window host_main_window(const host_interface* host)
{
    const host_window_table* window = host && host->utilities ? host->utilities->window : nullptr;
    return window && window->main_window ? window->main_window() : nullptr;
}

}  // namespace prem
