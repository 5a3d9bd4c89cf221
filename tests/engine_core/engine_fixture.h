// Whole passes over the scriptable test host: the engine created with one or two workers and
// either kernel set, and a moving source picture.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>

#include "engine/core/engine.h"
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

}  // namespace engine_fixture
