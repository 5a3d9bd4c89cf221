// The AVI readers against ffmpeg: files ffmpeg makes in every layout the readers decode, read
// frame by frame through source_open and compared with ffmpeg's own decode of the same file;
// full-range pictures of every layout and depth through the AVI and the movie reader.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/slots.h"
#include "media/avi_parser.h"
#include "media/avi_reader.h"
#include "media/frame_ring.h"
#include "media/log.h"
#include "media/mov_reader.h"
#include "media/source_reader.h"
#include "tests/avi/avi_fixture.h"
#include "tests/avi/ffmpeg_file.h"
#include "tests/support/file_bytes.h"
#include "tests/support/log_capture.h"
#include "tests/support/reader_test_env.h"
#include "tests/support/registry_sandbox.h"

using namespace media;

namespace {

namespace fx = avi_fixture;

reader_ptr open_reader(const std::string& path, std::string* error = nullptr)
{
    char errbuf[reader_error_room] = {};
    CAV* r = nullptr;
    const int rc = source_open(errbuf, path.c_str(), &r);
    if (error)
        *error = errbuf;
    EXPECT_EQ(rc == 0, r != nullptr);
    return reader_ptr(r);
}

reader_ptr open_movie(const std::string& path)
{
    char errbuf[reader_error_room] = {};
    reader_ptr r(mov_create(errbuf, compressed_buffer, path.c_str()));
    EXPECT_TRUE(r->is_video_open()) << errbuf;
    return r->is_video_open() ? std::move(r) : nullptr;
}

size_t find_fourcc(const std::vector<uint8_t>& b, const char* id, size_t from = 0)
{
    for (size_t i = from; i + 4 <= b.size(); ++i)
        if (std::memcmp(&b[i], id, 4) == 0)
            return i;
    ADD_FAILURE() << "no " << id;
    return 0;
}

// Rewrites a top-down uncompressed file made by ffmpeg as the same pictures bottom row
// first: a positive height, and every frame's rows in the other order.
void make_bottom_up(const std::string& path)
{
    avi_parser* p = new avi_parser;
    avi_parser_init(p);
    ASSERT_EQ(avi_parser_open(p, path.c_str()), 0) << p->error_text;
    const int32_t rows = avi_frame_height(p->video_format.header);
    std::vector<std::pair<int64_t, uint32_t>> frames;
    std::vector<uint8_t> buffer(1 << 22);
    ASSERT_EQ(p->video_seek(p, 0), 0);
    for (uint32_t f = 0;; ++f) {
        uint32_t n = 0, flags = 0;
        const int r = p->video_read(p, f, buffer.data(), buffer.size(), &n, &flags);
        ASSERT_GE(r, 0) << p->error_text;
        if (r > 0)
            break;
        frames.emplace_back(p->last_data_position, n);
    }
    avi_parser_destroy(p);
    delete p;

    std::vector<uint8_t> bytes = test_files::read_file(path);
    const size_t strf = find_fourcc(bytes, "strf");
    int32_t height = 0;
    std::memcpy(&height, &bytes[strf + 8 + 8], 4);
    ASSERT_LT(height, 0);
    height = -height;
    std::memcpy(&bytes[strf + 8 + 8], &height, 4);
    for (const auto& [at, n] : frames) {
        const size_t stride = n / static_cast<size_t>(rows);
        std::vector<uint8_t> copy(bytes.begin() + at, bytes.begin() + at + n);
        for (int32_t y = 0; y < rows; ++y)
            std::memcpy(&bytes[static_cast<size_t>(at) + y * stride], &copy[(rows - 1 - y) * stride], stride);
    }
    test_files::write_file(path, bytes);
}

// Reads every frame in order, as a run does: seek and pre-roll to frame 0, then read_frame.
std::vector<std::vector<uint8_t>> read_all(CAV* r, int32_t layout, size_t frame_bytes)
{
    char errbuf[reader_error_room] = {};
    source_video_info info{};
    EXPECT_EQ(r->video_info(errbuf, &info), 0);
    std::vector<std::vector<uint8_t>> frames;
    EXPECT_EQ(r->seek_video(errbuf, 0), 0) << errbuf;
    EXPECT_EQ(r->preroll_video(errbuf, 0, decode_buffer), 0) << errbuf;
    for (uint32_t k = 0; k < info.length; ++k) {
        std::vector<uint8_t> f(frame_bytes + 64, 0xA5);
        const int rc = r->read_frame(errbuf, static_cast<int32_t>(k), f.data());
        EXPECT_EQ(rc, 0) << "frame " << k << ": " << errbuf;
        if (rc != 0)
            break;
        // Nothing is written past the picture.
        EXPECT_EQ(f[frame_bytes], 0xA5) << "frame " << k;
        f.resize(frame_bytes);
        frames.push_back(std::move(f));
    }
    (void)layout;
    return frames;
}

struct decode_case {
    std::string name;
    std::string arguments;       // ffmpeg's, up to the output file
    int32_t want;                // the layout asked for
    int32_t layout;              // the layout the reader answers
    std::string ffmpeg_pix_fmt;  // ffmpeg's decode to compare with
    double min_psnr;             // 99: exact
    std::function<void(const std::string&)> edit = nullptr;  // changes the file ffmpeg made
    bool luma_only = false;      // YUY2 compared in its luma (chroma is placed the bridge's way)
    const char* container = "avi";  // "mov": read through the movie reader
};

constexpr int32_t W = 64;
constexpr int32_t H = 48;

// A moving pattern with noise that changes every frame, so that a picture shifted by one
// frame is far from ffmpeg's (about 19 dB).
std::string source(int32_t width = W, int32_t height = H, int frames = 12)
{
    return "-f lavfi -i testsrc2=s=" + std::to_string(width) + "x" + std::to_string(height) +
           ":r=25,noise=alls=40:allf=t -frames:v " + std::to_string(frames) + " ";
}

// Full-range pictures in every layout and depth the decoders give them (MJPEG's 8-bit
// layouts; H.264's flag at 8 and 10 bits, whose 8-bit pictures come as the "J" layouts and the
// deeper ones marked full range), in AVI files and movies, at a width the converter writes
// straight into the frame (64) and one it converts through its own picture (712). They come
// exactly as ffmpeg decodes them, at video levels (the full range read as video levels is
// below 31 dB). One test reads them all: ctest runs every case of a test in a process of its
// own, and the files are made and decoded once for the table.
struct full_range_file {
    std::string name;
    const char* container;
    int32_t width;
    const char* encoder;
    int32_t want = decode_yuy2;  // the layout asked for, and the one the reader answers
    int32_t layout = decode_yuy2;
    const char* ffmpeg_pix_fmt = "yuyv422";
};
constexpr int32_t full_range_rows = 16;
constexpr int full_range_frames = 4;

std::vector<full_range_file> full_range_files()
{
    static const struct {
        const char* name;
        const char* encoder;
    } layouts[] = {
        {"mjpeg_420", "-c:v mjpeg -q:v 2 -pix_fmt yuvj420p"},
        {"mjpeg_422", "-c:v mjpeg -q:v 2 -pix_fmt yuvj422p"},
        {"mjpeg_444", "-c:v mjpeg -q:v 2 -pix_fmt yuvj444p"},
        {"h264_420", "-c:v libx264 -preset ultrafast -crf 12 -pix_fmt yuv420p -color_range pc"},
        {"h264_422", "-c:v libx264 -preset ultrafast -crf 12 -pix_fmt yuv422p -color_range pc"},
        {"h264_444", "-c:v libx264 -preset ultrafast -crf 12 -pix_fmt yuv444p -color_range pc"},
        {"h264_420_10bit", "-c:v libx264 -preset ultrafast -crf 12 -pix_fmt yuv420p10le -color_range pc"},
        {"h264_422_10bit", "-c:v libx264 -preset ultrafast -crf 12 -pix_fmt yuv422p10le -color_range pc"},
        {"h264_444_10bit", "-c:v libx264 -preset ultrafast -crf 12 -pix_fmt yuv444p10le -color_range pc"},
    };
    std::vector<full_range_file> files;
    for (const char* container : {"avi", "mov"})
        for (const int32_t width : {64, 712})
            for (const auto& l : layouts)
                files.push_back({std::string("full_") + l.name + "_" + container + "_" + std::to_string(width),
                                 container, width, l.encoder});
    // Delivered as RGB, as the options may ask: the colours ffmpeg gives.
    files.push_back({"full_h264_422_10bit_avi_rgb32", "avi", 64, layouts[7].encoder, decode_rgb32_td, decode_rgb32_td,
                     "bgra"});
    files.push_back({"full_mjpeg_422_mov_rgb24", "mov", 64, layouts[1].encoder, decode_rgb32_td, decode_rgb24_td,
                     "bgr24"});
    return files;
}

// The full-range files and ffmpeg's decode of each, made once for the table by one run of
// ffmpeg and decoded by another: two runs in all, not two for every file.
struct full_range_set {
    std::string folder = ::testing::TempDir() + "avi_full_range_" + std::to_string(::getpid()) + "/";
    std::vector<full_range_file> files = full_range_files();
    std::vector<std::vector<std::vector<uint8_t>>> decoded;  // per file, ffmpeg's frames
    bool made = false;

    std::string path(size_t k) const { return folder + files[k].name + "." + files[k].container; }

    full_range_set()
    {
        if (::mkdir(folder.c_str(), 0700) != 0)
            return;
        // The same pictures for every file of a width: one source of each, split.
        std::string splits[2];
        int counts[2] = {};
        for (size_t k = 0; k < files.size(); ++k) {
            const int which = files[k].width == 64 ? 0 : 1;
            splits[which] += "[f" + std::to_string(k) + "]";
            ++counts[which];
        }
        std::string make = "ffmpeg -nostdin -v error -y";
        for (const int32_t width : {64, 712})
            make += " -f lavfi -i testsrc2=s=" + std::to_string(width) + "x" + std::to_string(full_range_rows) +
                    ":r=25,noise=alls=40:allf=t";
        make += " -filter_complex '[0]split=" + std::to_string(counts[0]) + splits[0] + ";[1]split=" +
                std::to_string(counts[1]) + splits[1] + "'";
        std::string decode = "ffmpeg -nostdin -v error -y";
        for (size_t k = 0; k < files.size(); ++k) {
            // One thread each: dozens of coders and decoders in one process.
            make += " -map '[f" + std::to_string(k) + "]' -frames:v " + std::to_string(full_range_frames) +
                    " -threads 1 " + files[k].encoder + " '" + path(k) + "'";
            decode += " -threads 1 -i '" + path(k) + "'";
        }
        for (size_t k = 0; k < files.size(); ++k)
            decode += " -map " + std::to_string(k) + ":v -fps_mode passthrough -f rawvideo -pix_fmt " +
                      files[k].ffmpeg_pix_fmt + " '" + path(k) + ".raw'";
        if (std::system(make.c_str()) != 0 || std::system(decode.c_str()) != 0)
            return;
        for (size_t k = 0; k < files.size(); ++k) {
            const std::vector<uint8_t> all = test_files::read_file(path(k) + ".raw");
            const auto bytes = static_cast<size_t>(decode_format_bytes(files[k].layout)) * files[k].width * full_range_rows;
            std::vector<std::vector<uint8_t>> frames;
            for (size_t at = 0; at + bytes <= all.size(); at += bytes)
                frames.emplace_back(all.begin() + at, all.begin() + at + bytes);
            decoded.push_back(std::move(frames));
        }
        made = true;
    }
    ~full_range_set()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

// Every layout the readers decode, from every kind of file they read.
std::vector<decode_case> decode_cases()
{
    return {
        {"rgb24_top_down", source() + "-c:v rawvideo -pix_fmt bgr24", decode_yuy2, decode_rgb24_bu, "bgr24", 99},
        {"rgb24_bottom_up", source() + "-c:v rawvideo -pix_fmt bgr24", decode_rgb32_bu, decode_rgb24_bu, "bgr24", 99,
         make_bottom_up},
        {"rgb24_350_wide", source(350, 20, 4) + "-c:v rawvideo -pix_fmt bgr24", decode_yuy2, decode_rgb24_bu, "bgr24",
         99},
        {"rgb555", source() + "-c:v rawvideo -pix_fmt rgb555le", decode_yuy2, decode_rgb32_bu, "rgb555le", 99},
        {"rgb32", source() + "-c:v rawvideo -pix_fmt bgra", decode_yuy2, decode_rgb32_bu, "bgra", 99},
        {"pal8", source() + "-c:v rawvideo -pix_fmt pal8", decode_yuy2, decode_rgb32_bu, "bgra", 99},
        {"yuy2", source() + "-c:v rawvideo -pix_fmt yuyv422", decode_yuy2, decode_yuy2, "yuyv422", 99},
        {"yuy2_to_rgb32_bottom_up", source() + "-c:v rawvideo -pix_fmt yuyv422", decode_rgb32_bu, decode_rgb32_bu,
         "bgra", 40},
        {"yuy2_to_rgb32_top_down", source() + "-c:v rawvideo -pix_fmt yuyv422", decode_rgb32_td, decode_rgb32_td,
         "bgra", 40},
        {"uyvy", source() + "-c:v rawvideo -pix_fmt uyvy422", decode_yuy2, decode_yuy2, "yuyv422", 99},
        {"mjpeg", source() + "-c:v mjpeg -q:v 3", decode_yuy2, decode_yuy2, "yuyv422", 40},
        {"mpeg4_b_frames", source(W, H, 30) + "-c:v mpeg4 -bf 2 -g 12 -q:v 3", decode_yuy2, decode_yuy2, "yuyv422",
         40},
        {"mpeg4_rgb32_top_down", source(W, H, 30) + "-c:v mpeg4 -bf 2 -g 12 -q:v 3", decode_rgb32_td, decode_rgb32_td,
         "bgra", 40},
        {"mpeg4_350_wide_rgb24", source(350, 20, 8) + "-c:v mpeg4 -bf 1 -q:v 3", decode_none, decode_rgb24_bu,
         "bgr24", 40},
        {"h264_b_frames", source(W, H, 30) + "-c:v libx264 -preset ultrafast -bf 2 -g 12 -crf 18", decode_yuy2,
         decode_yuy2, "yuyv422", 40},
        {"msvideo1_rgb555", source() + "-c:v msvideo1", decode_none, decode_rgb32_bu, "rgb555le", 99},
        // DV opens no decompressor: it goes through the DV bridge, whose chroma placement is its
        // own (4:1:1 interpolated, 4:2:0 kept in its field).
        {"dv_pal", "-f lavfi -i testsrc2=s=720x576:r=25,noise=alls=40:allf=t -frames:v 3 -c:v dvvideo "
                   "-pix_fmt yuv420p",
         decode_yuy2, decode_yuy2, "yuyv422", 99, nullptr, true},
        {"dv_ntsc", "-f lavfi -i testsrc2=s=720x480:r=30000/1001,noise=alls=40:allf=t -frames:v 3 -c:v dvvideo "
                    "-pix_fmt yuv411p",
         decode_yuy2, decode_yuy2, "yuyv422", 99, nullptr, true},
    };
}

// ffmpeg's decode of a frame into what the reader's layout holds.
std::vector<uint8_t> expected_picture(const decode_case& c, const std::vector<uint8_t>& decoded, int32_t w,
                                      int32_t h)
{
    const size_t pixels = static_cast<size_t>(w) * h;
    std::vector<uint8_t> out;
    if (c.ffmpeg_pix_fmt == "rgb555le") {
        // The readers widen 5-5-5 by shifting: x * 8.
        out.assign(pixels * 4, 0);
        for (size_t i = 0; i < pixels; ++i) {
            const uint32_t p = decoded[2 * i] | decoded[2 * i + 1] << 8;
            out[4 * i] = static_cast<uint8_t>((p & 31) * 8);
            out[4 * i + 1] = static_cast<uint8_t>(((p >> 5) & 31) * 8);
            out[4 * i + 2] = static_cast<uint8_t>(((p >> 10) & 31) * 8);
        }
    } else {
        out = decoded;
    }
    // ffmpeg's rows are top first; the bottom-up layouts are flipped.
    if (c.layout == decode_rgb24_bu || c.layout == decode_rgb32_bu) {
        const size_t row = out.size() / h;
        std::vector<uint8_t> flipped(out.size());
        for (int32_t y = 0; y < h; ++y)
            std::memcpy(&flipped[y * row], &out[(h - 1 - y) * row], row);
        out = flipped;
    }
    return out;
}

void PrintTo(const decode_case& c, std::ostream* os) { *os << c.name; }

// Reads `path` through its reader as `c` asks, every frame in order, and compares each with
// ffmpeg's decode of the file (`ffmpeg_decode` gives it, frames of the bytes it is asked for).
void expect_ffmpegs_frames(const decode_case& c, const std::string& path,
                           const std::function<std::vector<std::vector<uint8_t>>(size_t)>& ffmpeg_decode)
{
    const bool movie = std::string(c.container) == "mov";
    reader_ptr r = movie ? open_movie(path) : open_reader(path);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->kind(), movie ? reader_mov : reader_avi2);
    char errbuf[reader_error_room] = {};
    source_video_info info{};
    ASSERT_EQ(r->video_info(errbuf, &info), 0);
    int32_t layout = c.want;
    ASSERT_EQ(r->prepare_decoder0(errbuf, &layout), 0) << errbuf;
    ASSERT_EQ(layout, c.layout);

    const int32_t w = info.width;
    const int32_t h = info.height;
    const size_t frame_bytes = static_cast<size_t>(w) * h * decode_format_bytes(layout);
    const size_t ffmpeg_bytes =
        static_cast<size_t>(w) * h * (c.ffmpeg_pix_fmt == "bgra" ? 4 : c.ffmpeg_pix_fmt == "bgr24" ? 3 : 2);
    const auto ours = read_all(r.get(), layout, frame_bytes);
    const auto theirs = ffmpeg_decode(ffmpeg_bytes);
    ASSERT_EQ(ours.size(), info.length);
    ASSERT_EQ(ours.size(), theirs.size());
    const bool rgb32 = layout == decode_rgb32_bu || layout == decode_rgb32_td;
    for (size_t k = 0; k < ours.size(); ++k) {
        const std::vector<uint8_t> want = expected_picture(c, theirs[k], w, h);
        const double db = c.luma_only ? psnr(want, ours[k].data(), 2, 1)
                                      : psnr(want, ours[k].data(), rgb32 ? 4 : 1, rgb32 ? 3 : 1);
        if (c.min_psnr >= 99)
            ASSERT_EQ(db, 99) << "frame " << k;
        else
            ASSERT_GE(db, c.min_psnr) << "frame " << k;
    }
}

class Decode : public ::testing::TestWithParam<decode_case> {};

TEST_P(Decode, FramesEqualFfmpegsDecode)
{
    const decode_case& c = GetParam();
    made_file file(c.name + "." + c.container, c.arguments);
    ASSERT_TRUE(file.made);
    if (c.edit)
        c.edit(file.path);
    expect_ffmpegs_frames(c, file.path,
                          [&](size_t bytes) { return ffmpeg_frames(file.path, c.ffmpeg_pix_fmt, bytes); });
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, Decode, ::testing::ValuesIn(decode_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(AviReader, FullRangePicturesComeAsFfmpegDecodesThem)
{
    const full_range_set set;
    ASSERT_TRUE(set.made);
    ASSERT_EQ(set.decoded.size(), set.files.size());
    for (size_t k = 0; k < set.files.size(); ++k) {
        const full_range_file& f = set.files[k];
        SCOPED_TRACE(f.name);
        decode_case c{f.name, "", f.want, f.layout, f.ffmpeg_pix_fmt, 99};
        c.container = f.container;
        expect_ffmpegs_frames(c, set.path(k), [&](size_t) { return set.decoded[k]; });
    }
}

// Random access for the previews: seek, pre-roll from the key frame before, read. Frame k is
// ffmpeg's frame k also where the decoder holds pictures back.
TEST(AviReader, RandomAccessMatchesFfmpeg)
{
    for (const char* codec : {"mpeg4 -bf 2", "libx264 -preset ultrafast -bf 2 -crf 18"}) {
        SCOPED_TRACE(codec);
        made_file file("seek.avi", source(W, H, 30) + "-g 12 -c:v " + codec);
        ASSERT_TRUE(file.made);
        reader_ptr r = open_reader(file.path);
        ASSERT_NE(r, nullptr);
        char errbuf[reader_error_room] = {};
        int32_t layout = decode_yuy2;
        ASSERT_EQ(r->prepare_decoder0(errbuf, &layout), 0) << errbuf;
        const size_t bytes = size_t{W} * H * 2;
        const auto theirs = ffmpeg_frames(file.path, "yuyv422", bytes);
        ASSERT_EQ(theirs.size(), 30u);
        std::vector<uint8_t> picture(bytes);
        for (int32_t k : {17, 5, 29, 0, 13, 14}) {
            ASSERT_EQ(r->read_frame_seek(errbuf, k, picture.data()), 0) << errbuf;
            EXPECT_GE(psnr(theirs[k], picture.data()), 40) << "frame " << k;
        }
        // Reading on from a sought frame continues the sequence.
        ASSERT_EQ(r->read_frame(errbuf, 15, picture.data()), 0) << errbuf;
        EXPECT_GE(psnr(theirs[15], picture.data()), 40);
        // Past the end.
        EXPECT_EQ(r->read_frame(errbuf, 30, picture.data()), 1);
    }
}

// A format no decompressor takes: string 4 with the FourCC, and result 1.
TEST(AviReader, UnknownCodecGivesString4)
{
    made_file file("unknown.avi", source(W, H, 3) + "-c:v mpeg4");
    ASSERT_TRUE(file.made);
    std::vector<uint8_t> bytes = test_files::read_file(file.path);
    const size_t strh = find_fourcc(bytes, "strh");
    std::memcpy(&bytes[strh + 8 + 4], "ZZZZ", 4);
    const size_t strf = find_fourcc(bytes, "strf");
    std::memcpy(&bytes[strf + 8 + 16], "ZZZZ", 4);
    test_files::write_file(file.path, bytes);
    reader_ptr r = open_reader(file.path);
    ASSERT_NE(r, nullptr);
    char errbuf[reader_error_room] = {};
    int32_t layout = decode_yuy2;
    EXPECT_EQ(r->prepare_decoder0(errbuf, &layout), 1);
    EXPECT_STREQ(errbuf, "Couldn't find appopriate video codec for 'ZZZZ'.");

    // The program's string table gives the text when it is installed.
    reader_set_string_loader([](int id) { return id == 4 ? std::string("no codec %c%c%c%c") : std::string(); });
    EXPECT_EQ(r->prepare_decoder0(errbuf, &layout), 1);
    EXPECT_STREQ(errbuf, "no codec ZZZZ");
    reader_set_string_loader(nullptr);
}

// A frame that does not decode keeps its place with the picture before; the failure is in the
// error text and, with the frame's number, on the log.
TEST(AviReader, FailedDecodeLogsTheFrame)
{
    made_file file("broken.avi", source(W, H, 6) + "-c:v mjpeg");
    ASSERT_TRUE(file.made);
    // Frame 3's data becomes noise, keeping its size.
    {
        avi_parser* p = new avi_parser;
        avi_parser_init(p);
        ASSERT_EQ(avi_parser_open(p, file.path.c_str()), 0);
        std::vector<uint8_t> buffer(1 << 20);
        uint32_t n = 0, flags = 0;
        ASSERT_EQ(p->video_seek(p, 3), 0);
        ASSERT_EQ(p->video_read(p, 3, buffer.data(), buffer.size(), &n, &flags), 0);
        const int64_t at = p->last_data_position;
        avi_parser_destroy(p);
        delete p;
        std::vector<uint8_t> bytes = test_files::read_file(file.path);
        for (uint32_t i = 0; i < n; ++i)
            bytes[static_cast<size_t>(at) + i] = static_cast<uint8_t>(i * 7 + 1);
        test_files::write_file(file.path, bytes);
    }
    reader_ptr r = open_reader(file.path);
    ASSERT_NE(r, nullptr);
    char errbuf[reader_error_room] = {};
    int32_t layout = decode_yuy2;
    ASSERT_EQ(r->prepare_decoder0(errbuf, &layout), 0) << errbuf;
    const size_t bytes = size_t{W} * H * 2;
    std::vector<uint8_t> two(bytes), three(bytes);
    log_capture log;
    ASSERT_EQ(r->read_frame(errbuf, 0, two.data()), 0);
    ASSERT_EQ(r->read_frame(errbuf, 1, two.data()), 0);
    ASSERT_EQ(r->read_frame(errbuf, 2, two.data()), 0);
    errbuf[0] = '\0';
    ASSERT_EQ(r->read_frame(errbuf, 3, three.data()), 0);
    EXPECT_EQ(std::string(errbuf).rfind("ICDecompress() failed (", 0), 0u) << errbuf;
    EXPECT_NE(log.text().find("at frame 3."), std::string::npos) << log.text();
    EXPECT_EQ(three, two);
    std::vector<uint8_t> four(bytes);
    ASSERT_EQ(r->read_frame(errbuf, 4, four.data()), 0);
    EXPECT_NE(four, two);
}

// Run-length encoded 8-bit bitmaps: runs, absolute runs with their pad byte, end of line,
// delta, end of bitmap; a write past the picture fails; the data's end ends the bitmap.
TEST(AviReader, Rle8Decode)
{
    struct rle_case {
        const char* name;
        std::vector<uint8_t> data;
        std::vector<uint8_t> picture;  // 4 x 3, starting from 9s
        int result;
        const char* error;
    };
    const std::vector<rle_case> cases = {
        {"runs_and_end_of_line", {2, 1, 0, 0, 4, 2, 1, 3, 0, 1}, {1, 1, 9, 9, 2, 2, 2, 2, 3, 9, 9, 9}, 1, ""},
        {"absolute_run_with_pad", {0, 3, 5, 6, 7, 0, 1, 8, 0, 1}, {5, 6, 7, 8, 9, 9, 9, 9, 9, 9, 9, 9}, 1, ""},
        {"delta_skips", {0, 2, 1, 1, 2, 4, 0, 1}, {9, 9, 9, 9, 9, 4, 4, 9, 9, 9, 9, 9}, 1, ""},
        {"run_past_the_picture", {12, 1, 1, 2, 0, 1}, {}, 0, "Decode error at line 973."},
        {"absolute_past_the_picture", {0, 2, 0, 2, 9, 9, 0, 3, 1, 2, 3, 0}, {}, 0, "Decode error at line 973."},
        {"end_past_the_picture", {0, 2, 4, 4, 0, 1}, {}, 0, "Decode error at line 948."},
        // Cut data: the run's value and an absolute run's bytes are not there.
        {"data_ends_in_a_run", {2, 1, 3}, {1, 1, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, 1, ""},
        {"data_ends_in_an_absolute_run", {0, 5, 1, 2}, {1, 2, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, 1, ""},
    };
    for (const rle_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> picture(12, 9);
        char errbuf[reader_error_room] = {};
        // The data lies at the end of its buffer: a read past its length would be caught.
        std::vector<uint8_t> data = c.data;
        EXPECT_EQ(rle8_decode(errbuf, data.data(), data.size(), picture.data(), 4, 3), c.result);
        EXPECT_STREQ(errbuf, c.error);
        if (c.result) {
            EXPECT_EQ(picture, c.picture);
        }
    }
}

// BI_RLE8 as run-length encoders write it, bottom row first: runs, absolute runs, a delta over
// every row the frame before had the same, end of line and end of bitmap.
std::vector<uint8_t> rle8_encode(const uint8_t* picture, const uint8_t* before, int32_t w, int32_t h)
{
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = picture + static_cast<size_t>(y) * w;
        if (before && std::memcmp(row, before + static_cast<size_t>(y) * w, w) == 0) {
            out.insert(out.end(), {0, 2, 0, 1});  // the row is the one before: skip it
            continue;
        }
        int32_t x = 0;
        while (x < w) {
            int32_t run = 1;
            while (x + run < w && run < 255 && row[x + run] == row[x])
                ++run;
            if (run >= 3 || w - x < 3) {
                out.insert(out.end(), {static_cast<uint8_t>(run), row[x]});
                x += run;
                continue;
            }
            int32_t n = 0;
            while (x + n < w && n < 255 && !(x + n + 2 < w && row[x + n] == row[x + n + 1] && row[x + n] == row[x + n + 2]))
                ++n;
            if (n < 3) {
                for (int32_t i = 0; i < n; ++i)
                    out.insert(out.end(), {1, row[x + i]});
            } else {
                out.insert(out.end(), {0, static_cast<uint8_t>(n)});
                out.insert(out.end(), row + x, row + x + n);
                if (n & 1)
                    out.push_back(0);
            }
            x += n;
        }
        if (y + 1 < h)
            out.insert(out.end(), {0, 0});
    }
    out.insert(out.end(), {0, 1});
    return out;
}

// A run-length encoded file, written from the palette pictures of a file ffmpeg made, decodes
// as ffmpeg's own run-length decoder decodes it.
TEST(AviReader, Rle8FileMatchesFfmpeg)
{
    made_file raw("pal8.avi", "-f lavfi -i testsrc=s=64x48:r=25 -frames:v 8 -c:v rawvideo -pix_fmt pal8");
    ASSERT_TRUE(raw.made);
    avi_parser* p = new avi_parser;
    avi_parser_init(p);
    ASSERT_EQ(avi_parser_open(p, raw.path.c_str()), 0) << p->error_text;
    bitmap_info format = p->video_format;
    ASSERT_EQ(format.header.biBitCount, 8);
    const int32_t w = format.header.biWidth;
    const int32_t h = avi_frame_height(format.header);
    std::vector<std::vector<uint8_t>> pictures;  // bottom row first
    ASSERT_EQ(p->video_seek(p, 0), 0);
    for (uint32_t f = 0; f < p->total_frames; ++f) {
        std::vector<uint8_t> top_down(static_cast<size_t>(w) * h);
        uint32_t n = 0, flags = 0;
        ASSERT_EQ(p->video_read(p, f, top_down.data(), top_down.size(), &n, &flags), 0);
        std::vector<uint8_t> picture(top_down.size());
        for (int32_t y = 0; y < h; ++y)
            std::memcpy(&picture[static_cast<size_t>(y) * w], &top_down[static_cast<size_t>(h - 1 - y) * w], w);
        pictures.push_back(std::move(picture));
    }
    avi_parser_destroy(p);
    delete p;

    format.header.biHeight = h;
    format.header.biCompression = bi_rle8;
    format.header.biSizeImage = 0;
    fx::file f;
    f.streams = {fx::video_stream(static_cast<uint32_t>(pictures.size()))};
    f.streams[0].format.assign(reinterpret_cast<const uint8_t*>(&format),
                               reinterpret_cast<const uint8_t*>(&format) + sizeof format);
    f.width = w;
    f.height = h;
    size_t deltas = 0;
    for (size_t k = 0; k < pictures.size(); ++k) {
        std::vector<uint8_t> data = rle8_encode(pictures[k].data(), k ? pictures[k - 1].data() : nullptr, w, h);
        for (size_t i = 0; i + 3 < data.size(); i += 2)
            deltas += data[i] == 0 && data[i + 1] == 2;
        f.chunks.push_back({0, static_cast<uint32_t>(data.size()), k == 0, 0, data});
    }
    EXPECT_GT(deltas, 0u);  // the encoder skipped rows, so the decoder kept pixels
    const std::string path = ::testing::TempDir() + "rle8_" + std::to_string(::getpid()) + ".avi";
    ASSERT_TRUE(fx::write(path, f));

    reader_ptr r = open_reader(path);
    ASSERT_NE(r, nullptr);
    char errbuf[reader_error_room] = {};
    int32_t layout = decode_yuy2;
    ASSERT_EQ(r->prepare_decoder0(errbuf, &layout), 0) << errbuf;
    ASSERT_EQ(layout, decode_rgb32_bu);
    const size_t bytes = static_cast<size_t>(w) * h * 4;
    const auto ours = read_all(r.get(), layout, bytes);
    const auto theirs = ffmpeg_frames(path, "bgra", bytes, "vflip");
    std::remove(path.c_str());
    ASSERT_EQ(ours.size(), pictures.size());
    ASSERT_EQ(theirs.size(), pictures.size());
    for (size_t k = 0; k < ours.size(); ++k)
        EXPECT_EQ(psnr(theirs[k], ours[k].data(), 4, 3), 99) << "frame " << k;
}

// Frames without data (dropped frames) repeat the picture before; one before any picture is
// black.
TEST(AviReader, DroppedFramesRepeatThePictureBefore)
{
    fx::file f;
    f.streams = {fx::video_stream(4)};
    f.streams[0].format = fx::video_format(4, 2, 16, "YUY2");
    f.index = fx::index_kind::none;  // the parser gives the empty chunks as they are
    const std::vector<uint8_t> one(16, 77);
    f.chunks = {{0, 0}, {0, 16, true, 0, one}, {0, 0}, {0, 16}};
    const std::string path = ::testing::TempDir() + "dropped_" + std::to_string(::getpid()) + ".avi";
    ASSERT_TRUE(fx::write(path, f));
    reader_ptr r = open_reader(path);
    std::remove(path.c_str());
    ASSERT_NE(r, nullptr);
    char errbuf[reader_error_room] = {};
    int32_t layout = decode_yuy2;
    ASSERT_EQ(r->prepare_decoder0(errbuf, &layout), 0);
    std::vector<uint8_t> a(16, 1), b(16, 2);
    ASSERT_EQ(r->read_frame(errbuf, 0, a.data()), 0);
    EXPECT_EQ(a, std::vector<uint8_t>({16, 128, 16, 128, 16, 128, 16, 128, 16, 128, 16, 128, 16, 128, 16, 128}));
    ASSERT_EQ(r->read_frame(errbuf, 1, a.data()), 0);
    EXPECT_EQ(a, one);
    ASSERT_EQ(r->read_frame(errbuf, 2, b.data()), 0);
    EXPECT_EQ(b, one);
    ASSERT_EQ(r->read_frame(errbuf, 3, b.data()), 0);
    EXPECT_NE(b, one);
}

// Which reader a file gets, and what a reader without audio delivers.
TEST(AviReader, SourceOpenRules)
{
    registry_sandbox registry;
    registry.seed_classes("tamvista registry 1\n"
                          "[.mov]\n\"\" sz \"QuickTime.mov%00\"\n"
                          "[.qtx]\n\"\" sz \"quicktime.qtx%00\"\n"
                          "[AVIFile\\Extensions\\DIVX]\n\"\" sz \"{00020000-0000-0000-C000-000000000046}%00\"\n"
                          "[AVIFile\\Extensions\\XYZ]\n\"\" sz \"{00020003-0000-0000-C000-000000000046}%00\"\n");
    made_file file("rules.avi", source(W, H, 12) + "-c:v mpeg4 -bf 2 -g 6");
    ASSERT_TRUE(file.made);
    const auto copy_as = [&](const std::string& extension) {
        const std::string path = file.path + extension;
        test_files::write_file(path, test_files::read_file(file.path));
        return path;
    };

    std::string error;
    EXPECT_EQ(open_reader("/no/such/folder/file", &error), nullptr);
    EXPECT_EQ(error, "/no/such/folder/file : unknown type");
    EXPECT_EQ(open_reader(file.path + ".qtx", &error), nullptr);
    EXPECT_EQ(error, file.path + ".qtx : unknown type");
    EXPECT_EQ(open_reader(file.path + ".mov", &error), nullptr);
    EXPECT_EQ(error, "OpenMovieFile(\"" + file.path + ".mov\") failed (-43) : No such file or directory (2)");

    const std::string upper = copy_as(".AVI");
    reader_ptr r2 = open_reader(upper);
    ASSERT_NE(r2, nullptr);
    EXPECT_EQ(r2->kind(), reader_avi2);
    std::remove(upper.c_str());

    // A registered extension is read through AVIFile with its handler: the same pictures.
    const std::string divx = copy_as(".divx");
    reader_ptr r1 = open_reader(divx);
    std::remove(divx.c_str());
    ASSERT_NE(r1, nullptr);
    EXPECT_EQ(r1->kind(), reader_avi1);
    char errbuf[reader_error_room] = {};
    int32_t layout = decode_yuy2;
    ASSERT_EQ(r1->prepare_decoder0(errbuf, &layout), 0) << errbuf;
    const size_t bytes = size_t{W} * H * 2;
    const auto theirs = ffmpeg_frames(file.path, "yuyv422", bytes);
    ASSERT_EQ(theirs.size(), 12u);
    std::vector<uint8_t> picture(bytes);
    for (int32_t k = 0; k < 12; ++k) {
        r1->lock();
        ASSERT_EQ(r1->read_frame(errbuf, k, picture.data()), 0) << errbuf;
        r1->unlock();
        EXPECT_GE(psnr(theirs[k], picture.data()), 40) << "frame " << k;
    }
    // A handler class the stand-in does not have.
    const std::string xyz = copy_as(".xyz");
    EXPECT_EQ(open_reader(xyz, &error), nullptr);
    EXPECT_EQ(error, "AVIFileOpen(\"" + xyz + "\") : error 0x80040154");
    std::remove(xyz.c_str());

    // A file that is no AVI file keeps the parser's message.
    const std::string text = file.path + ".txt.avi";
    test_files::write_file(text, std::vector<uint8_t>(64, 'x'));
    EXPECT_EQ(open_reader(text, &error), nullptr);
    EXPECT_EQ(error, "This is not an AVI file.");
    std::remove(text.c_str());

    // No audio: silence, 4 bytes a sample.
    reader_ptr r = open_reader(file.path);
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(r->has_audio());
    ASSERT_EQ(r->open_audio(errbuf, nullptr, 48000, 2), 0);
    EXPECT_FALSE(r->is_audio_open());
    std::vector<uint8_t> audio(64, 0xEE);
    int32_t n = 0, samples = 0;
    ASSERT_EQ(r->audio_read(r.get(), errbuf, 0, 10, audio.data(), static_cast<int32_t>(audio.size()), &n, &samples), 0);
    EXPECT_EQ(n, 40);
    EXPECT_EQ(samples, 10);
    EXPECT_EQ(audio[39], 0);
    EXPECT_EQ(audio[40], 0xEE);
    ASSERT_EQ(r->audio_read(r.get(), errbuf, 0, 100, audio.data(), static_cast<int32_t>(audio.size()), &n, &samples),
              0);
    EXPECT_EQ(samples, 16);  // never past the buffer

    // An external audio file in place of the source's audio, until it is closed.
    made_file wave("external.wav", "-f lavfi -i sine=f=440:r=8000 -t 0.1 -ac 2 -c:a pcm_s16le");
    ASSERT_TRUE(wave.made);
    ASSERT_EQ(r->open_audio(errbuf, wave.path.c_str(), 48000, 2), 0) << errbuf;
    EXPECT_TRUE(r->has_audio());
    EXPECT_TRUE(r->is_audio_open());
    wave_format_ex format{};
    int32_t start = -1;
    ASSERT_EQ(r->audio_format(r.get(), errbuf, &format, &start), 0);
    EXPECT_EQ(uint32_t{format.nSamplesPerSec}, 8000u);
    EXPECT_EQ(format.nChannels, 2);
    EXPECT_EQ(start, 0);
    const std::vector<uint8_t> stored = test_files::read_file(wave.path);
    ASSERT_EQ(r->audio_read(r.get(), errbuf, 0, 10, audio.data(), static_cast<int32_t>(audio.size()), &n, &samples), 0);
    EXPECT_EQ(samples, 10);
    EXPECT_TRUE(std::equal(audio.begin(), audio.begin() + 40, stored.end() - 3200));
    ASSERT_EQ(r->audio_close(r.get(), errbuf), 0);
    EXPECT_FALSE(r->has_audio());
    ASSERT_EQ(r->audio_read(r.get(), errbuf, 0, 10, audio.data(), static_cast<int32_t>(audio.size()), &n, &samples), 0);
    EXPECT_EQ(audio[0], 0);  // silence again

    // A clone is not open until its video is.
    reader_ptr c(r->clone());
    EXPECT_EQ(c->kind(), reader_avi2);
    EXPECT_FALSE(c->is_video_open());
    ASSERT_EQ(c->open_video(errbuf, file.path.c_str()), 0) << errbuf;
    EXPECT_TRUE(c->is_video_open());
    reader_ptr c1(r1->clone());
    EXPECT_EQ(c1->kind(), reader_avi1);
    EXPECT_FALSE(c1->is_video_open());

    // Each read names its decoder: decoder 1 in RGB32, decoder 0 in YUY2.
    layout = decode_yuy2;
    ASSERT_EQ(r->prepare_decoder0(errbuf, &layout), 0);
    int32_t layout1 = decode_rgb32_td;
    ASSERT_EQ(r->prepare_decoder1(errbuf, &layout1), 0);
    ASSERT_EQ(layout1, decode_rgb32_td);
    std::vector<uint8_t> rgb(size_t{W} * H * 4);
    ASSERT_EQ(r->read_frame_dec1(errbuf, 0, rgb.data()), 0) << errbuf;
    EXPECT_EQ(r->decoder_index, 1);
    ASSERT_EQ(r->read_frame(errbuf, 0, picture.data()), 0) << errbuf;
    EXPECT_EQ(r->decoder_index, 0);
    EXPECT_GE(psnr(theirs[0], picture.data()), 40);
    EXPECT_EQ(r->close_all(errbuf), 0);
    EXPECT_FALSE(r->is_video_open());
}

// Nothing that a source or its sound is read from can hold the program: a FIFO without a
// writer (whose open would wait for one), a device and a folder are refused at once by every
// reader and by the external sound, each message naming the file and why.
TEST(AviReader, WhatIsNotARegularFileIsRefusedAtOnce)
{
    registry_sandbox registry;
    registry.seed_classes("tamvista registry 1\n"
                          "[.mov]\n\"\" sz \"QuickTime.mov%00\"\n"
                          "[AVIFile\\Extensions\\DIVX]\n\"\" sz \"{00020000-0000-0000-C000-000000000046}%00\"\n");
    made_file file("regular.avi", source(W, H, 2) + "-c:v rawvideo -pix_fmt yuyv422");
    ASSERT_TRUE(file.made);
    reader_ptr regular = open_reader(file.path);
    ASSERT_NE(regular, nullptr);
    const std::string base = file.path + ".not_regular";
    const struct {
        const char* what;
        std::function<bool(const std::string&)> make;
        std::string reason;
    } kinds[] = {
        {"FIFO", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, "a FIFO, not a regular file"},
        {"character device", [](const std::string& p) { return ::symlink("/dev/zero", p.c_str()) == 0; },
         "a character device, not a regular file"},
        {"folder", [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; }, "a folder, not a regular file"},
    };
    // How each reader names a file it cannot open.
    const struct {
        const char* extension;
        bool sound;  // opened as the external sound of a regular source
        std::string before, after;
    } readers[] = {
        {".avi", false, "CreateFile(\"", "\") : "},
        {".divx", false, "AVIFileOpen(\"", "\") : error 0x80044069 : "},
        {".mov", false, "OpenMovieFile(\"", "\") failed (-43) : "},
        {".wav", true, "CreateFile(\"", "\") : "},
        {".aif", true, "CreateFile(\"", "\") : "},
        {".avi", true, "CreateFile(\"", "\") : "},
    };
    for (const auto& k : kinds)
        for (const auto& r : readers) {
            SCOPED_TRACE(std::string(k.what) + " as " + r.extension + (r.sound ? " sound" : " source"));
            const std::string path = base + r.extension;
            std::filesystem::remove(path);
            ASSERT_TRUE(k.make(path));
            std::string error;
            if (r.sound) {
                char errbuf[reader_error_room] = {};
                EXPECT_NE(regular->open_audio(errbuf, path.c_str(), 48000, 2), 0);
                error = errbuf;
            } else {
                EXPECT_EQ(open_reader(path, &error), nullptr);
            }
            EXPECT_EQ(error, r.before + path + r.after + k.reason);
            std::filesystem::remove(path);
        }
}

}  // namespace
