// Writes the seeds of the scan-information patch's fuzzer (tests/mux/fuzz_corpus): the head of a
// short Super Video CD stream from the multiplexer, and pieces of it. Usage:
// svcd_make_corpus FOLDER
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "mux_fixture.h"

namespace {

void write(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: svcd_make_corpus FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    mux_fixture::video_settings v;
    v.width = 480;
    v.height = 480;
    v.bit_rate = 400000;
    v.svcd_user_data = true;
    v.gop = 6;
    v.pictures = 24;
    mux_fixture::audio_settings a;
    a.sampling_rate = 44100;
    a.kbps = 224;
    a.crc = true;
    mux_fixture::mux_settings m;
    m.k = mux_fixture::kind::svcd;
    const mux_fixture::run_result r = mux_fixture::run(mux_fixture::synthetic(v, a), m);
    if (r.step_rcs.empty() || r.step_rcs.back() != -8) {
        std::fprintf(stderr, "svcd_make_corpus: the multiplexer failed: %s\n", r.error.c_str());
        return 1;
    }
    // The stream's head, where its I pictures are; the rest is mostly padding while the audio
    // catches up.
    const size_t sector = 2324;
    write(dir + "/stream.mpg", std::vector<uint8_t>(r.stream.begin(), r.stream.begin() + 24 * sector));
    write(dir + "/three_sectors.mpg", std::vector<uint8_t>(r.stream.begin(), r.stream.begin() + 3 * sector));
    write(dir + "/cut.mpg", std::vector<uint8_t>(r.stream.begin(), r.stream.begin() + 5 * sector + 100));
    std::printf("%zu bytes in %zu sectors\n", r.stream.size(), r.stream.size() / sector);
    return 0;
}
