// libFuzzer target over the external audio files: each input is written to a file and opened
// as WAVE, AIFF (or AVI) audio, delivered in one channel, two or as stored (the input's last
// byte chooses), read whole in small requests, then again after a seek the input chooses.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media/ext_audio.h"
#include "media/log.h"
#include "tests/support/fuzz_file.h"

using namespace media;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        log_stream.store(nullptr);
        return true;
    }();
    (void)quiet;
    if (!write_fuzz_input(fuzz_file("audio_file_fuzz.wav"), data, size))
        std::abort();
    const int32_t channels = size > 0 ? data[size - 1] % 3 : 0;
    const int64_t seek = size > 1 ? int64_t{data[size - 2]} * 7 : 0;
    auto* reader = new ext_audio_reader;
    if (ext_audio_open(reader, fuzz_file(nullptr).c_str(), channels) == 0) {
        std::vector<uint8_t> buffer(1000);
        for (int64_t start : {int64_t{0}, seek}) {
            if (ext_audio_seek(reader, start) != 0)
                continue;
            for (int n = 0; n < 200; ++n) {
                int32_t bytes = 0, samples = 0;
                const int32_t room = 3 + (n * 37) % 997;
                if (ext_audio_read(reader, start, 1 + n % 300, buffer.data(), room, &bytes, &samples) != 0 ||
                    samples == 0)
                    break;
            }
        }
    }
    ext_audio_close(reader);
    delete reader;
    return 0;
}
