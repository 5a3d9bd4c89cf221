// Whole passes over the scriptable test host: the engine created with one or two workers and
// either kernel set, a moving source picture, the parameters of a small constant-rate pass, and
// the start codes of the stream a pass delivers.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/picture_coding.h"
#include "engine/tam.h"
#include "platform/cpu.h"
#include "tests/support/engine_test_host.h"

namespace engine_fixture {

// A moving, textured 720 x 480 picture with fine detail for the filters to change.
inline void moving_texture(int frame, uint8_t* picture)
{
    using test_host::frame_pitch;
    for (int y = 0; y < 480; ++y) {
        uint8_t* line = picture + size_t(y) * frame_pitch;
        for (int x = 0; x < 720; x += 2) {
            const int xs = x + 3 * frame;
            const int luma = 16 + (((xs * 7 + y * 3) ^ (xs * y >> 4)) & 0xbf) + ((x + y + frame) % 5);
            line[2 * x] = uint8_t(luma);
            line[2 * x + 1] = uint8_t(128 + ((xs >> 3) + (y >> 2)) % 32 - 16);
            line[2 * x + 2] = uint8_t(std::min(235, luma + (xs % 7)));
            line[2 * x + 3] = uint8_t(128 + ((y >> 3) - (xs >> 4)) % 24);
        }
    }
}

// The default parameters over the top left 352 x 240 pixels of the host's frames, at a constant
// bit rate of `kbps`, the rate control choosing every quantiser.
inline std::unique_ptr<tam_params> cbr_params(int kbps)
{
    auto p = std::make_unique<tam_params>();
    tam_params_default(p.get());
    p->ve_w = p->ve_display_w = 352;
    p->ve_h = p->ve_display_h = 240;
    p->ve_src_pitch = test_host::frame_pitch;
    p->ve_CBR_brate_avg_idx = kbps * 1000 / 400;
    tam::engine_test_fixed_quant(0);
    return p;
}

// Offsets of the start codes 00 00 01 `code` in a stream.
inline std::vector<size_t> start_codes(const std::vector<uint8_t>& s, uint8_t code)
{
    std::vector<size_t> at;
    for (size_t i = 0; i + 3 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == code)
            at.push_back(i);
    return at;
}

// The start codes of the sequence, GOP and picture layers in stream order, as letters (a picture
// cut before its coding type as '?').
inline std::string layers(const std::vector<uint8_t>& s)
{
    std::string out;
    for (size_t i = 0; i + 3 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            if (s[i + 3] == 0xB3)
                out += 'S';
            else if (s[i + 3] == 0xB8)
                out += 'G';
            else if (s[i + 3] == 0x00)
                out += i + 5 < s.size() ? "?IPB"[(s[i + 5] >> 3) & 3] : '?';
        }
    return out;
}

// The engine created with one or two workers and either kernel set on a two-core processor.
class Engine {
public:
    Engine(int workers, bool sse2)
    {
        plat::cpu_set_override(&cpu_);
        EXPECT_EQ(tam_create(msg_.start("tam_create() failed: "), workers, sse2 ? 1 : 0, 0, 0), 0) << msg_.text;
        EXPECT_EQ(tam::thread_count, workers);
    }
    ~Engine()
    {
        tam_terminate(msg_.start(""));
        plat::cpu_set_override(nullptr);
    }

    // Runs one pass to its own end (or until `stop_after` frames have been given back, when the
    // host stops it). With `output` the video stream goes to the test host, which keeps it.
    // False when the pass does not end in time.
    bool run(const tam_params& params, const test_host::script& s, int stop_after = -1, bool output = false)
    {
        test_host::reset(s);
        // The test host's writer hooks never look at the device.
        static int device;
        fexp_writer* stream = output ? reinterpret_cast<fexp_writer*>(&device) : nullptr;
        if (tam_encoding_init(msg_.start("tam_encoding_init() failed: "), &params, nullptr, stream, nullptr) != 0) {
            ADD_FAILURE() << msg_.text;
            return false;
        }
        EXPECT_EQ(tam_encoding_start(msg_.start("tam_encoding_start() failed: ")), 0) << msg_.text;
        if (stop_after >= 0) {
            while (test_host::snapshot().release_frame < stop_after && test_host::snapshot().stopped == 0)
                std::this_thread::yield();
        } else if (!test_host::wait_stopped(1, 300000)) {  // slow under the thread sanitizer on a busy machine
            ADD_FAILURE() << "the pass did not end";
        }
        tam_encoding_stop(msg_.start(""));
        tam_encoding_stop_sync(msg_.start(""));
        return test_host::snapshot().stopped == 1;
    }

private:
    const plat::cpu_facts cpu_{true, true, 2, true};
    tam_errbuf msg_;
};

// A pass to its own end on `workers` workers with its stream kept by the host, each coded picture
// shown to `observer` on the way, and without an error. False when the pass does not end.
inline bool run_observed(const tam_params& params, const test_host::script& s,
                         void (*observer)(const tam::coded_picture_view&), int workers = 1)
{
    tam::picture_coding_set_observer(observer);
    bool ended;
    {
        Engine engine(workers, true);
        ended = engine.run(params, s, -1, true);
        if (ended) {
            EXPECT_EQ(tam_error_count(), 0) << test_host::error_text();
        }
    }
    tam::picture_coding_set_observer(nullptr);
    return ended;
}

}  // namespace engine_fixture
