// The video trimming dialog and its preview: the converters between source frames and frames
// at the output rate, the current position held within the source and the points within 0 to
// last, the trackbar of large sources, OK's handling of reversed and empty ranges, the default
// player's frame clamping, closing the viewer, and the dialog over a real AVI's frames (with a
// screenshot for review).
#include <gtest/gtest.h>

#include <QAbstractSlider>
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QWidget>

#include <cstring>
#include <string>
#include <vector>

#include "app/job.h"
#include "app/settings.h"
#include "app/ui/players.h"
#include "app/ui/job_setting.h"
#include "app/ui/resources.h"
#include "app/ui/setting_hooks.h"
#include "app/ui/trim_dialog.h"
#include "media/frame_ring.h"
#include "media/mov_reader.h"
#include "media/timecode.h"
#include "platform/ui/resources.h"
#include "tests/app_ui/setting_fixture.h"
#include "tests/support/help_check.h"
#include "tests/support/reader_test_env.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/tool_output.h"
#include "tests/support/ui_script.h"

namespace {

using namespace app_ui::trim_ids;
constexpr int pause_button = app_ui::trim_ids::pause;  // not unistd's pause
using setting_test::modal_script;

// A source of any length without a file: every frame is a grey of its number, and the reader
// remembers what it was asked.
class counting_reader : public media::CAV {
public:
    explicit counting_reader(int32_t kind, int32_t frames) : CAV(nullptr), kind_(kind), frames_(frames) {}
    // A clone takes clones_fail_open as its own fail_open. That way a test can make only the
    // copies fail, while the job's reader still opens.
    CAV* clone() const override
    {
        auto* copy = new counting_reader(kind_, frames_);
        copy->fail_open = clones_fail_open;
        return copy;
    }
    // closes counts every close_all, which lets a test see that the reader was closed when the
    // viewer was.
    int close_all(char*) override
    {
        open_ = false;
        ++closes;
        return 0;
    }
    int32_t kind() const override { return kind_; }
    int open_video(char* errbuf, const char*) override
    {
        if (fail_open) {
            media::reader_error_copy(errbuf, "no such clip");
            return -1;
        }
        open_ = true;
        return 0;
    }
    bool is_video_open() const override { return open_; }
    int close_video(char*) override
    {
        open_ = false;
        return 0;
    }
    // The source is always 25 frames a second (rate 25 over scale 1) at 16 x 8 and 24 bits, and
    // frames_ long.
    int video_info(char*, media::source_video_info* info) override
    {
        *info = media::source_video_info{};
        info->scale = 1;
        info->rate = 25;
        info->length = static_cast<uint32_t>(frames_);
        info->width = 16;
        info->height = 8;
        info->bit_count = 24;
        return 0;
    }
    int prepare_decoder0(char*, int32_t* format) override
    {
        *format = media::decode_rgb32_bu;
        return 0;
    }
    // Every request is recorded, even one out of range, before it fails with 1. So a test sees
    // exactly which source indexes were read.
    int read_frame_seek(char* errbuf, int32_t frame, uint8_t* destination) override
    {
        reads.push_back(frame);
        if (frame < 0 || frame >= frames_) {
            media::reader_error_copy(errbuf, "past the end");
            return 1;
        }
        // 16 * 8 * 4 bytes cover the 16 x 8 frame in the 32-bit RGB format that prepare_decoder0
        // reports.
        std::memset(destination, frame & 0xFF, 16 * 8 * 4);
        return 0;
    }

    std::vector<int32_t> reads;
    int closes = 0;
    bool fail_open = false;
    bool clones_fail_open = false;  // a playback graph's reader cannot open the file

private:
    int32_t kind_;
    int32_t frames_;
    bool open_ = false;
};

class TrimDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui_test::start_app();
        app_ui::add_tamenc_resources();
        ui::set_language(ui::language::english);
        // viewds 0 selects the default player. The tests of the playing players set it to 1 and
        // back to 0.
        current_settings.viewds = 0;
        job = job_alloc();
    }
    void TearDown() override { job_free(job); }

    // A source of `frames` frames at 25 frames a second counted at the output rate `out_code`.
    counting_reader* source(int32_t frames, int32_t out_code = 3)
    {
        // Any reader the job already has is destroyed before this one takes its place. The whole
        // source becomes both the frame range and the encode range.
        auto* reader = new counting_reader(media::reader_avi2, frames);
        job_source& s = job->source;
        if (s.reader)
            s.reader->destroy(1);
        std::snprintf(s.video_path, sizeof s.video_path, "/clips/counting.avi");
        s.reader = reader;
        s.fps = 25;
        s.rate = 25;
        s.scale = 1;
        s.frame_first = 0;
        s.frame_last = frames;
        s.encode_first = 0;
        s.encode_last = frames;
        job->video.frame_rate_idx = 3;
        job->video.frame_rate_idx2 = out_code;
        job_select_timecode(job, out_code);
        // An offset of 01:00:00:00 is why these tests' time codes start at "01".
        job->video.tc_offset = media::timecode_pack(1, 0, 0, 0);
        return reader;
    }

    // The steps are registered for the next trim dialog, which runs without a parent. Afterwards
    // the script must have been used up.
    intptr_t run(std::function<void(ui::dialog&)> steps)
    {
        script.on(app_ui::trim_dialog_id, std::move(steps));
        const intptr_t result = app_ui::run_job_trim_dialog(nullptr, job);
        EXPECT_EQ(script.left_over(), "");
        return result;
    }

    // Types into a field and moves the focus on, as the user does.
    static void type(ui::dialog& d, int id, const std::string& text)
    {
        d.set_focus(id);
        d.set_text(id, text);
        d.send_command(id, ui::notify::focus_lost);
    }

    // Each time code is an array of four ids: hours, minutes, seconds and frames. So frame 700 at
    // 25 a second reads "01", "00", "28", "00".
    static std::vector<std::string> texts(const ui::dialog& d, const int (&ids)[4])
    {
        std::vector<std::string> out;
        for (int id : ids)
            out.push_back(d.text(id));
        return out;
    }

    ui_test::scripted_services services;
    modal_script script;
    encode_job* job = nullptr;
};

// converters[0] turns a source frame into a dialog frame, and converters[1] turns it back. Equal
// rate codes, 3 and 3, make both of them the identity.
TEST(TrimConverters, IdentityAtEqualRatesAndScaledToTheOutputRate)
{
    encode_job* job = job_alloc();
    job->source.fps = 25;
    job->video.frame_rate_idx = job->video.frame_rate_idx2 = 3;
    app_ui::install_trim_position_converters(job);
    for (int32_t n : {0, 1, 250, 99999})
        EXPECT_EQ(job->trim_position_converters[0](job, n), n);
    EXPECT_EQ(job->trim_position_converters[1](job, 300), 300);

    // 25 frames a second counted at 29.97.
    job->video.frame_rate_idx2 = 4;
    app_ui::install_trim_position_converters(job);
    // Going to the dialog, frames are scaled by 30000 / (1001 × 25) and rounded to the nearest:
    // 250 → 299.7 → 300, 1000 → 1198.8 → 1199, 1 → 1.2 → 1.
    struct {
        int32_t source, dialog;
    } const to_dialog[] = {{250, 300}, {0, 0}, {1, 1}, {25, 30}, {1000, 1199}};
    for (auto c : to_dialog)
        EXPECT_EQ(job->trim_position_converters[0](job, c.source), c.dialog) << c.source;
    // Going back, the fraction is dropped: 1 → 0.83 → 0, 2 → 1.67 → 1, 1199 → 1000.4 → 1000.
    struct {
        int32_t dialog, source;
    } const to_source[] = {{300, 250}, {1, 0}, {2, 1}, {0, 0}, {1199, 1000}};
    for (auto c : to_source)
        EXPECT_EQ(job->trim_position_converters[1](job, c.dialog), c.source) << c.dialog;

    // An output code without a rate leaves frames as they are.
    job->video.frame_rate_idx2 = 0;
    app_ui::install_trim_position_converters(job);
    EXPECT_EQ(job->trim_position_converters[0](job, 250), 250);
    job_free(job);
}

// encode_first 4 lies before frame_first 10. The position still starts at 10, while the In fields
// keep 4.
TEST_F(TrimDialog, OpensOnTheDefaultPlayerWithTheTransportGreyed)
{
    counting_reader* reader = source(1000);
    job->source.frame_first = 10;
    job->source.encode_first = 4;  // before the first frame
    job->source.encode_last = 700;
    const intptr_t result = run([&](ui::dialog& d) {
        EXPECT_EQ(d.caption(), "Video trimming");
        app_ui::player* p = app_ui::trim_dialog_player();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->kind(), app_ui::player_default);
        for (int id : {play, pause_button, stop, begin, end})
            EXPECT_FALSE(d.enabled(id)) << id;
        // The current position starts at the first frame; the In fields show the point itself.
        EXPECT_EQ(d.text(frame), "10");
        EXPECT_EQ(texts(d, timecode), (std::vector<std::string>{"01", "00", "00", "10"}));
        EXPECT_EQ(d.text(in_frame), "4");
        EXPECT_EQ(texts(d, in_timecode), (std::vector<std::string>{"01", "00", "00", "04"}));
        EXPECT_EQ(d.text(out_frame), "700");
        EXPECT_EQ(texts(d, out_timecode), (std::vector<std::string>{"01", "00", "28", "00"}));
        // A source of 1000 frames moves the trackbar one frame per unit, so it stands at 10.
        EXPECT_EQ(d.pos(search), 10);
        // The viewer is titled with the path and the dialog sits to its right.
        QWidget* viewer = p->window();
        ASSERT_NE(viewer, nullptr);
        EXPECT_EQ(viewer->objectName(), "viewer");
        EXPECT_EQ(viewer->windowTitle().toStdString(), "/clips/counting.avi");
        // The viewer sits at the origin and the dialog's left edge lies at the viewer's width.
        EXPECT_EQ(d.window()->frameGeometry().left(), viewer->frameGeometry().width());
        EXPECT_EQ(viewer->frameGeometry().topLeft(), QPoint(0, 0));
        d.click(ui::id_cancel);
    });
    EXPECT_EQ(result, 0);
    // Cancel leaves both encode points as they were.
    EXPECT_EQ(job->source.encode_first, 4);
    EXPECT_EQ(job->source.encode_last, 700);
    // Once the dialog has ended, no player is left.
    EXPECT_EQ(app_ui::trim_dialog_player(), nullptr);
    EXPECT_FALSE(reader->is_video_open()) << "the player closes the reader";
}

// Help by F1, and by Shift+F1 and a click, on every control (the frame fields and their time
// codes, the trackbar, the transport) leaves every value, the focus and its edit as they were.
TEST_F(TrimDialog, AskingForHelpChangesNothing)
{
    source(1000);
    job->source.encode_first = 4;
    job->source.encode_last = 700;
    const intptr_t result = run([&](ui::dialog& d) {
        const std::vector<QWidget*> controls = ui_test::help_controls(d);
        // help_changes reports each value, focus or edit that a help request altered, and each
        // report becomes a failure.
        EXPECT_EQ(controls.size(), 25u);  // every control the dialog shows
        for (const std::string& change : ui_test::help_changes(d.window(), controls))
            ADD_FAILURE() << change;
        d.click(ui::id_cancel);
    });
    EXPECT_EQ(result, 0);
}

// The default player reads source index frame − frame_first, held within 0 to 999. So 4 → 0, 11 →
// 1, 1009 → 999, 5000 → 999 and −7 → 0.
TEST_F(TrimDialog, DefaultPlayerClampsFramesToTheSourceAndReadsAFrameOnce)
{
    counting_reader* reader = source(1000);
    job->source.frame_first = 10;
    run([&](ui::dialog& d) {
        app_ui::player* p = app_ui::trim_dialog_player();
        ASSERT_NE(p, nullptr);
        char errbuf[512];
        ASSERT_FALSE(reader->reads.empty());
        EXPECT_EQ(reader->reads.front(), 0) << "create shows frame 0";
        struct {
            int32_t frame, index;
        } const cases[] = {{4, 0}, {10, 0}, {11, 1}, {1009, 999}, {5000, 999}, {-7, 0}};
        // The reads are cleared before each case, so exactly one read per frame shown is expected.
        for (auto c : cases) {
            reader->reads.clear();
            EXPECT_EQ(p->show_frame(errbuf, c.frame), 0) << c.frame;
            EXPECT_EQ(reader->reads, std::vector<int32_t>{c.index}) << c.frame;
        }
        // The last case already shows index 0, so asking for −7 again reads nothing.
        reader->reads.clear();
        p->show_frame(errbuf, -7);
        EXPECT_TRUE(reader->reads.empty()) << "the frame shown is not read again";
        // Frames typed into the dialog reach the reader in source numbers.
        type(d, frame, "500");
        // 500 in the dialog is source index 490, because frame_first is 10.
        EXPECT_EQ(reader->reads, std::vector<int32_t>{490});
        d.click(ui::id_cancel);
    });
}

TEST_F(TrimDialog, ClosingTheViewerEndsTheDialog)
{
    counting_reader* reader = source(1000);
    int closes_before = 0;
    const intptr_t result = run([&](ui::dialog& d) {
        // The text is set without focus_lost, so the In point never goes past the field itself.
        d.set_text(in_frame, "100");
        app_ui::player* p = app_ui::trim_dialog_player();
        ASSERT_NE(p, nullptr);
        closes_before = reader->closes;
        p->window()->close();
        // Nothing else: the viewer's close must end the dialog.
        (void)d;
    });
    // A close of the viewer ends the dialog with 0 and closes the reader.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(job->source.encode_first, 0) << "the points change only through OK";
    EXPECT_GT(reader->closes, closes_before);
    EXPECT_EQ(app_ui::trim_dialog_player(), nullptr);
}

// With 1000 frames, the position is held within 0 to 999 and the points within 0 to 1000.
TEST_F(TrimDialog, PositionAndPointsAreHeldWithinTheirRanges)
{
    source(1000);
    run([&](ui::dialog& d) {
        type(d, frame, "5000");
        EXPECT_EQ(d.text(frame), "999");
        // 999 frames at 25 a second are 39 s and 24 frames after the offset, so 01:00:39:24.
        EXPECT_EQ(texts(d, timecode), (std::vector<std::string>{"01", "00", "39", "24"}));
        EXPECT_EQ(d.pos(search), 999);
        type(d, frame, "1000");
        EXPECT_EQ(d.text(frame), "999");
        type(d, in_frame, "5000");
        EXPECT_EQ(d.text(in_frame), "1000");
        EXPECT_EQ(texts(d, in_timecode), (std::vector<std::string>{"01", "00", "40", "00"}));
        type(d, out_frame, "1000");
        EXPECT_EQ(d.text(out_frame), "1000");
        // A time code within range stays as typed; one outside it is rewritten.
        d.set_text(timecode[2], "2");
        // 01:00:02:05 is frame 2 × 25 + 5 = 55, which is within range, so the fields stay as
        // typed, unpadded.
        type(d, timecode[3], "5");
        EXPECT_EQ(texts(d, timecode), (std::vector<std::string>{"01", "00", "2", "5"}));
        EXPECT_EQ(d.text(frame), "55");
        // 00:00:00:00 lies an hour before the offset. That is below frame 0, so it is held at 0
        // and rewritten as 01:00:00:00.
        type(d, timecode[0], "00");
        EXPECT_EQ(texts(d, timecode), (std::vector<std::string>{"01", "00", "00", "00"}));
        EXPECT_EQ(d.text(frame), "0");
        // 01:59:40:00 lies far past 1000, so the Out point stays 1000 and is shown as 01:00:40:00.
        // In the same way, 01:00:40:13 would be 1013 and is held at 1000.
        type(d, out_timecode[1], "59");
        EXPECT_EQ(texts(d, out_timecode), (std::vector<std::string>{"01", "00", "40", "00"}));
        EXPECT_EQ(d.text(out_frame), "1000");
        type(d, in_timecode[3], "13");
        EXPECT_EQ(d.text(in_frame), "1000");
        EXPECT_EQ(texts(d, in_timecode), (std::vector<std::string>{"01", "00", "40", "00"}));
        // In and Out copy the current fields as they stand.
        d.set_text(frame, "123");
        // take_in copies the current fields as they stand, even though frame's text was set
        // without focus_lost.
        d.click(take_in);
        EXPECT_EQ(d.text(in_frame), "123");
        EXPECT_EQ(texts(d, in_timecode), texts(d, timecode));
        d.click(ui::id_cancel);
    });
}

// At 100000 frames the trackbar runs from 0 to 24999 and stands at frame / 4. A line step moves
// the frame by one: frame 1 → 0, 4 → 1, 3 → 0.
TEST_F(TrimDialog, LargeSourcesStepTheTrackbarButLinesMoveOneFrame)
{
    source(100000);
    run([&](ui::dialog& d) {
        auto* slider = qobject_cast<QAbstractSlider*>(d.widget(search));
        ASSERT_NE(slider, nullptr);
        EXPECT_EQ(slider->minimum(), 0);
        EXPECT_EQ(slider->maximum(), 24999);
        slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        EXPECT_EQ(d.text(frame), "1");
        EXPECT_EQ(d.pos(search), 0);
        slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        EXPECT_EQ(d.text(frame), "4");
        EXPECT_EQ(d.pos(search), 1);
        slider->triggerAction(QAbstractSlider::SliderSingleStepSub);
        EXPECT_EQ(d.text(frame), "3");
        EXPECT_EQ(d.pos(search), 0);
        // Trackbar position p is frame 4p.
        slider->setSliderPosition(100);
        EXPECT_EQ(d.text(frame), "400");
        // Frame 400 at 25 a second is 16 s after the offset.
        EXPECT_EQ(texts(d, timecode), (std::vector<std::string>{"01", "00", "16", "00"}));
        // At the last frame a line down stays there.
        type(d, frame, "99999");
        // 99999 / 4 = 24999, the last position.
        EXPECT_EQ(d.pos(search), 24999);
        slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        EXPECT_EQ(d.text(frame), "99999");
        slider->triggerAction(QAbstractSlider::SliderToMinimum);
        EXPECT_EQ(d.text(frame), "0");
        d.click(ui::id_cancel);
    });
}

// At 32767 frames the trackbar has one unit a frame, up to 32766, and a page step adds 30 frames:
// 1 → 31. At 32768 frames it goes to two frames a unit, with a maximum of 32767 / 2 = 16383.
TEST_F(TrimDialog, SmallSourcesStepOneFrameAUnit)
{
    source(32767);
    run([&](ui::dialog& d) {
        auto* slider = qobject_cast<QAbstractSlider*>(d.widget(search));
        EXPECT_EQ(slider->maximum(), 32766);
        slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        EXPECT_EQ(d.text(frame), "1");
        slider->triggerAction(QAbstractSlider::SliderPageStepAdd);
        EXPECT_EQ(d.text(frame), "31");
        d.click(ui::id_cancel);
    });
    source(32768);
    run([&](ui::dialog& d) {
        EXPECT_EQ(qobject_cast<QAbstractSlider*>(d.widget(search))->maximum(), 16383);
        d.click(ui::id_cancel);
    });
}

// Reversed points are swapped. Equal points widen by one frame past In, or take the last frame
// when both are at 1000. OK gives 1 only when the range differs from 0 to 1000, the one it had.
TEST_F(TrimDialog, OkSwapsReversedPointsAndWidensEmptyOnes)
{
    struct {
        const char* in;
        const char* out;
        intptr_t result;
        int32_t first, last;
    } const cases[] = {
        {"500", "200", 1, 200, 500},
        {"1000", "1000", 1, 999, 1000},  // both at the end: the range takes the last frame
        {"100", "100", 1, 100, 101},
        {"0", "1000", 0, 0, 1000},       // unchanged
        {"10", "990", 1, 10, 990},
    };
    // source() starts each case from a new reader and the whole range 0 to 1000.
    for (auto c : cases) {
        source(1000);
        const intptr_t result = run([&](ui::dialog& d) {
            d.set_text(in_frame, c.in);
            d.set_text(out_frame, c.out);
            d.click(ui::id_ok);
        });
        EXPECT_EQ(result, c.result) << c.in << " " << c.out;
        EXPECT_EQ(job->source.encode_first, c.first) << c.in << " " << c.out;
        EXPECT_EQ(job->source.encode_last, c.last) << c.in << " " << c.out;
    }
}

// OK first checks the focused field, as leaving it would. 7000 is held at 1000, which equals the
// old Out point, so nothing changed and the result is 0.
TEST_F(TrimDialog, OkChecksTheFieldThatHadTheFocus)
{
    source(1000);
    const intptr_t result = run([&](ui::dialog& d) {
        d.set_focus(out_frame);
        d.set_text(out_frame, "7000");
        d.click(ui::id_ok);
    });
    EXPECT_EQ(result, 0) << "7000 came back to 1000, the Out point it was";
    EXPECT_EQ(job->source.encode_last, 1000);
}

// With out_code 4 the dialog counts at 29.97 while the source runs at 25, so every field goes
// through the converters.
TEST_F(TrimDialog, FramesAtTheOutputRate)
{
    source(1000, 4);  // 25 frames a second encoded at 29.97
    job->source.encode_first = 250;
    const intptr_t result = run([&](ui::dialog& d) {
        // Source 250 shows as 300, and the source end of 1000 as 1199.
        EXPECT_EQ(d.text(in_frame), "300");
        EXPECT_EQ(d.text(out_frame), "1199");
        EXPECT_EQ(d.text(frame), "300");
        // 600 at 29.97 goes back to 600 × 25025 / 30000 = 500.5, which drops to source frame 500.
        d.set_text(out_frame, "600");
        d.click(ui::id_ok);
    });
    EXPECT_EQ(result, 1);
    // The In point of 300 converts back to 250.25, which drops to 250, so it is unchanged.
    EXPECT_EQ(job->source.encode_first, 250);
    EXPECT_EQ(job->source.encode_last, 500);
    EXPECT_EQ(job->trim_position_converters[0](job, 250), 300) << "the converters stay in the job";
}

TEST_F(TrimDialog, ReportsOfThePlayerMoveThePosition)
{
    counting_reader* reader = source(100000);
    run([&](ui::dialog& d) {
        reader->reads.clear();
        // The player's report sets the position to 4001. The trackbar moves to 4001 / 4 = 1000,
        // and the time code to 160 s and 1 frame after the offset, that is 01:02:40:01.
        d.handler().on_message(d, app_ui::msg_player_frame, 0, 4001);
        EXPECT_EQ(d.text(frame), "4001");
        EXPECT_EQ(d.pos(search), 1000);
        EXPECT_EQ(texts(d, timecode), (std::vector<std::string>{"01", "02", "40", "01"}));
        EXPECT_TRUE(reader->reads.empty()) << "the player shows the frame already";
        d.click(ui::id_cancel);
    });
}

TEST_F(TrimDialog, NoPlayerEndsTheDialog)
{
    // The reader cannot open, so no player can be made and the dialog ends itself with 0.
    source(1000)->fail_open = true;
    // The dialog has ended itself by the time its loop would take a step.
    script.on(app_ui::trim_dialog_id, [](ui::dialog& d) { EXPECT_FALSE(d.window()->isVisible()); });
    EXPECT_EQ(app_ui::run_job_trim_dialog(nullptr, job), 0);
    EXPECT_EQ(script.left_over(), "");
    EXPECT_EQ(app_ui::trim_dialog_player(), nullptr);

    // A source whose reader cannot be made never opens the dialog.
    job->source.reader->destroy(1);
    // With no reader and a path that cannot be opened, no reader can be made, so the dialog never
    // opens and no script is needed.
    job->source.reader = nullptr;
    std::snprintf(job->source.video_path, sizeof job->source.video_path, "/nonexistent/none.avi");
    EXPECT_EQ(app_ui::run_job_trim_dialog(nullptr, job), 0);
}

// ---------------------------------------------------------------------------------------------
// Over a real AVI

constexpr int avi_width = 320, avi_height = 240, avi_frames = 50;

// The file is made once and shared by the AVI tests; made tells whether the ffmpeg command
// succeeded.
const test_tools::made_file& testsrc_avi()
{
    static const test_tools::made_file file(
        "trim_testsrc.avi", "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 50 "
                            "-c:v rawvideo -pix_fmt bgr24 -f avi");
    return file;
}

// ffmpeg's picture of a frame as 32-bit RGB.
QImage ffmpeg_frame(const std::string& path, int n)
{
    // The select filter picks frame n, with its comma escaped for the filter parser, and the frame
    // is written as raw BGRA on standard output.
    bool ok = false;
    const std::vector<uint8_t> bytes = test_tools::command_output(
        "ffmpeg -nostdin -v error -i '" + path + "' -vf 'select=eq(n\\," + std::to_string(n) +
            ")' -frames:v 1 -f rawvideo -pix_fmt bgra -",
        &ok);
    // A failed command or a wrong byte count gives a null image, which compares unequal to any
    // picture shown.
    if (!ok || bytes.size() != size_t(avi_width) * avi_height * 4)
        return {};
    QImage image(avi_width, avi_height, QImage::Format_RGB32);
    for (int y = 0; y < avi_height; ++y)
        for (int x = 0; x < avi_width; ++x) {
            const uint8_t* p = &bytes[(size_t(y) * avi_width + x) * 4];
            // The bytes come in B, G, R, A order, so p[2] is red and the alpha is dropped.
            image.setPixel(x, y, qRgb(p[2], p[1], p[0]));
        }
    return image;
}

// grab renders the widget as it is drawn, and the conversion matches the format of ffmpeg_frame.
QImage shown(QWidget* viewer) { return viewer->grab().toImage().convertToFormat(QImage::Format_RGB32); }

TEST_F(TrimDialog, ShowsTheFramesOfAnAviAsFfmpegDecodesThem)
{
    const auto& file = testsrc_avi();
    ASSERT_TRUE(file.made);
    std::snprintf(job->source.video_path, sizeof job->source.video_path, "%s", file.path.c_str());
    // With no reader set, the trimming dialog makes the source's reader from the path, as the end
    // of the test checks.
    job->source.reader = nullptr;
    job->source.fps = 25;
    job->source.frame_first = 0;
    job->source.frame_last = avi_frames;
    job->source.encode_first = 5;
    job->source.encode_last = 40;
    job->video.frame_rate_idx = job->video.frame_rate_idx2 = 3;
    job_select_timecode(job, 3);
    job->video.tc_offset = media::timecode_pack(10, 0, 0, 0);
    script.on(app_ui::trim_dialog_id, [&](ui::dialog& d) {
        app_ui::player* p = app_ui::trim_dialog_player();
        ASSERT_NE(p, nullptr);
        QWidget* viewer = p->window();
        EXPECT_EQ(viewer->size(), QSize(avi_width, avi_height));
        // The player opens on frame 0 even though encode_first is 5.
        EXPECT_EQ(shown(viewer), ffmpeg_frame(file.path, 0)) << "create shows frame 0";
        type(d, frame, "17");
        QApplication::processEvents();
        EXPECT_EQ(shown(viewer), ffmpeg_frame(file.path, 17));
        EXPECT_EQ(texts(d, timecode), (std::vector<std::string>{"10", "00", "00", "17"}));

        // The viewer and the dialog at its right, as the screen shows them side by side.
        const QPixmap dialog_picture = d.window()->grab();
        // The screenshot places the viewer at the left, leaves an 8-pixel gap, then the dialog, on
        // a filled background.
        QImage screen(avi_width + 8 + dialog_picture.width(), std::max(dialog_picture.height(), avi_height),
                      QImage::Format_RGB32);
        screen.fill(QColor(58, 110, 165));
        {
            // The painter lives in its own block, so it has finished painting before the image is
            // saved.
            QPainter painter(&screen);
            painter.drawImage(0, 0, shown(viewer));
            painter.drawPixmap(avi_width + 8, 0, dialog_picture);
        }
        EXPECT_TRUE(screen.save(QString::fromStdString(ui_test::screenshot_path("dialog_150_video_trimming"))));
        d.click(ui::id_cancel);
    });
    EXPECT_EQ(app_ui::run_job_trim_dialog(nullptr, job), 0);
    EXPECT_EQ(script.left_over(), "");
    ASSERT_NE(job->source.reader, nullptr) << "the trimming dialog made the source's reader";
    EXPECT_EQ(job->source.reader->kind(), media::reader_avi2);
}

// ---------------------------------------------------------------------------------------------
// The playing players ("viewds" on)

// The text of the frame field once the player's reports have arrived.
std::string reported(const ui::dialog& d)
{
    // Processing events lets the player's queued reports update the frame field before it is read.
    QApplication::processEvents();
    return d.text(frame);
}

// The picture of the playing players' video window.
QImage video_picture(app_ui::player* p)
{
    // The video window is the first QWidget child of the player's window; without one, a null
    // image comes back.
    QWidget* video = p->window()->findChild<QWidget*>();
    return video ? video->grab().toImage().convertToFormat(QImage::Format_RGB32) : QImage();
}

// With viewds on, an AVI source gets the AVI player with the whole transport enabled. In its
// play_state, 0 is stopped, 1 is playing and 2 is paused.
TEST_F(TrimDialog, AviSourcesPlayInTheAviPlayer)
{
    const auto& file = testsrc_avi();
    ASSERT_TRUE(file.made);
    current_settings.viewds = 1;
    std::snprintf(job->source.video_path, sizeof job->source.video_path, "%s", file.path.c_str());
    job->source.reader = nullptr;
    job->source.fps = 25;
    job->source.frame_first = 0;
    job->source.frame_last = avi_frames;
    job->source.encode_first = 5;
    job->source.encode_last = avi_frames;
    job->video.frame_rate_idx = job->video.frame_rate_idx2 = 3;
    job_select_timecode(job, 3);
    script.on(app_ui::trim_dialog_id, [&](ui::dialog& d) {
        app_ui::player* p = app_ui::trim_dialog_player();
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(p->kind(), app_ui::player_avi);
        for (int id : {play, stop, pause_button, begin, end})
            EXPECT_TRUE(d.enabled(id)) << id;
        EXPECT_EQ(reported(d), "5") << "the player opens on the first frame to encode";
        EXPECT_EQ(video_picture(p), ffmpeg_frame(file.path, 5));

        // End goes to the last frame, 49 of 50, and Begin goes to 0.
        d.click(end);
        EXPECT_EQ(reported(d), "49");
        d.click(begin);
        EXPECT_EQ(reported(d), "0");
        type(d, frame, "17");
        EXPECT_EQ(reported(d), "17");
        EXPECT_EQ(video_picture(p), ffmpeg_frame(file.path, 17));
        EXPECT_EQ(p->play_state(), 0);

        d.click(play);
        EXPECT_EQ(p->play_state(), 1);
        EXPECT_TRUE(p->window()->timer_running(app_ui::viewer_timer_id));
        d.click(pause_button);
        EXPECT_EQ(p->play_state(), 2);
        EXPECT_FALSE(p->window()->timer_running(app_ui::viewer_timer_id));
        d.click(stop);
        EXPECT_EQ(p->play_state(), 0);

        // Played to the end, the graph completes and the player stops there.
        type(d, frame, "45");
        // Playing from 45 reaches the end within 10 s, after which the state is 0, the frame 49
        // and the timer stopped.
        d.click(play);
        EXPECT_TRUE(QTest::qWaitFor([&] { return p->play_state() == 0; }, 10000));
        EXPECT_EQ(reported(d), "49");
        EXPECT_FALSE(p->window()->timer_running(app_ui::viewer_timer_id));

        // Maximized, the video goes full screen; Escape brings it back.
        QWidget* video = p->window()->findChild<QWidget*>();
        // Maximizing makes the video its own window. The Escape key sent to the viewer puts it
        // back inside and restores the viewer.
        ASSERT_NE(video, nullptr);
        p->window()->showMaximized();
        QApplication::processEvents();
        EXPECT_TRUE(video->isWindow());
        p->window()->send(app_ui::vm_key_down, app_ui::vk_escape);
        EXPECT_FALSE(video->isWindow());
        EXPECT_FALSE(p->window()->isMaximized());
        d.click(ui::id_cancel);
    });
    EXPECT_EQ(app_ui::run_job_trim_dialog(nullptr, job), 0);
    EXPECT_EQ(script.left_over(), "");
    current_settings.viewds = 0;
}

TEST_F(TrimDialog, AGraphThatCannotRenderGivesWayToTheDefaultPlayer)
{
    current_settings.viewds = 1;
    // Only the clones fail, so the playing player's graph cannot open the file. The job's reader
    // still serves the default player.
    source(1000)->clones_fail_open = true;
    const intptr_t result = run([&](ui::dialog& d) {
        app_ui::player* p = app_ui::trim_dialog_player();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->kind(), app_ui::player_default);
        for (int id : {play, stop, pause_button, begin, end})
            EXPECT_FALSE(d.enabled(id)) << id;
        d.set_text(in_frame, "20");
        d.click(ui::id_ok);
    });
    EXPECT_EQ(result, 1) << "the dialog went on with the default player";
    EXPECT_EQ(job->source.encode_first, 20);

    // A kind without a player of its own gets the default one.
    source(1000);
    static_cast<counting_reader*>(job->source.reader)->clones_fail_open = false;
    job->source.reader->destroy(1);
    // reader_base is a kind without a player of its own, so the default player is used even with
    // viewds on.
    job->source.reader = new counting_reader(media::reader_base, 1000);
    run([&](ui::dialog& d) {
        EXPECT_EQ(app_ui::trim_dialog_player()->kind(), app_ui::player_default);
        d.click(ui::id_cancel);
    });
    current_settings.viewds = 0;
}

// The movie player keeps Stop disabled and shows no maximize button. Pause returns play_state to
// 0, not to 2 as the AVI player does.
TEST_F(TrimDialog, MoviesPlayInTheMoviePlayer)
{
    test_tools::made_file file("trim_testsrc.mov", "ffmpeg -nostdin -v error -y -f lavfi -i "
                                                   "testsrc=size=320x240:rate=25 -frames:v 50 -c:v rawvideo "
                                                   "-pix_fmt rgb24 -f mov");
    ASSERT_TRUE(file.made);
    current_settings.viewds = 1;
    char errbuf[media::reader_error_room] = {};
    // mov_create writes any error into errbuf, which the assertion prints, and the movie becomes
    // the job's reader.
    media::CAV* movie = media::mov_create(errbuf, media::compressed_buffer, file.path.c_str());
    ASSERT_NE(movie, nullptr) << errbuf;
    std::snprintf(job->source.video_path, sizeof job->source.video_path, "%s", file.path.c_str());
    job->source.reader = movie;
    job->source.fps = 25;
    job->source.rate = 25;
    job->source.scale = 1;
    job->source.frame_first = 0;
    job->source.frame_last = avi_frames;
    job->source.encode_first = 8;
    job->source.encode_last = avi_frames;
    job->video.frame_rate_idx = job->video.frame_rate_idx2 = 3;
    job_select_timecode(job, 3);
    script.on(app_ui::trim_dialog_id, [&](ui::dialog& d) {
        app_ui::player* p = app_ui::trim_dialog_player();
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(p->kind(), app_ui::player_mov);
        for (int id : {play, pause_button, begin, end})
            EXPECT_TRUE(d.enabled(id)) << id;
        EXPECT_FALSE(d.enabled(stop));
        EXPECT_FALSE(p->window()->windowFlags() & Qt::WindowMaximizeButtonHint);
        EXPECT_EQ(reported(d), "8");
        EXPECT_EQ(video_picture(p), ffmpeg_frame(file.path, 8));
        d.click(end);
        EXPECT_EQ(reported(d), "49");
        EXPECT_EQ(video_picture(p), ffmpeg_frame(file.path, 49));
        d.click(begin);
        EXPECT_EQ(reported(d), "0");
        type(d, frame, "30");
        EXPECT_EQ(video_picture(p), ffmpeg_frame(file.path, 30));
        d.click(play);
        EXPECT_EQ(p->play_state(), 1);
        EXPECT_TRUE(p->window()->timer_running(app_ui::viewer_timer_id));
        d.click(pause_button);
        EXPECT_EQ(p->play_state(), 0);
        EXPECT_FALSE(p->window()->timer_running(app_ui::viewer_timer_id));
        // Playing, the once-a-second timer reports the controller's frame, held at the last.
        type(d, frame, "40");
        // Playing from 40, the field reaches 49, the last frame, within 10 s.
        d.click(play);
        EXPECT_TRUE(QTest::qWaitFor([&] { return d.text(frame) == "49"; }, 10000));
        EXPECT_EQ(video_picture(p), ffmpeg_frame(file.path, 49));
        d.click(pause_button);
        d.click(ui::id_cancel);
    });
    EXPECT_EQ(app_ui::run_job_trim_dialog(nullptr, job), 0);
    EXPECT_EQ(script.left_over(), "");
    current_settings.viewds = 0;
}

// ---------------------------------------------------------------------------------------------
// The way in: the encoder setting dialog's trim button

TEST_F(TrimDialog, TheEncoderSettingDialogOpensItOnItsWorkingCopy)
{
    // The sandbox keeps the setting dialog's registry writes inside this test.
    registry_sandbox registry;
    setting_test::default_extensions();
    // The fixture's job is freed and replaced, and TearDown frees the replacement.
    job_free(job);
    job = setting_test::source_job();  // 300 frames at 29.97
    // The reader has 300 frames, matching source_job's range of 0 to 300.
    job->source.reader = new counting_reader(media::reader_avi2, 300);
    app_ui::install_setting_hooks();
    script.on(app_ui::job_setting_dialog_id, [&](ui::dialog& d) {
        ASSERT_TRUE(d.enabled(app_ui::job_ids::trim));
        d.click(app_ui::job_ids::trim);
        EXPECT_TRUE(d.enabled(ui::id_ok)) << "the trimmed job is a change";
        d.click(ui::id_ok);
    });
    script.on(app_ui::trim_dialog_id, [&](ui::dialog& d) {
        EXPECT_NE(app_ui::trim_dialog_player(), nullptr);
        EXPECT_EQ(d.text(out_frame), "300");
        // The time codes count from the reference time code of the setting dialog.
        EXPECT_EQ(texts(d, in_timecode), (std::vector<std::string>{"01", "00", "00", "00"}));
        // 300 frames at 29.97, counted at a nominal 30 a second, are 10 s after 01:00:00:00.
        EXPECT_EQ(texts(d, out_timecode), (std::vector<std::string>{"01", "00", "10", "00"}));
        d.set_text(in_frame, "30");
        d.set_text(out_frame, "240");
        d.click(ui::id_ok);
    });
    // The trim dialog's OK changes the working copy, and the setting dialog's OK then gives 1 and
    // stores the points 30 and 240 in the job.
    EXPECT_EQ(app_ui::run_job_setting_dialog(nullptr, job), 1);
    EXPECT_EQ(script.left_over(), "");
    EXPECT_EQ(job->source.encode_first, 30);
    EXPECT_EQ(job->source.encode_last, 240);
    // The job setting links are reset to empty, so later tests start without them.
    app_ui::set_job_setting_links({});
}

}  // namespace
