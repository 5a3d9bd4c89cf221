// How a batch of "tamenc" ends and what it leaves, on the console and with a window (offscreen):
// names the program cannot read are refused with a line and status 1 by the window as on the
// console, also when a later start hands them over.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/tamenc_workspace.h"

namespace fs = std::filesystem;

namespace {

const std::string tamenc = TAM_BINARY_DIR "/app/tamenc/tamenc";

using test_files::read_text;
using workspace = tamenc_workspace;

// The program with its arguments, run in the background with the workspace's environment
// (and `shell` before it).
struct tamenc_run : background_run {
    tamenc_run(const workspace& w, const std::string& arguments, bool window, const std::string& log_name,
               const std::string& shell = "")
        : background_run(shell + w.env(window), "'" + tamenc + "' " + arguments, w.path(log_name))
    {
    }
};

// A name without an extension, a device and a name that is not there: the window refused none
// of them and ended with 0 (each was passed over without a word); like the console it now
// drops each with its line and ends with 1, also for names a later start hands over.
TEST(TamencBatchEnd, NamesTheProgramCannotReadAreDroppedWithALine)
{
    workspace w("tamenc_unreadable_names");
    std::ofstream(w.path("noext")) << "not a movie\n";
    const std::string names[] = {w.path("noext"), "/dev/zero", w.path("missing")};
    std::string arguments = "-batch";
    for (const std::string& name : names)
        arguments += " '" + name + "'";
    for (const bool window : {false, true}) {
        SCOPED_TRACE(window ? "window" : "console");
        tamenc_run run(w, arguments, window, "log.txt");
        ASSERT_TRUE(run.end(60)) << run.text();
        EXPECT_EQ(run.status, 1) << run.text();
        for (const std::string& name : names)
            EXPECT_NE(run.text().find("Item \"" + name + "\" was dropped: " + name + " : unknown type\n"),
                      std::string::npos)
                << run.text();
    }

    // Handed to a window that waits: the later start names it and ends with 1; the window
    // encodes its empty list and ends with 0.
    tamenc_run first(w, "", true, "first.txt");
    for (int i = 0; i < 600 && !fs::exists(w.dir / "instance" / "TAMENC"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    tamenc_run second(w, "-batch '" + w.path("noext") + "'", true, "second.txt");
    ASSERT_TRUE(second.end(120)) << second.text();
    EXPECT_EQ(second.status, 1) << second.text();
    const std::string line = "Item \"" + w.path("noext") + "\" was dropped: " + w.path("noext") + " : unknown type";
    EXPECT_NE(second.text().find("tamenc: " + line + "\n"), std::string::npos) << second.text();
    ASSERT_TRUE(first.end(60)) << first.text();
    EXPECT_EQ(first.status, 0) << first.text();
    EXPECT_NE(first.text().find(line), std::string::npos) << first.text();
}

}  // namespace
