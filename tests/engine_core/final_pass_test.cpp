// Final passes of two-pass jobs over the test host: what the final pass of two-pass CBR codes
// against the plan it was given.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/engine.h"
#include "engine/ratecontrol/vinfo.h"
#include "engine/tam.h"
#include "tests/coder/decoders.h"
#include "tests/engine_core/engine_fixture.h"
#include "tests/support/engine_test_host.h"

namespace {

using engine_fixture::Engine;
using test_host::error_text;

std::string temp_name(const std::string& what)
{
    const char* dir = std::getenv("TEST_TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/final_pass_" + std::to_string(getpid()) + "_" + what;
}

// An analysis pass (mode CBR at `kbps`) of 352 x 240 pictures, GOP 15 with two B pictures,
// writing the information file `vaf`.
std::unique_ptr<tam_params> analysis_params(const std::string& vaf, int kbps)
{
    auto p = std::make_unique<tam_params>();
    tam_params_default(p.get());
    p->ve_w = p->ve_display_w = 352;
    p->ve_h = p->ve_display_h = 240;
    p->xe_video_out = 1;
    p->ve_offset_line = 0;
    p->ve_CBR_brate_avg_idx = kbps * 1000 / 400;
    p->xe_vinfo_on = 1;
    std::snprintf(p->xe_vinfo_name, sizeof p->xe_vinfo_name, "%s", vaf.c_str());
    tam::engine_test_fixed_quant(0);
    return p;
}

// Frame n's source time code: one hour in, n frames on (the frame byte never passes 30 here).
uint32_t time_code(int frame)
{
    return uint32_t(0x01000000 + frame);
}

// As the front ends do: the range from the first frame's time code to the one after the last,
// which the information file keeps for the final pass.
void time_code_range(tam_params& p, int frames)
{
    p.ve_tc_begin_on = p.ve_tc_end_on = 1;
    p.ve_tc_begin = time_code(0);
    p.ve_tc_end = time_code(frames);
}

// The same job's final pass in `mode`.
std::unique_ptr<tam_params> final_params(const tam_params& analysis, int32_t mode)
{
    auto p = std::make_unique<tam_params>(analysis);
    p->ve_exec_mode = mode;
    p->ve_VBR_brate_avg_idx = analysis.ve_CBR_brate_avg_idx;
    p->ve_DVD = 0;
    return p;
}

std::vector<tam::vinfo_record> read_records(const std::string& vaf)
{
    std::ifstream in(vaf, std::ios::binary);
    const std::vector<char> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<tam::vinfo_record> records;
    for (size_t at = tam::vinfo_header_bytes; at + tam::vinfo_record_bytes <= file.size(); at += tam::vinfo_record_bytes) {
        records.emplace_back();
        std::memcpy(&records.back(), file.data() + at, sizeof(tam::vinfo_record));
    }
    return records;
}

// ffmpeg's zooming fractal (flat shaded areas and fine edges, which the engine codes at small
// quantisers): `frames` pictures of 352 x 240 at 29.97 frames a second, packed 4:2:2.
const std::vector<uint8_t>& fractal(int frames)
{
    static std::vector<uint8_t> packed;
    if (!packed.empty())
        return packed;
    const std::string raw = temp_name("fractal.yuv");
    std::string errors;
    const int status = ct::run_command("ffmpeg -nostdin -v error -y -f lavfi -i mandelbrot=size=352x240:rate=30000/1001"
                                       " -frames:v " + std::to_string(frames) + " -pix_fmt yuv422p -f rawvideo '" +
                                           raw + "'",
                                       ct::scratch_dir("final_pass"), errors);
    EXPECT_EQ(status, 0) << errors;
    const std::vector<uint8_t> planes = ct::read_bytes(raw);
    std::remove(raw.c_str());
    constexpr size_t luma = 352 * 240, frame = 2 * luma;
    EXPECT_EQ(planes.size(), frame * size_t(frames));
    packed.resize(planes.size());
    for (size_t f = 0; f + frame <= planes.size(); f += frame)
        for (size_t i = 0; i < luma / 2; ++i) {
            packed[f + 4 * i] = planes[f + 2 * i];
            packed[f + 4 * i + 1] = planes[f + luma + i];
            packed[f + 4 * i + 2] = planes[f + 2 * i + 1];
            packed[f + 4 * i + 3] = planes[f + luma + luma / 2 + i];
        }
    return packed;
}

// The final pass of two-pass CBR codes what the plan gives each group. The plan's quantisers
// are in the unit the analysis pass measured, the mean macroblock quantiser, which the coder's
// rounding puts about half a step above the frame quantiser the final pass asks for; on content
// coded at small quantisers its pictures would come out several percent smaller than planned
// all pass long (93% here) and the group ends would be stuffed with the difference. After its
// first group, in which it learns what its pictures cost, the pass codes within 3% of the plan.
TEST(FinalPass, ConstantRateCodesWhatItsPlanGives)
{
    const std::string vaf = temp_name("plan.vaf");
    constexpr int frames = 60;
    const std::vector<uint8_t>& pictures = fractal(frames);
    ASSERT_EQ(pictures.size(), size_t(frames) * 352 * 240 * 2);
    test_host::script source;
    source.frames = frames;
    source.fill = [&pictures](int frame, uint8_t* picture) {
        for (int y = 0; y < 240; ++y)
            std::memcpy(picture + size_t(y) * test_host::frame_pitch,
                        pictures.data() + (size_t(frame) * 240 + size_t(y)) * 704, 704);
    };
    source.timecode = time_code;
    const auto analysis = analysis_params(vaf, 2500);
    analysis->ve_pps_default.progressive = 1;
    time_code_range(*analysis, frames);
    {
        Engine engine(1, true);
        ASSERT_TRUE(engine.run(*analysis, source, -1, true));
        ASSERT_EQ(tam_error_count(), 0) << error_text();
    }
    {
        Engine engine(1, true);
        ASSERT_TRUE(engine.run(*final_params(*analysis, VE_EXEC_MODE_MPC), source, -1, true));
        ASSERT_EQ(tam_error_count(), 0) << error_text();
    }
    const std::vector<tam::vinfo_record> records = read_records(vaf);
    std::remove(vaf.c_str());
    ASSERT_EQ(records.size(), size_t(frames));
    double planned = 0.0, coded = 0.0;
    for (const tam::vinfo_record& r : records) {
        if (r.coded_index < r.work.group_size)
            continue;
        planned += r.work.alloc_bytes;
        coded += r.sample[0].size;  // without the stuffing
    }
    EXPECT_GT(coded / planned, 0.97) << coded << " bytes coded of " << planned << " planned";
}

}  // namespace
