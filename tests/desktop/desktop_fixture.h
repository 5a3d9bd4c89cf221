// What the desktop's tests share: the application on the display that TAM_DESKTOP_DISPLAY names
// (the case is skipped without one), a registry of the test's own, and the kit's state put back
// after each case.
#pragma once
#include <gtest/gtest.h>

#include "platform/ui/dialog.h"
#include "platform/ui/resources.h"
#include "tests/support/desktop.h"
#include "tests/support/registry_sandbox.h"

namespace desktop_test {

// The command line the programs' windows are made with (the application exists already).
inline int argc = 1;
inline char program_name[] = "desktop_test";
inline char* argv[] = {program_name, nullptr};

class Desktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ui_test::start_app_on_desktop())
            GTEST_SKIP() << "no window manager: TAM_DESKTOP_DISPLAY names none";
    }
    void TearDown() override
    {
        ui::set_modal_observer(nullptr);
        ui::set_language(ui::language::english);
    }
    registry_sandbox registry;
};

}  // namespace desktop_test
