// Synthetic access units for the multiplexers: coded pictures in coding order with the stamps
// and start offsets the engine gives them, and Layer II frames paced by the pictures, fed
// through the engine's own access-unit queues into a multiplexer whose output the test host
// collects.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mux_fixture {

struct video_settings {
    bool mpeg2 = true;
    int width = 720, height = 480;
    int rate_code = 4;                 // 29.97
    double frames_per_second = 30000.0 / 1001.0;
    int32_t bit_rate = 6000000;        // bit/s, also the queue's
    int gop = 15;                      // an I picture every gop pictures
    int b_pictures = 2;                // between anchors
    bool svcd_user_data = false;       // I pictures carry the scan-information placeholder
    int pictures = 90;
    // Scale of picture k's size (coding order); 1 gives the sizes the rate allows.
    std::function<double(int k, int type)> size_scale;
    // Sizes of the first pictures in coding order, headers included, in place of the above.
    std::vector<int32_t> sizes;
};

struct audio_settings {
    int32_t sampling_rate = 48000;
    int32_t kbps = 224;
    bool crc = false;
    bool present = true;  // no audio unit at all when false
};

// Which multiplexer runs and how it is set up.
enum class kind { program, system, vcd, svcd };
struct mux_settings {
    kind k = kind::program;
    int64_t start_time = 0;
    int packet_size = 2048;
    int packets_per_pack = 1;
    int fail_buffer_from = -1;  // the test host's fexp_get_buffer fails from this call on
};

struct run_result {
    int init_rc = 0;
    std::vector<int> step_rcs;  // of every step, the flush last
    std::vector<uint8_t> stream;
    std::vector<uint8_t> video;  // the units' bytes as committed, end code included
    std::vector<uint8_t> audio;
    std::vector<int> types;      // picture types in coding order
    std::string error;           // text of the first failing step
};

// Runs a whole pass's worth of units through the multiplexer.
run_result run(const video_settings& v, const audio_settings& a, const mux_settings& m);

}  // namespace mux_fixture
