// l2enc: encodes a 16-bit PCM WAVE file into an MPEG-1 Layer II file with the engine's
// coder, for tests and for listening.
//   l2enc [-m mono|stereo|joint|dual] [-b kbit/s] [-p] input.wav output.mp2
// -p adds the CRC-16 to every frame. Defaults: stereo (mono for a one-channel input),
// 224 kbit/s (192 for mono), no CRC.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/audio/layer2_file.h"

namespace {

int usage()
{
    std::fprintf(stderr, "usage: l2enc [-m mono|stereo|joint|dual] [-b kbit/s] [-p] input.wav output.mp2\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    tam::layer2_settings s;
    s.ae_mpg_crc = 0;
    int mode = -1;
    bool rate_given = false;
    const char* paths[2] = {nullptr, nullptr};
    int npaths = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-m" && i + 1 < argc) {
            const std::string m = argv[++i];
            static const char* names[4] = {"mono", "stereo", "joint", "dual"};
            for (int k = 0; k < 4; ++k)
                if (m == names[k])
                    mode = k;
            if (mode < 0)
                return usage();
        } else if (a == "-b" && i + 1 < argc) {
            s.ae_mpg_brate = std::atoi(argv[++i]);
            rate_given = true;
        } else if (a == "-p") {
            s.ae_mpg_crc = 1;
        } else if (!a.empty() && a[0] != '-' && npaths < 2) {
            paths[npaths++] = argv[i];
        } else {
            return usage();
        }
    }
    if (npaths != 2)
        return usage();

    tamtest::wave_pcm pcm;
    std::string why;
    if (!tamtest::wave_read(paths[0], &pcm, &why)) {
        std::fprintf(stderr, "l2enc: %s\n", why.c_str());
        return 1;
    }
    if (pcm.samples.empty()) {
        std::fprintf(stderr, "l2enc: empty data chunk\n");
        return 1;
    }
    s.ae_mpg_mode = mode >= 0 ? mode : (pcm.channels == 1 ? 0 : 1);
    // One channel is allowed at most 192 kbit/s.
    if (s.ae_mpg_mode == 0 && !rate_given)
        s.ae_mpg_brate = 192;
    s.sampling_rate = pcm.sampling_rate;
    std::vector<uint8_t> out;
    if (!tamtest::layer2_encode_pcm(pcm, s, &out, &why)) {
        std::fprintf(stderr, "l2enc: %s\n", why.c_str());
        return 1;
    }
    FILE* f = std::fopen(paths[1], "wb");
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "l2enc: cannot write %s\n", paths[1]);
        return 1;
    }
    return 0;
}
