// The plug-in's dialogs on their own, offscreen with scripted services: the encoder setting
// dialog's output-type rules, bit rates and arrows, audio kinds and paths, quality group and OK
// rules; the video setting dialog in the plug-in's id set; the Extensions dialog and its
// registry values; the About dialog; both languages.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "app/ui/video_setting.h"
#include "platform/registry.h"
#include "platform/ui/resources.h"
#include "premiere/plugin_registry.h"
#include "premiere/strings.h"
#include "premiere/ui/perf_dialog.h"
#include "premiere/ui/plugin_dialogs.h"
#include "tests/support/help_check.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/ui_review.h"
#include "tests/support/ui_script.h"

using namespace prem;
using namespace prem::encoder_ids;

namespace {

using ui_test::modal_script;

// An edit typed into and left, as the user does.
void type(ui::dialog& d, int id, const std::string& text)
{
    // Clearing first makes the typed keys replace the text rather than append to it. The
    // focus_lost notice then has the dialog check and store the edit, which set_text alone does
    // not do; tests use set_text only to give an arrow a starting value.
    d.set_text(id, "");
    QTest::keyClicks(d.widget(id), QString::fromStdString(text));
    d.send_command(id, ui::notify::focus_lost);
}

// The dialog steps a rate edit to the next multiple of 500 in the arrow's direction rather than by
// a fixed amount. For example, 6,100 up gives 6,500 and 6,300 down gives 6,000.
void arrow(ui::dialog& d, int edit, bool up)
{
    QTest::keyClick(d.widget(edit), up ? Qt::Key_Up : Qt::Key_Down);
}

// Reads one text value from the plug-in key in the current user's hive and returns it, or a marker
// text: "<no key>" if the key won't open, "<missing>" if the query fails, "<bad size or type>"
// otherwise.
std::string stored_extension(const char* name)
{
    plat::reg_key key = nullptr;
    if (plat::reg_open_key(plat::hkey_current_user, plugin_key, plat::key_query_value, &key) != 0)
        return "<no key>";
    // Passing one byte less than the buffer's size means a value that fills the buffer still
    // leaves a terminating zero for strlen.
    char value[16] = {};
    uint32_t type = 0, size = sizeof value - 1;
    const int rc = plat::reg_query_value(key, name, &type, value, &size);
    plat::reg_close_key(key);
    if (rc != 0)
        return "<missing>";
    // Texts are stored with their terminating zero.
    return size == std::strlen(value) + 1 && type == plat::reg_sz ? value : "<bad size or type>";
}

// Each test gets its own registry sandbox, scripted file and URL services, and a modal script that
// answers each dialog by its id. The host and working settings start from the same defaults, and
// the encoder dialog is run on both.
class PluginDialogs : public testing::Test {
protected:
    void SetUp() override
    {
        // The app and the plug-in's resources must exist before any dialog can be built. English
        // is set here, so every test starts in it even after one that switched language.
        ui_test::start_app();
        add_plugin_resources();
        ui::set_language(ui::language::english);
        load_extension_settings();
        compile_settings_default(&host);
        // Fixed output paths, so the tests can trace how the dialog renames them as types and
        // extensions change.
        std::snprintf(host.vid_file, sizeof host.vid_file, "/media/out/clip.mpg");
        std::snprintf(host.aud_file, sizeof host.aud_file, "/media/out/clip.mpa");
        // Working starts as a byte-for-byte copy of host, so a test changes only the fields it
        // sets before calling run.
        std::memcpy(&working, &host, sizeof host);
    }

    // Registers the steps for the encoder setting dialog and runs that dialog modally. It then
    // checks that no scripted step went unused. The return value is the dialog's result: the tests
    // see 1 after OK and 0 after Cancel, or after Enter while OK is greyed.
    intptr_t run(std::function<void(ui::dialog&)> steps)
    {
        script.on(encoder_setting_dialog_id, std::move(steps));
        const intptr_t result = run_encoder_setting_dialog(nullptr, &host, &working);
        EXPECT_EQ(script.left_over(), "");
        return result;
    }

    // Members are built in the order declared, so the sandbox is in place before the services and
    // the script, and it is torn down after them.
    registry_sandbox sandbox;
    ui_test::scripted_services services;
    modal_script script;
    compile_settings host{};
    compile_settings working{};
};

TEST_F(PluginDialogs, OpensOnTheDefaultsAndOkWithoutAChangeKeepsNothing)
{
    const intptr_t result = run([](ui::dialog& d) {
        EXPECT_EQ(d.caption(), "Encoder setting");
        EXPECT_TRUE(d.checked(mode_dvd));
        EXPECT_FALSE(d.checked(mode_mpeg2));
        EXPECT_TRUE(d.checked(cbr_1pass));
        EXPECT_TRUE(d.checked(system_stream));
        EXPECT_FALSE(d.checked(elementary_stream));
        EXPECT_FALSE(d.shown(audio_mpeg1)) << "audio file controls hidden";
        EXPECT_FALSE(d.enabled(audio_file));
        EXPECT_FALSE(d.enabled(audio_browse));
        EXPECT_EQ(d.text(cbr), "6,000");
        EXPECT_EQ(d.text(vbr_min), "2,000");
        EXPECT_EQ(d.text(vbr_avg), "6,000");
        EXPECT_EQ(d.text(vbr_max), "9,000");
        EXPECT_FALSE(d.enabled(vbr_max));
        EXPECT_EQ(d.selected_item(audio_bitrate), 7);
        EXPECT_EQ(d.text(audio_bitrate), "256");
        EXPECT_EQ(d.item_count(audio_bitrate), 10);
        EXPECT_TRUE(d.checked(joint_stereo));
        EXPECT_TRUE(d.checked(crc));
        EXPECT_TRUE(d.checked(aspect_4_3));
        EXPECT_FALSE(d.enabled(aspect_221));
        EXPECT_FALSE(d.enabled(aspect_square));
        EXPECT_FALSE(d.checked(quality));
        EXPECT_EQ(d.text(qchar), "16");
        EXPECT_EQ(d.pos(qchar_bar), 16);
        EXPECT_EQ(d.pos(complexity), 2);
        EXPECT_FALSE(d.enabled(complexity));
        EXPECT_EQ(d.text(tc_hours), "01");
        EXPECT_EQ(d.text(tc_frames), "00");
        EXPECT_EQ(d.text(ref_frame), "0");
        EXPECT_EQ(d.text(video_file), "/media/out/clip.mpg");
        // OK stays greyed until something changes, so an unchanged record is never reported as
        // edited.
        EXPECT_FALSE(d.enabled(ui::id_ok));
        ui::save_screenshot(d, ui_test::screenshot_path("plugin_dialog_103_encoder_setting"));
        // send_command is used instead of click, so the press arrives even though the button is
        // disabled. The result of 0 checks that it is ignored.
        d.send_command(ui::id_ok);  // Enter, with OK greyed
    });
    EXPECT_EQ(result, 0);
}

// Help by F1, and by Shift+F1 and a click, on every control of the encoder setting and of its
// video setting leaves every value, the focus and its edit as they were.
TEST_F(PluginDialogs, AskingForHelpChangesNothing)
{
    // This flag proves that the Advanced button really reached the nested dialog, so its checks
    // were not silently skipped.
    bool video_setting_asked = false;
    script.on(app_ui::plugin_video_setting_dialog_id, [&](ui::dialog& v) {
        const std::vector<QWidget*> controls = ui_test::help_controls(v);
        EXPECT_EQ(controls.size(), 27u);  // every control the dialog shows
        // The prefix tells apart the failures of the two dialogs that share this test.
        for (const std::string& change : ui_test::help_changes(v.window(), controls))
            ADD_FAILURE() << "104: " << change;
        video_setting_asked = true;
        v.click(ui::id_cancel);
    });
    const intptr_t result = run([](ui::dialog& d) {
        const std::vector<QWidget*> controls = ui_test::help_controls(d);
        EXPECT_EQ(controls.size(), 50u);  // every control the dialog shows
        for (const std::string& change : ui_test::help_changes(d.window(), controls))
            ADD_FAILURE() << "103: " << change;
        EXPECT_EQ(d.text(cbr), "6,000");
        d.click(advanced);
        // Cancelling the nested dialog leaves OK greyed, so asking for help there counts as no
        // change either.
        EXPECT_FALSE(d.enabled(ui::id_ok));
        d.click(ui::id_cancel);
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(video_setting_asked);
}

TEST_F(PluginDialogs, DvdHoldsTheRatesAtItsCeilingAndMpeg2LiftsIt)
{
    // The test starts in MPEG-2 with rates and an aspect that DVD does not allow, then switches to
    // DVD.
    working.dvd = 0;
    working.cbr_brate = 12000;
    working.video_type = video_type_mpeg2_vbr;
    working.aspect_ratio = 4;
    const intptr_t result = run([&](ui::dialog& d) {
        EXPECT_TRUE(d.checked(mode_mpeg2));
        EXPECT_TRUE(d.checked(vbr_2pass));
        EXPECT_FALSE(d.enabled(system_stream));
        d.click(mode_dvd);
        // Switching to DVD clamps the CBR rate from 12,000 to the DVD ceiling of 9,800. The test's
        // final check shows that switching back to MPEG-2 does not restore 12,000.
        EXPECT_EQ(d.text(cbr), "9,800");
        EXPECT_FALSE(d.enabled(aspect_221));
        EXPECT_FALSE(d.enabled(aspect_square));
        EXPECT_TRUE(d.checked(aspect_16_9)) << "2.21:1 gives way to 16:9";
        // Aspect 4, the 2.21:1 choice, is moved to 3, 16:9, in the record itself and not only on
        // screen.
        EXPECT_EQ(working.aspect_ratio, 3);
        type(d, vbr_max, "12000");
        EXPECT_EQ(d.text(vbr_max), "9,800");
        EXPECT_EQ(working.vbr_brate_max, 9800);
        arrow(d, vbr_max, true);
        EXPECT_EQ(d.text(vbr_max), "9,800") << "the arrows stop at the ceiling";
        // Once MPEG-2 lifts the ceiling, the same 12,000 is stored unchanged.
        d.click(mode_mpeg2);
        type(d, vbr_max, "12000");
        EXPECT_EQ(working.vbr_brate_max, 12000);
        EXPECT_TRUE(d.enabled(aspect_221));
        d.click(ui::id_ok);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(working.dvd, 0);
    EXPECT_EQ(working.video_type, video_type_mpeg2_vbr);
    EXPECT_EQ(working.cbr_brate, 9800);
}

TEST_F(PluginDialogs, BitRateEditsAndArrows)
{
    working.dvd = 0;
    working.video_type = video_type_mpeg2_vbr;
    run([&](ui::dialog& d) {
        // The arrows snap rather than add: 6,100 goes up to the next multiple of 500, 6,500, and
        // 6,300 goes down to 6,000.
        d.click(cbr_1pass);
        d.set_text(cbr, "6,100");
        arrow(d, cbr, true);
        EXPECT_EQ(d.text(cbr), "6,500");
        d.set_text(cbr, "6,300");
        arrow(d, cbr, false);
        EXPECT_EQ(d.text(cbr), "6,000");
        EXPECT_EQ(working.cbr_brate, 6000);
        d.click(vbr_2pass);
        // The minimum carries the average and the maximum up with it.
        d.set_text(vbr_min, "8,800");
        // Stepping the minimum from 8,800 to 9,500 passes both the average of 6,000 and the
        // maximum of 9,000, so both are raised to 9,500.
        arrow(d, vbr_min, true);
        EXPECT_EQ(d.text(vbr_min), "9,500");
        EXPECT_EQ(d.text(vbr_avg), "9,500");
        EXPECT_EQ(d.text(vbr_max), "9,500");
        // The maximum carries them down.
        d.set_text(vbr_max, "3,000");
        // Stepping the maximum from 3,000 to 2,500 pulls the average and the minimum, both at
        // 9,500, down to 2,500.
        arrow(d, vbr_max, false);
        EXPECT_EQ(working.vbr_brate_max, 2500);
        EXPECT_EQ(working.vbr_brate_avg, 2500);
        EXPECT_EQ(working.vbr_brate_min, 2500);
        EXPECT_EQ(d.text(vbr_min), "2,500");
        // An average below the minimum lowers the minimum; above the maximum raises it.
        d.set_text(vbr_avg, "2,000");
        // The average goes from 2,000 down to 1,500, under the minimum of 2,500, so the minimum
        // drops to 1,500 while the maximum stays at 2,500.
        arrow(d, vbr_avg, false);
        EXPECT_EQ(working.vbr_brate_avg, 1500);
        EXPECT_EQ(working.vbr_brate_min, 1500);
        EXPECT_EQ(working.vbr_brate_max, 2500);
        d.set_text(vbr_avg, "2,500");
        // The average goes from 2,500 up to 3,000, over the maximum of 2,500, so the maximum rises
        // to 3,000.
        arrow(d, vbr_avg, true);
        EXPECT_EQ(working.vbr_brate_max, 3000);
        // Typed values are held between their neighbours.
        type(d, vbr_min, "4000");
        EXPECT_EQ(d.text(vbr_min), "3,000") << "a minimum above the average stores the average";
        type(d, vbr_avg, "100");
        EXPECT_EQ(d.text(vbr_avg), "3,000") << "at least the minimum";
        // With the minimum typed as 0, the floor still holds the average at 500. The CBR checks
        // below show the same 500 floor, and an MPEG-2 ceiling of 15,000.
        type(d, vbr_min, "0");
        type(d, vbr_avg, "100");
        EXPECT_EQ(d.text(vbr_avg), "500");
        type(d, vbr_max, "200");
        EXPECT_EQ(d.text(vbr_max), "500") << "at least the average";
        d.click(cbr_1pass);
        type(d, cbr, "300");
        EXPECT_EQ(d.text(cbr), "500");
        type(d, cbr, "20000");
        EXPECT_EQ(d.text(cbr), "15,000");
        d.click(ui::id_cancel);
    });
}

TEST_F(PluginDialogs, SuperVideoCdLocksCrcAndItsRate)
{
    // The starting record has a square-pixel aspect, CRC off and half width on, all of which Super
    // Video CD overrides.
    working.dvd = 0;
    working.aspect_ratio = 1;
    working.crc = 0;
    working.half_width = 1;
    const intptr_t result = run([&](ui::dialog& d) {
        d.click(mode_svcd);
        EXPECT_TRUE(d.checked(crc));
        EXPECT_FALSE(d.enabled(crc));
        // The rate is fixed at 2,460. The later typed 3000 snaps back to it.
        EXPECT_EQ(d.text(cbr), "2,460");
        EXPECT_TRUE(d.checked(system_stream));
        EXPECT_FALSE(d.enabled(elementary_stream));
        // Only one-pass CBR and two-pass CBR are offered here. VBR is disabled, and the audio kind
        // buttons are hidden because the stream is forced to a system stream.
        EXPECT_FALSE(d.enabled(vbr_2pass));
        EXPECT_TRUE(d.enabled(cbr_2pass));
        EXPECT_FALSE(d.shown(audio_wave));
        EXPECT_TRUE(d.checked(aspect_4_3)) << "SAR 1:1 gives way to 4:3";
        EXPECT_EQ(working.video_type, video_type_svcd_cbr);
        d.click(cbr_2pass);
        EXPECT_EQ(working.video_type, video_type_svcd_mpc);
        type(d, cbr, "3000");
        EXPECT_EQ(d.text(cbr), "2,460");
        d.click(ui::id_ok);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(working.video_type, video_type_svcd_mpc);
    EXPECT_EQ(working.dvd, 0);
    EXPECT_EQ(working.crc, 1);
    // Half width is cleared by switching modes, although the dialog never showed it.
    EXPECT_EQ(working.half_width, 0);
    EXPECT_EQ(working.aspect_ratio, 2);
    EXPECT_STREQ(working.vid_file, "/media/out/clip.mpg") << "svcdext";
}

TEST_F(PluginDialogs, VideoCdShowsItsFixedRateAndLocksTheAudio)
{
    // The VCD extension is set before the dialog opens, so the VCD path uses .dat instead of the
    // default.
    std::snprintf(plugin_extensions.vcdext, sizeof plugin_extensions.vcdext, "dat");
    const intptr_t result = run([&](ui::dialog& d) {
        d.click(mode_vcd);
        // In VCD mode a fixed rate label replaces the CBR edit and its arrows.
        EXPECT_FALSE(d.shown(cbr));
        EXPECT_FALSE(d.shown(cbr_arrows));
        EXPECT_TRUE(d.shown(vcd_rate));
        EXPECT_EQ(d.text(vcd_rate), "1,150");
        // In VCD the audio is fixed at 224 kbit/s stereo without CRC, and the bitrate list is
        // disabled.
        EXPECT_EQ(d.text(audio_bitrate), "224");
        EXPECT_FALSE(d.enabled(audio_bitrate));
        EXPECT_TRUE(d.checked(stereo));
        EXPECT_FALSE(d.checked(crc));
        EXPECT_FALSE(d.enabled(aspect_16_9));
        EXPECT_TRUE(d.checked(aspect_4_3));
        EXPECT_FALSE(d.enabled(cbr_2pass));
        EXPECT_EQ(d.text(video_file), "/media/out/clip.dat");
        ui::save_screenshot(d, ui_test::screenshot_path("plugin_dialog_103_video_cd"));
        d.click(mode_mpeg1);
        EXPECT_TRUE(d.shown(cbr));
        EXPECT_FALSE(d.shown(vcd_rate));
        EXPECT_TRUE(d.enabled(audio_bitrate));
        // Leaving VCD shows the stored 256 again, so VCD's fixed audio does not overwrite what the
        // other modes display.
        EXPECT_EQ(d.text(audio_bitrate), "256") << "the audio shows the fields again";
        EXPECT_EQ(working.video_type, video_type_system_cbr);
        d.click(mode_vcd);
        d.click(ui::id_ok);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(working.video_type, video_type_vcd_cbr);
    EXPECT_EQ(working.stereo, 1);
    // Returning to VCD and pressing OK stores the VCD audio: brate_idx 6 in place of the default's
    // 7, stereo on and CRC off.
    EXPECT_EQ(working.brate_idx, 6);
    EXPECT_EQ(working.crc, 0);
    EXPECT_EQ(working.aspect_ratio, 2);
}

TEST_F(PluginDialogs, OutputTypesFollowTheModeRateAndStreamButtons)
{
    // With dvd cleared, the defaults start as an MPEG-2 program stream. Each row is one click, and
    // each result depends on the state the earlier rows left.
    working.dvd = 0;
    struct row {
        int button;
        int32_t type;
        const char* video_path;
    };
    // From the MPEG-2 program stream, one click after another.
    const row rows[] = {
        {elementary_stream, video_type_mpeg2_cbr, "/media/out/clip.mpv"},
        {cbr_2pass, video_type_mpeg2_mpc, "/media/out/clip.mpv"},
        {vbr_2pass, video_type_mpeg2_vbr, "/media/out/clip.mpv"},
        {mode_mpeg1, video_type_mpeg1_mpc, "/media/out/clip.m1v"},
        {system_stream, video_type_system_mpc, "/media/out/clip.mpg"},
        {cbr_1pass, video_type_system_cbr, "/media/out/clip.mpg"},
        {elementary_stream, video_type_mpeg1_cbr, "/media/out/clip.m1v"},
        {mode_dvd, video_type_mpeg2_cbr, "/media/out/clip.mpv"},
        {system_stream, video_type_program_cbr, "/media/out/clip.mpg"},
        {cbr_2pass, video_type_program_mpc, "/media/out/clip.mpg"},
        {mode_vcd, video_type_vcd_mpc, "/media/out/clip.mpg"},
        {mode_mpeg2, video_type_program_mpc, "/media/out/clip.mpg"},
    };
    // Giving MPEG-1 elementary video its own extension shows that the path switches between .m1v
    // and .mpv with the mode.
    std::snprintf(plugin_extensions.video1ext, sizeof plugin_extensions.video1ext, "m1v");
    run([&](ui::dialog& d) {
        // Mode, pass and stream type combine. For example, VCD clicked from program two-pass keeps
        // two-pass (vcd_mpc), and MPEG-2 clicked back gives program_mpc again.
        for (const row& r : rows) {
            d.click(r.button);
            // The trace is placed after the click but before the expectations, so any failure
            // names the button just clicked.
            SCOPED_TRACE(r.button);
            EXPECT_EQ(working.video_type, r.type);
            EXPECT_STREQ(working.vid_file, r.video_path);
            EXPECT_EQ(d.text(video_file), r.video_path);
            // The output types are bit flags, so OR-ing the five elementary types and testing
            // against the type tells elementary output apart. The audio kind buttons are shown
            // only for elementary output.
            const bool elementary = (r.type & (video_type_mpeg2_cbr | video_type_mpeg2_mpc | video_type_mpeg2_vbr |
                                               video_type_mpeg1_cbr | video_type_mpeg1_mpc)) != 0;
            EXPECT_EQ(d.checked(elementary_stream), elementary);
            EXPECT_EQ(d.shown(audio_wave), elementary) << "audio file controls";
        }
        d.click(ui::id_cancel);
    });
}

TEST_F(PluginDialogs, AudioKindsAndTheirPaths)
{
    working.dvd = 0;
    working.video_type = video_type_mpeg2_cbr;
    std::snprintf(working.aud_file, sizeof working.aud_file, "/media/out/a.mpa");
    // Queues the answer for the one file chooser this test opens, the video browse.
    services.file_answers.push_back("/media/clips/clip.m2v");
    const intptr_t result = run([&](ui::dialog& d) {
        EXPECT_TRUE(d.shown(audio_wave));
        d.click(audio_wave);
        // Choosing WAVE renames the audio path's extension, from a.mpa to a.wav.
        EXPECT_EQ(d.text(audio_file), "/media/out/a.wav");
        d.click(system_stream);
        // A system stream forces MPEG-1 Layer II audio. Going back to elementary reads the kind
        // from the path's extension, .wav, rather than restoring a remembered button.
        EXPECT_EQ(working.aud_mode, aud_mode_layer2);
        d.click(elementary_stream);
        EXPECT_EQ(working.aud_mode, aud_mode_wave) << "the path's extension names the kind";
        EXPECT_TRUE(d.checked(audio_wave));
        d.click(audio_aiff);
        d.click(video_browse);
        EXPECT_EQ(d.text(video_file), "/media/clips/clip.m2v");
        // Browsing for the video file also moves the audio path to the same folder and name, with
        // the extension of the current kind, AIFF.
        EXPECT_EQ(d.text(audio_file), "/media/clips/clip.aif");
        type(d, audio_file, "/media/out/b.MPA");
        // The upper-case .MPA still selects Layer II, so the extension is matched without regard
        // to case.
        EXPECT_EQ(working.aud_mode, aud_mode_layer2);
        EXPECT_TRUE(d.checked(audio_mpeg1));
        d.click(ui::id_ok);
    });
    EXPECT_EQ(result, 1);
    // Only the video chooser was opened, so exactly one request was recorded. The video filter
    // list has two entries, the first for .mpv.
    ASSERT_EQ(services.file_requests.size(), 1u);
    const ui::file_request& r = services.file_requests[0];
    EXPECT_EQ(r.title, "Video output file");
    ASSERT_EQ(r.filters.size(), 2u);
    EXPECT_EQ(r.filters[0].description, "MPEG-2 Video Files (*.mpv)");
    EXPECT_EQ(r.filters[0].patterns, "*.mpv");
    EXPECT_STREQ(working.aud_file, "/media/out/b.MPA");
}

TEST_F(PluginDialogs, AudioFileChooserFollowsItsFilter)
{
    working.dvd = 0;
    working.video_type = video_type_mpeg2_cbr;
    working.aud_mode = aud_mode_aiff;
    services.file_answers.push_back("/media/out/voice.wav");
    run([&](ui::dialog& d) {
        d.click(audio_browse);
        d.click(ui::id_cancel);
    });
    ASSERT_EQ(services.file_requests.size(), 1u);
    ui::file_request& r = services.file_requests[0];
    EXPECT_EQ(r.title, "Audio output file");
    // The filter index counts from 1. Filter 1 is MPEG-1 audio, so AIFF as the current kind opens
    // on filter 3.
    EXPECT_EQ(r.filter_index, 3) << "AIFF";
    ASSERT_EQ(r.filters.size(), 4u);
    EXPECT_EQ(r.filters[0].description, "MPEG-1 Audio Files (*.mpa)");
    ASSERT_TRUE(r.on_type_change);
    // Changing the filter in the chooser renames the typed path's extension: filter 2 gives .wav
    // and filter 1 gives .mpa. An empty answer is returned for filter 4, and for a name without an
    // extension.
    EXPECT_EQ(r.on_type_change(2, "/media/out/voice.aif"), "/media/out/voice.wav");
    EXPECT_EQ(r.on_type_change(1, "/media/out/voice.aif"), "/media/out/voice.mpa");
    EXPECT_EQ(r.on_type_change(4, "/media/out/voice.aif"), "");
    EXPECT_EQ(r.on_type_change(2, "/media/out/voice"), "") << "a name without an extension stays";
    // The scripted chooser answers with filter 3 left as it was: the kind stays AIFF.
    EXPECT_EQ(working.aud_mode, aud_mode_aiff);
    EXPECT_STREQ(working.aud_file, "/media/out/voice.wav");
}

TEST_F(PluginDialogs, QualityGroupKeepsTheStoredComplexity)
{
    // A stored record with filtering on, picture type 2 and complexity 4 opens with quality
    // checked, animation checked and the bar at 4.
    working.filter_on = 1;
    working.pict_type = 2;
    working.pict_complexity = 4;
    const intptr_t result = run([&](ui::dialog& d) {
        EXPECT_TRUE(d.checked(quality));
        EXPECT_TRUE(d.checked(animation));
        EXPECT_EQ(d.pos(complexity), 4);
        EXPECT_EQ(d.text(qchar), "8");
        EXPECT_FALSE(d.enabled(qchar));
        d.click(quality);
        // Unchecking quality resets only the controls: the bar shows 2 and animation is cleared.
        // The checks after OK show that pict_complexity and pict_type keep 4 and 2.
        EXPECT_EQ(d.pos(complexity), 2);
        EXPECT_FALSE(d.checked(animation));
        EXPECT_TRUE(d.enabled(qchar));
        type(d, qchar, "250");
        // 250 is held to 100, and the slider follows the edit.
        EXPECT_EQ(d.text(qchar), "100");
        EXPECT_EQ(d.pos(qchar_bar), 100);
        d.click(ui::id_ok);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(working.filter_on, 0);
    EXPECT_EQ(working.pict_complexity, 4);
    EXPECT_EQ(working.pict_type, 2);
    EXPECT_EQ(working.pict_qchar, 100);
}

TEST_F(PluginDialogs, TimeCodeAndReferenceFrame)
{
    const intptr_t result = run([&](ui::dialog& d) {
        // With the hours at their default of 01, a minutes value of 75 is held to 59, 0x3B. tc_ref
        // packs hours, minutes, seconds and frames a byte each, from the top: 0x01, 0x3B, 0x00,
        // 0x00.
        type(d, tc_minutes, "75");
        type(d, ref_frame, "120");
        d.click(drop_frame);
        d.click(ui::id_ok);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(working.tc_ref, 0x013B0000u) << "01:59:00:00";
    EXPECT_EQ(working.tc_ref_frm, 120);
    EXPECT_EQ(working.drop_frame, 1);
}

TEST_F(PluginDialogs, AdvancedVideoSettingEditsTheRecord)
{
    // Super Video CD is chosen to check that the nested dialog disables half width for it.
    working.video_type = video_type_svcd_cbr;
    working.dvd = 0;
    script.on(app_ui::plugin_video_setting_dialog_id, [](ui::dialog& v) {
        const auto& ids = app_ui::plugin_video_setting_ids;
        EXPECT_FALSE(v.enabled(ids.half_width)) << "Super Video CD";
        v.set_text(ids.gop_m, "1");
        v.click(ids.seq_endcode);
        v.click(ui::id_ok);
    });
    const intptr_t result = run([&](ui::dialog& d) {
        d.click(advanced);
        // A change made in the nested dialog enables the outer OK, unlike the cancelled visit in
        // the help test.
        EXPECT_TRUE(d.enabled(ui::id_ok));
        d.click(ui::id_ok);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(working.gop_m, 1);
    // The header interval of 15 is untouched by the nested dialog. Clicking the end code once
    // turns off the default's 1.
    EXPECT_EQ(working.gop_hdr, 15);
    EXPECT_EQ(working.seq_endcode, 0) << "the default's end code, clicked off";
}

TEST_F(PluginDialogs, ExtensionsAreSavedWholeAndThePathsFollow)
{
    working.dvd = 0;
    working.video_type = video_type_mpeg2_cbr;
    // The video path already ends in the MPEG-2 extension, so the test can watch it follow the new
    // one.
    std::snprintf(working.vid_file, sizeof working.vid_file, "/media/out/clip.mpv");
    // None of the values is stored before: OK writes all eight.
    plat::reg_key key = nullptr;
    // Deleting must succeed for every name, which proves all eight exist in the sandbox first. The
    // check afterwards then shows that OK wrote every value, not only the changed ones.
    ASSERT_EQ(plat::reg_create_key(plat::hkey_current_user, plugin_key, plat::key_all_access, &key), 0);
    for (const char* name : {"video2ext", "video1ext", "audioext", "programext", "systemext", "svcdext", "vcdext",
                             "vinfoext"})
        ASSERT_EQ(plat::reg_delete_value(key, name), 0);
    plat::reg_close_key(key);
    script.on(extensions_dialog_id, [](ui::dialog& x) {
        EXPECT_EQ(x.caption(), "Extensions");
        EXPECT_EQ(x.text(extension_ids::video2ext), "mpv");
        EXPECT_FALSE(x.enabled(ui::id_ok));
        // The same text again changes nothing.
        type(x, extension_ids::vinfoext, "vaf");
        EXPECT_FALSE(x.enabled(ui::id_ok));
        type(x, extension_ids::video2ext, "m2vlonger");
        // The edit takes at most seven characters, so "m2vlonger" is cut to "m2vlong".
        EXPECT_EQ(x.text(extension_ids::video2ext), "m2vlong") << "seven characters";
        EXPECT_TRUE(x.enabled(ui::id_ok));
        type(x, extension_ids::video2ext, "mpv");
        // Once OK has been enabled, it stays enabled even when the edit is put back to its old
        // text.
        EXPECT_TRUE(x.enabled(ui::id_ok)) << "OK is not greyed again";
        type(x, extension_ids::video2ext, "m2vlonger");
        type(x, extension_ids::audioext, "mp2");
        ui::save_screenshot(x, ui_test::screenshot_path("plugin_dialog_106_extensions"));
        x.click(ui::id_ok);
    });
    const intptr_t result = run([&](ui::dialog& d) {
        d.click(extensions);
        // After the Extensions dialog's OK, both output paths take the new extensions at once.
        EXPECT_EQ(d.text(video_file), "/media/out/clip.m2vlong");
        EXPECT_EQ(d.text(audio_file), "/media/out/clip.mp2");
        d.click(ui::id_cancel);
    });
    // The outer dialog is cancelled, yet the extensions stay saved both in memory and in the
    // registry, because the Extensions dialog stores them on its own OK.
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(plugin_extensions.video2ext, "m2vlong");
    const std::pair<const char*, const char*> stored[] = {
        {"video2ext", "m2vlong"}, {"video1ext", "mpv"}, {"audioext", "mp2"}, {"programext", "mpg"},
        {"systemext", "mpg"},     {"svcdext", "mpg"},   {"vcdext", "mpg"},   {"vinfoext", "vaf"},
    };
    for (auto [name, text] : stored)
        EXPECT_EQ(stored_extension(name), text) << name;
}

TEST_F(PluginDialogs, ExtensionsCancelledChangeNothing)
{
    plat::reg_key key = nullptr;
    ASSERT_EQ(plat::reg_create_key(plat::hkey_current_user, plugin_key, plat::key_all_access, &key), 0);
    // Removing the value first lets the test show that Cancel writes nothing, since the value is
    // still missing afterwards.
    ASSERT_EQ(plat::reg_delete_value(key, "svcdext"), 0);
    plat::reg_close_key(key);
    script.on(extensions_dialog_id, [](ui::dialog& x) {
        type(x, extension_ids::svcdext, "m2p");
        x.click(ui::id_cancel);
    });
    // The Extensions dialog runs alone here, so the script's unused steps are checked by hand
    // rather than through run.
    EXPECT_EQ(run_extensions_dialog(nullptr), 0);
    EXPECT_EQ(script.left_over(), "");
    EXPECT_STREQ(plugin_extensions.svcdext, "mpg");
    EXPECT_EQ(stored_extension("svcdext"), "<missing>");
}

TEST_F(PluginDialogs, AboutShowsTheVersionsAndOpensTheWebPage)
{
    constexpr uint16_t version[4] = {2, 70, 1, 16};
    EXPECT_EQ(product_line(version), "Tamvista Ver. 2.70.01.16");
    script.on(about_dialog_id, [](ui::dialog& a) {
        EXPECT_EQ(a.text(about_ids::engine_line), "SDK Version 2.70 Tamvista (built at Sep  5 2006 17:45:52)");
        // The product version of the file that holds the code, from its version record.
        const uint16_t built[4] = {TAM_VERSION_MAJOR, TAM_VERSION_MINOR, TAM_VERSION_PATCH, TAM_VERSION_TWEAK};
        EXPECT_EQ(a.text(about_ids::product_line), product_line(built));
        a.click(about_ids::web_page);
        // Clicking the web page asks the scripted services for one URL and leaves the dialog open.
        EXPECT_TRUE(a.has(about_ids::web_page)) << "the dialog stays open";
        // The picture is the plug-in's big icon (100).
        bool picture = false;
        for (const QLabel* label : a.window()->findChildren<QLabel*>())
            picture = picture || label->pixmap().size() == QSize(32, 32);
        EXPECT_TRUE(picture);
        EXPECT_FALSE(a.window()->windowIcon().isNull()) << "the encoder setting dialog's icons";
        ui::save_screenshot(a, ui_test::screenshot_path("plugin_dialog_105_about"));
        a.click(ui::id_ok);
    });
    run([](ui::dialog& d) {
        d.click(about);
        // Opening and closing About leaves the encoder dialog's OK greyed.
        EXPECT_FALSE(d.enabled(ui::id_ok)) << "About changes nothing";
        d.click(ui::id_cancel);
    });
    EXPECT_EQ(services.urls.size(), 1u);
}

TEST_F(PluginDialogs, JapaneseTemplatesHaveEveryControl)
{
    // Every template must have a Japanese text for each of its controls before any dialog is
    // opened in Japanese.
    EXPECT_EQ(ui::missing_translations(), std::vector<std::string>{});
    ui::set_language(ui::language::japanese);
    script.on(extensions_dialog_id, [](ui::dialog& x) {
        EXPECT_EQ(x.caption(), "拡張子");
        ui::save_screenshot(x, ui_test::screenshot_path("plugin_dialog_106_extensions_ja"));
        x.click(ui::id_cancel);
    });
    run([](ui::dialog& d) {
        EXPECT_EQ(d.caption(), "エンコーダ設定");
        ui::save_screenshot(d, ui_test::screenshot_path("plugin_dialog_103_encoder_setting_ja"));
        d.click(extensions);
        d.click(ui::id_cancel);
    });
    EXPECT_EQ(ui::load_string(string_video_output_file), "ビデオ出力ファイル");
    // Switches back to English, so code run after this test is not left in Japanese.
    ui::set_language(ui::language::english);
}

// The help file beside the plug-in explains every control of its dialogs in both languages.
TEST_F(PluginDialogs, TheHelpFileBesideThePluginExplainsEveryControl)
{
    // The perf dialog is added before the check, as in the review test below.
    add_perf_dialog();
    for (const std::string& missing : ui_test::missing_help(TAM_BINARY_DIR "/premiere/tampremt.hlp"))
        ADD_FAILURE() << missing;
}

// Every message of the plug-in has its Japanese text, in Japanese, with the same conversions in
// the same order (the callers' arguments fit either), and the current language picks the table.
TEST(PluginStrings, JapaneseTableHasEveryMessageWithTheSameConversions)
{
    // Matches printf conversions: the flags, a width, an optional l or ll, then a letter or %.
    // Comparing the lists in order keeps each caller's arguments valid in both languages.
    const std::regex conversion("%[-+ #0]*[0-9]*(ll|l)?[a-z%]");
    const auto conversions = [&](const std::string& text) {
        std::vector<std::string> found;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), conversion); it != std::sregex_iterator(); ++it)
            found.push_back(it->str());
        return found;
    };
    int messages = 0;
    std::vector<std::string> texts;
    // Message ids are scanned from 0 to 999, and an empty English text marks an unused id.
    for (int id = 0; id < 1000; ++id) {
        const std::string english = plugin_string_in(ui_language::english, id);
        if (english.empty())
            continue;
        ++messages;
        SCOPED_TRACE(id);
        const std::string japanese = plugin_string_in(ui_language::japanese, id);
        // The title is exempt because it reads the same in both languages.
        if (id != string_title) {
            EXPECT_NE(japanese, english) << "not translated";
        }
        EXPECT_EQ(conversions(japanese), conversions(english));
        texts.push_back(japanese);
    }
    EXPECT_GE(messages, 19);
    // Any Latin word left in the Japanese texts, apart from the kept terms, means a message was
    // left partly untranslated.
    EXPECT_EQ(ui_test::english_words(texts, ui_test::kept_in_latin()), std::vector<std::string>{});
    // plugin_string follows the language last set, so each lookup here checks that the switch
    // takes effect at once.
    set_plugin_language(ui_language::japanese);
    EXPECT_STREQ(plugin_string(string_audio_missing), "オーディオがありません。");
    set_plugin_language(ui_language::english);
    EXPECT_STREQ(plugin_string(string_audio_missing), "audio is missing.");
}

// Every dialog of the plug-in in both languages, on its own: nothing overlaps or is cut, and
// the Japanese ones speak Japanese (the About dialog's lines are the plug-in's own).
TEST_F(PluginDialogs, EveryDialogFitsAndSpeaksItsLanguage)
{
    // The perf dialog is added, so it is reviewed with the others.
    add_perf_dialog();
    // The two prefixes exempt the About dialog's own lines from the Japanese-text check.
    for (const std::string& fault :
         ui_test::review_dialogs("tamprem", ui_test::kept_in_latin(), {"SDK Version", "Tamvista Ver. "}))
        ADD_FAILURE() << fault;
}

}  // namespace
