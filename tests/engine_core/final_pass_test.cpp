// Final passes of two-pass jobs over the test host: the checks of every picture against the
// analysis pass's record, what the final pass of two-pass CBR codes against the plan it was
// given, and a picture the buffer check sends back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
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
#include "engine/core/picture_coding.h"
#include "engine/ratecontrol/vinfo.h"
#include "engine/tam.h"
#include "tests/coder/decoders.h"
#include "tests/engine_core/engine_fixture.h"
#include "tests/support/engine_test_host.h"

namespace {

using engine_fixture::Engine;
using engine_fixture::layers;
using test_host::error_text;

std::string temp_name(const std::string& what)
{
    const char* dir = std::getenv("TEST_TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/final_pass_" + std::to_string(getpid()) + "_" + what;
}

// An analysis pass (mode CBR at `kbps`) of the top left 352 x 240 pixels of the host's frames,
// GOP 15 with two B pictures, writing the information file `vaf`.
std::unique_ptr<tam_params> analysis_params(const std::string& vaf, int kbps)
{
    auto p = engine_fixture::cbr_params(kbps);
    p->xe_video_out = 1;
    p->ve_offset_line = 0;
    p->xe_vinfo_on = 1;
    std::snprintf(p->xe_vinfo_name, sizeof p->xe_vinfo_name, "%s", vaf.c_str());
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

std::vector<char> file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::vector<char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::vector<tam::vinfo_record> read_records(const std::string& vaf)
{
    const std::vector<char> file = file_bytes(vaf);
    std::vector<tam::vinfo_record> records;
    for (size_t at = tam::vinfo_header_bytes; at + tam::vinfo_record_bytes <= file.size(); at += tam::vinfo_record_bytes) {
        records.emplace_back();
        std::memcpy(&records.back(), file.data() + at, sizeof(tam::vinfo_record));
    }
    return records;
}

// A final pass whose information file was edited after the analysis pass stops at the edited
// picture with the text of the first check that fails. Record 3 is coded index 3, the P picture
// of frame 5 (I0 P2 B1 P5): the time codes in the texts are its source time code. A changed
// picture type is caught before the picture is coded, by the quantiser's own comparison; the
// same comparison after the coding can therefore never fail.
TEST(FinalPass, EditedRecordsStopThePassWithTheirText)
{
    const std::string vaf = temp_name("edited.vaf");
    constexpr int frames = 20;
    test_host::script source;
    source.frames = frames;
    source.fill = engine_fixture::moving_texture;
    source.timecode = time_code;
    const auto analysis = analysis_params(vaf, 4000);
    analysis->ve_check_checksum = 1;
    time_code_range(*analysis, frames);
    {
        Engine engine(1, true);
        ASSERT_TRUE(engine.run(*analysis, source, -1, true));
        ASSERT_EQ(tam_error_count(), 0) << error_text();
    }
    const std::vector<char> analysed = file_bytes(vaf);
    ASSERT_EQ(analysed.size(), tam::vinfo_header_bytes + frames * tam::vinfo_record_bytes);
    tam::vinfo_record stored;
    std::memcpy(&stored, analysed.data() + tam::vinfo_header_bytes + 3 * tam::vinfo_record_bytes, sizeof stored);
    ASSERT_EQ(stored.time_code, time_code(5));
    ASSERT_EQ(stored.picture_type, PICTURE_TYPE_P);
    const int tff = stored.top_field_first, rff = stored.repeat_first_field, prog = stored.progressive_frame;
    const uint32_t sum = stored.video_checksum;
    char text[1024];

    const std::string intro = "Error:\n";
    const std::string advice = " Source video data or time code may be different\n"
                               " Please check video tape or the information file\n\n--- information ----\n";
    // The checks follow the delivery, so the edited picture is the last one in the stream; the
    // quantiser's failure comes before the coding and is reported twice, by the quantiser and by
    // the quant stage.
    struct edit_case {
        const char* what;
        void (*edit)(tam::vinfo_record&);
        std::string text;
        int errors = 1;
        const char* delivered = "SGIPBP";
    };
    std::vector<edit_case> cases;
    cases.push_back({"time code", [](tam::vinfo_record& r) { r.time_code = time_code(5) + 0x100; },
                     intro + " Timecode is different from that of previous pass.\n" + advice +
                         "Timecode:      prv 01:00:01:05\nTimecode:      cur 01:00:00:05\n"});
    std::snprintf(text, sizeof text,
                  "Timecode:      01:00:00:05\nCurrent:       repeat field = %d, top field first = %d\nPrevious   "
                  "    repeat field = %d, top field first = %d\n",
                  rff, tff, rff, !tff);
    cases.push_back({"top field first", [](tam::vinfo_record& r) { r.top_field_first = int8_t(!r.top_field_first); },
                     intro + " The result of inverse 3:2 pulldown detection\n is different from that of previous pass.\n" +
                         advice + text});
    std::snprintf(text, sizeof text,
                  "Timecode:      01:00:00:05\nCurrent:       repeat field = %d, top field first = %d\nPrevious   "
                  "    repeat field = %d, top field first = %d\n",
                  rff, tff, !rff, tff);
    cases.push_back({"repeat first field",
                     [](tam::vinfo_record& r) { r.repeat_first_field = int8_t(!r.repeat_first_field); },
                     intro + " The result of inverse 3:2 pulldown detection\n is different from that of previous pass.\n" +
                         advice + text});
    std::snprintf(text, sizeof text,
                  "Timecode:      01:00:00:05\nCurrent:       progressive_frame = %d\nPrevious       "
                  "progressive_frame = %d\n",
                  prog, !prog);
    cases.push_back({"progressive frame",
                     [](tam::vinfo_record& r) { r.progressive_frame = int8_t(!r.progressive_frame); },
                     intro + " The result of progressive/interace processing\n is different from that of previous "
                             "pass.\n" + advice + text});
    std::snprintf(text, sizeof text,
                  "Timecode:      01:00:00:05\nCurrent:       check sum = %08lx\nPrevious:      check sum = %08lx\n",
                  static_cast<unsigned long>(sum), static_cast<unsigned long>(sum ^ 0x10000u));
    cases.push_back({"check-sum", [](tam::vinfo_record& r) { r.video_checksum ^= 0x10000u; },
                     intro + " Video check-sum is different from that of previous pass.\n" + advice + text});
    cases.push_back({"all but the type: the time code's text", [](tam::vinfo_record& r) {
                         r.time_code = time_code(5) + 0x100;
                         r.top_field_first = int8_t(!r.top_field_first);
                         r.progressive_frame = int8_t(!r.progressive_frame);
                         r.video_checksum ^= 0x10000u;
                     },
                     cases[0].text});
    edit_case picture_type{"picture type", [](tam::vinfo_record& r) { r.picture_type = PICTURE_TYPE_B; }, {}, 2, "SGIPB"};
    picture_type.text = "Picture type mismatch    3 01:00:00:05 B->P";
    cases.push_back(std::move(picture_type));

    // Both final modes run the same checks: two-pass VBR's is shown with the first case.
    for (const int32_t mode : {VE_EXEC_MODE_MPC, VE_EXEC_MODE_VBR})
        for (const edit_case& c : cases) {
            if (mode == VE_EXEC_MODE_VBR && &c != &cases[0])
                break;
            std::vector<char> edited = analysed;
            tam::vinfo_record r;
            char* at = edited.data() + tam::vinfo_header_bytes + 3 * tam::vinfo_record_bytes;
            std::memcpy(&r, at, sizeof r);
            c.edit(r);
            std::memcpy(at, &r, sizeof r);
            write_file(vaf, edited);
            Engine engine(1, true);
            ASSERT_TRUE(engine.run(*final_params(*analysis, mode), source, -1, true));
            EXPECT_EQ(tam_error_count(), c.errors) << c.what;
            EXPECT_EQ(error_text(), c.text) << c.what << " in mode " << mode;
            EXPECT_EQ(layers(test_host::stream()), c.delivered) << c.what;
        }
    std::remove(vaf.c_str());
}

std::vector<tam::coded_picture_view> coded;
void keep_coded(const tam::coded_picture_view& v)
{
    coded.push_back(v);
}

// A picture that the buffer check sends back (-1) is coded again with the headers it had: the
// I picture that starts the second GOP, where a flat scene turns busy, at 1 Mbit/s. Its second
// coding writes the sequence and GOP headers again, and the stream carries them once; the
// progress report of the GOP that ended before it is sent once, at its first coding.
TEST(BufferCheck, PictureSentBackIsCodedAgainWithItsHeaders)
{
    auto p = engine_fixture::cbr_params(1000);
    p->xe_video_out = 1;
    p->ve_offset_line = 0;
    p->ve_gop_length = 6;
    p->ve_gop_p_count = 1;
    p->ve_gop_b_count = 2;
    test_host::script source;
    source.frames = 18;
    source.fill = [](int frame, uint8_t* picture) {
        if (frame < 6)
            std::memset(picture, 128, size_t(test_host::frame_pitch) * test_host::frame_lines);
        else
            engine_fixture::moving_texture(frame, picture);
    };
    coded.clear();
    ASSERT_TRUE(engine_fixture::run_observed(*p, source, keep_coded));
    ASSERT_EQ(coded.size(), 18u);
    EXPECT_EQ(coded[6].type, PICTURE_TYPE_I);
    EXPECT_EQ(coded[6].attempts, 2);
    const std::string stream = layers(test_host::stream());
    EXPECT_EQ(stream.substr(0, 11), "SGIPBPBBSGI") << stream;
    EXPECT_EQ(std::count(stream.begin(), stream.end(), 'S'), 3) << stream;
    EXPECT_EQ(std::count(stream.begin(), stream.end(), 'G'), 3) << stream;
    const std::vector<test_host::progress> reports = test_host::progress_reports();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].pictures, 6);
    EXPECT_EQ(reports[1].pictures, 12);
    EXPECT_EQ(reports[2].pictures, 18);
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
