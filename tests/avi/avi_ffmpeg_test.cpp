// Files written by ffmpeg, walked by the parser and compared packet by packet with what
// ffprobe finds in them: position, size, key flag and an Adler-32 of the data.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/avi_parser.h"
#include "tests/avi/avi_walk.h"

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

// A file made by ffmpeg for one test and removed after it.
struct made_file {
    std::string path;
    bool made = false;
    made_file(const std::string& name, const std::string& arguments)
        : path(::testing::TempDir() + "avi_ffmpeg_" + std::to_string(::getpid()) + "_" + name)
    {
        const std::string command = "ffmpeg -nostdin -v error -y " + arguments + " '" + path + "'";
        made = std::system(command.c_str()) == 0;
    }
    ~made_file() { std::remove(path.c_str()); }
};

// Walks the whole file and compares every video frame and the audio, chunk by chunk, with
// ffprobe's packets.
void expect_matches_probe(avi_parser* p, const std::string& path, size_t frame_capacity)
{
    const std::vector<probe_packet> packets = probe(path);
    ASSERT_FALSE(packets.empty());
    std::vector<probe_packet> video, audio;
    for (const probe_packet& pk : packets)
        (pk.stream == 0 ? video : audio).push_back(pk);

    size_t mismatches = 0;
    const std::string error = walk_video(p, frame_capacity, [&](uint32_t f, const uint8_t* data, uint32_t bytes,
                                                                  uint32_t flags) {
        if (f >= video.size()) {
            ++mismatches;
            return;
        }
        const probe_packet& pk = video[f];
        const bool same = bytes == pk.size && p->last_data_position == pk.position &&
                          (flags == 0) == pk.key && adler32(data, bytes) == pk.adler;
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
        EXPECT_EQ(reinterpret_cast<avi_idx1_table*>(p->video.index)->count, p->total_frames);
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
}

}  // namespace
