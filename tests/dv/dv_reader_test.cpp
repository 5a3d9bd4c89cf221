// DV through the AVI reader: a DV type 1 file whose first frame is empty starts with a black
// picture in every layout (not the stored data of the read buffer) and silence of one frame's
// duration, then decodes and extracts as usual.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/slots.h"
#include "media/dv_bridge.h"
#include "media/frame_ring.h"
#include "media/log.h"
#include "media/source_reader.h"
#include "tests/dv/dv_fixture.h"
#include "tests/support/reader_test_env.h"
#include "tests/support/tool_output.h"

using namespace media;

namespace {

TEST(DvReader, EmptyFirstFrameIsBlackAndSilent)
{
    std::vector<dv_fixture::frame> frames = dv_fixture::ffmpeg_frames(false, 3);
    ASSERT_EQ(frames.size(), 3u);
    const uint32_t word = dv_fixture::source_word(frames[0]);
    frames[0].clear();
    test_tools::temp_path file("dv_empty_first.avi");
    ASSERT_TRUE(dv_fixture::write_type1(file.path, frames, false, word));

    struct layout_case {
        int32_t layout;
        std::vector<uint8_t> black;  // one pixel pair
    };
    const layout_case layouts[] = {{decode_yuy2, {16, 128, 16, 128}},
                                   {decode_rgb32_td, {0, 0, 0, 0, 0, 0, 0, 0}},
                                   {decode_rgb32_bu, {0, 0, 0, 0, 0, 0, 0, 0}}};
    for (const layout_case& c : layouts) {
        SCOPED_TRACE(c.layout);
        char errbuf[reader_error_room] = {};
        CAV* r = nullptr;
        ASSERT_EQ(source_open(errbuf, file.path.c_str(), &r), 0) << errbuf;
        std::unique_ptr<CAV, void (*)(CAV*)> owner(r, [](CAV* p) { p->destroy(1); });
        // The read buffer holds something that is not a picture.
        std::memset(compressed_buffer, 0x9C, work_buffer_bytes);
        int32_t layout = c.layout;
        ASSERT_EQ(r->prepare_decoder0(errbuf, &layout), 0) << errbuf;
        ASSERT_EQ(layout, c.layout);
        const size_t bytes = size_t{720} * 480 * (c.layout == decode_yuy2 ? 2 : 4);
        std::vector<uint8_t> picture(bytes, 0x55);
        ASSERT_EQ(r->read_frame(errbuf, 0, picture.data()), 0) << errbuf;
        size_t off = 0;
        for (size_t i = 0; i < bytes; i += c.black.size())
            off += std::memcmp(&picture[i], c.black.data(), c.black.size()) != 0;
        EXPECT_EQ(off, 0u);
        ASSERT_EQ(r->read_frame(errbuf, 1, picture.data()), 0) << errbuf;
        size_t black = 0;
        for (size_t i = 0; i < bytes; i += c.black.size())
            black += std::memcmp(&picture[i], c.black.data(), c.black.size()) == 0;
        EXPECT_LT(black, bytes / c.black.size() / 2);  // the test pattern
        r->close_video(errbuf);
    }
    EXPECT_FALSE(dv_graph_built());

    // The audio: frame 0 is its duration in silence (1,601 of the 1,601.6 samples a frame at
    // 29.97 lasts), then ffmpeg's frames 1 and 2.
    char errbuf[reader_error_room] = {};
    CAV* r = nullptr;
    ASSERT_EQ(source_open(errbuf, file.path.c_str(), &r), 0) << errbuf;
    std::unique_ptr<CAV, void (*)(CAV*)> owner(r, [](CAV* p) { p->destroy(1); });
    ASSERT_EQ(r->open_audio(errbuf, nullptr, 48000, 2), 0) << errbuf;
    std::vector<int16_t> audio;
    for (;;) {
        int32_t bytes = 0, samples = 0;
        ASSERT_EQ(r->audio_read(r, errbuf, 0, 1152, audio_scratch, audio_scratch_bytes, &bytes, &samples), 0);
        if (samples == 0)
            break;
        audio.insert(audio.end(), audio_scratch, audio_scratch + bytes / 2);
    }
    ASSERT_EQ(audio.size(), size_t{2} * (1601 + 1602 + 1602));
    EXPECT_TRUE(std::all_of(audio.begin(), audio.begin() + 2 * 1601, [](int16_t v) { return v == 0; }));
    EXPECT_FALSE(std::all_of(audio.begin() + 2 * 1601, audio.end(), [](int16_t v) { return v == 0; }));
}

}  // namespace
