// Access units for the multiplexers: coded pictures in coding order with the stamps and start
// offsets the engine gives them, and Layer II frames, either made up (headers as the engine
// writes them, filler behind) or cut from real elementary streams. A run feeds them through the
// engine's own access-unit queues, audio paced by the pictures as the engine paces it, into a
// multiplexer whose output the test host collects.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mux_fixture {

struct video_unit {
    std::vector<uint8_t> bytes;
    int type = 1;          // 1 I, 2 P, 3 B
    int pts_base = 0;      // fields shown before it; its PTS lies two fields later (decoding runs a picture ahead)
    int dts_fields = 0;    // fields coded before it
    int start_offset = 0;  // of its picture start code
};

struct units {
    double frames_per_second = 30000.0 / 1001.0;
    int32_t video_rate = 6000000;  // bit/s, as the video queue is set up with
    std::vector<video_unit> video;
    int32_t sampling_rate = 48000;
    int32_t audio_rate = 224000;
    std::vector<std::vector<uint8_t>> audio;  // Layer II frames of 1,152 samples
};

struct video_settings {
    bool mpeg2 = true;
    int width = 720, height = 480;
    int rate_code = 4;  // 29.97
    double frames_per_second = 30000.0 / 1001.0;
    int32_t bit_rate = 6000000;  // bit/s
    int gop = 15;                // an I picture every gop pictures
    int b_pictures = 2;          // between anchors
    bool svcd_user_data = false;  // I pictures carry the scan-information placeholder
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

// Made-up units: pictures of the sizes the rate allows (I 3, P 1.2, B 0.55 times a frame's
// share), audio frames for as long as the pictures last.
units synthetic(const video_settings& v, const audio_settings& a);

// Units cut from a video elementary stream (its sequence end code left out) and a Layer II
// file; stamps from the pictures' temporal references, two fields a picture. With
// svcd_user_data the I pictures get the scan-information placeholder behind their picture
// headers, as the engine writes it for a Super Video CD.
units from_files(const std::string& video_es, const std::string& layer2, double frames_per_second,
                 int32_t video_rate, bool svcd_user_data = false);

// Which multiplexer runs and how it is set up.
enum class kind { program, system, vcd, svcd };
struct mux_settings {
    kind k = kind::program;
    int64_t start_time = 0;
    int packet_size = 2048;
    int packets_per_pack = 1;
    int fail_buffer_from = -1;  // the test host's fexp_get_buffer fails from this call on
    int32_t vbv_bytes = 0;      // an MPEG-1 system stream's least video buffer
    double first_removal = 0;   // ticks the video's buffer model holds its first byte, 0 for none
    // Super Video CD: the I pictures a second the multiplex budgets a pack for.
    double svcd_i_pictures_per_second = 30000.0 / 1001.0 / 15.0;
};

struct run_result {
    int init_rc = 0;
    std::vector<int> step_rcs;  // of every step, the flush last
    std::vector<uint8_t> stream;
    std::vector<uint8_t> video;  // the units' bytes as committed, the end code behind them
    std::vector<uint8_t> audio;
    std::string error;  // text of the first failing step
};

run_result run(const units& u, const mux_settings& m);

inline run_result run(const video_settings& v, const audio_settings& a, const mux_settings& m)
{
    return run(synthetic(v, a), m);
}

}  // namespace mux_fixture
