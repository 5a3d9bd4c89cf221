// libFuzzer target over the registry store's text form: any file either parses or is refused
// whole, and what parses writes back to a text that parses to the same store.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/registry_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace plat::registry_detail;
    reg_node root;
    if (!store_parse(std::string_view(reinterpret_cast<const char*>(data), size), &root))
        return 0;
    const std::string text = store_format(root);
    reg_node again;
    if (!store_parse(text, &again) || store_format(again) != text)
        std::abort();
    return 0;
}
