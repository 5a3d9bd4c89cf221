// The template of dialog 108 in English and Japanese, and the strings of the setting dialogs.
#include "app/ui/job_setting.h"
#include "app/ui/resources.h"
#include "platform/ui/resources.h"

namespace app_ui {

namespace {

using namespace job_ids;

// Lays out dialog 108 in dialog units; the Japanese copy is derived from it, and `place_japanese`
// finds the unnamed statics there by their x and y, so moving one here means updating its entry in
// `places`.
ui::dialog_template job_setting_template()
{
    using ui::control;
    // A radio button with this flag starts a new group: the audio format, channel, sample rate,
    // video mode, rate control, stream type, NTSC/PAL, picture type and aspect ratio buttons each
    // form one group.
    constexpr uint32_t group = ui::group;
    // Given to every up-down control of the dialog.
    constexpr uint32_t arrows = ui::arrow_keys;
    // Right-aligns the numeric edits and statics.
    constexpr uint32_t number = ui::align_right;
    ui::dialog_template t;
    t.id = job_setting_dialog_id;
    t.caption = "Encoder setting";
    // 444 by 290 units; the button row sits at y = 254, below both group columns, which end at
    // 244.
    t.cx = 444;
    t.cy = 290;
    // Several controls share one place: the CBR edit and the hidden `vcd_rate` static at x = 258,
    // and the three file size controls `cbr_size`, `vbr_size` and `vcd_size` at x = 270, of which
    // only `cbr_size` starts visible. Each up-down has an empty rectangle and comes directly after
    // its edit. "Default" rate and "Delete..." start disabled and hidden.
    t.controls = {
        {control::static_text, -1, "&Title", 7, 8, 22, 8},
        {control::edit, title, "", 32, 6, 190, 12},

        // Input
        {control::group_box, -1, "Input", 7, 22, 215, 62},
        {control::static_text, -1, "Video file", 12, 35, 40, 8},
        {control::edit, input_video, "", 55, 33, 140, 12, ui::read_only},
        {control::push_button, trim, "", 198, 33, 18, 12},
        {control::check_box, ext_audio, "Audio file", 12, 50, 42, 10},
        {control::edit, ext_audio_path, "", 55, 49, 140, 12},
        {control::push_button, ext_audio_browse, "...", 198, 49, 18, 12},
        {control::static_text, -1, "Frame #", 12, 67, 28, 8},
        {control::edit, ref_frame, "", 42, 65, 40, 12, number},
        {control::static_text, -1, "=>", 86, 67, 12, 8},
        {control::edit, tc_hours, "", 98, 65, 14, 12, number},
        {control::static_text, -1, ":", 113, 67, 4, 8},
        {control::edit, tc_minutes, "", 118, 65, 14, 12, number},
        {control::static_text, -1, ":", 133, 67, 4, 8},
        {control::edit, tc_seconds, "", 138, 65, 14, 12, number},
        {control::static_text, -1, ":", 153, 67, 4, 8},
        {control::edit, tc_frames, "", 158, 65, 14, 12, number},
        {control::check_box, drop_frame, "D&F", 180, 66, 30, 10},

        // Output
        {control::group_box, -1, "Output", 7, 88, 215, 48},
        {control::static_text, -1, "Video file", 12, 101, 40, 8},
        {control::edit, output_video, "", 55, 99, 140, 12},
        {control::push_button, output_video_browse, "...", 198, 99, 18, 12},
        {control::check_box, audio_out, "Audio file", 12, 116, 42, 10},
        {control::edit, output_audio, "", 55, 115, 140, 12},
        {control::push_button, output_audio_browse, "...", 198, 115, 18, 12},

        // Audio
        {control::group_box, -1, "Audio", 7, 140, 215, 104},
        {control::radio_button, audio_mpeg1, "MPE&G-1", 12, 152, 45, 10, group},
        {control::radio_button, audio_wave, "&Wave", 60, 152, 40, 10},
        {control::radio_button, audio_aiff, "A&IFF", 104, 152, 40, 10},
        {control::static_text, -1, "Bitrate", 12, 169, 28, 8},
        {control::combo_list, audio_bitrate, "", 42, 167, 40, 100},
        {control::static_text, -1, "kbps", 85, 169, 18, 8},
        {control::check_box, crc, "Add CRC", 120, 168, 50, 10},
        {control::static_text, -1, "File size", 12, 186, 30, 8},
        {control::edit, audio_size, "", 45, 184, 80, 12, ui::read_only | number},
        {control::combo_list, audio_size_unit, "", 128, 184, 36, 80},
        {control::radio_button, mono, "&Monaural", 12, 202, 48, 10, group},
        {control::radio_button, joint_stereo, "&Joint stereo", 62, 202, 56, 10},
        {control::radio_button, stereo, "Stereo", 120, 202, 38, 10},
        {control::radio_button, dual_channel, "Dual channel", 160, 202, 58, 10},
        {control::radio_button, rate_32000, "&32,000 Hz", 12, 218, 50, 10, group},
        {control::radio_button, rate_44100, "44,1&00 Hz", 64, 218, 50, 10},
        {control::radio_button, rate_48000, "4&8,000 Hz", 116, 218, 50, 10},
        {control::radio_button, rate_default, "Default", 168, 218, 40, 10, ui::disabled},

        // Video
        {control::group_box, -1, "Video", 228, 6, 209, 238},
        {control::radio_button, mode_mpeg2, "MPEG-&2", 234, 18, 40, 10, group},
        {control::radio_button, mode_mpeg1, "MPEG-&1", 276, 18, 40, 10},
        {control::radio_button, mode_dvd, "DVD", 318, 18, 32, 10},
        {control::radio_button, mode_svcd, "&SVCD", 352, 18, 38, 10},
        {control::radio_button, mode_vcd, "VC&D", 392, 18, 38, 10},
        {control::radio_button, cbr_1pass, "1-pass &CBR", 234, 32, 58, 10, group},
        {control::radio_button, cbr_2pass, "2-pass C&BR", 294, 32, 58, 10},
        {control::radio_button, vbr_2pass, "2-pass &VBR", 354, 32, 58, 10},
        {control::radio_button, elementary_stream, "&Elementary Stream", 234, 46, 78, 10, group},
        {control::radio_button, system_stream, "S&ystem Stream", 316, 46, 70, 10},
        {control::check_box, resize, "Resize", 234, 60, 40, 10},
        {control::radio_button, ntsc, "NTSC", 280, 60, 36, 10, group},
        {control::radio_button, pal, "&PAL", 320, 60, 36, 10},
        {control::static_text, -1, "CB&R", 234, 77, 22, 8},
        {control::edit, cbr, "", 258, 75, 46, 12, number},
        {control::updown, cbr_arrows, "", 0, 0, 0, 0, arrows},
        {control::static_text, vcd_rate, "1,150", 258, 77, 40, 8, ui::hidden | number},
        {control::static_text, -1, "kbps", 308, 77, 18, 8},
        {control::static_text, -1, "VBR Mi&n", 234, 93, 30, 8},
        {control::edit, vbr_min, "", 266, 91, 40, 12, number},
        {control::updown, vbr_min_arrows, "", 0, 0, 0, 0, arrows},
        {control::static_text, -1, "&Avg", 310, 93, 16, 8},
        {control::edit, vbr_avg, "", 328, 91, 40, 12, number},
        {control::updown, vbr_avg_arrows, "", 0, 0, 0, 0, arrows},
        {control::static_text, -1, "Ma&x", 372, 93, 18, 8},
        {control::edit, vbr_max, "", 392, 91, 40, 12, number},
        {control::updown, vbr_max_arrows, "", 0, 0, 0, 0, arrows},
        {control::static_text, -1, "File size", 234, 109, 32, 8},
        {control::edit, cbr_size, "", 270, 107, 84, 12, number},
        {control::updown, cbr_size_arrows, "", 0, 0, 0, 0, arrows},
        {control::edit, vbr_size, "", 270, 107, 84, 12, number | ui::hidden},
        {control::updown, vbr_size_arrows, "", 0, 0, 0, 0, arrows | ui::hidden},
        {control::static_text, vcd_size, "", 270, 109, 84, 8, number | ui::hidden},
        {control::combo_list, video_size_unit, "", 358, 107, 36, 80},
        {control::check_box, remove_vaf, "Remove vaf file when finished.", 234, 124, 150, 10},
        {control::check_box, quality, "Quality setting", 234, 139, 80, 10},
        {control::radio_button, natural, "Natural picture", 240, 152, 62, 10, group},
        {control::radio_button, graphics, "Computer Graphics", 304, 152, 76, 10},
        {control::radio_button, animation, "Animation", 382, 152, 50, 10},
        {control::static_text, -1, "Simple", 240, 168, 28, 8},
        {control::trackbar, complexity, "", 270, 165, 120, 14},
        {control::static_text, -1, "Complex", 394, 168, 34, 8},
        {control::static_text, -1, "Flat part priority", 234, 185, 64, 8},
        {control::trackbar, qchar_bar, "", 300, 182, 98, 16, ui::ticks},
        {control::edit, qchar, "", 402, 183, 28, 12, number},
        {control::radio_button, aspect_4_3, "&4:3", 234, 202, 34, 10, group},
        {control::radio_button, aspect_16_9, "1&6:9", 270, 202, 36, 10},
        {control::radio_button, aspect_221, "2.21:1", 308, 202, 40, 10},
        {control::radio_button, aspect_square, "SAR 1:1", 350, 202, 44, 10},
        {control::check_box, deinterlace, "Deinterlace", 234, 216, 56, 10},
        {control::check_box, blanking, "Blanking", 294, 216, 48, 10},
        {control::static_text, -1, "Top", 234, 230, 16, 8},
        {control::edit, blank_top, "", 252, 228, 30, 12, number},
        {control::updown, blank_top_arrows, "", 0, 0, 0, 0, arrows},
        {control::static_text, -1, "Bottom", 284, 230, 26, 8},
        {control::edit, blank_bottom, "", 310, 228, 30, 12, number},
        {control::updown, blank_bottom_arrows, "", 0, 0, 0, 0, arrows},
        {control::static_text, -1, "Left", 342, 230, 16, 8},
        {control::edit, blank_left, "", 358, 228, 30, 12, number},
        {control::updown, blank_left_arrows, "", 0, 0, 0, 0, arrows},
        {control::static_text, -1, "Right", 390, 230, 18, 8},
        {control::edit, blank_right, "", 408, 228, 26, 12, number},
        {control::updown, blank_right_arrows, "", 0, 0, 0, 0, arrows},

        // Buttons
        {control::push_button, advanced, "Advanced vide&o setting...", 7, 254, 100, 14},
        {control::push_button, load, "Load...", 112, 254, 46, 14},
        {control::push_button, save, "Save...", 162, 254, 46, 14},
        {control::push_button, delete_template, "Delete...", 212, 254, 46, 14, ui::hidden},
        {control::push_button, encode_now, "Encode Now", 262, 254, 56, 14},
        {control::default_button, ui::id_ok, "OK", 330, 254, 50, 14},
        {control::push_button, ui::id_cancel, "Cancel", 387, 254, 50, 14},
    };
    return t;
}

}  // namespace

// Strings the setting dialogs load by id; each id is given in both languages so neither lacks one.
// `str_confirm_delete` takes a name for its %s when formatted.
void add_setting_strings()
{
    // The English texts of the setting dialogs' strings.
    ui::add_strings(ui::language::english, {
                                               {str_output_folder, "Specify output folder."},
                                               {str_video_output_file, "Video output file"},
                                               {str_audio_output_file, "Audio output file"},
                                               {str_confirm_delete, "Are you sure you want to delete '%s' ?"},
                                               {str_template_setting, "Template setting"},
                                               {str_create_template, "<Create new template...>"},
                                               {str_confirmation, "Confirmation"},
                                               {str_replace, "Replace"},
                                           });
    // The same ids with their Japanese texts.
    ui::add_strings(ui::language::japanese, {
                                                {str_output_folder, "出力フォルダを指定してください。"},
                                                {str_video_output_file, "ビデオ出力ファイル"},
                                                {str_audio_output_file, "オーディオ出力ファイル"},
                                                {str_confirm_delete, "'%s' を削除してもよろしいですか?"},
                                                {str_template_setting, "テンプレートの設定"},
                                                {str_create_template, "<新しいテンプレートを作成...>"},
                                                {str_confirmation, "確認"},
                                                {str_replace, "置き換え"},
                                            });
}

// The Japanese texts are wider than the English ones in places: those controls get the room
// they need, in rows of their own where a row cannot hold them all.
void place_japanese(ui::dialog_template& t)
{
    // New geometry for the controls whose Japanese text does not fit the English layout; the
    // channel buttons, for instance, move from one row at y = 202 to two rows at 200 and 212, and
    // the rate buttons down to 226.
    const struct {
        // -1 for the unnamed statics, which are then found by position instead.
        int id;
        int from_x;  // for the statics nobody addresses: the one at this x in the same row
        // The new rectangle; `y` also serves to find an unnamed static, so an entry with id -1 has
        // to keep its English row.
        int x, y, cx, cy;
    } places[] = {
        {-1, 7, 7, 8, 32, 8},  // "&Title"
        {title, 0, 42, 6, 180, 12},
        {ext_audio, 0, 12, 50, 45, 10},
        {input_video, 0, 58, 33, 137, 12},
        {ext_audio_path, 0, 58, 49, 137, 12},
        {audio_out, 0, 12, 116, 45, 10},
        {output_video, 0, 58, 99, 137, 12},
        {output_audio, 0, 58, 115, 137, 12},
        {-1, 12, 12, 169, 34, 8},  // "Bitrate"
        {audio_bitrate, 0, 47, 167, 40, 100},
        {-1, 85, 90, 169, 18, 8},  // "kbps"
        {-1, 12, 12, 186, 42, 8},  // "File size" (audio)
        {audio_size, 0, 55, 184, 70, 12},
        {mono, 0, 12, 200, 46, 10},
        {joint_stereo, 0, 64, 200, 72, 10},
        {stereo, 0, 12, 212, 46, 10},
        {dual_channel, 0, 64, 212, 70, 10},
        {rate_32000, 0, 12, 226, 50, 10},
        {rate_44100, 0, 64, 226, 50, 10},
        {rate_48000, 0, 116, 226, 50, 10},
        {rate_default, 0, 168, 226, 44, 10},
        {elementary_stream, 0, 234, 46, 84, 10},
        {system_stream, 0, 320, 46, 76, 10},
        {-1, 234, 234, 93, 39, 8},  // "VBR Mi&n"
        {vbr_min, 0, 274, 91, 36, 12},
        {-1, 310, 313, 93, 23, 8},  // "&Avg"
        {vbr_avg, 0, 337, 91, 36, 12},
        {-1, 372, 376, 93, 23, 8},  // "Ma&x"
        {vbr_max, 0, 400, 91, 35, 12},
        {-1, 234, 234, 109, 42, 8},  // "File size" (video)
        {cbr_size, 0, 278, 107, 78, 12},
        {vbr_size, 0, 278, 107, 78, 12},
        {vcd_size, 0, 278, 109, 78, 8},
        {video_size_unit, 0, 360, 107, 36, 80},
        {graphics, 0, 304, 152, 30, 10},
        {animation, 0, 340, 152, 56, 10},
        {deinterlace, 0, 234, 216, 70, 10},
        {blanking, 0, 306, 216, 50, 10},
    };
    // Each entry looks for the first matching control; an entry whose control is not found changes
    // nothing.
    for (const auto& p : places)
        for (ui::control_template& c : t.controls) {
            if (c.id != p.id)
                continue;
            // An unnamed static needs both x and y to match: "File size" at x = 234, y = 109 takes
            // the video label, and the one at x = 12, y = 186 the audio label.
            if (p.id == -1 && (c.x != p.from_x || c.y != p.y))
                continue;
            c.x = p.x;
            c.y = p.y;
            c.cx = p.cx;
            c.cy = p.cy;
            // Stops at the first match, so an entry moves one control; later entries match against
            // positions as already changed by earlier ones.
            break;
        }
}

// Registers dialog 108 for both languages: English as built and Japanese as a translated copy that
// is then re-placed.
void add_job_setting_resources()
{
    const ui::dialog_template english = job_setting_template();
    ui::add_dialog(ui::language::english, english);
    // Pairs of exact English texts, & markers included; "Video file" and "Video" both become the
    // same Japanese word, as do "Audio file" and "Audio". A text changed in the template needs its
    // pair changed here.
    ui::dialog_template japanese =
                   ui::translated(english, {
                                               {"Encoder setting", "エンコーダ設定"},
                                               {"&Title", "タイトル(&T)"},
                                               {"Input", "入力"},
                                               {"Video file", "ビデオ"},
                                               {"Audio file", "オーディオ"},
                                               {"Frame #", "フレーム"},
                                               {"Output", "出力"},
                                               {"Audio", "オーディオ"},
                                               {"&Wave", "Wave(&W)"},
                                               {"Bitrate", "ビットレート"},
                                               {"Add CRC", "CRC を付加"},
                                               {"File size", "ファイルサイズ"},
                                               {"&Monaural", "モノラル(&M)"},
                                               {"&Joint stereo", "ジョイントステレオ(&J)"},
                                               {"Stereo", "ステレオ"},
                                               {"Dual channel", "デュアルチャンネル"},
                                               {"Default", "デフォルト"},
                                               {"Video", "ビデオ"},
                                               {"&Elementary Stream", "エレメンタリストリーム(&E)"},
                                               {"S&ystem Stream", "システムストリーム(&Y)"},
                                               {"Resize", "リサイズ"},
                                               {"1-pass &CBR", "1 パス CBR(&C)"},
                                               {"2-pass C&BR", "2 パス CBR(&B)"},
                                               {"2-pass &VBR", "2 パス VBR(&V)"},
                                               {"VBR Mi&n", "VBR 最小(&N)"},
                                               {"&Avg", "平均(&A)"},
                                               {"Ma&x", "最大(&X)"},
                                               {"Remove vaf file when finished.", "終了時に vaf ファイルを削除する"},
                                               {"Quality setting", "画質設定"},
                                               {"Natural picture", "自然画"},
                                               {"Computer Graphics", "CG"},
                                               {"Animation", "アニメーション"},
                                               {"Simple", "単純"},
                                               {"Complex", "複雑"},
                                               {"Flat part priority", "平坦部優先度"},
                                               {"Deinterlace", "インターレース解除"},
                                               {"Blanking", "ブランキング"},
                                               {"Top", "上"},
                                               {"Bottom", "下"},
                                               {"Left", "左"},
                                               {"Right", "右"},
                                               {"Advanced vide&o setting...", "ビデオ詳細設定(&O)..."},
                                               {"Load...", "読み込み..."},
                                               {"Save...", "保存..."},
                                               {"Delete...", "削除..."},
                                               {"Encode Now", "今すぐエンコード"},
                                               {"Cancel", "キャンセル"},
                                           });
    // Must run on the translated copy before any other layout change, since it matches the unnamed
    // statics by their English coordinates.
    place_japanese(japanese);
    // Registered after re-placing, so the Japanese dialog uses the adjusted geometry.
    ui::add_dialog(ui::language::japanese, japanese);
}

}  // namespace app_ui
