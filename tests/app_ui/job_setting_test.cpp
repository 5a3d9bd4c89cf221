// The encoder setting dialog (108): template mode, OK with and without changes, the time code,
// the output-type rules (Video CD, Super Video CD, DVD) and the bit rates with their clamps,
// arrows and file sizes.
#include <gtest/gtest.h>

#include "app/bitrate_size.h"
#include "app/templates.h"
#include "app/ui/job_setting.h"
#include "app/ui/resources.h"
#include "platform/registry.h"
#include "platform/ui/resources.h"
#include "tests/app_ui/setting_fixture.h"
#include "tests/support/help_check.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/ui_review.h"
#include "tests/support/ui_script.h"

// Qt's keywords stay out of the program's headers (a frame ring has "slots").
#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QWidget>

namespace {

using namespace app_ui::job_ids;
using setting_test::modal_script;

// Each test starts from a fresh source job that SetUp builds and TearDown frees, with the registry
// sandbox and scripted services as members, so stored settings and the scripted message box and
// file chooser answers last exactly as long as one test.
class JobSetting : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui_test::start_app();
        // The program's resources go in after the application starts, and the language is pinned
        // to English because the tests compare captions and texts in English.
        app_ui::add_tamenc_resources();
        ui::set_language(ui::language::english);
        setting_test::default_extensions();
        // Selects template 0 before source_job builds the job.
        current_template = 0;
        job = setting_test::source_job();
    }
    // Frees the job SetUp allocated; tests that refill it with job_copy still leave exactly one
    // job to free.
    void TearDown() override { job_free(job); }

    // Opens the dialog on the job and runs the steps while it is open.
    intptr_t run(std::function<void(ui::dialog&)> steps)
    {
        // The steps are tied to the dialog's id and run only once that dialog is open as a modal;
        // run_job_setting_dialog returns only after the steps close it.
        script.on(app_ui::job_setting_dialog_id, std::move(steps));
        const intptr_t result = app_ui::run_job_setting_dialog(nullptr, job);
        // Expects nothing to be left over in the script once the dialog has closed.
        EXPECT_EQ(script.left_over(), "");
        return result;
    }

    // Setting the text alone runs none of the dialog's checks; the focus_lost notice is what makes
    // it clamp and reformat, as in 20000 becoming 15,000.
    static void type(ui::dialog& d, int id, const std::string& text)
    {
        d.set_text(id, text);
        d.send_command(id, ui::notify::focus_lost);
    }

    // Sends a real key press to the edit, so the dialog's own up and down handling steps the rate,
    // not a value set by the test.
    static void arrow(ui::dialog& d, int edit, bool up)
    {
        QTest::keyClick(d.widget(edit), up ? Qt::Key_Up : Qt::Key_Down);
    }

    registry_sandbox registry;
    ui_test::scripted_services services;
    modal_script script;
    encode_job* job = nullptr;
};

// Reads a DWORD that the dialog saved under the template's "prev" key in the current user's hive.
uint32_t stored_prev(const char* name)
{
    plat::reg_key key = nullptr;
    // If the key cannot be opened, this initial value comes back unchanged, so the caller's
    // comparison fails instead of matching by chance.
    uint32_t value = 0xDEADBEEF;
    if (plat::reg_open_key(plat::hkey_current_user, "Software\\Orvell\\Tamvista\\template\\prev",
                           plat::key_query_value, &key) == 0) {
        plat::reg_query_dword(key, name, &value);
        plat::reg_close_key(key);
    }
    return value;
}

TEST_F(JobSetting, TemplateModeHasItsCaptionAndButtons)
{
    // An empty video file name is what puts the dialog into template mode here: the caption
    // becomes "Template setting" and OK reads "Replace".
    job->vid_file[0] = '\0';
    run([](ui::dialog& d) {
        EXPECT_EQ(d.caption(), "Template setting");
        EXPECT_EQ(d.text(ui::id_ok), "Replace");
        EXPECT_FALSE(d.shown(encode_now));
        EXPECT_TRUE(d.shown(delete_template));
        for (int id : {resize, ntsc, pal, vcd_size})
            EXPECT_FALSE(d.shown(id)) << id;
        for (int id : {output_video, output_audio, cbr_size, audio_size, trim})
            EXPECT_FALSE(d.enabled(id)) << id;
        EXPECT_TRUE(d.enabled(rate_default));
        // OK starts greyed because nothing has changed yet.
        EXPECT_FALSE(d.enabled(ui::id_ok));
        ui::save_screenshot(d, ui_test::screenshot_path("dialog_108_template"));
        d.send_command(ui::id_cancel);
    });
}

// The dialog on a job, in both languages: nothing overlaps or is cut, and the Japanese one
// (its tooltips too) speaks Japanese.
TEST_F(JobSetting, InBothLanguagesItFitsAndSpeaksItsLanguage)
{
    for (const ui::language l : {ui::language::english, ui::language::japanese}) {
        ui::set_language(l);
        run([l](ui::dialog& d) {
            // Each language gets its own name, so its review and its faults are reported apart.
            const std::string name = l == ui::language::japanese ? "dialog_108_job_ja" : "dialog_108_job_en";
            for (const std::string& fault : ui_test::review(d.window(), name))
                ADD_FAILURE() << name << ": " << fault;
            d.send_command(ui::id_cancel);
        });
    }
}

// Help by F1, and by Shift+F1 and a click, on every control leaves every value, the focus and
// its edit as they were (a click that gave "File size" and then "Audio file" the focus
// rewrote the rate from the size, 6,000 to 5,999, and enabled OK).
TEST_F(JobSetting, AskingForHelpChangesNothing)
{
    // 6,000 is the rate that the focus path in the comment above rewrote to 5,999.
    job->video.cbr_brate = 6000;
    run([](ui::dialog& d) {
        const std::vector<QWidget*> controls = ui_test::help_controls(d);
        // The count is what help_controls finds on this dialog; a control added or removed changes
        // it.
        EXPECT_EQ(controls.size(), 84u);  // every control the dialog shows
        for (const std::string& change : ui_test::help_changes(d.window(), controls))
            ADD_FAILURE() << change;
        d.send_command(ui::id_cancel);
    });
}

// Leaving a size as the rate showed it keeps the rate: the truncated size reads back as a
// rate a unit below (5,999 for 6,000 here).
TEST_F(JobSetting, PassingThroughTheSizesKeepsTheRates)
{
    // Each case pairs a video type with the size edit it shows and the rate edit that size is
    // derived from: the job's own type with the CBR pair, two-pass VBR with the average rate.
    const struct {
        int32_t type;
        int size, rate;
    } cases[] = {
        {job->video.video_type, cbr_size, cbr},
        {video_type_es_vbr_2pass, vbr_size, vbr_avg},
    };
    for (const auto& c : cases) {
        job->video.video_type = c.type;
        job->video.cbr_brate = job->video.vbr_brate_avg = 6000;
        job->video.vbr_brate_min = 2000;
        job->video.vbr_brate_max = 9000;
        run([&](ui::dialog& d) {
            ASSERT_TRUE(d.shown(c.size));
            QApplication::setActiveWindow(d.window());  // focus changes tell the edits
            // Focus enters the size edit and then leaves it for Cancel, the same path a user's
            // clicks take.
            d.set_focus(c.size);
            d.set_focus(ui::id_cancel);
            // Delivers the queued focus events before the rate is read back.
            QCoreApplication::processEvents();
            EXPECT_EQ(d.text(c.rate), "6,000") << c.size;
            // OK stays greyed because the rate came back unchanged, so nothing counts as a change.
            EXPECT_FALSE(d.enabled(ui::id_ok)) << c.size;
            d.send_command(ui::id_cancel);
        });
    }
}

TEST_F(JobSetting, OkWithoutAChangeReturns0AndSavesThePreviousSetting)
{
    // 7,000 is set on the job so that the saved "CBR bitrate" shows it was written even though OK
    // returned 0.
    job->video.cbr_brate = 7000;
    const intptr_t result = run([](ui::dialog& d) {
        EXPECT_EQ(d.caption(), "Encoder setting");
        EXPECT_TRUE(d.shown(encode_now));
        EXPECT_FALSE(d.shown(delete_template));
        EXPECT_FALSE(d.enabled(ui::id_ok));
        EXPECT_EQ(d.text(cbr), "7,000");
        // The tooltip's two lines are split by "\r\n".
        EXPECT_EQ(d.tooltip_text(input_video), "video : 720 x 480, 29.97 fps\r\naudio : 48000 Hz, 2 ch");
        EXPECT_EQ(d.tooltip_text(output_video), "720 x 480, 29.970 fps");
        // The trimming button shows bitmap 125 alone (also drawn for screens of twice the
        // density), at its own size.
        const auto* trim_button = qobject_cast<QAbstractButton*>(d.widget(trim));
        ASSERT_NE(trim_button, nullptr);
        // Both the 21-pixel bitmap and its 42-pixel double-density form are in the icon.
        EXPECT_EQ(trim_button->icon().availableSizes(), QList<QSize>({QSize(21, 21), QSize(42, 42)}));
        EXPECT_EQ(trim_button->iconSize(), QSize(21, 21));
        EXPECT_TRUE(trim_button->text().isEmpty());
        EXPECT_FALSE(d.window()->windowIcon().isNull());
        ui::save_screenshot(d, ui_test::screenshot_path("dialog_108_job"));
        d.send_command(ui::id_ok);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(stored_prev("CBR bitrate"), 7000u);
    EXPECT_EQ(stored_prev("Timecode ref offset"), 0x01000000u) << "the displayed time code";
}

TEST_F(JobSetting, TogglingOnlyAddCrcEnablesOk)
{
    run([](ui::dialog& d) {
        ASSERT_FALSE(d.enabled(ui::id_ok));
        // A single click on Add CRC is the only change; OK then writes the flag to the job, where
        // it ends at 0.
        d.click(crc);
        EXPECT_TRUE(d.enabled(ui::id_ok));
        d.click(ui::id_ok);
    });
    EXPECT_EQ(job->audio.crc, 0);
}

TEST_F(JobSetting, TimeCodeFieldsReadBackWithinADay)
{
    job->vid_file[0] = '\0';
    const intptr_t result = run([](ui::dialog& d) {
        // Typing 99 in every field clamps each one: hours to 23, frames to 29, minutes and seconds
        // to 59.
        for (int id : {tc_hours, tc_minutes, tc_seconds, tc_frames})
            type(d, id, "99");
        EXPECT_EQ(d.text(tc_hours), "23");
        EXPECT_EQ(d.text(tc_frames), "29");
        // The value packs one field per byte with hours highest: 0x17, 0x3B, 0x3B and 0x1D are 23,
        // 59, 59 and 29.
        EXPECT_EQ(app_ui::read_timecode_fields(d, {tc_hours, tc_minutes, tc_seconds, tc_frames}), 0x173B3B1Du);
        EXPECT_TRUE(d.enabled(ui::id_ok)) << "a new time code is a change";
        d.click(ui::id_ok);
    });
    EXPECT_EQ(result, 1);
    // Template mode reports OK as an overwrite of the template.
    EXPECT_EQ(job->template_action, template_action_overwrite);
    EXPECT_EQ(job->video.tc_ref, 0x173B3B1Du);
}

TEST_F(JobSetting, ConfirmedJobGetsItsStartTimeCodeAndFrameCount)
{
    // A 15 fps source is encoded at the nearest standard rate, 23.976.
    job->source.rate = 15;
    job->source.scale = 1;
    job->source.fps = 15;
    job->video.frame_rate_idx = 0;
    job->video.frame_rate_idx_nearest = 1;
    job->video.frame_rate_idx2 = 1;
    // The reference 01:00:00:00 sits at frame 24, which at 23.976 fps is about 1.001 s in, so
    // frame 0 lands one second earlier.
    job_select_timecode(job, 1);
    job->video.tc_ref = 0x01000000;  // 01:00:00:00 at frame 24
    job->video.tc_ref_frm = 24;
    const intptr_t result = run([](ui::dialog& d) {
        EXPECT_EQ(d.text(tc_hours), "01");
        EXPECT_EQ(d.text(tc_seconds), "00");
        // Deinterlacing is the change that makes OK return 1.
        d.click(deinterlace);
        d.click(ui::id_ok);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(job->pre.deinterlace, 1);
    EXPECT_EQ(job->video.tc_ref, 0u);
    EXPECT_EQ(job->video.tc_offset, 0x003B3B00u) << "00:59:59:00 at frame 0";
    EXPECT_EQ(job->job_frames, 480) << "300 frames at 15 take 479.5 at 23.976: the 480th shows the last";
    EXPECT_EQ(job->aud_out, 0) << "multiplexed types carry their audio";
}

TEST_F(JobSetting, VideoCdLocksTheAudioAndShowsItsRate)
{
    run([](ui::dialog& d) {
        d.click(mode_vcd);
        // A click applies the type to edit_job at once, before OK.
        EXPECT_EQ(edit_job.video.video_type, video_type_vcd);
        EXPECT_TRUE(d.shown(vcd_rate));
        // The Video CD rate is fixed and shown in its own edit in place of the CBR edit.
        EXPECT_EQ(d.text(vcd_rate), "1,150");
        EXPECT_FALSE(d.shown(cbr));
        EXPECT_FALSE(d.shown(cbr_size));
        EXPECT_FALSE(d.shown(vbr_size));
        EXPECT_TRUE(d.shown(vcd_size));
        // Index 6 of the audio bit rate list is 224, and the list is greyed so it cannot move.
        EXPECT_EQ(d.selected_item(audio_bitrate), 6);
        EXPECT_EQ(d.item_text(audio_bitrate, 6), "224");
        EXPECT_FALSE(d.enabled(audio_bitrate));
        EXPECT_FALSE(d.checked(crc));
        EXPECT_FALSE(d.enabled(crc));
        EXPECT_TRUE(d.checked(stereo));
        for (int id : {mono, joint_stereo, dual_channel})
            EXPECT_FALSE(d.enabled(id)) << id;
        EXPECT_TRUE(d.checked(rate_44100));
        EXPECT_FALSE(d.enabled(rate_48000));
        EXPECT_TRUE(d.checked(aspect_4_3));
        EXPECT_FALSE(d.enabled(aspect_16_9));
        EXPECT_TRUE(d.checked(system_stream));
        EXPECT_FALSE(d.enabled(elementary_stream));
        // 720 x 480 halves to the Video CD picture.
        EXPECT_EQ(edit_job.video.half_width, 1);
        EXPECT_EQ(edit_job.video.half_height, 1);
        EXPECT_TRUE(d.checked(ntsc));
        // 10.01 s of 1,374 kbit/s and the fixed overhead: 1,934,468 bytes.
        EXPECT_EQ(d.text(vcd_size), "1,934");
        ui::save_screenshot(d, ui_test::screenshot_path("dialog_108_vcd"));
        d.click(ui::id_ok);
    });
    EXPECT_EQ(job->video.video_type, video_type_vcd);
    EXPECT_EQ(job->audio.brate_idx, 6);
    EXPECT_EQ(job->audio.stereo, 1);
    EXPECT_EQ(job->audio.crc, 0);
    EXPECT_EQ(uint32_t{job->audio.output_format.nSamplesPerSec}, 44100u);
    // The output name takes the Video CD's .mpg extension.
    EXPECT_STREQ(job->vid_file, "/media/out/source.mpg");
}

TEST_F(JobSetting, SuperVideoCdForcesCrcAndLimitsTheRate)
{
    // CRC is cleared first so the Super Video CD's forced tick can be seen.
    job->audio.crc = 0;
    run([](ui::dialog& d) {
        d.click(mode_svcd);
        EXPECT_EQ(edit_job.video.video_type, video_type_svcd);
        EXPECT_TRUE(d.checked(crc));
        EXPECT_FALSE(d.enabled(crc));
        EXPECT_TRUE(d.checked(rate_44100));
        EXPECT_FALSE(d.enabled(rate_32000));
        EXPECT_EQ(d.text(cbr), "2,460") << "6,000 is above the Super Video CD limit";
        // Typing far above the limit after choosing the type clamps back to the same 2,460.
        type(d, cbr, "20000");
        EXPECT_EQ(d.text(cbr), "2,460");
        d.click(ui::id_ok);
    });
    EXPECT_EQ(job->audio.crc, 1);
    EXPECT_EQ(job->video.cbr_brate, 2460);
}

TEST_F(JobSetting, BitRateEditsClampToTheirCeilings)
{
    struct row {
        int mode;      // radio chosen first (0: none)
        const char* typed;
        const char* shown;
        int32_t stored;
    };
    // Rows cover the general ceiling, the DVD and Super Video CD ceilings, the floor of 500 for a
    // typed 100, and a value with a thousands separator taken as typed.
    const row rows[] = {
        {0, "20000", "15,000", 15000}, {mode_dvd, "20000", "9,800", 9800}, {mode_svcd, "20000", "2,460", 2460},
        {0, "100", "500", 500},        {0, "12,345", "12,345", 12345},
    };
    for (const row& r : rows) {
        // Each row rebuilds the job from a fresh source job, because the previous row's OK wrote
        // its rate into this one.
        job_init(job);
        setting_test::default_extensions();
        encode_job* fresh = setting_test::source_job();
        job_copy(job, fresh);
        job_free(fresh);
        run([&](ui::dialog& d) {
            if (r.mode)
                d.click(r.mode);
            type(d, cbr, r.typed);
            EXPECT_EQ(d.text(cbr), r.shown) << r.typed;
            d.click(ui::id_ok);
        });
        EXPECT_EQ(job->video.cbr_brate, r.stored) << r.typed;
    }
}

TEST_F(JobSetting, RateArrowsStepBy500FromTheNearestMultiple)
{
    run([](ui::dialog& d) {
        // set_text without focus_lost leaves 1,234 unclamped for the arrow to step.
        d.set_text(cbr, "1,234");
        // Steps go from the nearest multiple of 500: 1,234 is nearest 1,000, so up gives 1,500 and
        // down gives 500.
        arrow(d, cbr, true);
        EXPECT_EQ(d.text(cbr), "1,500");
        EXPECT_EQ(edit_job.video.cbr_brate, 1500);
        d.set_text(cbr, "1,234");
        arrow(d, cbr, false);
        EXPECT_EQ(d.text(cbr), "500");
        arrow(d, cbr, false);
        // At the floor a further step down leaves 500.
        EXPECT_EQ(d.text(cbr), "500") << "the floor";
        // A minimum stepped past the average raises the average (and the maximum) with it.
        d.click(vbr_2pass);
        type(d, vbr_avg, "6000");
        d.set_text(vbr_min, "6,000");
        arrow(d, vbr_min, true);
        EXPECT_EQ(d.text(vbr_min), "6,500");
        EXPECT_EQ(d.text(vbr_avg), "6,500");
        EXPECT_EQ(edit_job.video.vbr_brate_avg, 6500);
        d.click(ui::id_ok);
    });
    EXPECT_EQ(job->video.video_type, video_type_es_vbr_2pass);
}

TEST_F(JobSetting, SizesFollowTheRateAndTheUnit)
{
    job->video.video_type = video_type_es_cbr;
    run([](ui::dialog& d) {
        // 6,000 kbit/s for 10.01 s: 7,507,500 bytes.
        EXPECT_EQ(d.text(cbr_size), "7,507");
        d.select_item(video_size_unit, 3);
        d.send_command(video_size_unit, ui::notify::selection_changed);
        // Unit index 3 divides by a million: 7,507,500 becomes 7.
        EXPECT_EQ(d.text(cbr_size), "7");
        EXPECT_FALSE(d.enabled(ui::id_ok)) << "a unit is a display only";
        d.select_item(video_size_unit, 1);
        d.send_command(video_size_unit, ui::notify::selection_changed);
        // A size beyond the ceiling gives the ceiling's rate and size.
        type(d, cbr_size, "999,999,999");
        EXPECT_EQ(d.text(cbr), "15,000");
        EXPECT_EQ(d.text(cbr_size), "18,768");
        // A size inside the limits keeps what was typed.
        type(d, cbr_size, "5,000");
        // 5,000,000 bytes × 8 / 10.01 s is 3,996,004 bit/s, truncated to 3,996 kbit/s.
        EXPECT_EQ(d.text(cbr), "3,996");
        EXPECT_EQ(d.text(cbr_size), "5,000");
        d.click(ui::id_ok);
    });
    EXPECT_EQ(job->video.cbr_brate, 3996);
}

TEST_F(JobSetting, ZeroDurationKeepsTheRateAndShowsSize0)
{
    // Making the last frame equal to the first gives zero duration, so no size can define a rate
    // and the rate keeps 6,000.
    job->source.encode_last = job->source.encode_first;
    run([](ui::dialog& d) {
        EXPECT_EQ(d.text(cbr_size), "0");
        type(d, cbr_size, "5,000");
        EXPECT_EQ(d.text(cbr), "6,000");
        EXPECT_EQ(d.text(cbr_size), "0");
        EXPECT_EQ(edit_job.video.cbr_brate, 6000);
        d.send_command(ui::id_cancel);
    });
}

TEST_F(JobSetting, DvdCapsTheRatesAndForces48kHz)
{
    // 12,000 is above the DVD ceiling of 9,800, and aspect value 4 is one that DVD greys, so both
    // must move.
    job->video.cbr_brate = 12000;
    job->video.aspect_ratio = 4;
    run([](ui::dialog& d) {
        d.click(mode_dvd);
        EXPECT_EQ(d.text(cbr), "9,800");
        EXPECT_TRUE(d.checked(aspect_16_9));
        EXPECT_FALSE(d.enabled(aspect_221));
        EXPECT_TRUE(d.checked(rate_48000));
        EXPECT_FALSE(d.enabled(rate_44100));
        EXPECT_TRUE(d.checked(ntsc)) << "720 x 480 is an NTSC picture";
        EXPECT_FALSE(d.enabled(resize));
        d.click(ui::id_ok);
    });
    EXPECT_EQ(job->video.dvd, 1);
    EXPECT_EQ(job->video.video_type, video_type_ps_cbr);
    EXPECT_EQ(job->video.cbr_brate, 9800);
    // The aspect moves to the 16:9 choice, stored as 3.
    EXPECT_EQ(job->video.aspect_ratio, 3);
}

TEST_F(JobSetting, ElementaryStreamsGetAnAudioFileOfTheirKind)
{
    job->audio.source_format.nChannels = 0;  // a source without audio
    // The source has no channels, so the WAV output cannot copy its format and takes two channels.
    job->audio.source_format.nSamplesPerSec = 0xFFFFFFFFu;
    job->audio.stereo = 0;
    run([](ui::dialog& d) {
        d.click(elementary_stream);
        EXPECT_EQ(edit_job.video.video_type, video_type_es_cbr);
        EXPECT_STREQ(edit_job.vid_file, "/media/out/source.mpv");
        EXPECT_TRUE(d.enabled(audio_out));
        EXPECT_TRUE(d.checked(audio_out));
        EXPECT_EQ(d.text(output_audio), "/media/out/source.mpa");
        d.click(audio_wave);
        EXPECT_EQ(edit_job.audio.aud_mode, aud_mode_wave);
        EXPECT_EQ(edit_job.audio.output_format.nChannels, 2) << "two channels without source audio";
        EXPECT_EQ(edit_job.audio.stereo, 1) << "monaural leaves for stereo";
        EXPECT_STREQ(edit_job.aud_file, "/media/out/source.wav");
        EXPECT_FALSE(d.enabled(audio_bitrate));
        EXPECT_FALSE(d.enabled(crc));
        // 10.01 s of 48 kHz 16-bit stereo and the 44-byte header, in kB.
        EXPECT_EQ(d.text(audio_size), "1,921");
        d.click(ui::id_ok);
    });
    EXPECT_EQ(job->audio.aud_mode, aud_mode_wave);
    EXPECT_EQ(job->aud_out, 1);
}

TEST_F(JobSetting, CancelLeavesTheJobAndTheWorkingReaderGoes)
{
    // A copy of the job taken before the dialog lets the whole video block be compared byte for
    // byte after Cancel.
    encode_job* before = job_alloc();
    job_copy(before, job);
    run([](ui::dialog& d) {
        d.click(mode_mpeg1);
        type(d, title, "renamed");
        d.click(ui::id_cancel);
    });
    EXPECT_EQ(std::memcmp(&before->video, &job->video, sizeof before->video), 0);
    EXPECT_STREQ(job->title, "source");
    job_free(before);
}

TEST_F(JobSetting, DeleteAsksAndReportsTheAction)
{
    job->vid_file[0] = '\0';
    std::snprintf(job->title, sizeof job->title, "Fast");
    // Answers are used in order: No to the first delete, which leaves the dialog open, then Yes to
    // the second.
    services.box_answers = {ui::id_no, ui::id_yes};
    const intptr_t result = run([](ui::dialog& d) {
        d.click(delete_template);
        EXPECT_TRUE(ui::find_open_dialog(app_ui::job_setting_dialog_id) != nullptr) << "No keeps it open";
        d.click(delete_template);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(job->template_action, template_action_delete);
    ASSERT_EQ(services.boxes.size(), 2u);
    EXPECT_EQ(services.boxes[0].text, "Are you sure you want to delete 'Fast' ?");
    EXPECT_EQ(services.boxes[0].caption, "Confirmation");
}

TEST_F(JobSetting, SaveChooserNamesTheOtherFilesAfterTheVideo)
{
    // The chooser's answer ends in .m2p, not the filter's default mpg, and the name is kept as
    // chosen.
    services.file_answers = {std::string("/media/elsewhere/clip.m2p")};
    run([](ui::dialog& d) {
        d.click(output_video_browse);
        EXPECT_EQ(d.text(output_video), "/media/elsewhere/clip.m2p");
        // The companion files take the video's folder and base name with their own extensions.
        EXPECT_STREQ(edit_job.vaf_file, "/media/elsewhere/clip.vaf");
        EXPECT_STREQ(edit_job.aud_file, "/media/elsewhere/clip.mpa");
        EXPECT_TRUE(d.enabled(ui::id_ok));
        d.click(ui::id_ok);
    });
    ASSERT_EQ(services.file_requests.size(), 1u);
    const ui::file_request& r = services.file_requests[0];
    EXPECT_TRUE(r.save);
    EXPECT_EQ(r.title, "Video output file");
    ASSERT_EQ(r.filters.size(), 2u);
    EXPECT_EQ(r.filters[0].description, "MPEG-2 Program Streams (*.mpg)");
    EXPECT_EQ(r.default_extension, "mpg");
    EXPECT_STREQ(job->vid_file, "/media/elsewhere/clip.m2p");
}

TEST_F(JobSetting, AudioChooserKeepsTheExtensionWithItsFilter)
{
    job->video.video_type = video_type_es_cbr;
    services.file_answers = {std::string("/media/out/music.aif")};
    // The test picks the audio file and presses OK, and afterwards calls the chooser's type-change
    // callback directly.
    run([&](ui::dialog& d) {
        d.click(output_audio_browse);
        d.click(ui::id_ok);
    });
    ASSERT_EQ(services.file_requests.size(), 1u);
    ui::file_request& r = services.file_requests[0];
    ASSERT_TRUE(r.on_type_change);
    // Filter index 2 swaps the extension to .wav and 3 to .aif, replacing only the last extension,
    // as in clip.v1.
    EXPECT_EQ(r.on_type_change(2, "/media/out/music.mpa"), "/media/out/music.wav");
    EXPECT_EQ(r.on_type_change(3, "clip.v1.mpa"), "clip.v1.aif");
    // Index 4 gives an empty string back.
    EXPECT_EQ(r.on_type_change(4, "clip.mpa"), "");
    EXPECT_STREQ(job->aud_file, "/media/out/music.aif");
}

}  // namespace
