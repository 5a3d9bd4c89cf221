// libFuzzer target over help files: any bytes parse or are refused, and what parses writes back
// to a text that parses to the same topics.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/help_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    plat::help_file file;
    if (!file.parse(std::string_view(reinterpret_cast<const char*>(data), size)))
        return 0;
    plat::help_file again;
    if (!again.parse(file.format()) || !(again == file))
        std::abort();
    for (const char* language : {"en", "ja"})
        if (const std::string* text = file.find(language, 0x203E9, 108); text != nullptr && text->size() > 2 * size)
            std::abort();
    return 0;
}
