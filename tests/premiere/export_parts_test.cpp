// The export run's parts on their own: engine parameters from the settings, the picture
// framing of the frame capture, the audio ring between the pump and the engine, the PCM
// headers, the disk-space arithmetic and the performance texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/timecode_conversion.h"
#include "media/log.h"
#include "media/row_convert.h"
#include "platform/event.h"
#include "premiere/engine_params.h"
#include "premiere/export_run.h"
#include "premiere/frame_pump.h"
#include "premiere/pcm_export.h"
#include "premiere/perf_report.h"
#include "premiere/plugin.h"

using namespace prem;

namespace {

// ---- Engine parameters ----------------------------------------------------------------------

struct timeline {
    int32_t width = 720, height = 480, rate_code = 4;
    bool audio = true, video = true, stereo = true, suites = false;
    double sample_rate = 44100;
    int32_t first = 0, end = 300;
};

class EngineParams : public testing::Test {
protected:
    void SetUp() override
    {
        compile_settings_default(&working_settings);
        std::snprintf(plugin.plugin_title, sizeof plugin.plugin_title, "Tamvista");
        // The time-code lines go nowhere while a case runs; the stream the program had comes
        // back after it, for the cases that read the log.
        kept_log = media::log_stream.exchange(nullptr);
    }

    void TearDown() override { media::log_stream.store(kept_log); }

    // Builds the final (or analysis) record of a timeline; the shown messages in `shown`.
    int32_t build(const timeline& t, bool final = true)
    {
        timecode_conversions conv{};
        timecode_conversions_for(t.rate_code, &conv);
        timing = export_timing{t.rate_code, conv.to_tc[0], conv.to_frames[0],
                               conv.to_tc[0](conv.to_frames[0](working_settings.tc_ref) + t.first)};
        const export_input in{t.audio, t.video, t.stereo, t.sample_rate, t.first, t.end, t.width, t.height, t.suites};
        testing::internal::CaptureStderr();
        const int32_t r = final ? params_from_settings(params.get(), timing, in, &out_w, &out_h)
                                : params_from_settings_analysis(params.get(), timing, in, &out_w, &out_h);
        shown = testing::internal::GetCapturedStderr();
        return r;
    }

    std::unique_ptr<tam_params> params = std::make_unique<tam_params>();
    export_timing timing{};
    int32_t out_w = 0, out_h = 0;
    std::string shown;
    std::FILE* kept_log = nullptr;
};

TEST_F(EngineParams, VideoCdOfADvdTimelineIsHalvedWithItsOwnAudio)
{
    working_settings.video_type = video_type_vcd_cbr;
    working_settings.brate_idx = 2;
    working_settings.stereo = 3;
    working_settings.crc = 1;
    ASSERT_EQ(build(timeline{}), 0) << shown;
    EXPECT_EQ(shown, "");
    EXPECT_EQ(params->ve_w, 352);
    EXPECT_EQ(params->ve_h, 240);
    EXPECT_EQ(params->xe_exec_mode, XE_EXEC_MODE_VCD);
    EXPECT_EQ(params->ve_mpeg1, 1);
    EXPECT_EQ(params->ve_DVD, 0);
    EXPECT_EQ(params->ve_CBR_brate_avg_idx, 2875);
    EXPECT_EQ(params->ae_mpg_mode, AE_MPG_MODE_STEREO);
    EXPECT_EQ(params->ae_mpg_brate, 224);
    EXPECT_EQ(params->ae_mpg_crc, 0);
    EXPECT_EQ(params->xe_audio_out, 1);
    EXPECT_EQ(params->ve_aspect_ratio, 12);  // 4:3 at 29.97
    EXPECT_EQ(working_settings.half_width, 1);
    EXPECT_EQ(working_settings.half_height, 1);
}

TEST_F(EngineParams, VideoCdAndSuperVideoCdRefusalsNameTheFirstFailedCondition)
{
    struct refusal {
        int32_t type, width, height, rate_code;
        double sample_rate;
        bool stereo;
        const char* text;
    };
    const refusal cases[] = {
        {video_type_svcd_cbr, 720, 480, 4, 44100, true, "Cannot encode in SVCD mode : width must be 480."},
        {video_type_svcd_cbr, 480, 480, 4, 48000, true,
         "Cannot encode in SVCD mode : audio sampling frequency must be 44100 Hz."},
        {video_type_svcd_cbr, 480, 576, 4, 44100, true, "Cannot encode in SVCD mode : height must be 480."},
        {video_type_svcd_mpc, 480, 480, 5, 44100, true, "Cannot encode in SVCD mode : frame rate must be 29.97 or 25."},
        {video_type_vcd_cbr, 352, 240, 4, 44100, false, "Cannot encode in VCD mode :monaural is not acceptable."},
        {video_type_vcd_cbr, 640, 480, 4, 44100, true, "Cannot encode in VCD mode :width must be 352."},
        {video_type_vcd_cbr, 352, 240, 3, 44100, true, "Cannot encode in VCD mode :height must be 288."},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.text);
        compile_settings_default(&working_settings);
        working_settings.video_type = c.type;
        timeline t;
        t.width = c.width;
        t.height = c.height;
        t.rate_code = c.rate_code;
        t.sample_rate = c.sample_rate;
        t.stereo = c.stereo;
        EXPECT_EQ(build(t), 1);
        EXPECT_EQ(shown, std::string("Tamvista: ") + c.text + "\n");
    }
    // An accepted Super Video CD pass: 480 wide, its rate capped, no DVD framing.
    compile_settings_default(&working_settings);
    working_settings.video_type = video_type_svcd_cbr;
    working_settings.aspect_ratio = 4;
    timeline t;
    t.width = 480;
    ASSERT_EQ(build(t), 0) << shown;
    EXPECT_EQ(params->ve_w, 480);
    EXPECT_EQ(params->ve_h, 480);
    // 2,460 kbit/s beside 256 kbit/s of sound and a pack for each of two I pictures a second do
    // not fit the multiplex: 2,452.8 kbit/s do.
    EXPECT_EQ(params->ve_CBR_brate_avg_idx, 6132);
    EXPECT_EQ(params->ve_aspect_ratio, 2);
    EXPECT_EQ(params->xe_exec_mode, XE_EXEC_MODE_SVCD);
}

TEST_F(EngineParams, MultiplexedTypesWithoutAudioFallBackToElementaryStreams)
{
    timeline t;
    t.audio = false;
    working_settings.video_type = video_type_program_cbr;
    ASSERT_EQ(build(t), 0);
    EXPECT_EQ(shown, "");
    EXPECT_EQ(working_settings.video_type, video_type_mpeg2_cbr);
    EXPECT_EQ(params->xe_exec_mode, 0);
    EXPECT_EQ(params->xe_audio_out, 0);

    working_settings.video_type = video_type_svcd_cbr;
    ASSERT_EQ(build(t), 0);
    EXPECT_EQ(shown, "Tamvista: Cannot encode in SVCD mode : audio is missing.\n");
    EXPECT_EQ(working_settings.video_type, video_type_mpeg2_cbr);
}

TEST_F(EngineParams, TimeCodesAndPictureSizes)
{
    // 01:00:00:00 at frame 30, 30 fps: frame 0 is 00:59:59:00.
    working_settings.tc_ref = 0x01000000;
    working_settings.tc_ref_frm = 30;
    working_settings.video_type = video_type_mpeg2_cbr;
    timeline t;
    t.rate_code = 5;
    t.width = 640;
    ASSERT_EQ(build(t), 0);
    EXPECT_EQ(params->ve_tc_begin, 0x003B3B00u);
    EXPECT_EQ(params->ve_tc_end, frames_to_tc_30(tc_to_frames_30(0x01000000) - 30 + 300));

    // A DVD export of 640 x 480 at 29.97 is framed 720 x 480; at 24 fps it keeps its size.
    working_settings.tc_ref_frm = 0;
    t.rate_code = 4;
    ASSERT_EQ(build(t), 0);
    EXPECT_EQ(out_w, 720);
    EXPECT_EQ(out_h, 480);
    EXPECT_EQ(params->ve_w, 720);
    t.rate_code = 2;
    ASSERT_EQ(build(t), 0);
    EXPECT_EQ(out_w, 640);
    EXPECT_EQ(params->ve_w, 640);

    // Audio alone through the suites: samples 0 to 441,000 at 44.1 kHz from 01:00:00:00.
    timeline a;
    a.video = false;
    a.suites = true;
    a.rate_code = 5;
    a.end = 441000;
    ASSERT_EQ(build(a), 0);
    EXPECT_EQ(params->ve_tc_begin, 0x01000000u);
    EXPECT_EQ(params->ve_tc_end, 0x01000A00u);
    EXPECT_EQ(params->ve_w, 32);
    EXPECT_EQ(params->xe_video_out, 0);
    EXPECT_EQ(params->ve_exec_mode, VE_EXEC_MODE_OPV);
    EXPECT_EQ(params->ve_OPV_factor, 200);
    EXPECT_EQ(params->xe_audio_out, 1);
}

TEST_F(EngineParams, AnalysisPassesRunTheirOwnTypes)
{
    working_settings.video_type = video_type_mpeg2_vbr_analysis;
    ASSERT_EQ(build(timeline{}, false), 0);
    EXPECT_EQ(params->ve_exec_mode, VE_EXEC_MODE_MPVA);
    EXPECT_EQ(params->ve_VBR_brate_max_idx, 9000 * 1000 / 400);
    EXPECT_EQ(params->xe_vinfo_on, 1);
    EXPECT_EQ(params->xe_video_out, 0);
    EXPECT_EQ(params->xe_audio_out, 0);
    working_settings.video_type = video_type_mpeg1_cbr;
    ASSERT_EQ(build(timeline{}, false), 0);
    EXPECT_EQ(params->ve_mpeg1, 1);
    EXPECT_EQ(params->ve_exec_mode, VE_EXEC_MODE_CBR);
    working_settings.video_type = video_type_program_cbr;
    EXPECT_EQ(build(timeline{}, false), 1);
    EXPECT_EQ(analysis_type(video_type_mpeg2_vbr), video_type_mpeg2_vbr_analysis);
    EXPECT_EQ(analysis_type(video_type_program_mpc), video_type_mpeg2_cbr);
    EXPECT_EQ(analysis_type(video_type_system_mpc), video_type_mpeg1_cbr);
    EXPECT_EQ(analysis_type(video_type_vcd_mpc), video_type_vcd_cbr);
}

// ---- Picture framing ------------------------------------------------------------------------

class Framing : public testing::Test {
protected:
    static void SetUpTestSuite() { select_plugin_primitives(); }

    // A frame with its margins, filled with a marker byte.
    std::vector<uint8_t> block = std::vector<uint8_t>(plugin_frame_spacing, 0x55);
    uint8_t* frame = block.data() + plugin_frame_offset;

    // A bottom-up BGRx picture whose every pixel is (B, G, R) = (x, y, 7) of its picture row y.
    static std::vector<uint8_t> picture(int32_t w, int32_t h)
    {
        std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                uint8_t* px = &p[(static_cast<size_t>(h - 1 - y) * w + x) * 4];
                px[0] = static_cast<uint8_t>(x);
                px[1] = static_cast<uint8_t>(y);
                px[2] = 7;
            }
        return p;
    }
    bool convert(const std::vector<uint8_t>& p, const capture_geometry& g, int64_t row_bytes = 0)
    {
        return convert_picture(frame, p.data(), row_bytes ? row_bytes : int64_t{4} * g.width, g, media::rgb32_to_yuy2_full,
                               media::rgb32_to_yuy2_half_full, plugin.prims.fill_pixel32);
    }
    // Y of the full-range kernel for the source pixel (x, y).
    static uint8_t luma(int32_t x, int32_t y) { return static_cast<uint8_t>((77 * 7 + 150 * (y & 255) + 29 * (x & 255)) >> 8); }
};

TEST_F(Framing, DvdFramesCentreThePictureInA720WideFrame)
{
    // 704 x 480 at 29.97: 8 pixels from the left, no black rows.
    const std::vector<uint8_t> p = picture(704, 480);
    ASSERT_TRUE(convert(p, capture_geometry{704, 480, 720, 480, true, false, false}));
    EXPECT_EQ(frame[16], luma(0, 0));
    EXPECT_EQ(frame[1440 * 100 + 16 + 2 * 10], luma(10, 100));
    // 720 x 480 at 25 in a 720 x 576 frame: 48 black rows above and below.
    const std::vector<uint8_t> q = picture(720, 480);
    ASSERT_TRUE(convert(q, capture_geometry{720, 480, 720, 576, true, false, false}));
    EXPECT_EQ(frame[1440 * 47], 16);
    EXPECT_EQ(frame[1440 * 47 + 1], 128);
    EXPECT_EQ(frame[1440 * 48 + 2 * 5], luma(5, 0));
    EXPECT_EQ(frame[1440 * 527 + 2 * 5], luma(5, 479));
    EXPECT_EQ(frame[1440 * 528], 16);
    EXPECT_EQ(frame[1440 * 575 + 1438], 16);
    // The margin lines repeat the edge lines of each field.
    EXPECT_EQ(std::memcmp(frame - 2 * 1440, frame, 1440), 0);
    EXPECT_EQ(std::memcmp(frame - 1440, frame + 1440, 1440), 0);
    EXPECT_EQ(std::memcmp(frame + 576 * 1440, frame + 574 * 1440, 1440), 0);
}

TEST_F(Framing, HalfSizesTakeEveryOtherLineAndCropToTheMacroblockGrid)
{
    // Half width of 720: 352 pixels from source pixels 0 to 703; nothing past the 352-pixel row.
    const std::vector<uint8_t> p = picture(720, 480);
    ASSERT_TRUE(convert(p, capture_geometry{720, 480, 720, 480, false, true, true}));
    const int32_t pitch = 704;
    // Row 1 of the frame is picture row 2; pixel 3 averages source pixels 6 and 7.
    EXPECT_EQ(frame[pitch + 6], static_cast<uint8_t>((77 * 7 + 150 * 2 + 29 * 7) >> 8));
    EXPECT_EQ(frame[pitch * 239 + 2 * 351], static_cast<uint8_t>((77 * 7 + 150 * (478 & 255) + 29 * ((702 + 703 + 1) / 2 & 255)) >> 8));
    // Nothing written past the 240 rows and their two margin lines.
    EXPECT_EQ(frame[pitch * 242], 0x55);
}

TEST_F(Framing, PicturesTooLargeOrRowsTooShortAreRefusedUntouched)
{
    const std::vector<uint8_t> p = picture(720, 576);
    EXPECT_FALSE(convert(p, capture_geometry{721, 480, 721, 480, false, false, false}));
    EXPECT_FALSE(convert(p, capture_geometry{720, 577, 720, 577, false, false, false}));
    EXPECT_FALSE(convert(p, capture_geometry{720, 480, 720, 480, false, false, false}, 720 * 4 - 1));
    EXPECT_FALSE(convert(p, capture_geometry{720, 480, 352, 480, true, false, false}));  // wider than its frame
    EXPECT_EQ(block, std::vector<uint8_t>(plugin_frame_spacing, 0x55));
    EXPECT_TRUE(convert(p, capture_geometry{720, 576, 720, 576, false, false, false}));
}

// ---- Audio ring -----------------------------------------------------------------------------

class AudioRing : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        select_plugin_primitives();
        if (!plugin.stop_event.load())
            plugin.stop_event.store(plat::event_create(true, false));
        ASSERT_EQ(rings_alloc(), 0);
    }
    void SetUp() override
    {
        plat::event_reset(plugin.stop_event.load());
        ASSERT_EQ(rings_reset(), 0);
        audio_ring_start(2);
    }

    // The host's audio of each frame: consecutive stereo sample frames, left = i, right = -i.
    static int32_t frame_audio(int32_t frame, int32_t*, uint32_t* bytes, int32_t, sample_handle* handle, void*)
    {
        if (frame == fail_at)
            return -1;
        const int32_t count = frame % 2 ? 1602 : 1601;
        buffer.resize(static_cast<size_t>(count) * 2);
        for (int32_t i = 0; i < count; ++i) {
            buffer[2 * static_cast<size_t>(i)] = static_cast<int16_t>(next + i);
            buffer[2 * static_cast<size_t>(i) + 1] = static_cast<int16_t>(-(next + i));
        }
        next += count;
        pointer = buffer.data();
        *bytes = static_cast<uint32_t>(buffer.size() * 2);
        *handle = &pointer;
        return 0;
    }
    void produce(int32_t frame)
    {
        static const host_audio_table audio{frame_audio};
        static const host_video_table video{nullptr};
        static const host_callbacks callbacks{&audio, &video};
        static const host_interface host{5, &callbacks, nullptr};
        compile_record record{};
        record.first_frame = 0;
        frame_audio_to_ring(frame, &host, &record);
    }

    static inline std::vector<int16_t> buffer;
    static inline int16_t* pointer = nullptr;
    static inline int32_t next = 0;
    static inline int32_t fail_at = -1;
};

TEST_F(AudioRing, EngineRequestsGetConsecutiveSamplesAcrossFrames)
{
    next = 0;
    fail_at = -1;
    std::vector<int16_t> left(1152), right(1152);
    int32_t expected = 0;
    for (int32_t frame = 0; frame < 30; ++frame) {
        produce(frame);
        // Read every whole block the frames so far have filled.
        while (expected + 1152 <= next) {
            ASSERT_EQ(ring_audio_stereo(1152, left.data(), right.data()), 0);
            for (int32_t i = 0; i < 1152; ++i) {
                ASSERT_EQ(left[static_cast<size_t>(i)], static_cast<int16_t>(expected + i)) << frame;
                ASSERT_EQ(right[static_cast<size_t>(i)], static_cast<int16_t>(-(expected + i)));
            }
            expected += 1152;
        }
    }
    // The end publishes the partly filled block: its samples, then silence.
    audio_ring_finish();
    ASSERT_EQ(ring_audio_stereo(1152, left.data(), right.data()), 0);
    const int32_t rest = next - expected;
    ASSERT_GT(rest, 0);
    EXPECT_EQ(left[static_cast<size_t>(rest) - 1], static_cast<int16_t>(next - 1));
    EXPECT_EQ(left[static_cast<size_t>(rest)], 0);
    // Mono requests of a stereo ring mix the two channels.
    produce(30);
    produce(31);
    std::vector<int16_t> mono(1152);
    ASSERT_EQ(ring_audio_mono(1152, mono.data()), 0);
    EXPECT_EQ(mono[5], 0);  // (i + -i) / 2
}

TEST_F(AudioRing, ARequestThatOvertakesTheProducerReadsSilenceAndLosesNothing)
{
    next = 0;
    fail_at = -1;
    std::vector<int16_t> left(1152, 99), right(1152, 99);
    // Nothing is published yet and the producer is done: silence at once, the block stays next.
    audio_ring_finish();
    ASSERT_EQ(ring_audio_stereo(1152, left.data(), right.data()), 0);
    EXPECT_EQ(left, std::vector<int16_t>(1152, 0));
    audio_ring_start(2);
    // A consumer waiting for its block gets it once the producer publishes it.
    std::thread consumer([&] { ring_audio_stereo(1152, left.data(), right.data()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    produce(0);
    consumer.join();
    EXPECT_EQ(left[1151], 1151);
    EXPECT_EQ(right[7], -7);
}

TEST_F(AudioRing, AFailedHostFrameBecomesSilence)
{
    next = 0;
    fail_at = 1;
    produce(0);  // 1,601 sample frames: one block and 449 more
    produce(1);  // fails: the partial block and two more of silence
    produce(2);
    std::vector<int16_t> left(1152), right(1152);
    ring_audio_stereo(1152, left.data(), right.data());
    EXPECT_EQ(left[1151], 1151);
    ring_audio_stereo(1152, left.data(), right.data());
    EXPECT_EQ(left[448], 1600);
    EXPECT_EQ(left[449], 0);
    for (int i = 0; i < 2; ++i) {
        ring_audio_stereo(1152, left.data(), right.data());
        EXPECT_EQ(left, std::vector<int16_t>(1152, 0));
    }
    ring_audio_stereo(1152, left.data(), right.data());
    EXPECT_EQ(left[0], 1601);  // frame 2 starts a block of its own
}

// ---- PCM headers, disk space, performance texts -------------------------------------------------

TEST(PcmHeaders, AiffRatesAsExtendedNumbers)
{
    const auto rate = [](uint32_t r) {
        uint8_t h[aiff_header_size];
        aiff_header(h, 2, r, 4000);
        return std::vector<uint8_t>(h + 28, h + 38);
    };
    EXPECT_EQ(rate(48000), (std::vector<uint8_t>{0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(rate(44100), (std::vector<uint8_t>{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(rate(1), (std::vector<uint8_t>{0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(rate(0), std::vector<uint8_t>(10, 0));
}

TEST(ExportSpace, BytesNeededFollowTheTruncatingSteps)
{
    EXPECT_EQ(export_bytes_needed(30000, 256, 6000, true, true, 30000, 1001), 908027120);
    EXPECT_EQ(908027120 / 1048576, 865);
    EXPECT_EQ(export_bytes_needed(30000, 256, 6000, true, false, 30000, 1001), (int64_t{6000} * 30000 * 1000 / 8 * 1001 / 30000) * 113 / 100);
    EXPECT_EQ(export_bytes_needed(300, 224, 0, false, true, 25, 1), 224 * 300 * 1000 / 8 / 25 + 2048);
    EXPECT_EQ(export_bytes_needed(300, 224, 6000, true, true, 0, 1), 0);
    EXPECT_EQ(export_bytes_needed(INT64_C(1) << 62, 384, 100000, true, true, 60, 1), INT64_MAX);
}

TEST(PerfReport, TextsOfAPass)
{
    // 300 pictures at 29.97 are 10.010 seconds of video; the three shares add up to 100.
    const perf_figures_text t = perf_report_texts(1000000, 20000, 250000, 150000, 300, 4);
    EXPECT_STREQ(t.control[0], "  20.000");
    EXPECT_STREQ(t.control[1], " 300");
    EXPECT_STREQ(t.control[2], "  10.010");
    EXPECT_STREQ(t.control[3], "   5.000");
    EXPECT_STREQ(t.control[4], "  25.000");
    EXPECT_STREQ(t.control[6], "  15.000");
    EXPECT_STREQ(t.control[8], "  60.000");
    EXPECT_STREQ(perf_report_texts(1000, 10, 0, 0, 300, 6).control[2], "   0.000");
    // A pass without ticks shows zeros where it would divide.
    EXPECT_STREQ(perf_report_texts(0, 0, 0, 0, 0, 4).control[4], "   0.000");
}

}  // namespace
