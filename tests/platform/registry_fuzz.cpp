// libFuzzer target over the registry store's text form: any file is either refused whole (no
// store) or read up to its first damaged line, and what is read writes back to a text that
// parses to the same store. scripts/fuzz.sh lets inputs grow to hundreds of kilobytes, so that
// keys nested thousands of levels deep and keys of many values are tried.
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
    if (!store_parse(std::string_view(reinterpret_cast<const char*>(data), size), &root).is_store)
        return 0;
    const std::string text = store_format(root);
    // A key costs at most its bounded path to write back: the text stays within a few times the
    // input (each line of the input makes at most max_key_depth keys, whose bytes may come out
    // escaped).
    if (text.size() > 64 + 3 * (size + 1) * (max_key_depth + 3))
        std::abort();
    reg_node again;
    const parse_result back = store_parse(text, &again);
    if (!back.is_store || back.damaged_line != 0 || store_format(again) != text)
        std::abort();
    auto copy = root.clone();
    return 0;
}
