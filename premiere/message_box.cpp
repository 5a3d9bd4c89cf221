#include "premiere/message_box.h"

#include <atomic>
#include <cstdio>

#include "premiere/plugin.h"

namespace prem {

namespace {

std::atomic<message_box_routine> box_routine{nullptr};

}  // namespace

void set_message_box_routine(message_box_routine routine)
{
    box_routine.store(routine, std::memory_order_release);
}

void plugin_message_box(const char* text, box_icon icon, bool foreground)
{
    plugin_message_box_captioned(text, plugin.plugin_title, icon, foreground);
}

void plugin_message_box_captioned(const char* text, const char* caption, box_icon icon, bool foreground)
{
    if (const message_box_routine routine = box_routine.load(std::memory_order_acquire)) {
        routine(plugin.host_main_window, text, caption, icon, foreground);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", caption, text);
    std::fflush(stderr);
}

}  // namespace prem
