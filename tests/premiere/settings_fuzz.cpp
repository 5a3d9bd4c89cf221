// libFuzzer target over a settings record from the host: the input's bytes are laid over a
// record with the right tag (its header fields, then the audio fields and paths at its end,
// then pulldown entries), or, when the first byte says so, over the tag too. Whatever the
// bytes, taking the record reads and writes only the record, and what it gives is a record
// that is taken again without a change.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "premiere/compile_settings.h"

namespace {

compile_settings host;
compile_settings taken;
compile_settings again;

void lay(const uint8_t*& data, size_t& size, void* at, size_t room)
{
    const size_t n = size < room ? size : room;
    std::memcpy(at, data, n);
    data += n;
    size -= n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    prem::compile_settings_default(&host);
    bool keep_tag = true;
    if (size > 0) {
        keep_tag = (data[0] & 1) == 0;
        ++data;
        --size;
    }
    auto* bytes = reinterpret_cast<uint8_t*>(&host);
    const size_t head = offsetof(compile_settings, pulldown_list);
    const size_t tail = offsetof(compile_settings, aud_mode);
    lay(data, size, bytes, head);
    lay(data, size, bytes + tail, sizeof host - tail);
    lay(data, size, host.pulldown_list, 64 * sizeof(pulldown_entry));
    lay(data, size, host.pulldown_frames, 64 * sizeof(pulldown_frame));
    if (keep_tag)
        host.version_tag = compile_settings_tag;

    const prem::settings_acceptance first = prem::compile_settings_accept(&host, &taken);
    if (first == prem::settings_acceptance::refused && keep_tag)
        std::abort();
    std::memcpy(&again, &taken, sizeof again);
    if (prem::compile_settings_accept(&again, &again) != prem::settings_acceptance::accepted ||
        std::memcmp(&again, &taken, sizeof again) != 0)
        std::abort();
    return 0;
}
