// The video setting dialog in both id sets: the GOP preview and its limits, values clamped as
// they are typed, the packet size, the GOP flags and the multiangle box, the change flags that
// grey OK, and a record untouched by Cancel.
#include <gtest/gtest.h>

#include <cstring>

#include "app/job.h"
#include "app/ui/resources.h"
#include "app/ui/video_setting.h"
#include "platform/ui/resources.h"
#include "tests/app_ui/setting_fixture.h"
#include "tests/support/help_check.h"
#include "tests/support/ui_review.h"
#include "tests/support/ui_script.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QWidget>

namespace {

using app_ui::program_video_setting_ids;
using app_ui::plugin_video_setting_ids;
using setting_test::modal_script;

// The tests read and set controls through the program's id set, although SetUp also registers the
// plug-in's dialog; only the last two tests switch between both sets through a video_setting_ids
// pointer.
const auto& ids = program_video_setting_ids;

// Builds an expected preview by repeating one GOP's picture string n times, e.g. times("/IBB", 2)
// gives "/IBB/IBB"; an n of zero or less gives an empty string.
std::string times(const std::string& gop, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += gop;
    return s;
}

class VideoSetting : public ::testing::Test {
protected:
    // The order matters: the application starts before resources and the plug-in dialog are added,
    // English is set so captions and help text compare against English strings, and each test gets
    // a fresh job so no value carries over from an earlier test.
    void SetUp() override
    {
        ui_test::start_app();
        app_ui::add_tamenc_resources();
        app_ui::add_video_setting_dialog(plugin_video_setting_ids);
        ui::set_language(ui::language::english);
        job = job_alloc();
    }
    void TearDown() override { job_free(job); }

    // Registers the steps to run once the video setting dialog opens, runs that dialog on the
    // fixture's job with no parent, and fails if the script reports anything left over, such as
    // the dialog never opening. The tests expect 1 after OK and 0 after Cancel.
    intptr_t run(std::function<void(ui::dialog&)> steps)
    {
        script.on(app_ui::video_setting_dialog_id, std::move(steps));
        const intptr_t result = app_ui::run_job_video_setting(nullptr, job);
        EXPECT_EQ(script.left_over(), "");
        return result;
    }

    // The F1 test clears the services so the platform's pop-up appears, then hands this object
    // back.
    ui_test::scripted_services services;
    modal_script script;
    encode_job* job = nullptr;
};

// A new job opens on M of 3 and a GOP of 15 pictures, so the preview holds nine copies of one
// 15-picture GOP; OK is greyed because nothing differs from the record.
TEST_F(VideoSetting, OpensOnTheDefaultsWithTheirPreview)
{
    run([](ui::dialog& d) {
        EXPECT_EQ(d.caption(), "Video setting");
        EXPECT_EQ(d.text(ids.preview), times("/IBBPBBPBBPBBPBB", 9));
        EXPECT_FALSE(d.enabled(ids.gop_hdr)) << "kmax is 1";
        EXPECT_FALSE(d.enabled(ids.gop_hdr + 1000));
        EXPECT_EQ(d.text(ids.packet_size), "2,048");
        EXPECT_EQ(d.text(ids.gop_m), "3");
        EXPECT_FALSE(d.enabled(ui::id_ok));
        EXPECT_FALSE(d.enabled(ids.letter_box));
        EXPECT_TRUE(d.checked(ids.dc10));
        EXPECT_TRUE(d.checked(ids.alternate));
        ui::save_screenshot(d, ui_test::screenshot_path("dialog_120_video_setting"));
        d.click(ui::id_cancel);
    });
}

// F1 shows the control's text from the help file beside the program, in the dialog's language,
// in a pop-up below the control (screenshots for review).
TEST_F(VideoSetting, F1ShowsTheControlsHelpInTheDialogsLanguage)
{
    // The help file is found beside the built program, in the build tree.
    ui::set_help_file(TAM_BINARY_DIR "/app/tamenc/tamenc.hlp");
    ui::set_services(nullptr);  // the platform's pop-up instead of the script's record
    const struct {
        ui::language language;
        const char* screenshot;
        const char* starts;
    } cases[] = {
        {ui::language::english, "help_popup_en", "M, the distance between anchor (I or P) pictures"},
        {ui::language::japanese, "help_popup_ja", "M: アンカーピクチャ (I または P) の間隔です"},
    };
    for (const auto& c : cases) {
        // The language is set before run so the dialog and its help open in it.
        ui::set_language(c.language);
        run([&](ui::dialog& d) {
            d.set_focus(ids.gop_m);
            QTest::keyClick(d.window(), Qt::Key_F1);
            QWidget* popup = nullptr;
            // The pop-up is a top-level window found by object name and visibility; if several
            // match, the last one wins.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "help_popup" && w->isVisible())
                    popup = w;
            EXPECT_NE(popup, nullptr);
            if (popup != nullptr) {
                const std::string text = popup->findChild<QLabel*>("help_text")->text().toStdString();
                // rfind with a start position of 0 tests only whether the text begins with the
                // expected words.
                EXPECT_EQ(text.rfind(c.starts, 0), 0u) << text;
                // The pop-up's top edge must lie below the top of the M control, both in global
                // coordinates.
                EXPECT_GT(popup->y(), d.widget(ids.gop_m)->mapToGlobal(QPoint(0, 0)).y());
                EXPECT_TRUE(ui::save_screenshot(d, ui_test::screenshot_path(c.screenshot)));
                // Escape closes the pop-up before Cancel ends the dialog, so the next language
                // starts without it.
                QTest::keyClick(popup, Qt::Key_Escape);
            }
            d.click(ui::id_cancel);
        });
    }
    // The fixture's scripted services and English are restored so the remaining steps run as SetUp
    // left them.
    ui::set_services(&services);
    ui::set_language(ui::language::english);
}

// Help by F1, and by Shift+F1 and a click, on every control leaves every value, the focus and
// its edit as they were.
TEST_F(VideoSetting, AskingForHelpChangesNothing)
{
    run([](ui::dialog& d) {
        const std::vector<QWidget*> controls = ui_test::help_controls(d);
        // The count guards the walk below: a control left out of help_controls would otherwise go
        // unchecked.
        EXPECT_EQ(controls.size(), 27u);  // every control the dialog shows
        // Each returned string describes one thing that help changed; an empty list passes.
        for (const std::string& change : ui_test::help_changes(d.window(), controls))
            ADD_FAILURE() << change;
        d.click(ui::id_cancel);
    });
}

TEST_F(VideoSetting, GopStructureAndItsPreview)
{
    const intptr_t result = run([](ui::dialog& d) {
        // With M of 1 the GOP header count becomes editable and shows 3, and the preview turns
        // into IPPPP runs; OK enables because only M differs.
        d.set_text(ids.gop_m, "1");
        EXPECT_TRUE(d.enabled(ids.gop_hdr));
        EXPECT_EQ(d.text(ids.gop_hdr), "3");
        EXPECT_EQ(d.text(ids.preview), times("/IPPPPIPPPPIPPPP", 9));
        EXPECT_TRUE(d.enabled(ui::id_ok)) << "M differs; the GOP length of 15 does not";
        d.set_text(ids.gop_m, "3");
        EXPECT_FALSE(d.enabled(ui::id_ok)) << "changed back";
        // A typed 7 leaves the previous 3 in place, while 0 is clamped up to 1.
        d.set_text(ids.gop_m, "7");
        EXPECT_EQ(d.text(ids.gop_m), "3");
        d.set_text(ids.gop_m, "0");
        EXPECT_EQ(d.text(ids.gop_m), "1");
        d.set_text(ids.gop_nm, "1");
        EXPECT_EQ(d.text(ids.gop_hdr), "15");
        EXPECT_EQ(d.text(ids.preview), times("/" + std::string(15, 'I'), 9));
        d.set_text(ids.gop_hdr, "99");
        EXPECT_EQ(d.text(ids.gop_hdr), "15");
        // The arrow key steps the count from 15 to 14, and with 14 pictures per GOP the preview
        // shows ten GOPs instead of nine.
        QTest::keyClick(d.widget(ids.gop_hdr), Qt::Key_Down);
        EXPECT_EQ(d.text(ids.gop_hdr), "14");
        EXPECT_EQ(d.text(ids.preview), times("/" + std::string(14, 'I'), 10));
        // The sequence header count is clamped to 128 when too large, and an empty edit becomes 1.
        d.set_text(ids.seq_hdr, "200");
        EXPECT_EQ(d.text(ids.seq_hdr), "128");
        d.set_text(ids.seq_hdr, "");
        EXPECT_EQ(d.text(ids.seq_hdr), "1");
        d.set_text(ids.seq_hdr, "12");
        d.click(ui::id_ok);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(job->video.gop_m, 1);
    EXPECT_EQ(job->video.gop_nm, 1);
    EXPECT_EQ(job->video.gop_hdr, 14);
    EXPECT_EQ(job->video.seq_hdr, 12);
}

// Packet sizes are clamped to 128..2048 when the edit loses focus and shown with a thousands
// separator; at OK the rows show rounding to the nearest multiple of 4, halves upward (1001 to
// 1000, 1002 to 1004, 2047 to 2048), and a typed separator is accepted.
TEST_F(VideoSetting, PacketSizeIsClampedWhenLeftAndRoundedAtOk)
{
    struct row {
        const char* typed;
        int32_t stored;
    };
    for (const row& r : {row{"1001", 1000}, row{"1002", 1004}, row{"2047", 2048}, row{"1,024", 1024}}) {
        run([&](ui::dialog& d) {
            d.set_text(ids.packet_size, "100");
            d.send_command(ids.packet_size, ui::notify::focus_lost);
            EXPECT_EQ(d.text(ids.packet_size), "128");
            d.set_text(ids.packet_size, "5000");
            d.send_command(ids.packet_size, ui::notify::focus_lost);
            EXPECT_EQ(d.text(ids.packet_size), "2,048");
            EXPECT_FALSE(d.enabled(ui::id_ok)) << "2048 is the stored size";
            d.set_text(ids.packet_size, r.typed);
            // No focus loss is sent, so only the rounding done at OK acts on the typed text, and
            // the command reaches OK directly rather than by clicking the button.
            d.send_command(ui::id_ok);
        });
        EXPECT_EQ(job->video.packet_size, r.stored) << r.typed;
        // The same job serves every row, so the size is set back for the next row's check that
        // 2048 is the stored value.
        job->video.packet_size = 2048;
    }
}

TEST_F(VideoSetting, MultiangleChecksTheThreeGopFlags)
{
    const intptr_t result = run([](ui::dialog& d) {
        // Two of the three GOP flags leave the multiangle box clear; the third checks it and greys
        // all three.
        d.click(ids.all_closed_gop);
        d.click(ids.fix_gop_length);
        EXPECT_FALSE(d.checked(ids.multiangle));
        d.click(ids.fix_vbv_delay);
        EXPECT_TRUE(d.checked(ids.multiangle)) << "the third checks it";
        for (int id : {ids.all_closed_gop, ids.fix_gop_length, ids.fix_vbv_delay})
            EXPECT_FALSE(d.enabled(id)) << id;
        // Clearing multiangle re-enables and clears all three flags, which matches the stored
        // record, so OK greys again; a second click checks them all, and OK then stores each as 1.
        d.click(ids.multiangle);
        for (int id : {ids.all_closed_gop, ids.fix_gop_length, ids.fix_vbv_delay}) {
            EXPECT_TRUE(d.enabled(id)) << id;
            EXPECT_FALSE(d.checked(id)) << id;
        }
        EXPECT_FALSE(d.enabled(ui::id_ok)) << "back as stored";
        d.click(ids.multiangle);
        d.click(ui::id_ok);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(job->video.all_closed_gop, 1);
    EXPECT_EQ(job->video.fix_gop_length, 1);
    EXPECT_EQ(job->video.fix_vbv_delay, 1);
}

TEST_F(VideoSetting, LetterboxGoesWithInverse32)
{
    // Inverse 3:2 detection and letterbox both start on, so the letterbox box opens enabled and
    // checked.
    job->video.pulldown_detect = 1;
    job->video.letter_box = 1;
    const intptr_t result = run([](ui::dialog& d) {
        EXPECT_TRUE(d.enabled(ids.letter_box));
        EXPECT_TRUE(d.checked(ids.letter_box));
        // Turning detection off clears and greys the letterbox box; turning it back on only
        // re-enables the box, which stays clear until it is clicked.
        d.click(ids.pulldown);
        EXPECT_FALSE(d.checked(ids.letter_box));
        EXPECT_FALSE(d.enabled(ids.letter_box));
        EXPECT_TRUE(d.enabled(ui::id_ok));
        d.click(ids.pulldown);
        EXPECT_TRUE(d.enabled(ids.letter_box));
        EXPECT_TRUE(d.enabled(ui::id_ok)) << "the letterbox box is still cleared";
        d.click(ids.letter_box);
        EXPECT_FALSE(d.enabled(ui::id_ok)) << "changed back";
        // Detection is turned off once more, leaving letterbox cleared and greyed, so both are
        // stored as 0.
        d.click(ids.pulldown);
        d.click(ui::id_ok);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(job->video.pulldown_detect, 0);
    EXPECT_EQ(job->video.letter_box, 0);
}

TEST_F(VideoSetting, CancelLeavesTheJobByteForByte)
{
    // A nonzero field lets the test see whether the dialog's edit, later changed to 3, is written
    // back on Cancel.
    job->video.offset_line = 7;
    std::vector<unsigned char> before(sizeof *job);
    // The whole record is copied byte by byte, and memcmp later compares every byte, padding
    // included.
    std::memcpy(before.data(), job, sizeof *job);
    const intptr_t result = run([](ui::dialog& d) {
        d.set_text(ids.gop_m, "2");
        d.click(ids.progressive);
        d.click(ids.dc8);
        d.click(ids.lum_0_255);
        d.set_text(ids.offset_line, "3");
        d.set_text(ids.packet_size, "512");
        d.send_command(ids.packet_size, ui::notify::focus_lost);
        d.click(ids.multiangle);
        EXPECT_TRUE(d.enabled(ui::id_ok));
        d.click(ui::id_cancel);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(std::memcmp(before.data(), job, sizeof *job), 0);
}

TEST_F(VideoSetting, RadiosAndBoxesAreWrittenAtOk)
{
    const intptr_t result = run([](ui::dialog& d) {
        d.click(ids.dc8);
        d.click(ids.zigzag);
        d.click(ids.lum_0_255);
        d.click(ids.progressive);
        d.click(ids.top_first);
        d.click(ids.seq_endcode);
        // The value exceeds the int32 range; reading the stored field back as uint32 shows the
        // edit keeps the full unsigned value.
        d.set_text(ids.offset_line, "4000000000");
        d.click(ui::id_ok);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(job->video.intra_dc_prec, 0);
    EXPECT_EQ(job->video.alternate_scan, 0);
    EXPECT_EQ(job->video.lum_level, 1);
    EXPECT_EQ(job->video.progressive, 1);
    EXPECT_EQ(job->video.top_first, 0);
    EXPECT_EQ(job->video.seq_endcode, 0);
    EXPECT_EQ(static_cast<uint32_t>(job->video.offset_line), 4000000000u);
}

// Each row gives a video type, DVD flag and resize setting, together with whether each front end
// enables the half-resolution boxes: the program allows them only for PS CBR without DVD, the
// plug-in also for DVD or a resized ES, and neither for VCD or SVCD.
TEST(VideoSettingSets, HalfResolutionBoxesFollowEachFrontEndsRule)
{
    ui_test::start_app();
    app_ui::add_tamenc_resources();
    app_ui::add_video_setting_dialog(plugin_video_setting_ids);
    ui_test::scripted_services services;
    struct row {
        int32_t type, dvd, resize;
        bool program_enabled, plugin_enabled;
    };
    const row rows[] = {
        {video_type_ps_cbr, 0, 0, true, true},    {video_type_ps_cbr, 1, 0, false, true},
        {video_type_es_cbr, 0, 1, false, true},   {video_type_vcd, 0, 0, false, false},
        {video_type_svcd_2pass, 0, 0, false, false},
    };
    for (const row& r : rows) {
        for (const app_ui::video_setting_ids* set : {&program_video_setting_ids, &plugin_video_setting_ids}) {
            // The values are positional; the expectations below rely on half_width being 1 among
            // them.
            app_ui::video_setting_values values{3, 5, 15, 1, 1, 0, 0, 0, 1, 0, 0, 1, 1, 0, 2048, 0, 0, 2, 1,
                                                r.type, r.dvd, r.resize};
            modal_script script;
            bool enabled = false;
            script.on(set->dialog, [&](ui::dialog& d) {
                enabled = d.enabled(set->half_width);
                EXPECT_EQ(d.enabled(set->half_height), enabled);
                EXPECT_TRUE(d.checked(set->half_width)) << "a greyed box still shows the value";
                if (set->plugin && r.type == video_type_ps_cbr && r.dvd)
                    ui::save_screenshot(d, ui_test::screenshot_path("dialog_104_video_setting"));
                // OK is greyed while nothing has changed, so the command is sent directly instead
                // of clicking the button.
                d.send_command(ui::id_ok);  // greyed while nothing changed
            });
            // This entry point edits a values record directly rather than a job, which lets each
            // id set run on identical values.
            EXPECT_EQ(app_ui::run_video_setting_dialog(nullptr, *set, &values), 1);
            EXPECT_EQ(script.left_over(), "");
            EXPECT_EQ(enabled, set->plugin ? r.plugin_enabled : r.program_enabled) << r.type << " " << r.dvd;
            EXPECT_EQ(values.half_width, 1) << "OK writes a greyed box too";
        }
    }
    // Both dialogs in Japanese too (dialog 104 among them). Only theirs: other tests of the
    // program add windows of their own, in English only, to the same tables.
    std::vector<std::string> missing;
    // Only entries equal to "dialog N" or starting with "dialog N " count, so gaps in other
    // windows added to the same tables are ignored.
    for (const std::string& m : ui::missing_translations())
        for (const app_ui::video_setting_ids* set : {&program_video_setting_ids, &plugin_video_setting_ids}) {
            const std::string dialog = "dialog " + std::to_string(set->dialog);
            if (m == dialog || m.rfind(dialog + " ", 0) == 0)
                missing.push_back(m);
        }
    EXPECT_EQ(missing, std::vector<std::string>{});
}

// Both templates, the program's and the plug-in's, in both languages: nothing overlaps or is
// cut, and the Japanese ones speak Japanese.
TEST(VideoSettingWindows, BothTemplatesInBothLanguagesFitAndSpeakTheirLanguage)
{
    ui_test::start_app();
    app_ui::add_tamenc_resources();
    app_ui::add_video_setting_dialog(plugin_video_setting_ids);
    ui_test::scripted_services services;
    // Every template is reviewed in each language, and each screenshot is named by dialog id and
    // language.
    for (const ui::language l : {ui::language::english, ui::language::japanese}) {
        ui::set_language(l);
        for (const app_ui::video_setting_ids* set : {&program_video_setting_ids, &plugin_video_setting_ids}) {
            app_ui::video_setting_values values{3, 5, 15, 1, 1, 0, 0, 0, 1, 0, 0, 1, 1, 0, 2048, 0, 0, 2, 1,
                                                video_type_ps_cbr, 1, 0};
            modal_script script;
            script.on(set->dialog, [&](ui::dialog& d) {
                const std::string name = "dialog_" + std::to_string(set->dialog) + "_video_setting_" +
                                         (l == ui::language::japanese ? "ja" : "en");
                for (const std::string& fault : ui_test::review(d.window(), name))
                    ADD_FAILURE() << name << ": " << fault;
                d.send_command(ui::id_cancel);
            });
            // Cancel must return 0 for each template and language.
            EXPECT_EQ(app_ui::run_video_setting_dialog(nullptr, *set, &values), 0);
            EXPECT_EQ(script.left_over(), "");
        }
    }
    // English is restored for any test that runs afterward.
    ui::set_language(ui::language::english);
}

}  // namespace
