/*
 * Checks the AVI parser against files it has never seen as bytes. Each test describes a file as an
 * fx::file of streams, chunks and an index kind, and writes it with fx::write. Some tests read the
 * bytes back, damage them and write them again. The test then opens the file with avi_parser_open
 * and reads it through the parser's routine pointers or through walk(). The result is compared
 * with expected_chunks, which rebuilds each chunk from fx::pattern. A parser must be opened before
 * its seek and read routines are used, and every temp_file deletes its file when it goes out of
 * scope.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>

#include "media/avi_parser.h"
#include "media/log.h"
#include "tests/avi/avi_fixture.h"
#include "tests/avi/avi_walk.h"
#include "tests/support/file_bytes.h"
#include "tests/support/log_capture.h"

using namespace media;

namespace {

using test_files::read_file;
using test_files::write_file;

namespace fx = avi_fixture;

// Prefixes every name so this program's files are told apart from others in gtest's TempDir;
// callers pass a name that differs per case.
std::string temp_path(const std::string& name) { return ::testing::TempDir() + "avi_parser_test_" + name; }

// A fixture file that is removed when the test ends.
struct temp_file {
    // Full path of the file; the fixture writer and the parser both use it.
    std::string path;
    explicit temp_file(const std::string& name) : path(temp_path(name)) {}
    // std::remove on a file that was never written just returns an error code, which is ignored,
    // so a test that stops early still cleans up.
    ~temp_file() { std::remove(path.c_str()); }
};

// Position of the n-th occurrence of a fourcc in the file's bytes.
size_t find_fourcc(const std::vector<uint8_t>& bytes, const char* id, int n = 0)
{
    // The bound i + 4 <= size keeps memcmp inside the vector; an empty or short vector finds
    // nothing. The search is over raw bytes, so it matches ids inside headers and lists as well as
    // chunk ids. n counts down on each match: n = 3 returns the fourth occurrence.
    for (size_t i = 0; i + 4 <= bytes.size(); ++i)
        if (std::memcmp(&bytes[i], id, 4) == 0 && n-- == 0)
            return i;
    // Records a non-fatal failure and returns 0, so a damage lambda that uses the result goes on
    // and writes near the start of the file.
    ADD_FAILURE() << "no " << id;
    return 0;
}

// Copies v in host byte order; this matches AVI's little-endian fields on little-endian hosts. The
// caller must keep at + 4 within bytes.
void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); }

// The data chunks of one stream as the fixture wrote them.
std::vector<std::vector<uint8_t>> expected_chunks(const fx::file& f, int stream)
{
    // One vector per chunk of the stream, in file order; chunks of other streams, including stream
    // -1, are skipped.
    std::vector<std::vector<uint8_t>> out;
    for (const fx::chunk& c : f.chunks)
        if (c.stream == stream) {
            // A chunk of size 0 yields an empty vector, so the k-th entry still lines up with the
            // stream's k-th chunk.
            std::vector<uint8_t> d(c.size);
            for (uint32_t j = 0; j < c.size; ++j)
                d[j] = fx::pattern(stream, static_cast<uint32_t>(out.size()), j);
            out.push_back(std::move(d));
        }
    return out;
}

using fx::audio_stream;
using fx::video_stream;

// Interleaves `frames` video chunks of stream v with audio chunks of stream a; sizes cycle
// through the lists (odd sizes give pad bytes).
std::vector<fx::chunk> interleave(int v, int a, uint32_t frames, std::vector<uint32_t> video_sizes,
                                  std::vector<uint32_t> audio_sizes, int other = -1)
{
    // Each frame k appends up to three chunks in this order: audio (if a >= 0), video, then the
    // other stream. The audio list must not be empty when a >= 0, since k is taken modulo its
    // size.
    std::vector<fx::chunk> out;
    for (uint32_t k = 0; k < frames; ++k) {
        if (a >= 0)
            out.push_back({a, audio_sizes[k % audio_sizes.size()]});
        // Key frames are k = 0, 3, 6, …; with sizes {15, 17, 24, 1}, frame 5 is 17 bytes.
        out.push_back({v, video_sizes[k % video_sizes.size()], k % 3 == 0});
        if (other >= 0)
            out.push_back({other, 5 + k});
    }
    return out;
}

// One parameter of the Walk suite. Its name becomes both the temp file suffix and the gtest name
// suffix, so it must be unique and use only letters, digits and underscores.
struct walk_case {
    const char* name;
    fx::file file;
    int video;  // stream index of the video in the fixture
    int audio;  // stream index of the audio taken, -1 for none
};

// Each block mutates one fx::file between push_backs. Since walk_case holds the file by value,
// every case is a snapshot, and later cases inherit earlier changes. For example, rec_lists_idx1
// keeps rec_lists = true from rec_lists_scan.
std::vector<walk_case> walk_cases()
{
    std::vector<walk_case> cases;
    {
        // Odd video and audio chunk sizes (8-bit mono audio has a block of one byte).
        fx::file f;
        f.streams = {video_stream(7), audio_stream(1, 8)};
        // Seven frames: video 15, 17, 24, 1, 15, 17, 24 and audio 3, 8, 5, 3, 8, 5, 3 bytes, so
        // pad bytes follow five different odd sizes.
        f.chunks = interleave(0, 1, 7, {15, 17, 24, 1}, {3, 8, 5});
        cases.push_back({"odd_padding_idx1", f, 0, 1});
        f.index = fx::index_kind::none;
        cases.push_back({"odd_padding_scan", f, 0, 1});
        f.rec_lists = true;
        cases.push_back({"rec_lists_scan", f, 0, 1});
        f.index = fx::index_kind::idx1_relative;
        cases.push_back({"rec_lists_idx1", f, 0, 1});
    }
    {
        // The audio stream list comes first: "00" is audio, "01" video.
        fx::file f;
        f.streams = {audio_stream(2, 16), video_stream(5)};
        // The video is stream 1 and the audio stream 0, matching the stream list order above.
        f.chunks = interleave(1, 0, 5, {12, 14}, {8, 16});
        cases.push_back({"audio_first_idx1", f, 1, 0});
        f.index = fx::index_kind::none;
        cases.push_back({"audio_first_scan", f, 1, 0});
    }
    {
        // A third stream (text, or a second audio stream) is ignored with its chunks.
        fx::file f;
        f.streams = {video_stream(6), audio_stream(2, 16), audio_stream(1, 8)};
        f.streams[2].type = "txts";
        // other = 2 adds chunks of 5 to 10 bytes for stream 2 after each video chunk; the expected
        // frames and audio leave them out.
        f.chunks = interleave(0, 1, 6, {10, 11}, {4, 12}, 2);
        cases.push_back({"third_stream_text", f, 0, 1});
        // Replacing the stream removes the "txts" type; the chunks written for stream 2 stay as
        // they are.
        f.streams[2] = audio_stream(1, 8);
        cases.push_back({"third_stream_audio", f, 0, 1});
        f.index = fx::index_kind::none;
        cases.push_back({"third_stream_scan", f, 0, 1});
    }
    {
        // idx1 offsets counted from the start of the file.
        fx::file f;
        f.streams = {video_stream(9), audio_stream(2, 16)};
        f.chunks = interleave(0, 1, 9, {20, 21, 22}, {4, 8});
        f.index = fx::index_kind::idx1_absolute;
        cases.push_back({"absolute_idx1", f, 0, 1});
    }
    {
        // OpenDML super indexes over several 'ix##' chunks each; 'dmlh' gives the total.
        fx::file f;
        f.streams = {video_stream(3, true), audio_stream(2, 16, true)};
        // Eleven video and eleven audio chunks; with entries_per_ix = 3, each stream's entries
        // fill four ix chunks of 3, 3, 3 and 2 entries.
        f.chunks = interleave(0, 1, 11, {9, 30, 7}, {4, 12, 8});
        f.index = fx::index_kind::super;
        f.entries_per_ix = 3;
        f.odml = true;
        // Equals the number of video chunks, which the test checks against total_frames.
        f.dmlh_frames = 11;
        cases.push_back({"super_index", f, 0, 1});
        // Only the video is super-indexed: the audio, without idx1, is scanned.
        f.streams[1].super_index = false;
        cases.push_back({"super_video_only", f, 0, 1});
    }
    return cases;
}

// Parameterized over walk_cases(); each case is written to its own file.
class Walk : public ::testing::TestWithParam<walk_case> {};

TEST_P(Walk, DeliversEveryFrameAndAudioChunk)
{
    const walk_case& c = GetParam();
    temp_file t(c.name);
    ASSERT_TRUE(fx::write(t.path, c.file));
    parser_ptr p = new_parser();
    // On failure the parser's error_text is streamed into the assertion message.
    ASSERT_EQ(avi_parser_open(p.get(), t.path.c_str()), 0) << p->error_text;

    const std::vector<std::vector<uint8_t>> frames = expected_chunks(c.file, c.video);
    // total_frames must equal the number of video chunks written, whichever index or scan found
    // them.
    EXPECT_EQ(p->total_frames, frames.size());
    const walk_result r = walk(p.get(), 4096, 3);
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.frames.size(), frames.size());
    uint32_t k = 0;
    // Walks the fixture's chunks in file order and advances k only on video chunks, so k is the
    // frame number the parser uses for r.frames and r.flags.
    for (const fx::chunk& ch : c.file.chunks)
        if (ch.stream == c.video) {
            EXPECT_EQ(r.frames[k], frames[k]) << "frame " << k;
            // Only indexes know key frames; a scan calls every frame a key frame.
            if (c.file.index != fx::index_kind::none) {
                // Indexed frames must carry 0 for key frames and decompress_notkeyframe otherwise;
                // with interleave that means frames 0, 3, 6 and so on are keys.
                EXPECT_EQ(r.flags[k], ch.key ? 0u : decompress_notkeyframe) << "frame " << k;
            }
            ++k;
        }

    std::vector<uint8_t> audio;
    // The audio is compared as one byte stream, all chunks concatenated; with no audio stream the
    // parser must deliver nothing.
    if (c.audio >= 0)
        for (const auto& a : expected_chunks(c.file, c.audio))
            audio.insert(audio.end(), a.begin(), a.end());
    EXPECT_EQ(r.audio, audio);
}

// The lambda makes each case's name the test name suffix.
INSTANTIATE_TEST_SUITE_P(HandMade, Walk, ::testing::ValuesIn(walk_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Frames before, between and after two sparse 2 GB holes: the file passes 4 GB, so it is
// read by scanning even though it has no index at all.
TEST(AviParser, SparseFilePast4GBIsScanned)
{
    temp_file t("sparse.avi");
    fx::file f;
    f.streams = {video_stream(6), audio_stream(2, 16)};
    f.index = fx::index_kind::none;
    const int64_t hole = 0xC0000000;
    // The stream -1 entries belong to no stream, so expected_chunks skips them. The two with hole
    // push the file past 1 << 32 bytes, which the ASSERT_GE below checks. Video frames are 33 to
    // 38 bytes and audio chunks 8, 12 and 4 bytes.
    f.chunks = {{1, 8}, {0, 33}, {-1, 3, true, hole}, {0, 34}, {1, 12}, {-1, 0, true, hole},
                {0, 35}, {1, 4}, {0, 36}, {0, 37}, {-1, 16, true, 0x10000}, {0, 38}};
    ASSERT_TRUE(fx::write(t.path, f));
    parser_ptr p = new_parser();
    ASSERT_EQ(avi_parser_open(p.get(), t.path.c_str()), 0) << p->error_text;
    ASSERT_GE(p->file_size, int64_t{1} << 32);

    const walk_result r = walk(p.get());
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.frames, expected_chunks(f, 0));
    // Frame 3 (36 bytes) lies after both holes, so its position must be past the 4 GB mark.
    EXPECT_GT(r.positions[3], int64_t{1} << 32);
    std::vector<uint8_t> audio;
    for (const auto& a : expected_chunks(f, 1))
        audio.insert(audio.end(), a.begin(), a.end());
    EXPECT_EQ(r.audio, audio);

    // Random access past the holes, and audio from the middle of a chunk.
    std::vector<uint8_t> buffer(64);
    uint32_t bytes = 0, flags = 0;
    // Frame 4 is the 37-byte chunk; it fits in the 64-byte buffer.
    ASSERT_EQ(p->video_seek(p.get(), 4), 0) << p->error_text;
    ASSERT_EQ(p->video_read(p.get(), 4, buffer.data(), buffer.size(), &bytes, &flags), 0);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + bytes), expected_chunks(f, 0)[4]);
    // audio_stream(2, 16) has 4-byte blocks, so block 4 starts at audio byte 16. That falls inside
    // the 12-byte second chunk, which covers bytes 8 to 19.
    ASSERT_EQ(p->audio_seek(p.get(), 4), 0) << p->error_text;
    uint32_t blocks = 0;
    ASSERT_EQ(p->audio_read(p.get(), 0, 2, buffer.data(), buffer.size(), &bytes, &blocks), 0);
    ASSERT_EQ(blocks, 2u);
    // Two blocks are bytes 16 to 23: the last four bytes of the second chunk and the first four of
    // the third, with the second hole between them.
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 8),
              std::vector<uint8_t>(audio.begin() + 16, audio.begin() + 24));
}

// Records the first byte of every frame the pre-roll hands to the decoder.
struct recording_decoder {
    // The parser receives &base, and decompress casts it back to the enclosing object, which
    // relies on base being the first member.
    avi_decoder base{decompress};
    std::vector<int> seen;
    static int decompress(avi_decoder* self, uint32_t flags, const bitmap_info* in, const void* data,
                          const bitmap_info*, void*)
    {
        auto* me = reinterpret_cast<recording_decoder*>(self);
        // Every call during pre-roll must carry decompress_preroll and a frame header with a
        // non-zero image size.
        EXPECT_EQ(flags, decompress_preroll);
        // Only the first byte is recorded; the test compares it with the first byte of the
        // expected chunk.
        me->seen.push_back(static_cast<const uint8_t*>(data)[0]);
        EXPECT_GT(in->header.biSizeImage, 0u);
        return 0;
    }
};

// A dropped frame (size 0) right after a frame with data delivers that data again; after a
// seek past it, nothing. Pre-roll decodes from the key frame before the target.
TEST(AviParser, DroppedFramesAndPreroll)
{
    // The same frames are checked under idx1 and under a super index. With entries_per_ix = 2,
    // seven entries need four ix chunks.
    for (fx::index_kind kind : {fx::index_kind::idx1_relative, fx::index_kind::super}) {
        SCOPED_TRACE(kind == fx::index_kind::super ? "super" : "idx1");
        temp_file t("dropped.avi");
        fx::file f;
        f.streams = {video_stream(7, true)};
        f.index = kind;
        f.entries_per_ix = 2;
        // Frames: key 10, 0, 12, 0, key 14, 15, 16.
        f.chunks = {{0, 10, true}, {0, 0, false}, {0, 12, false}, {0, 0, false},
                    {0, 14, true}, {0, 15, false}, {0, 16, false}};
        ASSERT_TRUE(fx::write(t.path, f));
        parser_ptr p = new_parser();
        ASSERT_EQ(avi_parser_open(p.get(), t.path.c_str()), 0) << p->error_text;

        // walk reads all seven frames in order, so frames 1 and 3 (size 0) follow frames 0 and 2
        // and must repeat their data.
        const walk_result r = walk(p.get());
        ASSERT_EQ(r.error, "");
        const auto chunks = expected_chunks(f, 0);
        ASSERT_EQ(r.frames.size(), 7u);
        EXPECT_EQ(r.frames[1], chunks[0]);
        EXPECT_EQ(r.frames[3], chunks[2]);

        std::vector<uint8_t> buffer(64);
        // bytes starts at 99 so the later check shows that the read wrote 0.
        uint32_t bytes = 99, flags = 0;
        ASSERT_EQ(p->video_seek(p.get(), 0), 0);
        ASSERT_EQ(p->video_read(p.get(), 0, buffer.data(), buffer.size(), &bytes, &flags), 0);
        // Reading frame 0 and then seeking to 3 skips frame 2, so the dropped frame 3 has no data
        // to repeat.
        ASSERT_EQ(p->video_seek(p.get(), 3), 0);
        ASSERT_EQ(p->video_read(p.get(), 3, buffer.data(), buffer.size(), &bytes, &flags), 0);
        EXPECT_EQ(bytes, 0u);

        recording_decoder d;
        ASSERT_EQ(p->video_seek(p.get(), 6), 0);
        // The key frame before target 6 is frame 4, so frames 4 and 5 are decoded and frame 6 is
        // left for the read that follows.
        ASSERT_EQ(p->video_preroll(p.get(), 6, &d.base, nullptr, buffer.data(), buffer.size(), nullptr), 0)
            << p->error_text;
        EXPECT_EQ(d.seen, (std::vector<int>{chunks[4][0], chunks[5][0]}));
        ASSERT_EQ(p->video_read(p.get(), 6, buffer.data(), buffer.size(), &bytes, &flags), 0);
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + bytes), chunks[6]);

        d.seen.clear();
        ASSERT_EQ(p->video_seek(p.get(), 3), 0);
        ASSERT_EQ(p->video_preroll(p.get(), 3, &d.base, nullptr, buffer.data(), buffer.size(), nullptr), 0);
        // For target 3 the pre-roll starts at key frame 0. Frame 1, of size 0, repeats frame 0's
        // data, and frame 2 comes next. Index 1 of chunks is empty, so it is never used for a
        // first byte.
        EXPECT_EQ(d.seen, (std::vector<int>{chunks[0][0], chunks[0][0], chunks[2][0]}));
    }
}

// What the stream lists say, kept or corrected.
TEST(AviParser, StreamFormats)
{
    // make edits the file description before chunks are set; check inspects the opened parser.
    struct format_case {
        const char* name;
        std::function<void(fx::file&)> make;
        std::function<void(const avi_parser&)> check;
    };
    const std::vector<format_case> cases = {
        {"top_down_rgb_keeps_its_sign",
         [](fx::file& f) { f.streams[0].format = fx::video_format(4, -2, 24, ""); },
         [](const avi_parser& p) {
             EXPECT_EQ(p.video_format.header.biHeight, -2);
             EXPECT_EQ(avi_frame_height(p.video_format.header), 2);
             EXPECT_TRUE(avi_rows_top_down(p.video_format.header));
         }},
        {"cdvc_856_reports_720",
         [](fx::file& f) { f.streams[0].format = fx::video_format(856, 480, 24, "CDVC"); },
         [](const avi_parser& p) {
             EXPECT_EQ(p.video_format.header.biWidth, 720);
             EXPECT_EQ(p.main_header.dwWidth, 720u);
         }},
        {"dvsd_with_dsvd_handler",
         [](fx::file& f) {
             f.streams[0].format = fx::video_format(720, 480, 24, "dvsd");
             f.streams[0].handler = "dsvd";
         },
         [](const avi_parser& p) { EXPECT_EQ(p.video.header.fccHandler, make_fourcc("dvsd")); }},
        {"mp3_gets_block_align_1",
         [](fx::file& f) {
             f.streams.push_back(audio_stream(2, 16));
             f.streams[1].format = fx::audio_format(2, 44100, 0, 0x55, 0);
         },
         [](const avi_parser& p) { EXPECT_EQ(p.audio_format.format.nBlockAlign, 1); }},
        {"short_video_format_is_zero_filled",
         [](fx::file& f) {
             f.streams[0].format = fx::video_format(4, 2, 24, "");
             // Cuts the bitmap header to 20 bytes: biBitCount (offset 14) survives, while
             // biSizeImage (offset 20) and later fields must read as zero.
             f.streams[0].format.resize(20);
             f.streams.push_back(audio_stream(2, 16));
         },
         [](const avi_parser& p) {
             EXPECT_EQ(p.video_format.header.biBitCount, 24);
             EXPECT_EQ(p.video_format.header.biSizeImage, 0u);
             // The walk went on at the chunk's end and found the audio list.
             EXPECT_EQ(p.audio_format.format.nChannels, 2);
         }},
        {"short_stream_header",
         [](fx::file& f) { f.streams[0].strh_size = 36; },
         [](const avi_parser& p) {
             EXPECT_EQ(p.video.header.dwLength, 4u);
             EXPECT_EQ(p.video.header.dwSuggestedBufferSize, 0u);
         }},
        {"iavs_625_lines",
         [](fx::file& f) {
             f.streams[0].type = "iavs";
             // For "iavs" the bitmap header comes from the stream's suggested buffer size: the
             // check expects 576 lines and an image size of 144000 - 8.
             f.streams[0].suggested_buffer = 144000;
             // The format becomes a zeroed DVINFO-sized block whose first byte must come back as
             // dv.aaux_source; the audio routines switch to the DV ones.
             f.streams[0].format.assign(32, 0);
             f.streams[0].format[0] = 0xD0;
         },
         [](const avi_parser& p) {
             EXPECT_EQ(p.video_format.header.biHeight, 576);
             EXPECT_EQ(p.video_format.header.biSizeImage, 144000u - 8);
             EXPECT_EQ(p.video_format.header.biCompression, make_fourcc("dvsd"));
             EXPECT_EQ(p.dv.aaux_source, 0xD0u);
             EXPECT_EQ(p.audio_seek, &dv_audio_seek);
             EXPECT_EQ(p.audio_read, &dv_audio_read);
         }},
        {"iavs_525_lines",
         [](fx::file& f) {
             f.streams[0].type = "iavs";
             f.streams[0].suggested_buffer = 120000;
         },
         [](const avi_parser& p) { EXPECT_EQ(p.video_format.header.biHeight, 480); }},
        {"iavs_tiny_buffer_size_does_not_wrap",
         [](fx::file& f) {
             f.streams[0].type = "iavs";
             // A buffer size below 8 must give an image size of 0 rather than wrapping around as
             // an unsigned subtraction.
             f.streams[0].suggested_buffer = 4;
             f.streams[0].format.assign(12, 0);  // a short DVINFO
         },
         [](const avi_parser& p) {
             EXPECT_EQ(p.video_format.header.biSizeImage, 0u);
             EXPECT_EQ(p.audio_read, &dv_audio_read);
         }},
    };
    for (const format_case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_file t(c.name);
        fx::file f;
        f.streams = {video_stream(4)};
        c.make(f);
        // Audio chunks are written only when make added a second stream. Each video chunk is 6
        // bytes and each audio chunk 4.
        f.chunks = interleave(0, f.streams.size() > 1 ? 1 : -1, 4, {6}, {4});
        ASSERT_TRUE(fx::write(t.path, f));
        parser_ptr p = new_parser();
        ASSERT_EQ(avi_parser_open(p.get(), t.path.c_str()), 0) << p->error_text;
        c.check(*p);
        // Beyond the specific check, the whole file must still walk without error.
        EXPECT_EQ(walk(p.get()).error, "");
    }
}

// An audio stream with a block align of 0 cannot be read: it is dropped, with a log line,
// and the video stays readable.
TEST(AviParser, ZeroBlockAlignDropsTheAudio)
{
    temp_file t("align0.avi");
    fx::file f;
    f.streams = {video_stream(3), audio_stream(2, 16)};
    // The format is built as usual; the memset then zeroes bytes 12 and 13, where nBlockAlign sits
    // in a WAVEFORMATEX-style header.
    f.streams[1].format = fx::audio_format(2, 8000, 16, 1, 0);
    std::memset(&f.streams[1].format[12], 0, 2);
    f.chunks = interleave(0, 1, 3, {6}, {4});
    ASSERT_TRUE(fx::write(t.path, f));

    log_capture log;
    parser_ptr p = new_parser();
    ASSERT_EQ(avi_parser_open(p.get(), t.path.c_str()), 0) << p->error_text;
    EXPECT_EQ(log.text(), "Audio stream ignored: nBlockAlign is 0.\n");
    // A zero fccType shows that no audio stream was taken.
    EXPECT_EQ(p->audio.header.fccType, 0u);
    EXPECT_EQ(walk(p.get()).frames.size(), 3u);
    uint32_t bytes = 0, blocks = 0;
    uint8_t buffer[16];
    // Both audio routines fail, and the read leaves the "couldn't find audio data." message.
    EXPECT_NE(p->audio_seek(p.get(), 0), 0);
    EXPECT_NE(p->audio_read(p.get(), 0, 4, buffer, sizeof buffer, &bytes, &blocks), 0);
    EXPECT_STREQ(p->error_text, "couldn't find audio data.");
}

// Damaged files: every failure is a message, at open or at the read that meets the damage.
TEST(AviParser, DamageGivesMessages)
{
    struct damage_case {
        const char* name;
        fx::index_kind index;
        std::function<void(std::vector<uint8_t>&)> damage;
        // walk_error applies only when the open succeeds; "" means the walk must finish cleanly.
        const char* open_error;  // null: the open succeeds
        const char* walk_error;
    };
    // Fixed offsets count from the file start: the form type at 8, the header list's type at 20
    // and the first chunk id at 24. Offsets after find_fourcc count from that id, so idx1 + 8 + 16
    // * n is entry n, whose offset field is at +8 and size field at +12.
    const std::vector<damage_case> cases = {
        {"not_riff", fx::index_kind::idx1_relative, [](auto& b) { b[0] = 'X'; }, "This is not an AVI file.", ""},
        {"not_avi", fx::index_kind::idx1_relative, [](auto& b) { b[8] = 'W'; }, "This is not an AVI file.", ""},
        {"no_hdrl", fx::index_kind::idx1_relative, [](auto& b) { b[20] = 'x'; }, "Can't find header list.", ""},
        {"no_avih", fx::index_kind::idx1_relative, [](auto& b) { b[24] = 'x'; }, "Can't find AVI header.", ""},
        {"no_video", fx::index_kind::idx1_relative,
         [](auto& b) { std::memcpy(&b[find_fourcc(b, "vids")], "mids", 4); }, "couldn't find video data.", ""},
        {"truncated", fx::index_kind::idx1_relative, [](auto& b) { b.resize(104); },
         "Read only 4 bytes, while expecting 8 bytes", ""},
        {"empty", fx::index_kind::idx1_relative, [](auto& b) { b.clear(); },
         "Read only 0 bytes, while expecting 12 bytes", ""},
        {"idx1_entry_past_the_end", fx::index_kind::idx1_relative,
         [](auto& b) { put32(b, find_fourcc(b, "idx1") + 8 + 16 * 2 + 12, 0x10000); }, nullptr,
         "index (2) out of range."},
        {"idx1_offset_past_the_end", fx::index_kind::idx1_relative,
         [](auto& b) { put32(b, find_fourcc(b, "idx1") + 8 + 16 * 3 + 8, 0xFFFFFFF0); }, nullptr,
         "index (3) out of range."},
        {"super_index_4097_entries", fx::index_kind::super,
         [](auto& b) { put32(b, find_fourcc(b, "indx") + 12, 4097); }, "Index size too big (4097)", ""},
        {"super_index_entries_past_its_chunk", fx::index_kind::super,
         [](auto& b) { put32(b, find_fourcc(b, "indx") + 12, 40); }, "Index size too big (40)", ""},
        {"ix_one_long_per_entry", fx::index_kind::super,
         [](auto& b) { b[find_fourcc(b, "ix00") + 8] = 1; }, nullptr, "index (0) out of range."},
        {"ix_two_field_needs_three_longs", fx::index_kind::super,
         [](auto& b) { b[find_fourcc(b, "ix00") + 10] = 0x10; }, nullptr, "index (0) out of range."},
        {"ix_more_entries_than_chunk", fx::index_kind::super,
         [](auto& b) {
             put32(b, find_fourcc(b, "indx") + 8 + 24 + 12, 6);
             put32(b, find_fourcc(b, "ix00") + 12, 1000);
         },
         nullptr, "index (3) out of range."},
        {"ix_entry_past_the_end", fx::index_kind::super,
         [](auto& b) { put32(b, find_fourcc(b, "ix00") + 8 + 24, 0x7FFFFFF0); }, nullptr,
         "index (0) out of range."},
    };
    // Every case starts from the same video-only file of six frames (10 and 12 bytes alternating,
    // three entries per ix chunk), then damages its bytes and writes them back.
    for (const damage_case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_file t(c.name);
        fx::file f;
        f.streams = {video_stream(6, true)};
        f.index = c.index;
        f.entries_per_ix = 3;
        f.chunks = interleave(0, -1, 6, {10, 12}, {});
        ASSERT_TRUE(fx::write(t.path, f));
        std::vector<uint8_t> bytes = read_file(t.path);
        c.damage(bytes);
        write_file(t.path, bytes);

        parser_ptr p = new_parser();
        const int rc = avi_parser_open(p.get(), t.path.c_str());
        if (c.open_error) {
            EXPECT_EQ(rc, -1);
            EXPECT_STREQ(p->error_text, c.open_error);
            // When the open must fail, the walk is skipped.
            continue;
        }
        ASSERT_EQ(rc, 0) << p->error_text;
        EXPECT_EQ(walk(p.get()).error, c.walk_error);
    }
}

// Cut and damaged files: a stream ends where its data ends, an index that the end of the file
// cuts gives its complete entries, a scan steps over damage; the log says where.
TEST(AviParser, CutAndDamagedFilesReadAsFarAsTheirData)
{
    struct cut_case {
        const char* name;
        fx::index_kind index;
        // Swaps the stream numbers so that the video's ix chunks, not the audio's, end the file.
        bool audio_first;  // the audio stream list comes first ("00")
        std::function<void(std::vector<uint8_t>&)> damage;
        std::vector<uint32_t> frames;  // ordinals of the video chunks delivered
        uint32_t audio_chunks;         // whole audio chunks delivered
        uint32_t audio_extra;          // bytes of the next one
        const char* log;               // a line the log holds
    };
    const std::vector<cut_case> cases = {
        {"idx1_cut_by_5_bytes", fx::index_kind::idx1_relative, false, [](auto& b) { b.resize(b.size() - 5); },
         {0, 1, 2, 3, 4, 5}, 6, 0, "inside its index: 11 complete entries are read"},
        {"idx1_size_past_the_end", fx::index_kind::idx1_relative, false,
         [](auto& b) { put32(b, find_fourcc(b, "idx1") + 4, 0x7FFFFFF0); }, {0, 1, 2, 3, 4, 5}, 6, 0,
         "inside its index: 12 complete entries are read"},
        {"ix_chunk_past_the_end", fx::index_kind::super, false,
         [](auto& b) { put32(b, find_fourcc(b, "indx") + 8 + 24 + 16, 0x7FFFFFF0); }, {0, 1, 2}, 6, 0,
         "1 of 2 index chunks of stream 00 are read"},
        {"ix_size_past_the_end_is_scanned", fx::index_kind::super, false,
         [](auto& b) { put32(b, find_fourcc(b, "indx") + 8 + 24 + 8, 0x7FFFFFF0); }, {0, 1, 2, 3, 4, 5}, 6, 0,
         "0 of 2 index chunks of stream 00 are read"},
        {"last_audio_ix_cut", fx::index_kind::super, false, [](auto& b) { b.resize(b.size() - 4); },
         {0, 1, 2, 3, 4, 5}, 5, 0, "2 of 2 index chunks of stream 01 are read"},
        {"last_video_ix_cut", fx::index_kind::super, true, [](auto& b) { b.resize(b.size() - 4); },
         {0, 1, 2, 3, 4}, 6, 0, "2 of 2 index chunks of stream 01 are read"},
        {"scan_cut_in_a_video_header", fx::index_kind::none, false,
         [](auto& b) { b.resize(find_fourcc(b, "00dc", 3) + 4); }, {0, 1, 2}, 4, 0, "inside a chunk header at byte"},
        {"scan_cut_in_audio_data", fx::index_kind::none, false,
         [](auto& b) { b.resize(find_fourcc(b, "01wb", 4) + 8 + 5); }, {0, 1, 2, 3}, 4, 5,
         "inside a chunk of 8 bytes at byte"},
        {"scan_damaged_header", fx::index_kind::none, false,
         [](auto& b) { std::memset(&b[find_fourcc(b, "00dc", 2)], 0xFF, 8); }, {0, 1, 3, 4, 5}, 6, 0,
         "AVI data damaged at byte"},
        {"scan_of_a_file_written_to_a_pipe", fx::index_kind::none, false,
         [](auto& b) {
             // Sizes and counts that a writer which cannot go back leaves as placeholders.
             put32(b, 4, 0xFFFFFFFF);
             put32(b, find_fourcc(b, "movi") - 4, 0xFFFFFFFF);
             // strh + 8 + 32 is the stream header's dwLength, as in the short_stream_header case
             // above.
             put32(b, find_fourcc(b, "strh") + 8 + 32, 1u << 30);
         },
         {0, 1, 2, 3, 4, 5}, 6, 0, ""},
    };
    for (const cut_case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_file t(c.name);
        fx::file f;
        const int v = c.audio_first ? 1 : 0;
        const int a = 1 - v;
        f.streams.resize(2);
        f.streams[v] = video_stream(6, true);
        f.streams[a] = audio_stream(2, 16, true);
        f.index = c.index;
        f.entries_per_ix = 3;
        // Six frames with video chunks of 10 and 12 bytes and audio chunks of 8 and 12 bytes,
        // alternating.
        f.chunks = interleave(v, a, 6, {10, 12}, {8, 12});
        ASSERT_TRUE(fx::write(t.path, f));
        std::vector<uint8_t> bytes = read_file(t.path);
        c.damage(bytes);
        write_file(t.path, bytes);

        log_capture log;
        parser_ptr p = new_parser();
        ASSERT_EQ(avi_parser_open(p.get(), t.path.c_str()), 0) << p->error_text;
        EXPECT_NE(log.text().find(c.log), std::string::npos) << log.text();
        // Both total_frames and the stream header's dwLength must be set to the number of frames
        // actually delivered.
        EXPECT_EQ(p->total_frames, c.frames.size());
        EXPECT_EQ(p->video.header.dwLength, c.frames.size());
        const walk_result r = walk(p.get(), 4096, 3);
        ASSERT_EQ(r.error, "");
        const auto video = expected_chunks(f, v);
        ASSERT_EQ(r.frames.size(), c.frames.size());
        // c.frames maps each delivered frame to the chunk it must equal; in scan_damaged_header,
        // frame 2 is chunk 3.
        for (size_t k = 0; k < c.frames.size(); ++k)
            EXPECT_EQ(r.frames[k], video[c.frames[k]]) << "frame " << k;
        std::vector<uint8_t> audio;
        const auto chunks = expected_chunks(f, a);
        for (uint32_t k = 0; k < c.audio_chunks; ++k)
            audio.insert(audio.end(), chunks[k].begin(), chunks[k].end());
        // Adds the first audio_extra bytes of the chunk the cut fell inside.
        if (c.audio_extra)
            audio.insert(audio.end(), chunks[c.audio_chunks].begin(), chunks[c.audio_chunks].begin() + c.audio_extra);
        EXPECT_EQ(r.audio, audio);
    }
}

// A compressed stream's chunks need not be whole blocks (MP2 at 44.1 kHz, AC-3 and AAC in
// AVI): the stream's last bytes come as a last short block.
TEST(AviParser, AudioEndsWithItsLastBytes)
{
    for (fx::index_kind kind : {fx::index_kind::idx1_relative, fx::index_kind::super, fx::index_kind::none}) {
        SCOPED_TRACE(static_cast<int>(kind));
        temp_file t("tail.avi");
        fx::file f;
        f.streams = {video_stream(3, true), audio_stream(1, 8, true)};
        // The block is 6 bytes, so the three 7-byte chunks hold 21 bytes: three whole blocks and a
        // 3-byte tail.
        f.streams[1].format = fx::audio_format(1, 44100, 0, 0x50, 6);
        f.index = kind;
        f.chunks = interleave(0, 1, 3, {4}, {7});  // 21 bytes: 3 blocks and 3 bytes
        ASSERT_TRUE(fx::write(t.path, f));
        parser_ptr p = new_parser();
        ASSERT_EQ(avi_parser_open(p.get(), t.path.c_str()), 0) << p->error_text;
        ASSERT_EQ(p->audio_seek(p.get(), 0), 0) << p->error_text;
        std::vector<uint8_t> buffer(64, 0xEE);
        uint32_t bytes = 0, blocks = 0;
        ASSERT_EQ(p->audio_read(p.get(), 0, 2, buffer.data(), buffer.size(), &bytes, &blocks), 0);
        EXPECT_EQ(blocks, 2u);
        // Blocks 0 and 1 are 12 bytes.
        EXPECT_EQ(bytes, 12u);
        std::fill(buffer.begin(), buffer.end(), 0xEE);
        // From block 2 there are 6 bytes of a whole block and then the 3-byte short block, 9 bytes
        // in all. buffer[8] is stream byte 20, byte 6 of the third chunk, and buffer[9] stays
        // unwritten.
        ASSERT_EQ(p->audio_read(p.get(), 2, 5, buffer.data(), buffer.size(), &bytes, &blocks), 0);
        EXPECT_EQ(blocks, 2u);
        EXPECT_EQ(bytes, 9u);
        EXPECT_EQ(buffer[8], fx::pattern(1, 2, 6));
        EXPECT_EQ(buffer[9], 0xEE);
        // Block 4 lies past the data, so the read succeeds with nothing.
        ASSERT_EQ(p->audio_read(p.get(), 4, 5, buffer.data(), buffer.size(), &bytes, &blocks), 0);
        EXPECT_EQ(blocks, 0u);
        EXPECT_EQ(bytes, 0u);
    }
}

// A read that meets a failure after it has data delivers the data and succeeds; the next one
// fails without data, until a seek.
TEST(AviParser, AudioFailureAfterDataFailsTheNextRead)
{
    temp_file t("fail_after.avi");
    fx::file f;
    f.streams = {video_stream(4), audio_stream(2, 16)};
    f.chunks = interleave(0, 1, 4, {6}, {8});
    ASSERT_TRUE(fx::write(t.path, f));
    std::vector<uint8_t> bytes = read_file(t.path);
    // The third audio entry (entry 4 of the idx1) points past the end of the file.
    put32(bytes, find_fourcc(bytes, "idx1") + 8 + 16 * 4 + 8, 0x7FFFFF00);
    write_file(t.path, bytes);
    parser_ptr p = new_parser();
    ASSERT_EQ(avi_parser_open(p.get(), t.path.c_str()), 0) << p->error_text;
    ASSERT_EQ(p->audio_seek(p.get(), 0), 0);
    std::vector<uint8_t> buffer(64);
    uint32_t n = 0, blocks = 0;
    // Each 8-byte chunk holds two 4-byte blocks. The read stops at the bad chunk after four blocks
    // and still returns 0.
    ASSERT_EQ(p->audio_read(p.get(), 0, 16, buffer.data(), buffer.size(), &n, &blocks), 0) << p->error_text;
    EXPECT_EQ(blocks, 4u);
    EXPECT_EQ(n, 16u);
    // The next read returns -2 with no data; the message numbers the audio chunk (2), not the idx1
    // entry.
    EXPECT_EQ(p->audio_read(p.get(), 4, 16, buffer.data(), buffer.size(), &n, &blocks), -2);
    EXPECT_EQ(blocks, 0u);
    EXPECT_EQ(n, 0u);
    EXPECT_STREQ(p->error_text, "index (2) out of range.");
    // A seek clears the failure: reading from block 1 yields blocks 1 to 3 from the two good
    // chunks.
    ASSERT_EQ(p->audio_seek(p.get(), 1), 0);
    ASSERT_EQ(p->audio_read(p.get(), 1, 16, buffer.data(), buffer.size(), &n, &blocks), 0);
    EXPECT_EQ(blocks, 3u);
}

// With two video streams the first is taken (only the first two stream lists are read, so a
// file with two audio streams before its video has no video for the parser).
TEST(AviParser, FirstStreamOfEachKindIsTaken)
{
    temp_file t("two_video.avi");
    fx::file f;
    f.streams = {video_stream(3), video_stream(2)};
    f.streams[1].format = fx::video_format(8, 4, 24, "");
    // Stream 1's chunks come from other (5 + k bytes) and must not appear among the frames.
    f.chunks = interleave(0, -1, 3, {6}, {}, 1);
    ASSERT_TRUE(fx::write(t.path, f));
    parser_ptr p = new_parser();
    ASSERT_EQ(avi_parser_open(p.get(), t.path.c_str()), 0) << p->error_text;
    // 0x3030 is the two ASCII bytes "00", the first stream's number.
    EXPECT_EQ(p->video.stream_number, 0x3030);
    EXPECT_EQ(p->video_format.header.biWidth, 4);
    const walk_result r = walk(p.get());
    EXPECT_EQ(r.frames, expected_chunks(f, 0));

}

TEST(AviParser, SuperIndexOf4096EntriesIsAccepted)
{
    temp_file t("super4096.avi");
    fx::file f;
    // entries_per_ix = 1 puts each of the 4096 frames in its own ix chunk, so the super index has
    // exactly 4096 entries.
    f.streams = {video_stream(4096, true)};
    f.index = fx::index_kind::super;
    f.entries_per_ix = 1;
    f.chunks = interleave(0, -1, 4096, {2}, {});
    ASSERT_TRUE(fx::write(t.path, f));
    parser_ptr p = new_parser();
    ASSERT_EQ(avi_parser_open(p.get(), t.path.c_str()), 0) << p->error_text;
    EXPECT_EQ(p->video.super_header.nEntriesInUse, 4096u);
    const walk_result r = walk(p.get());
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.frames.size(), 4096u);
}

// Reads never write past the buffer they are given; positions past the index fail.
TEST(AviParser, ReadsRespectCapacityAndRange)
{
    for (fx::index_kind kind : {fx::index_kind::idx1_relative, fx::index_kind::super, fx::index_kind::none}) {
        temp_file t("capacity.avi");
        fx::file f;
        f.streams = {video_stream(4, true), audio_stream(2, 16, true)};
        f.index = kind;
        // Four frames of 100 bytes and four audio chunks of 40 bytes, which is 10 blocks of 4
        // bytes each.
        f.chunks = interleave(0, 1, 4, {100}, {40});
        ASSERT_TRUE(fx::write(t.path, f));
        parser_ptr p = new_parser();
        ASSERT_EQ(avi_parser_open(p.get(), t.path.c_str()), 0) << p->error_text;

        std::vector<uint8_t> buffer(64, 0xEE);
        uint32_t bytes = 0, flags = 0, blocks = 0;
        ASSERT_EQ(p->video_seek(p.get(), 0), 0);
        // A 100-byte frame in a 50-byte buffer fails with a message, and buffer[0] keeps 0xEE, so
        // nothing was written.
        EXPECT_EQ(p->video_read(p.get(), 0, buffer.data(), 50, &bytes, &flags), -1);
        EXPECT_STREQ(p->error_text, "Frame 0 needs 100 bytes, more than the buffer's 50.");
        EXPECT_EQ(buffer[0], 0xEE);
        // Frame 4 lies one past the last frame and gives 1.
        EXPECT_EQ(p->video_read(p.get(), 4, buffer.data(), buffer.size(), &bytes, &flags), 1);

        if (kind != fx::index_kind::none) {
            // Only indexed files know their length at seek time, so only then do seeks past the
            // end fail.
            EXPECT_EQ(p->video_seek(p.get(), 4), -1);
            EXPECT_STREQ(p->error_text, "index (4) out of range.");
            // 4 chunks of 10 blocks.
            EXPECT_EQ(p->audio_seek(p.get(), 40), -1);
            EXPECT_STREQ(p->error_text, "offset (40) out of range.");
        }
        // An audio read delivers whole blocks up to the buffer's size.
        ASSERT_EQ(p->audio_seek(p.get(), 3), 0) << p->error_text;
        // A capacity of 26 holds six whole 4-byte blocks (24 bytes). Reading from block 3 starts
        // at byte 12 of the first chunk and ends at byte 35, inside it.
        ASSERT_EQ(p->audio_read(p.get(), 3, 100, buffer.data(), 26, &bytes, &blocks), 0);
        EXPECT_EQ(blocks, 6u);
        EXPECT_EQ(bytes, 24u);
        EXPECT_EQ(buffer[24], 0xEE);
        EXPECT_EQ(buffer[0], fx::pattern(1, 0, 12));
        EXPECT_EQ(buffer[23], fx::pattern(1, 0, 35));
    }
}

TEST(AviParser, OpenAndReadFailures)
{
    parser_ptr p = new_parser();
    const std::string missing = temp_path("missing.avi");
    EXPECT_EQ(avi_parser_open(p.get(), missing.c_str()), -1);
    // The message quotes the path with the system's error text and errno.
    EXPECT_EQ(std::string(p->error_text), "CreateFile(\"" + missing + "\") : No such file or directory (2)");

    // Routines of a parser that is not open fail with a message.
    uint8_t buffer[8];
    uint32_t bytes = 0, flags = 0;
    // p has just failed to open, so its routines must fail instead of reading.
    EXPECT_EQ(p->video_seek(p.get(), 0), -1);
    EXPECT_NE(p->video_read(p.get(), 0, buffer, sizeof buffer, &bytes, &flags), 0);

    // Reading at the end of a file is a failure, not a success of zero bytes.
    temp_file t("read.avi");
    fx::file f;
    f.streams = {video_stream(1)};
    f.chunks = {{0, 4}};
    ASSERT_TRUE(fx::write(t.path, f));
    // The same parser object is reused for a successful open.
    ASSERT_EQ(avi_parser_open(p.get(), t.path.c_str()), 0);
    ASSERT_EQ(set_file_pos(p.get(), avi_video_handle, 0, avi_seek_method::begin), 0);
    // A relative move of file_size - 4 from 0 leaves exactly 4 bytes to read, as
    // get_current_file_pos confirms.
    ASSERT_EQ(set_file_pos(p.get(), avi_video_handle, p->file_size - 4, avi_seek_method::current), 0);
    int64_t position = 0;
    ASSERT_EQ(get_current_file_pos(p.get(), &position), 0);
    EXPECT_EQ(position, p->file_size - 4);
    // A short read returns the count it got, 4, and still sets the message; the next read, at the
    // end, returns -1.
    EXPECT_EQ(avi_parser_read(p.get(), avi_video_handle, 8, buffer), 4);
    EXPECT_STREQ(p->error_text, "Read only 4 bytes, while expecting 8 bytes");
    EXPECT_EQ(avi_parser_read(p.get(), avi_video_handle, 8, buffer), -1);
    EXPECT_STREQ(p->error_text, "Read only 0 bytes, while expecting 8 bytes");
    EXPECT_EQ(set_file_pos(p.get(), avi_video_handle, -1, avi_seek_method::begin), -1);
    // A negative position fails, with the arguments and errno 22 in the message.
    EXPECT_STREQ(p->error_text, "set_file_pos(-1, 0): Invalid argument (22)");

    // Closing the video side leaves the audio side open, and the other way round.
    EXPECT_EQ(avi_parser_close_video(p.get()), 0);
    EXPECT_EQ(p->video_file, nullptr);
    EXPECT_NE(p->audio_file, nullptr);
    EXPECT_EQ(p->video_read(p.get(), 0, buffer, sizeof buffer, &bytes, &flags), -1);
    EXPECT_EQ(avi_parser_close_audio(p.get()), 0);
    EXPECT_EQ(p->audio_file, nullptr);
}

}  // namespace
