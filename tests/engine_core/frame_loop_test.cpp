// The input stage and the frame loop through whole passes over the test host: what each
// picture is made of (fields, cadence, flags, time codes), its analysis, the frames given back,
// the applied pulldown list and the inverse 3:2 information file, with one and two workers and
// both kernel sets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/input_stage.h"
#include "engine/core/picture.h"
#include "engine/core/tables.h"
#include "engine/tam.h"
#include "platform/cpu.h"
#include "tests/engine_core/engine_fixture.h"
#include "tests/support/engine_test_host.h"
#include "tests/support/file_bytes.h"

namespace {

using test_files::read_file;
using test_host::frame_pitch;
using test_host::error_text;
using engine_fixture::Engine;
using engine_fixture::moving_texture;

std::string temp_path(const std::string& name)
{
    const char* dir = std::getenv("TEST_TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/frame_loop_" + std::to_string(::getpid()) + "_" + name;
}

// What a pass left in a picture's record and analysis.
struct picture_record {
    int32_t number, field_number, src_flags, top_first, repeat_first, progressive;
    uint32_t src_tc, count_tc, luma_checksum;
    float luma_sum_f, mean_mult;
    int32_t activity_sum;
    std::vector<uint8_t> stats;   // the mb_stat entries, bytes
    std::vector<uint8_t> coarse;  // the coarse picture
    std::vector<uint8_t> motion;  // what the coarse searches and the f_code choice left
};

// The results of a picture's neighbour search and, once its group is prepared, of its forward
// search (and a B picture's backward one) with its f_codes: candidates and block states.
std::vector<uint8_t> motion_of(const tam::picture_info& p)
{
    std::vector<uint8_t> out;
    const auto put = [&](const void* data, size_t n) {
        const auto* b = static_cast<const uint8_t*>(data);
        out.insert(out.end(), b, b + n);
    };
    put(&p.mark_a, 2 * sizeof(int32_t));
    put(&p.mean_mult_copy, sizeof p.mean_mult_copy);
    put(&p.prev_zero_cost, 3 * sizeof(int32_t));
    const int first = tam::tables().grid.grid_of_mb[0], cells = tam::tables().grid.grid_of_mb[tam::tables().geometry.mb_count - 1] - first + 1;
    for (const tam::motion_record* m : {&p.prev_motion, &p.fwd_motion, &p.bwd_motion}) {
        put(&m->f_code_h, 2 * sizeof(int32_t));
        // An anchor's backward record holds only what the next picture's neighbour search
        // copied into it, if that search ran before the pass ended.
        if ((m == &p.prev_motion && p.number == 0) || (m != &p.prev_motion && m->f_code_h < 0))
            continue;
        put(m->candidates, size_t(tam::tables().geometry.mb_count) * sizeof(tam::mb_candidates));
        for (const tam::coarse_block* b : {m->first_field_blocks, m->second_field_blocks, m->frame_blocks})
            put(b + first, size_t(cells) * sizeof(tam::coarse_block));
    }
    return out;
}

picture_record record_of(int number)
{
    const tam::picture_info* p = tam::picture_info_find(number);
    EXPECT_NE(p, nullptr) << "picture " << number;
    if (!p)
        return {};
    picture_record r{p->number,       p->field_number, p->src_flags,     p->top_first,  p->repeat_first,
                     p->progressive,  p->src_tc,       p->count_tc,      p->luma_checksum, p->luma_sum_f,
                     p->mean_mult,    p->activity_sum, {},               {},
                     {}};
    const auto* stat = reinterpret_cast<const uint8_t*>(p->mb_stat);
    r.stats.assign(stat, stat + tam::tables().geometry.mb_count * sizeof(tam::mb_stat));
    r.coarse.assign(p->coarse_picture, p->coarse_picture + tam::coarse_bytes);
    r.motion = motion_of(*p);
    return r;
}

void expect_same(const picture_record& a, const picture_record& b, const std::string& what)
{
    EXPECT_EQ(a.number, b.number) << what;
    EXPECT_EQ(a.field_number, b.field_number) << what;
    EXPECT_EQ(a.src_flags, b.src_flags) << what;
    EXPECT_EQ(a.top_first, b.top_first) << what;
    EXPECT_EQ(a.repeat_first, b.repeat_first) << what;
    EXPECT_EQ(a.progressive, b.progressive) << what;
    EXPECT_EQ(a.src_tc, b.src_tc) << what;
    EXPECT_EQ(a.count_tc, b.count_tc) << what;
    EXPECT_EQ(a.luma_checksum, b.luma_checksum) << what;
    EXPECT_EQ(a.luma_sum_f, b.luma_sum_f) << what;
    EXPECT_EQ(a.mean_mult, b.mean_mult) << what;
    EXPECT_EQ(a.activity_sum, b.activity_sum) << what;
    EXPECT_TRUE(a.stats == b.stats) << what << ": macroblock statistics differ";
    EXPECT_TRUE(a.coarse == b.coarse) << what << ": coarse pictures differ";
    EXPECT_TRUE(a.motion == b.motion) << what << ": coarse search results differ";
}

std::unique_ptr<tam_params> defaults()
{
    auto p = std::make_unique<tam_params>();
    tam_params_default(p.get());
    p->xe_video_out = 0;
    return p;
}

// Every frame of the range went back once; pictures are coded, and so their frames given back,
// in coding order, not display order.
void expect_released_once(int first, int count)
{
    std::vector<int> order = test_host::released();
    ASSERT_EQ(int(order.size()), count);
    std::sort(order.begin(), order.end());
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(order[size_t(i)], first + i) << "release " << i;
    EXPECT_EQ(test_host::bad_releases(), 0);
}

std::vector<pulldown_entry> applied_list()
{
    static pulldown_entry list[tam_pulldown_count];
    std::memset(list, 0xff, sizeof list);
    tam_pulldown_list(list);
    std::vector<pulldown_entry> out;
    for (const pulldown_entry& e : list) {
        if (e.timecode == 0)
            break;
        out.push_back(e);
    }
    return out;
}

class Workers : public testing::TestWithParam<int> {};

// ---- Analysis through the loop ---------------------------------------------------------------

TEST(FrameLoop, PicturesAreTheSameForOneOrTwoWorkersAndBothKernelSets)
{
    auto p = defaults();
    // Blanking, prefilter and noise filter all change the source in place.
    picture_param_set& s = p->ve_pps_default;
    s.blank_on = 1;
    s.prefilter1_on = 1;
    s.noise_filter_on = 1;
    s.noise_threshold = 6;
    test_host::script script;
    script.frames = 24;
    script.fill = moving_texture;

    std::vector<picture_record> reference;
    const int count = script.frames + 2;  // two pictures past the end, analysed without source
    for (const bool sse2 : {false, true}) {
        for (const int workers : {1, 2}) {
            const std::string what = std::string(sse2 ? "SSE2" : "scalar") + " set, " + std::to_string(workers) +
                                     " worker" + (workers == 2 ? "s" : "");
            Engine engine(workers, sse2);
            ASSERT_TRUE(engine.run(*p, script)) << what;
            EXPECT_EQ(tam_error_count(), 0) << error_text();
            expect_released_once(0, script.frames);
            std::vector<picture_record> records;
            for (int n = 0; n < count; ++n) {
                records.push_back(record_of(n));
                // Whether the pictures past the end were searched depends on when the pass ended.
                if (n >= script.frames)
                    records.back().motion.clear();
            }
            if (reference.empty()) {
                reference = records;
                continue;
            }
            for (int n = 0; n < count; ++n)
                expect_same(reference[size_t(n)], records[size_t(n)], what + ", picture " + std::to_string(n));
        }
    }

    // Time codes: the source's, and the display clock stepped by two fields per picture.
    for (int n = 0; n < count; ++n) {
        EXPECT_EQ(reference[size_t(n)].field_number, 2 * n);
        EXPECT_EQ(reference[size_t(n)].count_tc, p->ve_gop_tc_start + uint32_t(n));
        EXPECT_EQ(reference[size_t(n)].src_tc, n < script.frames ? uint32_t(n) : 0u);
    }
    // A picture without a source is black: luma 16 in every macroblock, no activity, every
    // multiplier ln 4098.
    const picture_record& black = reference[size_t(script.frames)];
    const auto* stat = reinterpret_cast<const tam::mb_stat*>(black.stats.data());
    for (int i = 0; i < tam::tables().geometry.mb_count; ++i) {
        ASSERT_EQ(stat[i].luma_sum, 4096) << i;
        ASSERT_EQ(stat[i].activity, 0) << i;
        ASSERT_FLOAT_EQ(stat[i].multiplier, float(std::log(4098.0))) << i;
    }
    EXPECT_NEAR(black.mean_mult, std::log(4098.0), 1e-4);
    // The real pictures were filtered: not flat.
    EXPECT_GT(reference[3].activity_sum, 1000);
    // Every picture was searched against the one before it: the texture moves, so no picture
    // is still and the search lowers the cost of every picture.
    for (int n = 1; n < script.frames; ++n) {
        const tam::picture_info* pic = tam::picture_info_find(n);
        EXPECT_LT(pic->prev_search_cost, pic->prev_zero_cost) << n;
        EXPECT_EQ(pic->mark_a + pic->mark_b, 0) << n;
        EXPECT_EQ(pic->prev_motion.skip, 0) << n;
    }
}

// ---- Time-code range and keyed frames ----------------------------------------------------------

TEST_P(Workers, BeginAndEndTimeCodesAndKeyedFrames)
{
    auto p = defaults();
    // Time codes 100, 102, 104 ...: frame f has 100 + 2 f.
    p->ve_tc_begin_on = 1;
    p->ve_tc_begin = 110;  // frame 5
    p->ve_tc_end_on = 1;
    p->ve_tc_end = 140;    // frame 20
    // 117 and 118 are both reached by frame 9 (118), which is marked once; 124 marks frame 12.
    p->ve_key_frames[0].timecode = 117;
    p->ve_key_frames[1].timecode = 124;
    p->ve_key_frames[2].timecode = 118;
    test_host::script script;
    script.frames = -1;
    script.timecode = [](int frame) { return uint32_t(100 + 2 * frame); };

    Engine engine(GetParam(), true);
    ASSERT_TRUE(engine.run(*p, script));
    EXPECT_EQ(tam_error_count(), 0) << error_text();
    // The first picture is announced twice in a row with a begin time code.
    EXPECT_EQ(test_host::snapshot().started, 2);
    // Frames before the range go back at once, the coded ones after coding; the frame at the
    // end time code stays with the pass.
    expect_released_once(0, 20);
    EXPECT_EQ(test_host::outstanding(), 1);

    for (int n = 0; n < 15; ++n) {
        const picture_record r = record_of(n);
        const int frame = 5 + n;
        EXPECT_EQ(r.src_tc, uint32_t(100 + 2 * frame)) << n;
        EXPECT_EQ(r.field_number, 2 * n);
        EXPECT_EQ(r.count_tc, p->ve_gop_tc_start + uint32_t(n));
        // Flag 1 at the begin time code and on each keyed frame, once.
        const bool marked = frame == 5 || frame == 9 || frame == 12;
        EXPECT_EQ(r.src_flags, marked ? 1 : 0) << "frame " << frame;
    }
    // Past the end the pictures have no source.
    EXPECT_EQ(record_of(15).src_tc, 0u);
}

// ---- Host commands, the applied list and the information file ----------------------------------

TEST_P(Workers, HostCommandRepeatsEveryFifthFieldAndIsRecorded)
{
    auto p = defaults();
    p->ve_i32_pulldown = 1;
    // Time codes 100, 101, ...: a time code of 0 would end the lists.
    p->ve_tc_end_on = 1;
    p->ve_tc_end = 130;
    // Command 3 on the first field of frame 5: picture at field 10 repeats it, and from there
    // every fifth field.
    p->ve_pulldown_list[0] = pulldown_entry{105, 0, 3, {0, 0}};
    const std::string info = temp_path("commands.i32");
    p->xe_i32info_on = 1;
    std::snprintf(p->xe_i32info_name, sizeof p->xe_i32info_name, "%s", info.c_str());
    test_host::script script;
    script.frames = -1;
    script.timecode = [](int frame) { return uint32_t(100 + frame); };

    Engine engine(GetParam(), true);
    ASSERT_TRUE(engine.run(*p, script));
    EXPECT_EQ(tam_error_count(), 0) << error_text();

    // Pictures start at fields 0, 2, 4, 6, 8, then 10 (three fields), 13, 15 (three), 18, 20 ...
    std::vector<int> starts;
    for (int n = 0; n < 40; ++n) {
        const picture_record r = record_of(n);
        if (r.src_tc == 0 || r.src_tc >= 130)
            break;
        starts.push_back(r.field_number);
        // A picture that starts on a second field shows its bottom field first.
        EXPECT_EQ(r.top_first, r.field_number % 2 == 0 ? 1 : 0) << "field " << r.field_number;
        EXPECT_EQ(r.progressive, 1) << n;  // a black source is progressive everywhere
        const bool repeat = r.field_number >= 10 && (r.field_number - 10) % 5 == 0;
        EXPECT_EQ(r.repeat_first, repeat ? 1 : 0) << "field " << r.field_number;
    }
    ASSERT_GE(starts.size(), 10u);
    EXPECT_EQ(starts[5], 10);
    EXPECT_EQ(starts[6], 13);
    EXPECT_EQ(starts[7], 15);
    EXPECT_EQ(starts[8], 18);

    // Recorded: progressive pictures from frame 0, the cadence from frame 5; nothing while
    // the cadence holds.
    const std::vector<pulldown_entry> list = applied_list();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].timecode, 100u);
    EXPECT_EQ(list[0].command, 9);
    EXPECT_EQ(list[1].timecode, 105u);
    EXPECT_EQ(list[1].command, 3);
    EXPECT_EQ(list[1].field, 0);

    // One record per picture taken from the source, with its decision.
    const std::vector<uint8_t> file = read_file(info);
    ASSERT_EQ(file.size() % 256, 0u);
    ASSERT_GE(file.size() / 256, starts.size());
    for (size_t k = 0; k < starts.size(); ++k) {
        const uint8_t* half = file.data() + 256 * k + (starts[k] & 1) * 128;
        int32_t field;
        std::memcpy(&field, half, 4);
        EXPECT_EQ(field, starts[k]);
        EXPECT_EQ(half[96], record_of(int(k)).repeat_first ? 2 : 0) << k;
        EXPECT_EQ(half[97], 1);
    }
    std::remove(info.c_str());
}

// ---- Inverse 3:2 detection on telecined sources ----------------------------------------------

constexpr int sif_pitch = 704;  // 352 x 240 packed 4:2:2, lines back to back
constexpr size_t sif_frame_bytes = size_t(sif_pitch) * 240;
constexpr int telecined_frames = 30;

// The four sources, packed 4:2:2 frames of 352 x 240 from one ffmpeg run: a film telecined
// 2:3 (made 4:2:2 first, so that a repeated field is the same bytes as the one it repeats),
// the same from its fourth frame on (it starts on the second field of a film frame), its first
// 13 frames cut to the mirrored film telecined from its third frame on, and 59.94 pictures
// interlaced into fields.
const char* const ivtc_sources[4] = {"clean", "second_field", "edit", "video"};

std::vector<std::vector<uint8_t>> ivtc_frames()
{
    std::string command =
        "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=352x240:rate=24000/1001 "
        "-f lavfi -i testsrc2=size=352x240:rate=60000/1001 -filter_complex '"
        "[0]format=yuv422p,split[f0][f1];[f0]telecine=pattern=23,split=3[clean][t1][t2];"
        "[t1]trim=start_frame=3,setpts=PTS-STARTPTS[second_field];[t2]trim=end_frame=13[a];"
        "[f1]hflip,telecine=pattern=23,trim=start_frame=2,setpts=PTS-STARTPTS[b];[a][b]concat[edit];"
        "[1]format=yuv422p,interlace[video]'";
    for (const char* name : ivtc_sources)
        command += std::string(" -map '[") + name + "]' -frames:v " + std::to_string(telecined_frames) +
                   " -pix_fmt yuyv422 -f rawvideo '" + temp_path(std::string(name) + ".yuv") + "'";
    const bool made = std::system(command.c_str()) == 0;
    std::vector<std::vector<uint8_t>> out;
    for (const char* name : ivtc_sources) {
        const std::string path = temp_path(std::string(name) + ".yuv");
        out.push_back(made ? read_file(path) : std::vector<uint8_t>{});
        std::remove(path.c_str());
    }
    return out;
}

// Fields that repeat the field two before them (the same parity one frame earlier).
std::vector<int> repeated_fields(const std::vector<uint8_t>& video)
{
    std::vector<int> out;
    const int frames = int(video.size() / sif_frame_bytes);
    for (int g = 2; g < 2 * frames; ++g) {
        bool same = true;
        for (int y = 0; y < 120 && same; ++y) {
            const uint8_t* a = video.data() + size_t(g / 2) * sif_frame_bytes + size_t(2 * y + g % 2) * sif_pitch;
            same = std::memcmp(a, a - sif_frame_bytes, sif_pitch) == 0;
        }
        if (same)
            out.push_back(g);
    }
    return out;
}

struct ivtc_pass {
    std::vector<int> starts;   // first field of each picture in the range
    std::vector<int> repeats;  // fields that pictures repeated
    std::vector<pulldown_entry> list;
};

// A pass with automatic inverse 3:2 over the frames (time codes 100 on, the range their
// length). Past the range the host hands over pictures that differ with the number of
// workers, as a front end's slots do; no decision may depend on them. Or, with
// `source_ends`, a pass without a range over a source that ends after the frames. With a
// `lead`, the host hands its frames over first, and the range begins after them; the fields
// and time codes returned are those of the range.
ivtc_pass detect(const std::vector<uint8_t>& video, int workers, bool source_ends = false,
                 const std::vector<uint8_t>& lead = {})
{
    const int frames = int(video.size() / sif_frame_bytes);
    const int lead_frames = int(lead.size() / sif_frame_bytes);
    auto p = defaults();
    p->ve_w = p->ve_display_w = 352;
    p->ve_h = p->ve_display_h = 240;
    p->ve_src_pitch = sif_pitch;
    p->ve_CBR_brate_avg_idx = 1500 * 1000 / 400;
    p->ve_i32_pulldown = 1;
    p->ve_offset_line = 0;  // the first field is the top one
    p->ve_tc_begin = 100;
    p->ve_tc_begin_on = lead_frames > 0 ? 1 : 0;
    p->ve_tc_end = 100 + frames;
    p->ve_tc_end_on = source_ends ? 0 : 1;
    test_host::script script;
    script.frames = source_ends ? lead_frames + frames : -1;
    script.timecode = [lead_frames](int frame) { return uint32_t(100 + frame - lead_frames); };
    script.fill = [&video, &lead, lead_frames, frames, workers](int frame, uint8_t* picture) {
        if (frame < lead_frames)
            std::memcpy(picture, lead.data() + size_t(frame) * sif_frame_bytes, sif_frame_bytes);
        else if (frame < lead_frames + frames)
            std::memcpy(picture, video.data() + size_t(frame - lead_frames) * sif_frame_bytes, sif_frame_bytes);
        else
            std::memset(picture, 40 * workers + frame, sif_frame_bytes);
    };
    Engine engine(workers, true);
    ivtc_pass out;
    if (!engine.run(*p, script))
        return out;
    EXPECT_EQ(tam_error_count(), 0) << error_text();
    for (int n = 0; n < 2 * frames; ++n) {
        const picture_record r = record_of(n);
        if (r.src_tc == 0)
            break;
        out.starts.push_back(r.field_number);
        EXPECT_EQ(r.top_first, r.field_number % 2 == 0 ? 1 : 0) << "field " << r.field_number;
        EXPECT_LT(r.field_number + 1 + r.repeat_first, 2 * frames) << "a field past the range";
        if (r.repeat_first) {
            out.repeats.push_back(r.field_number + 2);
            EXPECT_EQ(r.progressive, 1) << "picture at field " << r.field_number;
        }
    }
    out.list = applied_list();
    return out;
}

// Telecined sources against the repeats they really hold: a clean 2:3 cadence; one that starts
// on the second field of a film frame, whose first repeat belongs to a picture that would start
// on field 1; one cut (on a frame of the 29.97 video) into another cadence, where the repeat
// before the cut leaves no two-field picture behind it and the one after it would need that
// one taken; and interlaced video without any. Every repeat the pass makes is one the source
// has; every other one is found, from the first cycle on, up to the end of the range or of the
// source. The applied list starts a cadence where each run of repeats starts, and one and two
// workers decide alike.
TEST(FrameLoop, InverseTelecineFindsTheCadenceFromItsFirstCycle)
{
    // The repeats no picture can take, by source.
    const std::vector<int> out_of_reach[4] = {{}, {3}, {24, 31}, {}};
    const std::vector<std::vector<uint8_t>> sources = ivtc_frames();
    for (int k = 0; k < 4; ++k) {
        const std::string name = ivtc_sources[k];
        SCOPED_TRACE(name);
        const std::vector<uint8_t>& video = sources[size_t(k)];
        ASSERT_EQ(video.size(), telecined_frames * sif_frame_bytes) << "ffmpeg could not make the source";
        const std::vector<int> truth = repeated_fields(video);
        const ivtc_pass one = detect(video, 1);
        const ivtc_pass two = detect(video, 2);
        ASSERT_FALSE(one.starts.empty());
        EXPECT_EQ(one.starts, two.starts);
        EXPECT_EQ(one.repeats, two.repeats);
        // The end of the source ends the detector's window as the end of the range does.
        EXPECT_EQ(detect(video, 1, true).repeats, one.repeats) << "where the source ends";

        std::vector<int> expected, found;
        for (const int g : truth)
            if (std::count(out_of_reach[k].begin(), out_of_reach[k].end(), g) == 0)
                expected.push_back(g);
        for (const int g : one.repeats) {
            EXPECT_TRUE(std::count(truth.begin(), truth.end(), g)) << "field " << g << " repeated, the source has none";
            found.push_back(g);
        }
        EXPECT_EQ(found, expected);
        EXPECT_EQ(truth.empty(), name == "video");

        std::vector<uint32_t> cadences, listed;
        for (const int g : one.repeats)
            if (std::count(one.repeats.begin(), one.repeats.end(), g - 5) == 0)
                cadences.push_back(100 + uint32_t(g - 2) / 2);
        for (const pulldown_entry& e : one.list)
            if (e.command == PULLDOWN_REPEAT_NOW)
                listed.push_back(e.timecode);
        EXPECT_EQ(listed, cadences);
    }

    // A still picture is no film, though each of its fields repeats the one two before: the
    // next repeats it as closely. No picture takes three fields, in the first cycle neither.
    std::vector<uint8_t> still;
    for (int n = 0; n < telecined_frames; ++n)
        still.insert(still.end(), sources[0].begin(), sources[0].begin() + sif_frame_bytes);
    EXPECT_EQ(detect(still, 1).repeats, std::vector<int>{});
}

// A host may hand over frames before the range's first frame, which the pass skips: the
// detector judges the range as if it began the source. Before a 2:3 film, frames of interlaced
// video; before the film's 3:2 phase (its first picture takes three fields), the same video and
// then that picture's film frame once more, so that the range's first field repeats the one
// before it. Either way the range's pictures repeat the same fields as the range alone, from
// the first cycle on, and the applied list is the same.
TEST(FrameLoop, InverseTelecineIgnoresTheFramesBeforeTheRange)
{
    const std::vector<std::vector<uint8_t>> sources = ivtc_frames();
    const std::vector<uint8_t>& film = sources[0];
    const std::vector<uint8_t>& video = sources[3];
    ASSERT_EQ(film.size(), telecined_frames * sif_frame_bytes) << "ffmpeg could not make the source";
    ASSERT_EQ(video.size(), telecined_frames * sif_frame_bytes) << "ffmpeg could not make the source";
    const auto frames_of = [](const std::vector<uint8_t>& v, int from, int to) {
        return std::vector<uint8_t>(v.begin() + ptrdiff_t(from) * ptrdiff_t(sif_frame_bytes),
                                    v.begin() + ptrdiff_t(to) * ptrdiff_t(sif_frame_bytes));
    };
    std::vector<uint8_t> held = frames_of(video, 0, 2);
    const std::vector<uint8_t> second_film_frame = frames_of(film, 1, 2);
    held.insert(held.end(), second_film_frame.begin(), second_film_frame.end());
    const struct {
        const char* name;
        std::vector<uint8_t> lead, range;
        int first_repeat;  // the range's first repeated field
    } cases[] = {
        {"video before the 2:3 film", frames_of(video, 0, 3), film, 4},
        {"video and the held frame before the 3:2 phase", held, frames_of(film, 1, telecined_frames), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ivtc_pass alone = detect(c.range, 1);
        ASSERT_FALSE(alone.repeats.empty());
        EXPECT_EQ(alone.repeats.front(), c.first_repeat);
        EXPECT_EQ(alone.repeats, repeated_fields(c.range));
        const ivtc_pass led = detect(c.range, 1, false, c.lead);
        EXPECT_EQ(led.starts, alone.starts);
        EXPECT_EQ(led.repeats, alone.repeats);
        ASSERT_EQ(led.list.size(), alone.list.size());
        for (size_t k = 0; k < led.list.size(); ++k) {
            EXPECT_EQ(led.list[k].timecode, alone.list[k].timecode) << k;
            EXPECT_EQ(led.list[k].command, alone.list[k].command) << k;
        }
    }
}

// ---- Stopping and the end of the pass -----------------------------------------------------------

TEST_P(Workers, StopInMidPassThenANewPass)
{
    for (const int pulldown : {0, 1}) {
        auto p = defaults();
        p->ve_i32_pulldown = pulldown;
        test_host::script script;
        script.frames = -1;  // no end: only the host's stop ends the pass
        script.timecode = [](int frame) { return uint32_t(1 + frame); };
        script.fill = moving_texture;
        Engine engine(GetParam(), true);
        ASSERT_TRUE(engine.run(*p, script, 20));
        EXPECT_EQ(tam_error_count(), 0) << error_text();
        std::vector<int> order = test_host::released();
        ASSERT_GE(order.size(), 20u);
        std::sort(order.begin(), order.end());
        EXPECT_TRUE(std::adjacent_find(order.begin(), order.end()) == order.end()) << "a frame went back twice";
        EXPECT_EQ(test_host::bad_releases(), 0);
        // Only the pictures in flight keep their frames.
        EXPECT_LE(test_host::outstanding(), test_host::pipeline_frames);

        // The engine runs its next pass from the start.
        script.frames = 6;
        ASSERT_TRUE(engine.run(*p, script));
        EXPECT_EQ(tam_error_count(), 0) << error_text();
        expect_released_once(0, 6);
        EXPECT_EQ(record_of(0).src_tc, 1u);
        EXPECT_EQ(record_of(0).count_tc, p->ve_gop_tc_start);
    }
}

TEST(FrameLoop, AppliedListKeepsItsLastSlotForTheEnd)
{
    // A host list without an end entry, none of it reached: the end of the pass appends what
    // fits and the list still ends inside its room.
    auto p = defaults();
    for (int i = 0; i < tam_pulldown_count; ++i)
        p->ve_pulldown_list[i] = pulldown_entry{uint32_t(100000 + i), 0, 6, {0, 0}};
    test_host::script script;
    script.frames = 3;
    Engine engine(1, true);
    ASSERT_TRUE(engine.run(*p, script));
    EXPECT_EQ(tam_error_count(), 0) << error_text();
    static pulldown_entry list[tam_pulldown_count];
    std::memset(list, 0xff, sizeof list);
    EXPECT_EQ(tam_pulldown_list(list), 0);
    EXPECT_EQ(list[tam_pulldown_count - 2].timecode, uint32_t(100000 + tam_pulldown_count - 2));
    EXPECT_EQ(list[tam_pulldown_count - 1].timecode, 0u);
}

INSTANTIATE_TEST_SUITE_P(FrameLoop, Workers, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

}  // namespace
