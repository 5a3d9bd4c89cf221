// The plug-in's dialog templates (103, 105, 106, and 104 from the shared video setting dialog)
// and its strings, in English and Japanese.
#include <string>

#include "app/ui/video_setting.h"
#include "platform/ui/resources.h"
#include "premiere/strings.h"
#include "premiere/ui/plugin_dialogs.h"

namespace prem {

namespace {

// Builds the English layout of dialog 103. add_encoder_setting keys its Japanese pairs by these
// exact texts, mnemonic ampersands included, so a label changed here must be changed in that list
// too.
ui::dialog_template encoder_setting_template()
{
    using namespace encoder_ids;
    using ui::control;
    // The group flag goes on the first radio button of each set. Channel mode, audio file format,
    // mode, rate control, stream type, picture kind and aspect ratio each begin with one.
    constexpr uint32_t group = ui::group;
    constexpr uint32_t arrows = ui::arrow_keys;
    // Numeric edits, and the hidden rate text, are right-aligned through this alias.
    constexpr uint32_t number = ui::align_right;
    ui::dialog_template t;
    t.id = encoder_setting_dialog_id;
    t.caption = "Encoder setting";
    t.cx = 443;
    t.cy = 251;
    // Each entry gives the control kind, its id (-1 for labels no code addresses), its text, then
    // x, y, cx and cy, then optional style flags. The updown controls carry an all-zero rectangle,
    // and vcd_rate starts hidden at the CBR edit's x of 262.
    t.controls = {
        // Audio
        {control::group_box, -1, "Audio setting", 7, 4, 210, 50},
        {control::static_text, -1, "Bitrate", 14, 19, 40, 8},
        {control::combo_list, audio_bitrate, "", 56, 17, 44, 100},
        {control::static_text, -1, "kbps", 104, 19, 20, 8},
        {control::check_box, crc, "Add CRC", 140, 18, 70, 10},
        {control::radio_button, joint_stereo, "Joint stereo", 14, 36, 62, 10, group},
        {control::radio_button, stereo, "Stereo", 80, 36, 50, 10},
        {control::radio_button, dual_channel, "Dual channel", 134, 36, 64, 10},

        // Time code
        {control::group_box, -1, "Ti&mecode setting", 7, 60, 210, 32},
        {control::static_text, -1, "Frame #", 14, 74, 32, 8},
        {control::edit, ref_frame, "", 48, 72, 36, 12, number},
        {control::static_text, -1, "=>", 88, 74, 12, 8},
        {control::edit, tc_hours, "", 100, 72, 14, 12, number},
        {control::static_text, -1, ":", 115, 74, 4, 8},
        {control::edit, tc_minutes, "", 120, 72, 14, 12, number},
        {control::static_text, -1, ":", 135, 74, 4, 8},
        {control::edit, tc_seconds, "", 140, 72, 14, 12, number},
        {control::static_text, -1, ":", 155, 74, 4, 8},
        {control::edit, tc_frames, "", 160, 72, 14, 12, number},
        {control::check_box, drop_frame, "D&F", 182, 73, 30, 10},

        // Output files
        {control::group_box, -1, "Output fi&les", 7, 98, 210, 66},
        {control::static_text, -1, "Video file", 14, 112, 44, 8},
        {control::edit, video_file, "", 60, 110, 130, 12},
        {control::push_button, video_browse, "...", 193, 110, 18, 12},
        {control::static_text, -1, "Audio file", 14, 128, 44, 8},
        {control::edit, audio_file, "", 60, 126, 130, 12},
        {control::push_button, audio_browse, "...", 193, 126, 18, 12},
        {control::radio_button, audio_mpeg1, "MPE&G-1", 60, 145, 44, 10, group},
        {control::radio_button, audio_wave, "&Wave", 106, 145, 44, 10},
        {control::radio_button, audio_aiff, "A&IFF", 152, 145, 44, 10},

        // Mode, rate control and stream
        {control::group_box, -1, "Mode", 224, 4, 212, 52},
        {control::radio_button, mode_mpeg2, "MPEG-&2", 230, 16, 40, 10, group},
        {control::radio_button, mode_mpeg1, "MPEG-&1", 272, 16, 40, 10},
        {control::radio_button, mode_dvd, "DVD", 314, 16, 32, 10},
        {control::radio_button, mode_svcd, "&SVCD", 348, 16, 38, 10},
        {control::radio_button, mode_vcd, "VC&D", 390, 16, 38, 10},
        {control::radio_button, cbr_1pass, "1-pass &CBR", 230, 29, 58, 10, group},
        {control::radio_button, cbr_2pass, "2-pass C&BR", 290, 29, 58, 10},
        {control::radio_button, vbr_2pass, "2-pass &VBR", 350, 29, 58, 10},
        {control::radio_button, elementary_stream, "&Elementary Stream", 230, 42, 100, 10, group},
        {control::radio_button, system_stream, "S&ystem Stream", 332, 42, 100, 10},
        {control::check_box, remove_vaf, "Remove vaf file when finished.", 230, 60, 150, 10},

        // Bit rates
        {control::group_box, -1, "Bitrates (kbps)", 224, 72, 212, 46},
        {control::static_text, -1, "CB&R", 230, 86, 20, 8},
        {control::edit, cbr, "", 262, 84, 40, 12, number},
        {control::updown, cbr_arrows, "", 0, 0, 0, 0, arrows},
        {control::static_text, vcd_rate, "1,150", 262, 86, 40, 8, ui::hidden | number},
        {control::static_text, -1, "VBR Mi&n", 230, 102, 30, 8},
        {control::edit, vbr_min, "", 262, 100, 36, 12, number},
        {control::updown, vbr_min_arrows, "", 0, 0, 0, 0, arrows},
        {control::static_text, -1, "&Avg", 310, 102, 16, 8},
        {control::edit, vbr_avg, "", 328, 100, 36, 12, number},
        {control::updown, vbr_avg_arrows, "", 0, 0, 0, 0, arrows},
        {control::static_text, -1, "Ma&x", 374, 102, 18, 8},
        {control::edit, vbr_max, "", 394, 100, 36, 12, number},
        {control::updown, vbr_max_arrows, "", 0, 0, 0, 0, arrows},

        // Quality
        {control::check_box, quality, "Quality setting", 230, 122, 80, 10},
        {control::radio_button, natural, "Natural picture", 236, 135, 60, 10, group},
        {control::radio_button, graphics, "Computer Graphics", 298, 135, 76, 10},
        {control::radio_button, animation, "Animation", 376, 135, 58, 10},
        {control::static_text, -1, "Simple", 236, 151, 28, 8},
        {control::trackbar, complexity, "", 266, 148, 120, 14},
        {control::static_text, -1, "Complex", 390, 151, 34, 8},
        {control::group_box, -1, "&Quantization Characteristics", 224, 166, 212, 30},
        {control::static_text, -1, "Flat part priority", 230, 180, 64, 8},
        {control::trackbar, qchar_bar, "", 296, 177, 100, 16, ui::ticks},
        {control::edit, qchar, "", 400, 178, 28, 12, number},

        // Aspect ratio
        {control::group_box, -1, "Aspect ratio", 224, 200, 212, 24},
        {control::radio_button, aspect_4_3, "&4:3", 230, 211, 34, 10, group},
        {control::radio_button, aspect_16_9, "1&6:9", 268, 211, 36, 10},
        {control::radio_button, aspect_221, "2.21:1", 308, 211, 40, 10},
        {control::radio_button, aspect_square, "SAR 1:1", 352, 211, 44, 10},

        // Buttons
        {control::push_button, advanced, "Advanced vide&o setting...", 7, 230, 100, 14},
        {control::push_button, extensions, "Extension setting...", 112, 230, 76, 14},
        {control::push_button, about, "About...", 193, 230, 64, 14},
        {control::default_button, ui::id_ok, "OK", 330, 230, 50, 14},
        {control::push_button, ui::id_cancel, "Cancel", 386, 230, 50, 14},
    };
    return t;
}

// Builds dialog 106 as eight rows of a label and an edit inside one group box. The ids come from
// extension_ids, the same ones the extensions handler pairs with settings.
ui::dialog_template extensions_template()
{
    using namespace extension_ids;
    using ui::control;
    ui::dialog_template t;
    t.id = extensions_dialog_id;
    t.caption = "Extensions";
    t.cx = 193;
    t.cy = 166;
    struct row {
        int id;
        const char* label;
    };
    // The rows run in display order, which differs from the order extension_edits writes registry
    // values: audio is fifth here but third there. Ids, not positions, link the two, so either
    // order can change on its own.
    const row rows[8] = {
        {video2ext, "MPEG-2 Video &elementary stream"}, {video1ext, "MPEG-1 Video e&lementary stream"},
        {programext, "MPEG-2 &Program stream"},         {systemext, "MPEG-1 &System stream"},
        {audioext, "MPEG-1 &Audio elementary stream"},  {vcdext, "&Video CD"},
        {svcdext, "S&uper Video CD"},                   {vinfoext, "Video &information file"},
    };
    t.controls.push_back({control::group_box, -1, "Extensions for output files", 7, 7, 179, 132});
    for (int i = 0; i < 8; ++i) {
        // Rows are 14 apart starting at y 21, so the eighth row (i = 7) sits at 119 and its
        // 12-high edit ends at 131. That is inside the group box, which spans y 7 to 139; each
        // label sits 2 lower than its edit.
        const int y = 21 + 14 * i;
        t.controls.push_back({control::static_text, -1, rows[i].label, 14, y + 2, 120, 8});
        t.controls.push_back({control::edit, rows[i].id, "", 138, y, 40, 12});
    }
    // The buttons at y 145 end at 159, below the group box and within the dialog's height of 166.
    t.controls.push_back({control::default_button, ui::id_ok, "OK", 80, 145, 50, 14});
    t.controls.push_back({control::push_button, ui::id_cancel, "Cancel", 136, 145, 50, 14});
    return t;
}

// Builds dialog 105. about_proc replaces the engine line's text at start-up, and the product
// line's only when a module version is found.
ui::dialog_template about_template()
{
    using namespace about_ids;
    using ui::control;
    ui::dialog_template t;
    t.id = about_dialog_id;
    t.caption = "About";
    t.cx = 252;
    t.cy = 77;
    // about_ids::product_line is written out in full because the using-directive would otherwise
    // meet prem::product_line, the function of the same name. The picture names its image by the
    // prefix icon: plus the number icon_plugin.
    t.controls = {
        {control::picture, -1, "icon:" + std::to_string(icon_plugin), 7, 7, 21, 20},
        {control::static_text, about_ids::product_line, "Tamvista Ver. 2.70", 36, 8, 209, 8},
        {control::static_text, engine_line, "SDK Version", 36, 20, 209, 8},
        {control::static_text, -1, "Copyright (C) Orvell. All rights reserved.", 36, 32, 209, 8},
        {control::push_button, web_page, "See Web Page", 36, 56, 70, 14},
        {control::default_button, ui::id_ok, "OK", 195, 56, 50, 14},
    };
    return t;
}

// The plug-in's own strings that the kit's routines load (captions, chooser titles).
void add_strings()
{
    // Each of the three string ids is registered once per language, with the text plugin_string_in
    // gives for that language.
    for (const int id : {string_title, string_video_output_file, string_audio_output_file}) {
        ui::add_strings(ui::language::english, {{id, plugin_string_in(ui_language::english, id)}});
        ui::add_strings(ui::language::japanese, {{id, plugin_string_in(ui_language::japanese, id)}});
    }
}

// Registers dialog 103 in English, then a Japanese copy translated from it with the VBR row
// widened. The English template is const, so the relayout below touches only the copy.
void add_encoder_setting()
{
    const ui::dialog_template english = encoder_setting_template();
    ui::add_dialog(ui::language::english, english);
    // Each pair maps an English text to its Japanese one. Where the English label has a mnemonic,
    // the Japanese keeps the same key in parentheses, such as (&M). Texts without a pair here,
    // such as the mode names and MPE&G-1, get no Japanese entry.
    ui::dialog_template japanese =
                   ui::translated(english, {
                                               {"Encoder setting", "エンコーダ設定"},
                                               {"Audio setting", "オーディオ設定"},
                                               {"Bitrate", "ビットレート"},
                                               {"Add CRC", "CRC を付加"},
                                               {"Joint stereo", "ジョイント"},
                                               {"Stereo", "ステレオ"},
                                               {"Dual channel", "デュアル"},
                                               {"Ti&mecode setting", "タイムコード設定(&M)"},
                                               {"Frame #", "フレーム"},
                                               {"Output fi&les", "出力ファイル(&L)"},
                                               {"Video file", "ビデオ"},
                                               {"Audio file", "オーディオ"},
                                               {"&Wave", "Wave(&W)"},
                                               {"Mode", "モード"},
                                               {"1-pass &CBR", "1 パス CBR(&C)"},
                                               {"2-pass C&BR", "2 パス CBR(&B)"},
                                               {"2-pass &VBR", "2 パス VBR(&V)"},
                                               {"&Elementary Stream", "エレメンタリストリーム(&E)"},
                                               {"S&ystem Stream", "システムストリーム(&Y)"},
                                               {"Remove vaf file when finished.", "終了時に vaf ファイルを削除する"},
                                               {"Bitrates (kbps)", "ビットレート (kbps)"},
                                               {"VBR Mi&n", "VBR 最小(&N)"},
                                               {"&Avg", "平均(&A)"},
                                               {"Ma&x", "最大(&X)"},
                                               {"Quality setting", "画質設定"},
                                               {"Natural picture", "自然画"},
                                               {"Computer Graphics", "CG"},
                                               {"Animation", "アニメーション"},
                                               {"Simple", "単純"},
                                               {"Complex", "複雑"},
                                               {"&Quantization Characteristics", "量子化特性(&Q)"},
                                               {"Flat part priority", "平坦部優先度"},
                                               {"Aspect ratio", "アスペクト比"},
                                               {"Advanced vide&o setting...", "ビデオ詳細設定(&O)..."},
                                               {"Extension setting...", "拡張子設定..."},
                                               {"About...", "バージョン情報..."},
                                               {"Cancel", "キャンセル"},
                                           });
    // The Japanese labels of the VBR row are wider: the row is laid out anew.
    const struct {
        int id, from_x, x, cx;  // from_x finds the statics nobody addresses
    } vbr_row[] = {{-1, 230, 230, 39}, {encoder_ids::vbr_min, 0, 270, 36}, {-1, 310, 309, 23},
                   {encoder_ids::vbr_avg, 0, 333, 36}, {-1, 374, 372, 23}, {encoder_ids::vbr_max, 0, 396, 36}};
    // For each entry, only the first control that matches is moved. Ids other than -1 match by id
    // alone, and the labels with id -1 match by their English x at y 102. For example, the Avg
    // label at 310 moves to 309 with width 23, and the vbr_avg edit moves from 328 to 333, keeping
    // its width of 36. The updown controls are not touched.
    for (const auto& p : vbr_row)
        for (ui::control_template& c : japanese.controls)
            if (c.id == p.id && (p.id != -1 || (c.x == p.from_x && c.y == 102))) {
                c.x = p.x;
                c.cx = p.cx;
                break;
            }
    ui::add_dialog(ui::language::japanese, japanese);
}

// Registers dialog 106 in both languages; the Japanese copy only swaps texts and reuses the
// English layout unchanged.
void add_extensions()
{
    const ui::dialog_template english = extensions_template();
    ui::add_dialog(ui::language::english, english);
    ui::add_dialog(ui::language::japanese,
                   ui::translated(english, {
                                               {"Extensions", "拡張子"},
                                               {"Extensions for output files", "出力ファイルの拡張子"},
                                               {"MPEG-2 Video &elementary stream", "MPEG-2 ビデオ(&E)"},
                                               {"MPEG-1 Video e&lementary stream", "MPEG-1 ビデオ(&L)"},
                                               {"MPEG-2 &Program stream", "MPEG-2 プログラムストリーム(&P)"},
                                               {"MPEG-1 &System stream", "MPEG-1 システムストリーム(&S)"},
                                               {"MPEG-1 &Audio elementary stream", "MPEG-1 オーディオ(&A)"},
                                               {"&Video CD", "ビデオ CD(&V)"},
                                               {"S&uper Video CD", "スーパービデオ CD(&U)"},
                                               {"Video &information file", "ビデオ情報ファイル(&I)"},
                                               {"Cancel", "キャンセル"},
                                           }));
}

void add_about()
{
    const ui::dialog_template english = about_template();
    ui::add_dialog(ui::language::english, english);
    ui::add_dialog(ui::language::japanese,
                   ui::translated(english, {
                                               {"About", "バージョン情報"},
                                               {"Copyright (C) Orvell. All rights reserved.",
                                                "Copyright (C) Orvell. 無断転載を禁じます。"},
                                               {"See Web Page", "Web ページを見る"},
                                           }));
}

}  // namespace

// Registers every template and string the plug-in's dialogs need. show_settings_dialog calls it
// each time, before it shows a dialog.
void add_plugin_resources()
{
    // The static flag makes every call after the first return at once, so no template, string or
    // art is added twice.
    static bool added = false;
    if (added)
        return;
    added = true;
    ui::add_art(premiere_art);
    add_strings();
    add_encoder_setting();
    add_extensions();
    add_about();
    // Dialog 104 comes from app_ui rather than this file and is registered with the plug-in's own
    // set of ids.
    app_ui::add_video_setting_dialog(app_ui::plugin_video_setting_ids);
}

}  // namespace prem
