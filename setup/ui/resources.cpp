#include "setup/ui/resources.h"

#include "platform/ui/dialog.h"
#include "platform/ui/resources.h"

namespace setup_ui {

namespace {

using ui::control;

// The first and the last page stand beside the wizard's watermark, which takes the left of the
// window: they are narrower than the others and as high as a page with its header.
ui::dialog_template welcome_page()
{
    ui::dialog_template t;
    t.id = welcome_page_id;
    t.caption = "Welcome";
    t.cx = 215;
    t.cy = 172;
    t.controls = {
        {control::static_text, welcome_title_id, "Tamvista Setup", 10, 10, 195, 24, ui::no_prefix},
        {control::static_text, -1, "Welcome to Tamvista Setup.", 10, 40, 195, 10},
        {control::static_text, welcome_text_id, "", 10, 56, 195, 52, ui::no_prefix},
        {control::static_text, -1,
         "To install the Tamvista on your computer now, click Next or press Enter.\n\nTo exit Setup without "
         "installing the Product, click Cancel at any time.",
         10, 112, 195, 56},
    };
    return t;
}

ui::dialog_template agreement_page()
{
    ui::dialog_template t;
    t.id = agreement_page_id;
    t.caption = "Software License Agreement";
    t.cx = 317;
    t.cy = 143;
    t.controls = {
        {control::edit, agreement_edit_id, "", 7, 0, 303, 104, ui::multi_line | ui::read_only | ui::vertical_scroll},
        {control::static_text, -1, "Do you accept all of the terms of the preceding License Agreement?", 7, 110, 303, 10},
        {control::radio_button, accept_yes_id, "&Yes", 7, 126, 60, 10, ui::group},
        {control::radio_button, accept_no_id, "N&o", 80, 126, 60, 10},
    };
    return t;
}

ui::dialog_template location_page()
{
    ui::dialog_template t;
    t.id = location_page_id;
    t.caption = "Install option";
    t.cx = 317;
    t.cy = 143;
    t.controls = {
        {control::group_box, -1, "", 7, 0, 303, 84},
        {control::static_text, -1, "&Standalone version and manual", 15, 10, 285, 10},
        {control::edit, install_edit_id, "", 15, 24, 215, 13},
        {control::push_button, install_browse_id, "B&rowse...", 236, 23, 64, 15},
        {control::check_box, plugin_box_id, "for Adobe &Premiere", 15, 46, 285, 10},
        {control::edit, plugin_edit_id, "", 15, 60, 215, 13, ui::disabled},
        {control::push_button, plugin_browse_id, "Bro&wse...", 236, 59, 64, 15, ui::disabled},
    };
    return t;
}

ui::dialog_template finish_page()
{
    ui::dialog_template t;
    t.id = finish_page_id;
    t.caption = "Complete Install";
    t.cx = 215;
    t.cy = 172;
    t.controls = {
        {control::static_text, -1,
         "The Setup program for the Tamvista is ready to complete.\n\nTo install the Product on your computer now, "
         "click Finish or press Enter.\n\nTo exit Setup without installing the Product, click Cancel.",
         10, 10, 195, 100},
    };
    return t;
}

ui::dialog_template progress_dialog()
{
    ui::dialog_template t;
    t.id = progress_dialog_id;
    t.caption = "Setup";
    t.cx = 240;
    t.cy = 48;
    t.controls = {
        {control::picture, -1, "icon:" + std::to_string(icon_setup), 7, 6, 21, 20},
        {control::static_text, -1, "Copying", 34, 8, 40, 10},
        {control::static_text, progress_file_id, "", 76, 8, 157, 10, ui::no_prefix},
        {control::progress_bar, progress_bar_id, "", 34, 24, 199, 12},
        {control::default_button, ui::id_ok, "OK", 60, 40, 50, 14, ui::hidden},
        {control::push_button, ui::id_cancel, "Cancel", 120, 40, 50, 14, ui::hidden},
    };
    return t;
}

}  // namespace

void add_setup_resources()
{
    static bool added = false;
    if (added)
        return;
    added = true;
    ui::add_art(setup_art);
    using ui::language;
    using ui::translated;
    const ui::dialog_template welcome = welcome_page(), agreement = agreement_page(), location = location_page(),
                              finish = finish_page(), progress = progress_dialog();
    for (const ui::dialog_template& t : {welcome, agreement, location, finish, progress})
        ui::add_dialog(language::english, t);

    ui::add_dialog(language::japanese,
                   translated(welcome, {{"Welcome", "ようこそ"},
                                        {"Tamvista Setup", "Tamvista セットアップ"},
                                        {"Welcome to Tamvista Setup.", "Tamvista セットアップへようこそ。"},
                                        {welcome.controls[3].text,
                                         "Tamvista をインストールするには，[次へ] をクリックするか Enter キーを押してください。\n\n"
                                         "インストールせずにセットアップを終了するには，[キャンセル] をクリックしてください。"}}));
    ui::add_dialog(language::japanese,
                   translated(agreement, {{"Software License Agreement", "ソフトウェア使用許諾"},
                                          {"Do you accept all of the terms of the preceding License Agreement?",
                                           "上記のソフトウェア使用契約書のすべての条項に同意しますか?"},
                                          {"&Yes", "はい(&Y)"},
                                          {"N&o", "いいえ(&O)"}}));
    ui::dialog_template jp_location = translated(location, {{"Install option", "インストール オプション"},
                                                            {"&Standalone version and manual", "スタンドアロン版とマニュアル(&S)"},
                                                            {"for Adobe &Premiere", "Adobe Premiere 用のプラグイン(&P)"},
                                                            {"B&rowse...", "参照(&R)..."},
                                                            {"Bro&wse...", "参照(&W)..."}});
    jp_location.cy = 150;
    jp_location.controls.push_back({control::static_text, -1, "言語", 15, 92, 40, 10});
    jp_location.controls.push_back({control::radio_button, japanese_radio_id, "日本語(&J)", 15, 106, 80, 10, ui::group});
    jp_location.controls.push_back({control::radio_button, english_radio_id, "英語(&E)", 100, 106, 80, 10});
    ui::add_dialog(language::japanese, jp_location);
    ui::add_dialog(language::japanese,
                   translated(finish, {{"Complete Install", "インストールの完了"},
                                       {finish.controls[0].text,
                                        "Tamvista のセットアップの準備ができました。\n\nインストールするには，[完了] をクリックするか "
                                        "Enter キーを押してください。\n\nインストールせずにセットアップを終了するには，[キャンセル] "
                                        "をクリックしてください。"}}));
    ui::add_dialog(language::japanese,
                   translated(progress, {{"Setup", "セットアップ"}, {"Copying", "コピー中"}, {"Cancel", "キャンセル"}}));
}

std::string empty_install_folder_text(const std::string& language)
{
    return language == "jp" ? "インストール先のフォルダを指定してください。" : "Please specify the destination folder.";
}

std::string empty_plugin_folder_text(const std::string& language)
{
    return language == "jp" ? "プラグインのインストール先のフォルダを指定してください。"
                            : "Please specify the folder for the Adobe Premiere plug-in.";
}

}  // namespace setup_ui
