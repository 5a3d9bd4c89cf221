// Writes the hand-made seed files of the AVI fuzzer's corpus: make_corpus <directory>.
// (The corpus in the repository also holds two small files made by ffmpeg.)
#include <cstdio>
#include <string>

#include "tests/avi/avi_fixture.h"

namespace fx = avi_fixture;

namespace {

std::vector<fx::chunk> interleave(int v, int a, uint32_t frames, int other = -1)
{
    std::vector<fx::chunk> out;
    for (uint32_t k = 0; k < frames; ++k) {
        if (a >= 0)
            out.push_back({a, 4 + 3 * (k % 3)});
        out.push_back({v, k % 4 == 1 ? 0 : 9 + k, k % 3 == 0});
        if (other >= 0)
            out.push_back({other, 5});
    }
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_corpus <directory>\n");
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    bool ok = true;
    auto emit = [&](const char* name, const fx::file& f) { ok = fx::write(dir + name, f) && ok; };

    fx::file f;
    f.streams = {fx::video_stream(6), fx::audio_stream(1, 8)};
    f.chunks = interleave(0, 1, 6);
    emit("idx1.avi", f);
    f.index = fx::index_kind::idx1_absolute;
    emit("idx1_absolute.avi", f);
    f.index = fx::index_kind::none;
    emit("scan.avi", f);
    f.rec_lists = true;
    emit("scan_rec.avi", f);

    fx::file first;
    first.streams = {fx::audio_stream(2, 16), fx::video_stream(5)};
    first.chunks = interleave(1, 0, 5);
    emit("audio_first.avi", first);

    fx::file third;
    third.streams = {fx::video_stream(4), fx::audio_stream(2, 16), fx::audio_stream(1, 8)};
    third.chunks = interleave(0, 1, 4, 2);
    emit("third_stream.avi", third);

    fx::file super;
    super.streams = {fx::video_stream(3, true), fx::audio_stream(2, 16, true)};
    super.chunks = interleave(0, 1, 8);
    super.index = fx::index_kind::super;
    super.entries_per_ix = 3;
    super.odml = true;
    super.dmlh_frames = 8;
    emit("super.avi", super);

    fx::file dv;
    dv.streams = {fx::video_stream(3)};
    dv.streams[0].type = "iavs";
    dv.streams[0].suggested_buffer = 144000;
    dv.streams[0].format.assign(32, 0);
    dv.chunks = interleave(0, -1, 3);
    emit("iavs.avi", dv);

    fx::file mp3;
    mp3.streams = {fx::video_stream(3), fx::audio_stream(2, 16)};
    mp3.streams[0].format = fx::video_format(856, -2, 24, "CDVC");
    mp3.streams[1].format = fx::audio_format(2, 44100, 0, 0x55, 0);
    mp3.chunks = interleave(0, 1, 3);
    emit("cdvc_mp3.avi", mp3);
    return ok ? 0 : 1;
}
