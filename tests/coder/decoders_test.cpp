// What the tests count as a decoder's message: mpeg2dec's name line and frame counts are not
// messages, anything else it prints is.
#include <gtest/gtest.h>

#include <string>

#include "tests/coder/decoders.h"

namespace {

const std::string banner = "libmpeg2-0.5.1 - by its authors\n\n";

TEST(Mpeg2decMessages, CountsAreNotMessages)
{
    const struct {
        std::string text, messages;
    } cases[] = {
        {banner + "398 frames decoded in 0.18 seconds (2211.11 fps)\n", ""},
        // A decode longer than half a second: running counts on one terminal line.
        {banner + "184 frames in 0.50 sec (367.99 fps), 184 last 0.50 sec (367.99 fps)\033[K\r"
                  "371 frames in 1.01 sec (367.33 fps), 187 last 0.51 sec (366.67 fps)\033[K\r"
                  "\n398 frames decoded in 1.09 seconds (365.14 fps)\n",
         ""},
        {banner + "184 frames in 0.50 sec (367.99 fps), 184 last 0.50 sec (367.99 fps)\033[K\rslice error\r"
                  "\n398 frames decoded in 1.09 seconds (365.14 fps)\n",
         "slice error\n"},
        {"open: No such file or directory\n", "open: No such file or directory\n"},
        {banner + "warning: 2 frames in picture\n398 frames decoded in 0.18 seconds (2211.11 fps)\n",
         "warning: 2 frames in picture\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ct::mpeg2dec_messages(c.text), c.messages) << c.text;
}

}  // namespace
