// The batch list window with scripted hooks for what other parts of the program do (probing
// sources, control lists, the setting dialog, the encoding run): rows from added and dropped
// files and folders, the row texts, Enter on the list, the context menus' greying, moving and
// copying rows, the layout kept in the registry, the title and the save items, the questions
// before losing changes, and the batch with what follows it.
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QHeaderView>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "app/settings.h"
#include "app/ui/batch_window.h"
#include "app/ui/resources.h"
#include "app/ui/shutdown.h"
#include "media/log.h"
#include "platform/registry.h"
#include "platform/ui/resources.h"
#include "tests/app_ui/log_capture.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/ui_script.h"
#include "tests/ui/kit_support.h"

namespace {

using namespace app_ui;
namespace fs = std::filesystem;

class BatchWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ui_test::start_app();
        ui::set_language(ui::language::english);  // whatever the desktop's
        load_settings();
        job_init(&default_job);
        default_job.video.video_type = video_type_ps_cbr;
        default_job.video.cbr_brate = 6000;
        ui_test::power() = ui_test::fake_power{};
        folder = fs::path(std::getenv("TEST_TMPDIR") ? std::getenv("TEST_TMPDIR") : "/tmp") /
                 ("batch." + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        media::log_warning_box = ui::warning_box;
        media::app_title = "Tamvista";

        batch_hooks& h = batch_services();
        h = batch_hooks{};
        h.probe_source = [this](encode_job* job, char* error) {
            probed.push_back(job->source.video_path);
            if (std::strstr(job->source.video_path, "broken")) {
                std::snprintf(error, job_error_size, "%s : unknown file type.", job->source.video_path);
                return -1;
            }
            job->source.encode_first = 0;
            job->source.encode_last = frames;
            job->source.fps = 30000.0 / 1001;
            job->video.frame_rate_idx = job->video.frame_rate_idx2 = 4;
            job_select_timecode(job, 4);
            return 0;
        };
        h.apply_template = [](encode_job* job) {
            job->video.video_type = default_job.video.video_type;
            job->video.cbr_brate = default_job.video.cbr_brate;
        };
        h.job_setting_dialog = [this](encode_job* job, ui::dialog*) {
            edited.push_back(job->title);
            return dialog_result;
        };
        h.encode_job_run = [this](encode_job* job, ui::dialog*, int32_t* abort) {
            encoded.push_back(job->title);
            selected_while_running.push_back(
                static_cast<QTreeWidget*>(batch_window()->widget(batch_list_id))->selectedItems().size());
            if (during_run) during_run();
            if (abort_at == static_cast<int>(encoded.size())) *abort = 1;
        };
        h.ecl_write = [this](const char* path, const std::vector<const encode_job*>& jobs) {
            written.emplace_back(path, jobs.size());
            return 1;
        };
        h.ecl_read = [this](const char* path, const std::function<void(encode_job*)>& add) {
            read.push_back(path);
            for (const char* title : {"from list 1", "from list 2"}) {
                encode_job* job = job_alloc();
                std::snprintf(job->title, sizeof job->title, "%s", title);
                add(job);
            }
            return 1;
        };
    }

    void TearDown() override {
        ui::set_modal_observer(nullptr);
        if (ui::dialog* d = batch_window()) {
            clear_batch_list();
            d->destroy();
        }
        kit_test::pump();
        batch_services() = batch_hooks{};
        media::log_warning_box = nullptr;
        media::unattended_mode = 0;
        fs::remove_all(folder);
    }

    ui::dialog& open() {
        ui::dialog* d = create_batch_window({"tamenc"});
        EXPECT_NE(d, nullptr);
        d->window()->activateWindow();
        QApplication::setActiveWindow(d->window());
        kit_test::pump();
        return *d;
    }

    QTreeWidget* list() { return static_cast<QTreeWidget*>(batch_window()->widget(batch_list_id)); }

    std::string cell(int row, int column) { return list()->topLevelItem(row)->text(column).toStdString(); }

    std::vector<std::string> titles() {
        std::vector<std::string> out;
        for (int i = 0; i < batch_row_count(); ++i) out.push_back(batch_row_job(i)->title);
        return out;
    }

    std::string file(const std::string& name) {
        const fs::path p = folder / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
        return p.string();
    }

    void drop(ui::dialog& d, const std::vector<std::string>& paths, Qt::KeyboardModifiers modifiers) {
        QMimeData data;
        QList<QUrl> urls;
        for (const std::string& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p));
        data.setUrls(urls);
        QWidget* client = d.widget(batch_list_id)->parentWidget();
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, modifiers);
        QApplication::sendEvent(client, &enter);
        QDropEvent event(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, modifiers);
        QApplication::sendEvent(client, &event);
    }

    // The context menu as a right click on a row (or below the rows) brings it.
    const std::vector<ui::menu_item>& right_click(ui_test::scripted_services& script, int row) {
        QTreeWidget* l = list();
        l->setFocus();
        const QPoint at = row >= 0 ? l->visualItemRect(l->topLevelItem(row)).center()
                                   : QPoint(5, l->viewport()->height() - 3);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, l->viewport()->mapToGlobal(at));
        QApplication::sendEvent(l->viewport(), &event);
        EXPECT_FALSE(script.popups.empty());
        static const std::vector<ui::menu_item> none;
        return script.popups.empty() ? none : script.popups.back().items;
    }

    // A click on Encode, which takes the focus from the list as the user's click does.
    static void press_encode(ui::dialog& d) {
        QTest::mouseClick(d.widget(batch_encode_id), Qt::LeftButton);
    }

    void select(const std::vector<int>& rows) {
        list()->clearSelection();
        for (int r : rows) list()->topLevelItem(r)->setSelected(true);
    }

    registry_sandbox registry;
    fs::path folder;
    int32_t frames = 1234;
    intptr_t dialog_result = 1;
    int abort_at = 0;
    std::function<void()> during_run;
    std::vector<std::string> probed, edited, encoded, read;
    std::vector<size_t> selected_while_running;
    std::vector<std::pair<std::string, size_t>> written;
};

TEST_F(BatchWindow, AddedFilesBecomeRowsWithTheirOutputNames) {
    ui_test::scripted_services script;
    ui::dialog& d = open();
    EXPECT_EQ(d.caption(), "Tamvista -- noname");
    const std::string clip = file("in.dir/clip.avi");
    add_input_file(d, clip.c_str(), false);
    ASSERT_EQ(batch_row_count(), 1);
    const encode_job* job = batch_row_job(0);
    const std::string stem = (folder / "in.dir/clip").string();
    EXPECT_EQ(std::string(job->vid_file), stem + ".mpg");
    EXPECT_EQ(std::string(job->vaf_file), stem + ".vaf");
    EXPECT_EQ(std::string(job->aud_file), stem + ".mpa");
    EXPECT_EQ(std::vector<std::string>({cell(0, 0), cell(0, 1), cell(0, 2), cell(0, 3), cell(0, 4)}),
              std::vector<std::string>({"clip.avi", "1,234", "00:00:41:04", "CBR: 6000 kbps",
                                        "MPEG Joint Stereo 256 kbps"}));
    EXPECT_EQ(d.caption(), "Tamvista -- noname *");

    // A source that cannot be probed is reported and not added; a file without an extension
    // goes to the probe like any other (a dot in a folder's name is none), which refuses it.
    log_capture log;
    add_input_file(d, file("broken.avi").c_str(), false);
    const std::string no_extension = (folder / "in.dir/broken").string();
    add_input_file(d, no_extension.c_str(), false);
    EXPECT_EQ(batch_row_count(), 1);
    EXPECT_EQ(probed.back(), no_extension);
    std::string said;
    for (const std::string& broken : {(folder / "broken.avi").string(), no_extension})
        said += broken + " : unknown file type.\nItem \"" + broken + "\" was dropped: " + broken + " : unknown file type.\n";
    EXPECT_EQ(log.text(), said);
    ASSERT_EQ(script.boxes.size(), 2u);
    // A path longer than a job keeps is refused, not cut to a name that may be another file's.
    const std::string long_path = (folder / (std::string(260, 'l') + ".avi")).string();
    add_input_file(d, long_path.c_str(), false);
    EXPECT_EQ(batch_row_count(), 1);
    EXPECT_NE(log.text().find(long_path + ": the path is longer than 259 characters"), std::string::npos);
    ASSERT_EQ(script.boxes.size(), 3u);

    // Where outputs go: the start-up folder, a folder that exists, or behind any other text.
    struct place {
        std::string output;
        std::string expected_stem;
    };
    const std::string out_folder = (folder / "out").string();
    fs::create_directories(out_folder);
    const place places[] = {
        {std::string("\x01\0\0\0", 4), std::string(current_settings.current_folder) + "clip"},
        {out_folder, out_folder + "/clip"},
        {out_folder + "/", out_folder + "/clip"},
        {out_folder + "/prefix_", out_folder + "/prefix_clip"},
    };
    for (const place& p : places) {
        std::memset(current_settings.output, 0, sizeof current_settings.output);
        std::memcpy(current_settings.output, p.output.data(), p.output.size());
        add_input_file(d, clip.c_str(), false);
        EXPECT_EQ(std::string(batch_row_job(batch_row_count() - 1)->vid_file), p.expected_stem + ".mpg");
    }

    // The extension of the selected template's type; type 4 writes an MPEG-2 video stream
    // too, never a file named like the source.
    std::memset(current_settings.output, 0, sizeof current_settings.output);
    for (const auto& [type, extension] : {std::pair{video_type_vcd, ".mpg"}, std::pair{video_type_mpeg1_es, ".mpv"},
                                          std::pair{video_type_es_vbr, ".mpv"}}) {
        default_job.video.video_type = type;
        add_input_file(d, clip.c_str(), false);
        EXPECT_EQ(std::string(batch_row_job(batch_row_count() - 1)->vid_file), stem + extension) << type;
    }
}

TEST_F(BatchWindow, RowTextsFollowTheJob) {
    ui::dialog& d = open();
    (void)d;
    struct row {
        int32_t type, aud_out, aud_mode, stereo;
        const char *video, *audio;
    };
    const row rows[] = {
        {video_type_es_cbr, 0, 0, 2, "CBR: 4000 kbps", ""},
        {video_type_es_cbr, 1, 0, 0, "CBR: 4000 kbps", "MPEG Monaural 112 kbps"},
        {video_type_es_cbr_2pass, 1, 0, 1, "2pCBR: 4000 kbps", "MPEG Stereo 224 kbps"},
        {video_type_ps_cbr_2pass, 0, 0, 3, "2pCBR: 4000 kbps", "MPEG Dual Channel 224 kbps"},
        {video_type_es_vbr, 1, aud_mode_wave, 2, "1pVBR: 5000 (2000-8000) kbps", "Wave format"},
        {video_type_es_vbr_2pass, 1, aud_mode_aiff, 2, "2pVBR: 5000 (2000-8000) kbps", "AIFF format"},
        {video_type_svcd_2pass, 0, 0, 2, "SVCD: 4000 kbps", "MPEG Joint Stereo 224 kbps"},
        {video_type_vcd, 0, 0, 1, "VCD: 1150 kbps", "MPEG Stereo 224 kbps"},
        {video_type_mpeg1_system, 0, 0, 1, "CBR: 4000 kbps", "MPEG Stereo 224 kbps"},
    };
    for (const row& r : rows) {
        encode_job* job = job_alloc();
        job->video.video_type = r.type;
        job->video.cbr_brate = 4000;
        job->video.vbr_brate_avg = 5000;
        job->video.vbr_brate_min = 2000;
        job->video.vbr_brate_max = 8000;
        job->aud_out = r.aud_out;
        job->audio.aud_mode = r.aud_mode;
        job->audio.stereo = r.stereo;
        job->audio.brate_idx = 6;  // 224 kbit/s
        job->job_frames = 107892;  // 29.97 drop-frame: an hour
        job->video.drop_frame = 1;
        job_select_timecode(job, 4);
        batch_row_set(job, batch_row_count(), true);
        const int last = batch_row_count() - 1;
        EXPECT_EQ(cell(last, 3), r.video);
        EXPECT_EQ(cell(last, 4), r.audio) << r.video;
        EXPECT_EQ(cell(last, 2), "01:00:00:00");
    }
}

TEST_F(BatchWindow, DroppedFilesFoldersAndControlLists) {
    ui_test::scripted_services script;
    ui::dialog& d = open();
    const std::string dropped = file("single.avi");
    file("folder/b.avi");
    file("folder/a.avi");
    file("folder/.hidden.avi");
    file("folder/sub/deep.avi");
    const std::string list_file = file("list.ecl");
    drop(d, {(folder / "folder").string(), dropped, list_file}, Qt::NoModifier);
    EXPECT_EQ(titles(), std::vector<std::string>({"a.avi", "b.avi", "single.avi", "from list 1", "from list 2"}));
    EXPECT_EQ(read, std::vector<std::string>({list_file}));
    EXPECT_TRUE(edited.empty());
    EXPECT_EQ(d.caption(), "Tamvista -- " + list_file + " *") << "the list takes the file's name, still modified";

    // With Shift each file goes through the setting dialog; what it refuses is not added.
    clear_batch_list();
    dialog_result = 0;
    drop(d, {dropped}, Qt::ShiftModifier);
    EXPECT_EQ(edited, std::vector<std::string>({"single.avi"}));
    EXPECT_EQ(batch_row_count(), 0);
    dialog_result = 1;
    drop(d, {dropped}, Qt::ShiftModifier);
    EXPECT_EQ(batch_row_count(), 1);

    log_capture log;
    drop(d, {(folder / "missing.avi").string()}, Qt::NoModifier);
    EXPECT_EQ(log.text(), "GetFileAttributes() failed\n");
    EXPECT_EQ(script.boxes.back().text, "GetFileAttributes() failed");
}

// A dropped folder sends its files without an extension to the probe, which refuses those that
// are no movies: each is logged, and the drop shows one box for them all (a box came for each,
// a hundred for a folder of a hundred such files).
TEST_F(BatchWindow, ADroppedFolderShowsOneBoxForAllTheFilesItCannotAdd) {
    ui_test::scripted_services script;
    ui::dialog& d = open();
    const std::vector<std::string> refused = {file("drop/broken README"), file("drop/broken notes"),
                                              file("drop/broken.txt")};
    file("drop/clip.avi");
    log_capture log;
    drop(d, {(folder / "drop").string()}, Qt::NoModifier);
    EXPECT_EQ(titles(), std::vector<std::string>({"clip.avi"}));
    std::string said;
    for (const std::string& name : refused)  // in name order
        said += name + " : unknown file type.\nItem \"" + name + "\" was dropped: " + name + " : unknown file type.\n";
    EXPECT_EQ(log.text(), said);
    ASSERT_EQ(script.boxes.size(), 1u);
    EXPECT_EQ(script.boxes[0].text, "3 of the dropped files could not be added; the log names each. The first:\n" +
                                        refused[0] + " : unknown file type.");
    // Warnings after the drop show one by one again.
    add_input_file(d, refused[1].c_str(), false);
    ASSERT_EQ(script.boxes.size(), 2u);
    EXPECT_EQ(script.boxes[1].text, refused[1] + " : unknown file type.");
}

TEST_F(BatchWindow, EnterOnTheListEditsTheRowInsteadOfEncoding) {
    ui::dialog& d = open();
    add_input_file(d, file("one.avi").c_str(), false);
    add_input_file(d, file("two.avi").c_str(), false);
    batch_set_modified(false);
    select({1});
    d.set_focus(batch_list_id);
    QTest::keyClick(list(), Qt::Key_Return);
    EXPECT_EQ(edited, std::vector<std::string>({"two.avi"}));
    EXPECT_TRUE(encoded.empty());
    EXPECT_TRUE(batch_modified()) << "the edited row marks the list";
    batch_set_modified(false);

    // Escape does nothing in the main window.
    QTest::keyClick(list(), Qt::Key_Escape);
    EXPECT_NE(batch_window(), nullptr);
    EXPECT_TRUE(d.window()->isVisible());

    // The same key on the Encode button runs the batch; unattended, Enter on the list does too.
    d.set_focus(batch_encode_id);
    QTest::keyClick(d.widget(batch_encode_id), Qt::Key_Return);
    EXPECT_EQ(encoded, std::vector<std::string>({"one.avi", "two.avi"}));
    EXPECT_EQ(selected_while_running, std::vector<size_t>({1, 1})) << "each row is selected while it runs";
    EXPECT_TRUE(list()->selectedItems().empty());
    media::unattended_mode = 1;
    d.set_focus(batch_list_id);
    QTest::keyClick(list(), Qt::Key_Return);
    EXPECT_EQ(encoded.size(), 4u);
    EXPECT_EQ(edited.size(), 1u);
    EXPECT_EQ(media::unattended_mode, 0) << "a run ends unattended mode";

    // A double click edits too; the setting dialog's -1 deletes the row.
    dialog_result = -1;
    select({0});
    QTreeWidget* l = list();
    const QPoint first = l->visualItemRect(l->topLevelItem(0)).center();
    QTest::mouseDClick(l->viewport(), Qt::LeftButton, {}, first);
    EXPECT_EQ(titles(), std::vector<std::string>({"two.avi"}));
}

TEST_F(BatchWindow, ContextMenusGreyWhatCannotBeDoneAndMoveRows) {
    ui_test::scripted_services script;
    ui::dialog& d = open();
    for (const char* name : {"a.avi", "b.avi", "c.avi"}) add_input_file(d, file(name).c_str(), false);

    select({0});
    auto items = right_click(script, 0);
    EXPECT_TRUE(ui_test::holds(items, cmd_encode_selected));
    EXPECT_TRUE(ui_test::greyed(items, cmd_up));
    EXPECT_FALSE(ui_test::greyed(items, cmd_down));
    EXPECT_FALSE(ui_test::greyed(items, cmd_copy) || ui_test::greyed(items, cmd_edit));
    items = right_click(script, 2);
    EXPECT_FALSE(ui_test::greyed(items, cmd_up));
    EXPECT_TRUE(ui_test::greyed(items, cmd_down));
    select({0, 1});
    items = right_click(script, 1);
    for (int command : {cmd_up, cmd_down, cmd_copy, cmd_edit}) EXPECT_TRUE(ui_test::greyed(items, command)) << command;
    EXPECT_FALSE(ui_test::greyed(items, cmd_delete));
    items = right_click(script, -1);
    EXPECT_TRUE(ui_test::holds(items, cmd_add));
    EXPECT_FALSE(ui_test::holds(items, cmd_up)) << "below the rows: the other menu";

    // The chosen command is posted to the window.
    select({0});
    script.popup_answers = {cmd_down};
    right_click(script, 0);
    kit_test::pump();
    EXPECT_EQ(titles(), std::vector<std::string>({"b.avi", "a.avi", "c.avi"}));
    EXPECT_TRUE(list()->topLevelItem(1)->isSelected()) << "the moved row stays selected";
    script.popup_answers = {cmd_up};
    right_click(script, 2);
    kit_test::pump();
    EXPECT_EQ(titles(), std::vector<std::string>({"b.avi", "c.avi", "a.avi"}));
    script.popup_answers = {cmd_copy};
    right_click(script, 0);
    kit_test::pump();
    EXPECT_EQ(titles(), std::vector<std::string>({"b.avi", "b.avi", "c.avi", "a.avi"}));
    EXPECT_NE(batch_row_job(0), batch_row_job(1)) << "a copy is a job of its own";

    select({1, 3});
    QTest::keyClick(list(), Qt::Key_Delete);
    EXPECT_EQ(titles(), std::vector<std::string>({"b.avi", "c.avi"}));
}

TEST_F(BatchWindow, LayoutIsKeptInTheRegistry) {
    auto read_value = [](const char* name) {
        plat::reg_key key = nullptr;
        uint32_t value = 0xDEADBEEF;
        if (plat::reg_open_key(plat::hkey_current_user, product_key, plat::key_read, &key) == 0) {
            plat::reg_query_dword(key, name, &value);
            plat::reg_close_key(key);
        }
        return value;
    };
    {
        ui::dialog& d = open();
        EXPECT_TRUE(ui::save_screenshot(d, ui_test::screenshot_path("dialog_151_batch_list_empty")));
        // The menu bar ends in the bitmap items New, Open and Save (16 x 16, drawn as they
        // were), each also drawn at 32 x 32 for screens of twice the density, where it shows
        // that instead of its small picture with every pixel doubled; the window has the
        // program's big and small icons.
        const QList<QAction*> bar = d.window()->findChild<QMenuBar*>()->actions();
        ASSERT_GE(bar.size(), 3);
        const int bitmaps[] = {bitmap_new, bitmap_open, bitmap_save};
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(bitmaps[i]);
            QAction* item = bar[bar.size() - 3 + i];
            EXPECT_TRUE(item->text().isEmpty());
            const QIcon icon = item->icon();
            EXPECT_EQ(icon.availableSizes(), QList<QSize>({QSize(16, 16), QSize(32, 32)}));
            const art::image* drawn = ui::find_art(art::kind::bitmap, bitmaps[i]);
            ASSERT_NE(drawn, nullptr);
            const QImage small = icon.pixmap(QSize(16, 16), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
            EXPECT_EQ(small, QImage::fromData(drawn->data, static_cast<int>(drawn->length), "PNG")
                                 .convertToFormat(QImage::Format_ARGB32));
            const QImage dense = icon.pixmap(QSize(16, 16), 2.0).toImage().convertToFormat(QImage::Format_ARGB32);
            ASSERT_EQ(dense.size(), QSize(32, 32));
            int differing = 0;
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x) differing += dense.pixel(x, y) != small.pixel(x / 2, y / 2);
            EXPECT_GT(differing, 0) << "drawn anew, not the small picture doubled";
        }
        const QList<QSize> icon_sizes = d.window()->windowIcon().availableSizes();
        EXPECT_TRUE(icon_sizes.contains(QSize(16, 16)) && icon_sizes.contains(QSize(32, 32))) << icon_sizes.size();
        QHeaderView* header = list()->header();
        header->moveSection(0, 3);  // the user drags "Title" behind "Video"
        list()->setColumnWidth(4, 111);
        d.move_window({40, 30, 740, 530});
        d.send_command(cmd_exit);
        EXPECT_EQ(batch_window(), nullptr);
    }
    EXPECT_EQ(read_value(layout_order), 0x40321u);
    EXPECT_EQ(read_value("list1 col wid 4"), 111u);
    EXPECT_EQ(read_value(layout_left), 40u);
    EXPECT_EQ(read_value(layout_top), 30u);
    EXPECT_EQ(read_value(layout_right), 740u);
    EXPECT_EQ(read_value(layout_bottom), 530u);
    {
        ui::dialog& d = open();
        EXPECT_EQ(list()->header()->logicalIndex(3), 0) << "the order comes back";
        EXPECT_EQ(list()->columnWidth(4), 111);
        EXPECT_EQ(d.window_rect().left, 40);
        EXPECT_EQ(d.window_rect().bottom, 530);
        // Closed while minimised: the place is not overwritten.
        d.window()->showMinimized();
        d.move_window({0, 0, 10, 10});
        d.send_command(cmd_exit);
    }
    EXPECT_EQ(read_value(layout_left), 40u);
    EXPECT_EQ(read_value(layout_bottom), 530u);

    // A stored order that is no arrangement of the five columns gives the natural one.
    plat::reg_key key = nullptr;
    ASSERT_EQ(plat::reg_create_key(plat::hkey_current_user, product_key, plat::key_write, &key), 0);
    plat::reg_set_dword(key, layout_order, 0x11111);
    plat::reg_close_key(key);
    open();
    for (int p = 0; p < 5; ++p) EXPECT_EQ(list()->header()->logicalIndex(p), p);
}

// A stored place where the window fits keeps its place and size; one off the screen, partly
// off it, before its top left corner or larger than its work area (kept on a larger screen or
// at another scale) opens the window inside the work area, no larger than it and with its size
// where that fits, with Encode and Exit on the screen. A size too small to use (20 x 10 opened
// a window of 20 x 21 with nothing in it) opens it at the least size that shows every menu of
// its bar, Encode and Exit side by side and the list's header with three rows.
TEST_F(BatchWindow, AStoredPlaceOffTheScreenOpensTheWindowOnIt) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const int w = area.width(), h = area.height(), x = area.left(), y = area.top();
    const struct {
        const char* what;
        ui::rect stored;
        bool size_kept, place_kept;
    } cases[] = {
        {"fits", {x + 40, y + 60, x + 40 + w / 2, y + 60 + h / 2}, true, true},
        {"far off, as on a larger screen", {1700 + w, 1200 + h, 2407 + w, 1569 + h}, true, false},
        {"partly off", {x + w - 200, y + h - 100, x + w - 200 + w / 2, y + h - 100 + h / 2}, true, false},
        {"before the top left", {x - 300, y - 200, x - 300 + w / 2, y - 200 + h / 2}, true, false},
        {"larger than the screen", {x - 50, y - 40, x + w + 300, y + h + 200}, false, false},
        {"too small to use", {x + 100, y + 100, x + 120, y + 110}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            plat::reg_key key = nullptr;
            ASSERT_EQ(plat::reg_create_key(plat::hkey_current_user, product_key, plat::key_write, &key), 0);
            plat::reg_set_dword(key, layout_left, static_cast<uint32_t>(c.stored.left));
            plat::reg_set_dword(key, layout_top, static_cast<uint32_t>(c.stored.top));
            plat::reg_set_dword(key, layout_right, static_cast<uint32_t>(c.stored.right));
            plat::reg_set_dword(key, layout_bottom, static_cast<uint32_t>(c.stored.bottom));
            plat::reg_close_key(key);
        }
        ui::dialog& d = open();
        QWidget* window = d.window();
        const ui::rect r = d.window_rect();
        const QRect frame = window->frameGeometry();
        EXPECT_TRUE(area.contains(frame)) << "framed " << frame.x() << "," << frame.y() << " " << frame.width() << " x "
                                          << frame.height() << " in " << w << " x " << h;
        if (c.size_kept) {
            EXPECT_EQ(r.width(), c.stored.width());
            EXPECT_EQ(r.height(), c.stored.height());
        }
        if (c.place_kept) {
            EXPECT_EQ(r.left, c.stored.left);
            EXPECT_EQ(r.top, c.stored.top);
        }
        for (int button : {batch_encode_id, batch_exit_id}) {
            QWidget* b = d.widget(button);
            EXPECT_TRUE(area.contains(QRect(b->mapToGlobal(QPoint(0, 0)), b->size()))) << button;
        }
        // Usable: every menu on the bar (no extension button), the buttons apart and below the
        // list, inside the client area, and room in the list for its header and three rows.
        const QMenuBar* bar = window->findChild<QMenuBar*>();
        const QWidget* more = bar->findChild<QWidget*>("qt_menubar_ext_button");
        EXPECT_TRUE(more == nullptr || !more->isVisible()) << "menus hidden behind the bar's extension";
        const ui::rect client = d.client_rect(), encode = d.control_rect(batch_encode_id),
                       exit = d.control_rect(batch_exit_id), listed = d.control_rect(batch_list_id);
        EXPECT_LE(encode.right, exit.left);
        EXPECT_GE(encode.left, 0);
        EXPECT_LE(exit.right, client.right);
        EXPECT_LE(exit.bottom, client.bottom);
        EXPECT_LE(listed.bottom, encode.top);
        EXPECT_GE(list()->viewport()->height(), 3 * list()->fontMetrics().height())
            << "the list shows " << list()->viewport()->height() << " pixels of rows";
        d.destroy();
        kit_test::pump();
    }
}

TEST_F(BatchWindow, TitleAndSaveItemsFollowTheNameAndChanges) {
    ui_test::scripted_services script;
    ui::dialog& d = open();
    EXPECT_FALSE(d.menu_enabled(cmd_save));
    EXPECT_FALSE(d.menu_enabled(cmd_save_as));
    batch_set_modified(true);
    d.send_command(cmd_save);
    EXPECT_TRUE(script.file_requests.empty()) << "saving an empty list does nothing";
    EXPECT_TRUE(written.empty());

    add_input_file(d, file("one.avi").c_str(), false);
    EXPECT_EQ(d.caption(), "Tamvista -- noname *");
    EXPECT_TRUE(d.menu_enabled(cmd_save));
    EXPECT_TRUE(d.menu_enabled(cmd_save_as));
    const std::string saved = (folder / "list.ecl").string();
    script.file_answers = {saved};
    d.send_command(cmd_save);
    ASSERT_EQ(script.file_requests.size(), 1u);
    EXPECT_TRUE(script.file_requests[0].save);
    EXPECT_EQ(script.file_requests[0].default_extension, "ecl");
    EXPECT_EQ(script.file_requests[0].filters[0].patterns, "*.ecl");
    EXPECT_EQ(written, (std::vector<std::pair<std::string, size_t>>{{saved, 1}}));
    EXPECT_EQ(d.caption(), "Tamvista -- " + saved);
    EXPECT_FALSE(d.menu_enabled(cmd_save));
    EXPECT_TRUE(d.menu_enabled(cmd_save_as));

    add_input_file(d, file("two.avi").c_str(), false);
    EXPECT_EQ(d.caption(), "Tamvista -- " + saved + " *");
    d.send_command(cmd_save);
    EXPECT_EQ(written.back(), std::make_pair(saved, size_t{2})) << "a named list saves under its name";
    EXPECT_EQ(script.file_requests.size(), 1u);

    // New asks about changes first, then empties the list.
    add_input_file(d, file("three.avi").c_str(), false);
    script.box_answers = {ui::id_no};
    d.send_command(cmd_new);
    ASSERT_EQ(script.boxes.size(), 1u);
    EXPECT_EQ(script.boxes[0].text, "Save changes to '" + saved + "' ?");
    EXPECT_EQ(script.boxes[0].flags & ui::box_buttons_mask, ui::box_yes_no);
    EXPECT_EQ(batch_row_count(), 0);
    EXPECT_EQ(d.caption(), "Tamvista -- noname");

    // Opening a project reads it into an emptied list that takes its name.
    script.file_answers = {saved};
    d.send_command(cmd_open_project);
    EXPECT_EQ(read, std::vector<std::string>({saved}));
    EXPECT_EQ(batch_row_count(), 2);
    EXPECT_EQ(d.caption(), "Tamvista -- " + saved);
}

TEST_F(BatchWindow, ExitAsksAboutChangesUntilAnswered) {
    ui_test::scripted_services script;
    ui::dialog& d = open();
    add_input_file(d, file("one.avi").c_str(), false);
    script.box_answers = {ui::id_cancel};
    d.send_command(cmd_exit);
    EXPECT_NE(batch_window(), nullptr) << "Cancel keeps the window";
    EXPECT_EQ(script.boxes.back().flags & ui::box_buttons_mask, ui::box_yes_no_cancel);

    // Yes without a name asks for one; a cancelled name asks the question again.
    script.box_answers = {ui::id_yes, ui::id_yes};
    script.file_answers = {std::nullopt, (folder / "kept.ecl").string()};
    d.window()->close();
    EXPECT_EQ(script.boxes.size(), 3u);
    EXPECT_EQ(written.size(), 1u);
    EXPECT_EQ(batch_window(), nullptr);
}

// The questions before changes are lost, as the platform shows them: Escape and the close box
// leave "Save changes?" (Yes and No) open with the list as it was, and answer the Exit
// question's Cancel, which keeps the window; Ctrl+N goes on only after a click on No.
TEST_F(BatchWindow, EscapeAndTheCloseBoxNeverDiscardTheList) {
    ui::dialog& d = open();
    for (const char* name : {"a.avi", "b.avi"}) add_input_file(d, file(name).c_str(), false);
    ASSERT_EQ(batch_row_count(), 2);
    int boxes = 0;
    std::vector<bool> stayed;
    std::vector<int> rows_meanwhile;
    ui::set_modal_observer([&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        ++boxes;
        QTest::keyClick(box, Qt::Key_Escape);
        stayed.push_back(box->isVisible());
        if (box->isVisible()) box->close();
        stayed.push_back(box->isVisible());
        rows_meanwhile.push_back(batch_row_count());
        if (box->isVisible()) {
            ui::save_screenshot(box, ui_test::screenshot_path("box_151_save_changes"));
            box->button(QMessageBox::No)->click();
        }
    });
    QTest::keyClick(d.window(), Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(stayed, std::vector<bool>({true, true})) << "Escape and the close box leave the question open";
    EXPECT_EQ(rows_meanwhile, std::vector<int>({2}));
    EXPECT_EQ(batch_row_count(), 0) << "No, clicked, empties the list";

    add_input_file(d, file("c.avi").c_str(), false);
    stayed.clear();
    d.send_command(cmd_exit);  // Yes, No and Cancel: Escape is Cancel
    EXPECT_EQ(boxes, 2);
    EXPECT_EQ(stayed, std::vector<bool>({false, false}));
    ASSERT_NE(batch_window(), nullptr);
    EXPECT_EQ(batch_row_count(), 1);
    EXPECT_TRUE(batch_modified());
}

// A question that gets no answer (a box that could not show) leaves the list as it was: the
// command that asked does nothing.
TEST_F(BatchWindow, ACommandWhoseQuestionGotNoAnswerLeavesTheListAsItWas) {
    ui_test::scripted_services script;
    ui::dialog& d = open();
    for (const char* name : {"a.avi", "b.avi"}) add_input_file(d, file(name).c_str(), false);
    for (int command : {cmd_new, cmd_open_project, cmd_encode, cmd_encode_selected}) {
        SCOPED_TRACE(command);
        ASSERT_EQ(batch_row_count(), 2);
        select({0});
        script.box_answers = {ui::id_cancel};
        const size_t asked = script.boxes.size();
        if (command == cmd_encode)
            press_encode(d);
        else
            d.send_command(command);
        ASSERT_EQ(script.boxes.size(), asked + 1);
        EXPECT_EQ(script.boxes.back().flags & ui::box_buttons_mask, ui::box_yes_no);
        EXPECT_EQ(titles(), std::vector<std::string>({"a.avi", "b.avi"}));
        EXPECT_TRUE(batch_modified());
        EXPECT_TRUE(script.file_requests.empty()) << "no file chooser";
        EXPECT_TRUE(encoded.empty());
    }
}

TEST_F(BatchWindow, BatchStopsAtAnAbortAndOtherwiseEndsWithSoundAndShutdown) {
    ui_test::scripted_services script;
    ui::dialog& d = open();
    for (const char* name : {"a.avi", "b.avi", "c.avi"}) add_input_file(d, file(name).c_str(), false);
    batch_set_modified(false);
    current_settings.poweroff = 1;
    current_settings.playsound = 1;
    std::snprintf(current_settings.playsoundfile, sizeof current_settings.playsoundfile, "/sounds/done.wav");

    // The user aborts the second job: the batch stops, no sound, no countdown.
    abort_at = 2;
    int countdowns = 0;
    ui::set_modal_observer([&] { ++countdowns; });
    press_encode(d);
    EXPECT_EQ(encoded, std::vector<std::string>({"a.avi", "b.avi"}));
    EXPECT_TRUE(script.sounds.empty());
    EXPECT_EQ(countdowns, 0);

    // A run that changes a job's inverse 3:2 list marks the list; a second Encode while the
    // batch runs is dropped.
    abort_at = 0;
    encoded.clear();
    during_run = [&] {
        batch_row_job(0)->video.pulldown_count = 3;
        d.send_command(cmd_encode);
    };
    ui_test::power().permission = ui::power_permission::allowed;
    ui::set_modal_observer([&] {
        ++countdowns;
        ui::dialog* countdown = ui::find_open_dialog(shutdown_dialog_id);
        ASSERT_NE(countdown, nullptr);
        ui::save_screenshot(d, ui_test::screenshot_path("dialog_151_batch_list"));
        countdown->click(ui::id_ok);
    });
    log_capture log;
    press_encode(d);
    EXPECT_EQ(encoded, std::vector<std::string>({"a.avi", "b.avi", "c.avi"}));
    EXPECT_EQ(script.sounds, std::vector<std::string>({"/sounds/done.wav"}));
    EXPECT_EQ(countdowns, 1);
    EXPECT_EQ(batch_window(), nullptr) << "the window goes before the shutdown";
    EXPECT_EQ(ui_test::power().requests, 1);
    EXPECT_EQ(log.text(), "Shutting down shortly.\n");
}

// A cancel from outside (a signal) stops the batch after the job that runs, even one that
// finished before it could take the cancel; what the job did not take is forgotten when the
// batch ends, so that the next batch runs whole. Without a batch there is nothing to cancel.
TEST_F(BatchWindow, ACancelFromOutsideStopsTheBatchAfterItsJob) {
    ui::dialog& d = open();
    for (const char* name : {"a.avi", "b.avi", "c.avi"}) add_input_file(d, file(name).c_str(), false);
    std::vector<bool> cancels;
    batch_services().cancel_run = [&](bool on) { cancels.push_back(on); };
    EXPECT_FALSE(batch_cancel());
    during_run = [&] { EXPECT_TRUE(batch_cancel()); };
    log_capture log;
    EXPECT_EQ(encode_all(), -1);
    EXPECT_EQ(encoded, std::vector<std::string>({"a.avi"}));
    EXPECT_EQ(cancels, std::vector<bool>({true, false}));
    for (const char* name : {"b.avi", "c.avi"})
        EXPECT_NE(log.text().find("Job \"" + std::string(name) + "\" (" + (folder / name).replace_extension(".mpg").string() +
                                  ") was not encoded: the batch was cancelled."),
                  std::string::npos)
            << log.text();
    EXPECT_FALSE(batch_running());
    during_run = nullptr;
    encoded.clear();
    EXPECT_EQ(encode_all(), 0);
    EXPECT_EQ(encoded, std::vector<std::string>({"a.avi", "b.avi", "c.avi"}));
}

TEST_F(BatchWindow, MenuCommandsReachTheirPartsAndTheListFollowsTheWindowsSize) {
    std::vector<std::string> calls;
    batch_hooks& h = batch_services();
    h.options_sheet = [&](ui::dialog*, int page) { calls.push_back("options " + std::to_string(page)); };
    h.template_menu_build = [&](ui::dialog& window) {
        calls.push_back("template menu");
        window.insert_menu_item(batch_template_popup, -1, {cmd_template_first, "Standard"});
    };
    h.template_command = [&](ui::dialog&, int command, bool shift) {
        calls.push_back("template " + std::to_string(command) + (shift ? " shift" : ""));
    };
    h.parse_command_line = [&](ui::dialog&, const std::vector<std::string>& args) {
        std::string line = "command line";
        for (const std::string& a : args) line += " " + a;
        calls.push_back(line);
    };
    ui::dialog& d = open();
    for (int command : {cmd_outputs, cmd_extensions, cmd_misc, cmd_about, cmd_previous_setting})
        d.send_command(command, ui::notify::menu);
    EXPECT_TRUE(d.menu_enabled(cmd_template_first)) << "the part filled the Template pop-up";
    d.send_command(cmd_template_first, ui::notify::menu);
    batch_hand_over({"tamenc"});
    batch_hand_over({"tamenc", "/videos/a.avi", "-auto"});
    EXPECT_EQ(calls, std::vector<std::string>({"template menu", "command line tamenc", "options 0", "options 1",
                                               "options 2", "options 3", "template 32786", "template 32787",
                                               "command line tamenc /videos/a.avi -auto"}));

    const ui::rect list_before = d.control_rect(batch_list_id);
    const ui::rect encode_before = d.control_rect(batch_encode_id);
    const ui::rect client_before = d.client_rect();
    const ui::rect window = d.window_rect();
    d.move_window({window.left, window.top, window.right + 100, window.bottom + 60});
    kit_test::pump();
    const ui::rect client = d.client_rect();
    ASSERT_EQ(client.width(), client_before.width() + 100);
    EXPECT_EQ(d.control_rect(batch_list_id).width(), list_before.width() + 100);
    EXPECT_EQ(d.control_rect(batch_list_id).height(), list_before.height() + client.height() - client_before.height());
    EXPECT_EQ(d.control_rect(batch_encode_id).left, encode_before.left + 50) << "half the width change";
    EXPECT_EQ(client.height() - d.control_rect(batch_encode_id).top, client_before.height() - encode_before.top);
}

TEST_F(BatchWindow, CancelledCountdownKeepsTheWindowAndABatchRunClosesIt) {
    ui::dialog& d = open();
    add_input_file(d, file("a.avi").c_str(), false);
    batch_set_modified(false);
    current_settings.poweroff = 1;
    ui::set_modal_observer([] { ui::find_open_dialog(shutdown_dialog_id)->click(ui::id_cancel); });
    press_encode(d);
    EXPECT_NE(batch_window(), nullptr);
    EXPECT_EQ(ui_test::power().requests, 0);

    // "batch": unattended, and the window closes after the countdown (here cancelled).
    media::unattended_mode = 2;
    d.send_command(cmd_encode);
    EXPECT_EQ(batch_window(), nullptr);
    EXPECT_EQ(encoded.size(), 2u);
}

}  // namespace
