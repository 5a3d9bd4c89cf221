// libFuzzer target over the Super Video CD scan-information patch: each input is written to a
// file, which tam_SVCD_phase2 reads sector by sector and patches in place, whatever it holds.
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/tam.h"
#include "tests/support/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = fuzz_file("svcd_phase2_fuzz.mpg");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    const bool written = std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !written)
        return 0;
    tam_errbuf msg;
    tam_SVCD_phase2(msg.start("tam_SVCD_phase2() failed: "), path.c_str());
    return 0;
}
