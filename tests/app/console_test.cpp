// What the console does after a batch that nobody cancelled, in the process with fast ticks:
// the sound of "playsound", and with "poweroff" the countdown of a line a tick (30 at the
// start and after the first tick, then 29 down to 0, ended by the 31st tick) and the power-off
// request; a cancel during the countdown asks for no power-off.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/console_display.h"
#include "app/settings.h"

namespace {

// What a countdown printed.
struct printed {
    char* text = nullptr;
    size_t size = 0;
    std::FILE* stream = open_memstream(&text, &size);
    ~printed() { std::free(text); }
    std::string taken()
    {
        std::fflush(stream);
        std::string s(text, size);
        std::fclose(stream);
        stream = nullptr;
        return s;
    }
};

// Sets console_interrupt at the idle call given (the countdown serves the idle routine while it
// waits), as Ctrl-C would.
int idle_calls = 0;
int interrupt_at_call = -1;
void count_idle()
{
    if (++idle_calls == interrupt_at_call)
        console_interrupt.store(true);
}

TEST(ConsoleAfterBatch, SoundThenCountdownThenPowerOffUnlessCancelled)
{
    std::string countdown = "tamenc: encoding finished; shutting down after 30 sec. (Ctrl-C cancels)\n";
    for (int left = 30; left >= 0; --left)
        countdown += "tamenc: shutdown after " + std::to_string(left) + " sec.\n";
    const struct {
        const char* what;
        bool playsound, poweroff;
        int interrupt_at;  // idle call, or -1
        bool powered_off;
    } cases[] = {
        {"neither", false, false, -1, false},
        {"sound only", true, false, -1, false},
        {"countdown that runs out", false, true, -1, true},
        {"both", true, true, -1, true},
        {"countdown cancelled", true, true, 5, false},
    };
    console_idle.store(&count_idle);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        current_settings.playsound = c.playsound;
        current_settings.poweroff = c.poweroff;
        std::snprintf(current_settings.playsoundfile, sizeof current_settings.playsoundfile, "%s", "/sounds/done.wav");
        idle_calls = 0;
        interrupt_at_call = c.interrupt_at;
        std::vector<std::string> played;
        int power_offs = 0;
        printed out;
        const bool ended = console_after_batch(
            out.stream, [&played](const std::string& file) { played.push_back(file); }, [&] { ++power_offs; }, 1);
        const std::string text = out.taken();
        EXPECT_EQ(ended, c.powered_off);
        EXPECT_EQ(power_offs, c.powered_off ? 1 : 0);
        EXPECT_EQ(played, c.playsound ? std::vector<std::string>{"/sounds/done.wav"} : std::vector<std::string>{});
        if (!c.poweroff)
            EXPECT_EQ(text, "");
        else if (c.powered_off)
            EXPECT_EQ(text, countdown);
        else
            EXPECT_TRUE(text.size() < countdown.size() && text.substr(0, 60) == countdown.substr(0, 60) &&
                        text.substr(text.size() - 35) == "tamenc: the shutdown was cancelled\n")
                << text;
    }
    console_idle.store(nullptr);
    console_interrupt.store(false);
}

}  // namespace
