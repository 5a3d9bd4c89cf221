// A pass whose sound ends before its pictures stops with "Audio data seems shorter than Video"
// after the same picture whatever the audio thread's pace: the partial program stream of two
// workers, with the audio thread as fast as it goes and slowed down, is that of one worker,
// which codes the sound itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/tam.h"
#include "engine_fixture.h"
#include "tests/support/engine_test_host.h"

namespace {

TEST(AudioEnd, FailingPassStopsAfterTheSamePictureWhateverTheAudioThreadsPace)
{
    static tam_params p;
    tam_params_default(&p);
    p.xe_exec_mode = XE_EXEC_MODE_PS;
    p.xe_audio_out = 1;
    p.ae_mpg_mode = AE_MPG_MODE_STEREO;
    p.ve_w = 176;
    p.ve_h = 128;
    p.ve_display_w = 176;
    p.ve_display_h = 128;
    p.ve_src_pitch = test_host::frame_pitch;
    p.ve_CBR_brate_avg_idx = 1000000 / 400;
    struct run {
        int workers;
        int audio_delay_ms;  // per Layer II frame's samples
    };
    const run runs[] = {{1, 0}, {2, 0}, {2, 12}};
    std::vector<uint8_t> first;
    for (const run& r : runs) {
        SCOPED_TRACE(testing::Message() << r.workers << " worker(s), audio " << r.audio_delay_ms << " ms a frame");
        test_host::script s;
        s.frames = 16;
        s.fill = engine_fixture::moving_texture;
        s.audio_samples = 11025;  // a quarter of a second at the test host's 44.1 kHz: 7.5 pictures
        s.audio_delay_ms = r.audio_delay_ms;
        engine_fixture::Engine engine(r.workers, true);
        ASSERT_TRUE(engine.run(p, s, -1, true));
        EXPECT_EQ(test_host::error_text(), "Audio data seems shorter than Video");
        const std::vector<uint8_t> stream = test_host::stream();
        ASSERT_GT(stream.size(), 10000u);
        if (first.empty())
            first = stream;
        EXPECT_EQ(stream.size(), first.size());
        EXPECT_TRUE(stream == first) << "the partial stream depends on the threads' timing";
    }
}

}  // namespace
