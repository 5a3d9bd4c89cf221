// Writes the hand-made seed files of the AVI fuzzer's corpus: make_corpus <directory>.
// (The corpus in the repository also holds two small files made by ffmpeg.)
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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

    // Cut, damaged and index-less files: the paths that read a file as far as its data goes.
    // change(name, edit) rewrites an emitted file.
    auto change = [&](const char* name, auto edit) {
        const std::string path = dir + name;
        std::FILE* in = std::fopen(path.c_str(), "rb");
        if (!in) {
            ok = false;
            return;
        }
        std::vector<unsigned char> b;
        for (int c; (c = std::fgetc(in)) != EOF;)
            b.push_back(static_cast<unsigned char>(c));
        std::fclose(in);
        edit(b);
        std::FILE* out = std::fopen(path.c_str(), "wb");
        ok = out && std::fwrite(b.data(), 1, b.size(), out) == b.size() && std::fclose(out) == 0 && ok;
    };
    auto find = [](const std::vector<unsigned char>& b, const char* id, int n) {
        for (size_t i = 0; i + 4 <= b.size(); ++i)
            if (std::memcmp(&b[i], id, 4) == 0 && n-- == 0)
                return i;
        return size_t{0};
    };
    auto put32 = [](std::vector<unsigned char>& b, size_t at, uint32_t v) {
        if (at + 4 <= b.size())
            std::memcpy(&b[at], &v, 4);
    };
    f.index = fx::index_kind::idx1_relative;
    f.rec_lists = false;
    emit("cut_idx1.avi", f);
    change("cut_idx1.avi", [](auto& b) { b.resize(b.size() - 5); });
    f.index = fx::index_kind::none;
    emit("pipe.avi", f);
    change("pipe.avi", [&](auto& b) {
        put32(b, 4, 0xFFFFFFFF);
        put32(b, find(b, "movi", 0) - 4, 0xFFFFFFFF);
        put32(b, find(b, "strh", 0) + 8 + 32, 1u << 30);
    });
    emit("damaged_scan.avi", f);
    change("damaged_scan.avi", [&](auto& b) { std::memset(&b[find(b, "00dc", 2)], 0xFF, 8); });
    emit("cut_scan.avi", f);
    change("cut_scan.avi", [&](auto& b) { b.resize(find(b, "01wb", 3) + 11); });
    emit("super_cut.avi", super);
    change("super_cut.avi", [](auto& b) { b.resize(b.size() - 4); });

    // A second RIFF after the first, as OpenDML files continue: the scan goes on into it.
    fx::file avix = f;
    emit("avix.avi", avix);
    change("avix.avi", [&](auto& b) {
        const std::vector<unsigned char> riff = {'R', 'I', 'F', 'F', 28, 0, 0, 0, 'A', 'V', 'I', 'X',
                                                 'L', 'I', 'S', 'T', 16, 0, 0, 0, 'm', 'o', 'v', 'i',
                                                 '0', '0', 'd', 'c', 4, 0, 0, 0, 1, 2, 3, 4};
        b.insert(b.end(), riff.begin(), riff.end());
    });

    // Compressed audio whose chunks are not whole blocks.
    fx::file tail;
    tail.streams = {fx::video_stream(4), fx::audio_stream(1, 8)};
    tail.streams[1].format = fx::audio_format(1, 44100, 0, 0x50, 6);
    tail.chunks = interleave(0, 1, 4);
    emit("audio_tail.avi", tail);

    // Frames the reader decodes itself: run-length encoded 8-bit, and 24-bit rows padded to 4.
    fx::file rle;
    rle.streams = {fx::video_stream(3)};
    rle.streams[0].format = fx::video_format(6, 3, 8, "");
    rle.streams[0].format[16] = 1;  // BI_RLE8
    rle.streams[0].format.resize(40 + 16 * 4, 0x40);
    const std::vector<uint8_t> codes = {3, 1, 0, 3, 4, 5, 6, 0, 0, 0, 0, 2, 2, 1, 1, 2, 0, 1};
    rle.chunks = {{0, static_cast<uint32_t>(codes.size()), true, 0, codes}, {0, 4, false}, {0, 0, false}};
    emit("rle8.avi", rle);
    fx::file padded;
    padded.streams = {fx::video_stream(2)};
    padded.streams[0].format = fx::video_format(3, -2, 24, "");
    padded.chunks = {{0, 24}, {0, 20}};
    emit("rgb24_padded.avi", padded);
    return ok ? 0 : 1;
}
