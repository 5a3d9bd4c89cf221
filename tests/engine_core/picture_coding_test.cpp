// Picture coding and delivery through whole passes over the test host: the same stream from one
// and two workers and both kernel sets, the frames the pipeline holds, the video information
// records, and the end of the stream (a failing end code, a pass without pictures).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/frame_loop.h"
#include "engine/core/picture_coding.h"
#include "engine/ratecontrol/rc_state.h"
#include "engine/ratecontrol/vinfo.h"
#include "engine/tam.h"
#include "tests/engine_core/engine_fixture.h"
#include "tests/support/engine_test_host.h"

namespace {

using engine_fixture::Engine;
using engine_fixture::layers;
using engine_fixture::start_codes;
using test_host::error_text;

// An elementary-stream pass with video output: `gop` pictures from one I picture to the next,
// `b` B pictures between anchors, a constant quantiser (0: the constant bit rate). The pictures
// are the top left 352 x 240 of the moving texture, which keeps the passes quick under the
// thread sanitizer; the streams of full-size pictures are proven by the host's stream tests.
std::unique_ptr<tam_params> stream_params(int gop, int b, int quant)
{
    auto p = std::make_unique<tam_params>();
    tam_params_default(p.get());
    p->ve_w = p->ve_display_w = 352;
    p->ve_h = p->ve_display_h = 240;
    p->xe_video_out = 1;
    p->ve_offset_line = 0;
    p->ve_gop_b_count = b;
    p->ve_gop_p_count = gop / (b + 1) - 1;
    p->ve_gop_length = gop;
    tam::engine_test_fixed_quant(quant);
    return p;
}

test_host::script moving(int frames)
{
    test_host::script s;
    s.frames = frames;
    s.fill = engine_fixture::moving_texture;
    return s;
}

TEST(PictureCoding, SameStreamFromOneOrTwoWorkersAndBothKernelSets)
{
    struct config {
        const char* name;
        int gop, b, quant;
        int seq_hdr_gops;
    };
    // The constant bit rate codes pictures again when they miss their plan; a sequence header
    // every second GOP must stay there when the first picture of a GOP is coded again.
    const config configs[] = {{"I pictures", 1, 0, 4, 1}, {"IBBP", 12, 2, 6, 1}, {"IBBP at 1 Mbit/s", 6, 2, 0, 2}};
    constexpr int frames = 20;
    for (const config& c : configs) {
        auto p = stream_params(c.gop, c.b, c.quant);
        p->ve_CBR_brate_avg_idx = 1000000 / 400;
        p->ve_seq_hdr_gops = c.seq_hdr_gops;
        std::vector<uint8_t> reference;
        for (const bool sse2 : {false, true})
            for (const int workers : {1, 2}) {
                const std::string what = std::string(c.name) + ", " + (sse2 ? "SSE2" : "scalar") + " set, " +
                                         std::to_string(workers) + " worker(s)";
                Engine engine(workers, sse2);
                ASSERT_TRUE(engine.run(*p, moving(frames), -1, true)) << what;
                EXPECT_EQ(tam_error_count(), 0) << what << ": " << error_text();
                const std::vector<uint8_t> stream = test_host::stream();
                if (reference.empty()) {
                    reference = stream;
                    ASSERT_GE(stream.size(), 8u);
                    EXPECT_EQ(stream[3], 0xB3) << what;
                    EXPECT_EQ(stream[stream.size() - 1], 0xB7) << what;
                    EXPECT_EQ(start_codes(stream, 0x00).size(), size_t(frames)) << what;
                    continue;
                }
                EXPECT_TRUE(stream == reference) << what << ": the stream differs (" << stream.size() << " and "
                                                 << reference.size() << " bytes)";
            }
        // Sequence headers before the first GOP and before every seq_hdr_gops-th one after it.
        const std::string l = layers(reference);
        int gops = 0;
        for (size_t i = 0; i < l.size(); ++i)
            if (l[i] == 'G') {
                const bool header = i > 0 && l[i - 1] == 'S';
                EXPECT_EQ(header, gops % c.seq_hdr_gops == 0) << c.name << ": GOP " << gops << " in " << l;
                ++gops;
            }
        EXPECT_GE(gops, 2) << l;
    }
}

// Scene cuts and flagged frames close behind each other: what the type decision looks ahead at
// must not depend on how far the two workers' input has run.
TEST(PictureCoding, TypeDecisionsDoNotDependOnTheWorkers)
{
    auto p = stream_params(15, 2, 8);
    // Keyed frames: 100 + frame is the time code of each frame.
    p->ve_key_frames[0].timecode = 100 + 31;
    p->ve_key_frames[1].timecode = 100 + 41;
    test_host::script s;
    s.frames = 60;
    s.timecode = [](int frame) { return uint32_t(100 + frame); };
    // Scenes of 5 to 11 pictures: the moving texture, then a dark picture of another texture.
    s.fill = [](int frame, uint8_t* picture) {
        int scene = 0;
        for (int start = 0, length = 5; start + length <= frame; start += length, length = 5 + (length + 3) % 7)
            ++scene;
        engine_fixture::moving_texture(frame, picture);
        if (scene % 2)
            for (int y = 0; y < 240; ++y)
                for (int x = 0; x < 704; x += 2)
                    picture[size_t(y) * test_host::frame_pitch + x] = uint8_t(16 + ((x * 5 + y * 11 + scene) & 7));
    };
    std::string reference;
    for (const int workers : {1, 2}) {
        Engine engine(workers, true);
        ASSERT_TRUE(engine.run(*p, s, -1, true));
        EXPECT_EQ(tam_error_count(), 0) << error_text();
        const std::string l = layers(test_host::stream());
        if (reference.empty())
            reference = l;
        EXPECT_EQ(l, reference) << workers << " workers";
    }
    // New sequences start at the cuts and at the keyed frames.
    EXPECT_GE(std::count(reference.begin(), reference.end(), 'S'), 4) << reference;
}

// The pipeline holds the pictures between the input and the coding: the type decision's look-
// ahead, the held B pictures, the GOP placement and the scheduling step's look-ahead. They must
// fit the host's 64 frame slots, also with inverse 3:2 pulldown and two workers.
TEST(PictureCoding, HeldFramesFitTheHostsRing)
{
    for (const int pulldown : {0, 1})
        for (const int workers : {1, 2}) {
            auto p = stream_params(15, 2, 8);
            p->ve_i32_pulldown = pulldown;
            Engine engine(workers, true);
            ASSERT_TRUE(engine.run(*p, moving(80), -1, true));
            EXPECT_EQ(tam_error_count(), 0) << error_text();
            EXPECT_LE(test_host::max_outstanding(), test_host::pipeline_frames)
                << "pulldown " << pulldown << ", workers " << workers;
            EXPECT_EQ(test_host::outstanding(), 0);
        }
}

TEST(PictureCoding, VideoInformationRecordsDescribeTheStream)
{
    const char* dir = std::getenv("TEST_TMPDIR");
    const std::string name = std::string(dir ? dir : "/tmp") + "/picture_coding_" + std::to_string(getpid()) + ".vaf";
    auto p = stream_params(12, 2, 6);
    p->xe_vinfo_on = 1;
    std::snprintf(p->xe_vinfo_name, sizeof p->xe_vinfo_name, "%s", name.c_str());
    constexpr int frames = 30;
    Engine engine(2, true);
    ASSERT_TRUE(engine.run(*p, moving(frames), -1, true));
    ASSERT_EQ(tam_error_count(), 0) << error_text();
    const std::vector<uint8_t> stream = test_host::stream();

    std::ifstream in(name, std::ios::binary);
    const std::vector<char> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::remove(name.c_str());
    ASSERT_EQ(file.size(), tam::vinfo_header_bytes + frames * tam::vinfo_record_bytes);

    const std::vector<size_t> pictures = start_codes(stream, 0x00);
    ASSERT_EQ(pictures.size(), size_t(frames));
    int64_t offset = 0;
    int gop_first = 0;
    for (int k = 0; k < frames; ++k) {
        tam::vinfo_record r;
        std::memcpy(&r, file.data() + tam::vinfo_header_bytes + size_t(k) * tam::vinfo_record_bytes, sizeof r);
        EXPECT_EQ(r.coded_index, k);
        EXPECT_EQ(r.field_position, 2 * k);
        EXPECT_EQ(r.source_word, 2 * r.frame_number);
        EXPECT_EQ(r.fields, 2);
        EXPECT_EQ(r.stream_offset, offset) << k;
        // The picture's bytes: its headers, the picture and its slices.
        const size_t start = size_t(r.stream_offset), end = start + size_t(r.coded_bytes);
        ASSERT_LE(end, stream.size());
        EXPECT_EQ(pictures[size_t(k)] >= start && pictures[size_t(k)] < end, true) << k;
        EXPECT_EQ(r.picture_type, (stream[pictures[size_t(k)] + 5] >> 3) & 7) << k;
        const bool gop = stream[start + 3] == 0xB8 || (stream[start + 3] == 0xB3);
        EXPECT_EQ(r.group_break != 0, gop) << k;
        EXPECT_EQ(r.seq_start != 0, stream[start + 3] == 0xB3) << k;
        if (r.group_break)
            gop_first = k;
        EXPECT_EQ(r.gop_index, k - gop_first) << k;
        // The analysis sample of the pass goes last; the two before it are empty.
        EXPECT_EQ(r.sample[2].size, float(r.coded_bytes)) << k;
        EXPECT_GT(r.sample[2].q, 0.0f);
        EXPECT_GT(r.sample[2].activity, 0.0f);
        EXPECT_EQ(r.sample[0].size, 0.0f);
        EXPECT_EQ(r.sample[1].size, 0.0f);
        offset += r.coded_bytes;
    }
    EXPECT_EQ(size_t(offset) + 4, stream.size());
}

// A sequence end code that finds no room in the writer is reported, and not counted.
TEST(PictureCoding, FailingEndCodeIsReported)
{
    auto p = stream_params(1, 0, 4);
    test_host::script s = moving(6);
    s.fail_buffer_from = 6;  // one piece per picture, then the end code
    Engine engine(1, true);
    ASSERT_TRUE(engine.run(*p, s, -1, true));
    EXPECT_EQ(tam_error_count(), 1);
    EXPECT_NE(error_text().find("The test host has no room for the stream"), std::string::npos) << error_text();
    const std::vector<uint8_t> stream = test_host::stream();
    EXPECT_EQ(start_codes(stream, 0x00).size(), 6u);
    EXPECT_NE(stream.back(), 0xB7);
    const std::vector<test_host::progress> reports = test_host::progress_reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().bytes, int64_t(stream.size()));
}

// A pass that codes no picture still ends its stream with the end code (and nothing else when
// the end code is off), and its last report counts those bytes at rates of 0.
TEST(PictureCoding, PassWithoutPictures)
{
    for (const int end_code : {1, 0})
        for (const int workers : {1, 2}) {
            SCOPED_TRACE(std::to_string(workers) + " workers, end code " + std::to_string(end_code));
            auto p = stream_params(15, 2, 0);
            p->ve_seq_end_code = end_code;
            Engine engine(workers, true);
            ASSERT_TRUE(engine.run(*p, moving(0), -1, true));
            EXPECT_EQ(tam_error_count(), 0) << error_text();
            const std::vector<uint8_t> expected = end_code ? std::vector<uint8_t>{0x00, 0x00, 0x01, 0xB7}
                                                           : std::vector<uint8_t>{};
            EXPECT_EQ(test_host::stream(), expected);
            const std::vector<test_host::progress> reports = test_host::progress_reports();
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].pictures, 0);
            EXPECT_EQ(reports[0].fields, 0);
            EXPECT_EQ(reports[0].bytes, int64_t(expected.size()));
            EXPECT_EQ(reports[0].current_mbps, 0.0);
            EXPECT_EQ(reports[0].average_mbps, 0.0);
        }
}

// Rate control sizes an I picture by its intra cost, the sum of its macroblocks' activities: a
// flat picture and a busy one get different size bases.
std::map<int32_t, int32_t> intra_bases;
void keep_intra_basis(const tam::coded_picture_view& v)
{
    tam::rc_picture rp{};
    if (v.type == PICTURE_TYPE_I && tam::rc_picture_at(v.picture, &rp))
        intra_bases[v.picture] = tam::rc_size_basis(PICTURE_TYPE_I, rp);
}

TEST(PictureCoding, IntraCostOfAPictureIsItsActivity)
{
    auto p = stream_params(1, 0, 0);
    test_host::script s;
    s.frames = 4;
    s.fill = [](int frame, uint8_t* picture) {
        if (frame % 2)
            engine_fixture::moving_texture(frame, picture);
        else
            for (int y = 0; y < 480; ++y)
                for (int x = 0; x < 720; ++x) {
                    picture[size_t(y) * test_host::frame_pitch + 2 * x] = 100;
                    picture[size_t(y) * test_host::frame_pitch + 2 * x + 1] = 128;
                }
    };
    intra_bases.clear();
    ASSERT_TRUE(engine_fixture::run_observed(*p, s, keep_intra_basis));
    ASSERT_EQ(intra_bases.size(), 4u);
    const int32_t mb_basis = 8 * (352 / 16) * (240 / 16);  // the part every picture has
    EXPECT_GT(intra_bases[1], intra_bases[0]);
    EXPECT_GT(intra_bases[1], mb_basis);
    EXPECT_NE(intra_bases[0], intra_bases[1]);
    EXPECT_NE(intra_bases[2], intra_bases[3]);
}

// A final pass codes with the analysis pass's information file; over a source shorter than the
// analysed one it fails with its text, and codes no picture for frames the source never gave.
TEST(PictureCoding, FinalPassOverAShorterSourceFails)
{
    const char* dir = std::getenv("TEST_TMPDIR");
    const std::string name = std::string(dir ? dir : "/tmp") + "/final_pass_" + std::to_string(getpid()) + ".vaf";
    auto p = stream_params(12, 2, 0);
    p->ve_CBR_brate_avg_idx = 4000000 / 400;
    p->xe_vinfo_on = 1;
    std::snprintf(p->xe_vinfo_name, sizeof p->xe_vinfo_name, "%s", name.c_str());
    // As the front ends do: the range from the first frame's time code to the one after the
    // last, which the information file keeps for the final pass.
    p->ve_tc_begin_on = p->ve_tc_end_on = 1;
    p->ve_tc_begin = 0x01000000;
    p->ve_tc_end = 0x01000000 + 30;
    const auto source = [](int frames) {
        test_host::script s = moving(frames);
        s.timecode = [](int frame) { return uint32_t(0x01000000 + frame); };
        return s;
    };
    for (const int workers : {1, 2}) {
        {
            Engine engine(workers, true);
            ASSERT_TRUE(engine.run(*p, source(30), -1, true));
            ASSERT_EQ(tam_error_count(), 0) << error_text();
        }
        for (const int32_t mode : {VE_EXEC_MODE_MPC, VE_EXEC_MODE_VBR}) {
            auto final_pass = stream_params(12, 2, 0);
            *final_pass = *p;
            final_pass->ve_exec_mode = mode;
            final_pass->ve_VBR_brate_avg_idx = 4000000 / 400;
            final_pass->ve_DVD = 0;
            // The whole source: a final pass of the analysed length.
            {
                Engine engine(workers, true);
                ASSERT_TRUE(engine.run(*final_pass, source(30), -1, true));
                EXPECT_EQ(tam_error_count(), 0) << error_text();
                EXPECT_EQ(start_codes(test_host::stream(), 0x00).size(), 30u);
            }
            Engine engine(workers, true);
            ASSERT_TRUE(engine.run(*final_pass, source(20), -1, true));
            EXPECT_GE(tam_error_count(), 1);
            EXPECT_NE(error_text().find("The source ended after 20 pictures, but the analysis pass recorded 30: the "
                                        "source is shorter than in the analysis pass"),
                      std::string::npos)
                << error_text();
            EXPECT_LE(start_codes(test_host::stream(), 0x00).size(), 20u);
        }
    }
    std::remove(name.c_str());
}

}  // namespace
