// Files written by ffmpeg, walked by the parser and compared packet by packet with what
// ffprobe finds in them: position, size, key flag and an Adler-32 of the data.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "media/avi_parser.h"
#include "tests/avi/avi_walk.h"
#include "tests/avi/ffmpeg_file.h"
#include "tests/support/file_bytes.h"

using namespace media;

namespace {

struct probe_packet {
    int stream;
    uint32_t size;
    int64_t position;
    bool key;
    uint32_t adler;
};

uint32_t adler32(const uint8_t* data, size_t size)
{
    uint32_t a = 1, b = 0;
    while (size > 0) {
        const size_t n = size < 5552 ? size : 5552;
        for (size_t i = 0; i < n; ++i) {
            a += data[i];
            b += a;
        }
        a %= 65521;
        b %= 65521;
        data += n;
        size -= n;
    }
    return b << 16 | a;
}

std::vector<probe_packet> probe(const std::string& path)
{
    std::vector<probe_packet> out;
    const std::string command = "ffprobe -v error -show_entries packet=stream_index,size,pos,flags,data_hash "
                                "-show_data_hash adler32 -of csv=p=0 '" + path + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char line[256];
    while (std::fgets(line, sizeof line, pipe)) {
        probe_packet pk{};
        char flags[8] = {};
        if (std::sscanf(line, "%d,%u,%" SCNd64 ",%7[^,],adler32:%x", &pk.stream, &pk.size, &pk.position, flags,
                        &pk.adler) == 5) {
            pk.key = flags[0] == 'K';
            out.push_back(pk);
        }
    }
    ::pclose(pipe);
    return out;
}

// Walks the whole file and compares every video frame and the audio, chunk by chunk, with
// ffprobe's packets. Key flags are compared for the frames an index covers, the first
// `keys` (a scan calls every frame a key frame; ffprobe finds them by parsing). A cut file's
// last video packet, which ffprobe gives with the bytes that are there, is no frame here.
void expect_matches_probe(avi_parser* p, const std::string& path, size_t frame_capacity,
                          uint32_t keys = UINT32_MAX, bool cut = false)
{
    const std::vector<probe_packet> packets = probe(path);
    ASSERT_FALSE(packets.empty());
    std::vector<probe_packet> video, audio;
    for (const probe_packet& pk : packets)
        (pk.stream == 0 ? video : audio).push_back(pk);
    if (cut && !video.empty() && !packets.empty() && packets.back().stream == 0)
        video.pop_back();

    size_t mismatches = 0;
    const std::string error = walk_video(p, frame_capacity, [&](uint32_t f, const uint8_t* data, uint32_t bytes,
                                                                  uint32_t flags) {
        if (f >= video.size()) {
            ++mismatches;
            return;
        }
        const probe_packet& pk = video[f];
        const bool same = bytes == pk.size && p->last_data_position == pk.position &&
                          (f >= keys || (flags == 0) == pk.key) && adler32(data, bytes) == pk.adler;
        if (!same && mismatches++ < 5)
            ADD_FAILURE() << "frame " << f << ": " << bytes << " bytes at " << p->last_data_position;
    });
    ASSERT_EQ(error, "");
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(p->last_frame_read + 1, video.size());

    std::vector<uint8_t> stream;
    ASSERT_EQ(walk_audio(p, 1000, &stream), "");
    size_t at = 0;
    for (size_t k = 0; k < audio.size(); ++k) {
        ASSERT_LE(at + audio[k].size, stream.size()) << "audio chunk " << k;
        ASSERT_EQ(adler32(stream.data() + at, audio[k].size), audio[k].adler) << "audio chunk " << k;
        at += audio[k].size;
    }
    EXPECT_EQ(at, stream.size());
    EXPECT_GT(at, 0u);
}

const char* noise_video = "-f lavfi -i testsrc2=s=32x24:r=25,noise=alls=100:allf=t ";

// Uncompressed files with idx1 only (ffmpeg leaves its super index placeholders as JUNK
// while the file stays in one RIFF).
TEST(AviFfmpeg, UncompressedRgbAndYuy2WithIdx1)
{
    struct format_case {
        const char* name;
        std::string arguments;
        uint32_t compression;
        bool top_down;
    };
    const std::vector<format_case> cases = {
        {"rgb.avi",
         std::string(noise_video) + "-f lavfi -i sine=f=440:r=48000 -frames:v 30 -t 1.2 "
                                    "-c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le -ac 2",
         bi_rgb, true},
        {"yuy2.avi",
         std::string(noise_video) + "-f lavfi -i sine=f=300:r=22050 -frames:v 25 -t 1 "
                                    "-c:v rawvideo -pix_fmt yuyv422 -c:a pcm_u8 -ac 1",
         make_fourcc("YUY2"), false},
    };
    for (const format_case& c : cases) {
        SCOPED_TRACE(c.name);
        made_file file(c.name, c.arguments);
        ASSERT_TRUE(file.made);
        parser_ptr p = new_parser();
        ASSERT_EQ(avi_parser_open(p.get(), file.path.c_str()), 0) << p->error_text;
        EXPECT_FALSE(p->video.has_super_index);
        EXPECT_FALSE(p->audio.has_super_index);
        ASSERT_NE(p->video.index, nullptr);
        EXPECT_EQ(reinterpret_cast<avi_chunk_table*>(p->video.index)->count, p->total_frames);
        EXPECT_EQ(p->video_format.header.biCompression, c.compression);
        EXPECT_EQ(avi_frame_height(p->video_format.header), 24);
        EXPECT_EQ(avi_rows_top_down(p->video_format.header), c.top_down);
        expect_matches_probe(p.get(), file.path, 4096);
    }
}

// Over 1 GiB: ffmpeg starts a second RIFF ('AVIX'), writes 'ix##' chunks into each and an
// 'indx' super index per stream.
TEST(AviFfmpeg, OpenDmlPast1GiB)
{
    made_file file("odml.avi", "-f lavfi -i color=c=0x336699:s=640x480:r=25 -f lavfi -i sine=f=440:r=48000 "
                               "-frames:v 1200 -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le -ac 2 -shortest");
    ASSERT_TRUE(file.made);
    parser_ptr p = new_parser();
    ASSERT_EQ(avi_parser_open(p.get(), file.path.c_str()), 0) << p->error_text;
    ASSERT_GT(p->file_size, int64_t{1} << 30);
    EXPECT_TRUE(p->video.has_super_index);
    EXPECT_TRUE(p->audio.has_super_index);
    EXPECT_GE(p->video.super_header.nEntriesInUse, 2u);
    EXPECT_EQ(p->total_frames, 1200u);
    expect_matches_probe(p.get(), file.path, 640 * 480 * 3);

    // Random access into the second RIFF.
    std::vector<uint8_t> buffer(640 * 480 * 3);
    uint32_t bytes = 0, flags = 0;
    ASSERT_EQ(p->video_seek(p.get(), 1199), 0) << p->error_text;
    ASSERT_EQ(p->video_read(p.get(), 1199, buffer.data(), buffer.size(), &bytes, &flags), 0) << p->error_text;
    EXPECT_EQ(bytes, buffer.size());
    EXPECT_GT(p->last_data_position, int64_t{1} << 30);
    std::vector<uint8_t> all;
    ASSERT_EQ(walk_audio(p.get(), 4096, &all), "");
    const int64_t late = static_cast<int64_t>(all.size() / 4) - 1000;
    ASSERT_EQ(p->audio_seek(p.get(), late), 0) << p->error_text;
    uint32_t blocks = 0;
    ASSERT_EQ(p->audio_read(p.get(), late, 1000, buffer.data(), buffer.size(), &bytes, &blocks), 0);
    ASSERT_EQ(blocks, 1000u);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 4000, all.end() - 4000));

    // Cut in half, the file has lost the index chunks at the end of its first RIFF: its
    // data is found by a scan, as far as it goes. Where the cut falls depends on how much
    // sound ffmpeg's -shortest kept, so the half holds at most 600 whole frames, not fewer.
    ASSERT_EQ(::truncate(file.path.c_str(), p->file_size / 2), 0);
    parser_ptr half = new_parser();
    ASSERT_EQ(avi_parser_open(half.get(), file.path.c_str()), 0) << half->error_text;
    EXPECT_FALSE(half->video.has_super_index);
    EXPECT_GT(half->total_frames, 400u);
    EXPECT_LE(half->total_frames, 600u);
    expect_matches_probe(half.get(), file.path, 640 * 480 * 3, 0, true);
}

// Index-less files as ffmpeg writes them to a pipe (sizes and frame counts left as
// placeholders), with compressed audio whose chunks are not whole blocks: the scan finds
// every frame, and the audio ends with its last bytes.
TEST(AviFfmpeg, FilesWithoutIndexAndCompressedAudio)
{
    struct pipe_case {
        const char* name;
        std::string arguments;
        bool pipe;
    };
    const std::string video = "-f lavfi -i testsrc2=s=64x48:r=25 -f lavfi -i sine=f=440:r=44100 -frames:v 40 "
                              "-t 1.6 -c:v mpeg4 -bf 2 -g 12 ";
    const std::vector<pipe_case> cases = {
        {"pipe_mp2.avi", video + "-c:a mp2 -f avi", true},
        {"pipe_pcm.avi", video + "-c:a pcm_s16le -f avi", true},
        {"ac3.avi", video + "-c:a ac3", false},
        {"aac.avi", video + "-c:a aac", false},
        {"mp2.avi", video + "-c:a mp2", false},
    };
    for (const pipe_case& c : cases) {
        SCOPED_TRACE(c.name);
        // ffmpeg writing to a pipe cannot go back to fill in sizes and indexes.
        made_file file(c.name, c.pipe ? c.arguments + " - >" : c.arguments);
        ASSERT_TRUE(file.made);
        parser_ptr p = new_parser();
        ASSERT_EQ(avi_parser_open(p.get(), file.path.c_str()), 0) << p->error_text;
        EXPECT_EQ(p->total_frames, 40u);
        EXPECT_EQ(p->video.header.dwLength, 40u);
        expect_matches_probe(p.get(), file.path, 1 << 16, c.pipe ? 0 : UINT32_MAX);
    }
}

// Cut and damaged files read as far as ffprobe reads them.
TEST(AviFfmpeg, CutAndDamagedFiles)
{
    struct damage_case {
        const char* name;
        bool pipe;
        std::function<void(std::vector<uint8_t>&)> damage;
        uint32_t keys;  // frames whose key flags the index gives
        bool cut;
    };
    const auto find = [](const std::vector<uint8_t>& b, const char* id, size_t from) {
        for (size_t i = from; i + 4 <= b.size(); ++i)
            if (std::memcmp(&b[i], id, 4) == 0)
                return i;
        return b.size();
    };
    const std::vector<damage_case> cases = {
        {"cut_in_idx1", false, [](auto& b) { b.resize(b.size() - 5); }, 49, false},
        {"cut_in_movi", false, [](auto& b) { b.resize(b.size() / 2 + 3); }, 0, true},
        {"pipe_cut", true, [](auto& b) { b.resize(b.size() * 2 / 3 + 1); }, 0, true},
        {"pipe_damaged_header", true,
         [&](auto& b) { std::memset(&b[find(b, "01wb", b.size() / 2)], 0xFF, 12); }, 0, false},
    };
    for (const damage_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string arguments = "-f lavfi -i testsrc2=s=64x48:r=25 -f lavfi -i sine=r=44100 -frames:v 50 -t 2 "
                                      "-c:v mpeg4 -c:a pcm_s16le -f avi";
        made_file file(c.name, c.pipe ? arguments + " - >" : arguments);
        ASSERT_TRUE(file.made);
        std::vector<uint8_t> bytes = test_files::read_file(file.path);
        c.damage(bytes);
        test_files::write_file(file.path, bytes);
        parser_ptr p = new_parser();
        ASSERT_EQ(avi_parser_open(p.get(), file.path.c_str()), 0) << p->error_text;
        expect_matches_probe(p.get(), file.path, 1 << 16, c.keys, c.cut);
    }
}

}  // namespace
