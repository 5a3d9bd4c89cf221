#include "premiere/strings.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace prem {

namespace {

struct string_entry {
    int id;
    const char* text;
};

constexpr string_entry english[] = {
    {string_title, "Tamvista"},
    {string_invalid_settings, "Received invalid parameter info. Using default."},
    {string_not_started, "Tamvista could not start, so it cannot export. Close and reopen the project to try again."},
    {string_frame_rate_unsupported, "Frame rate %d/%d is not supported."},
    {string_uninstall_done, "The plug-in has been removed."},
    {string_width_multiple_16, "The frame width must be a multiple of 16."},
    {string_disk_space, "There is not enough space on the disk. At least %lld MB of free space is required."},
    {string_svcd_prefix, "Cannot encode in SVCD mode : "},
    {string_vcd_prefix, "Cannot encode in VCD mode :"},
    {string_audio_missing, "audio is missing."},
    {string_width_must_be, "width must be %d."},
    {string_frame_rate_2997_25, "frame rate must be 29.97 or 25."},
    {string_height_must_be, "height must be %d."},
    {string_sampling_44100, "audio sampling frequency must be 44100 Hz."},
    {string_monaural, "monaural is not acceptable."},
    {string_video_or_audio_missing, "Video or audio is missing."},
    {string_picture_too_large, "A picture of %d x %d pixels cannot be exported: at most 720 x 576 pixels, at least 16 x 16."},
    {string_video_output_file, "Video output file"},
    {string_audio_output_file, "Audio output file"},
};

constexpr string_entry japanese[] = {
    {string_title, "Tamvista"},
    {string_invalid_settings, "無効なパラメータ情報を受け取りました。デフォルトを使用します。"},
    {string_not_started, "Tamvista を開始できなかったため、エクスポートできません。プロジェクトを閉じて開き直してから、もう一度お試しください。"},
    {string_frame_rate_unsupported, "フレームレート %d/%d はサポートされていません。"},
    {string_uninstall_done, "プラグインを削除しました。"},
    {string_width_multiple_16, "フレームの幅は 16 の倍数でなければなりません。"},
    {string_disk_space, "ディスクの空き容量が足りません。少なくとも %lld MB の空き容量が必要です。"},
    {string_svcd_prefix, "SVCD モードでエンコードできません : "},
    {string_vcd_prefix, "VCD モードでエンコードできません :"},
    {string_audio_missing, "オーディオがありません。"},
    {string_width_must_be, "幅は %d でなければなりません。"},
    {string_frame_rate_2997_25, "フレームレートは 29.97 または 25 でなければなりません。"},
    {string_height_must_be, "高さは %d でなければなりません。"},
    {string_sampling_44100, "オーディオのサンプリング周波数は 44100 Hz でなければなりません。"},
    {string_monaural, "モノラルは使用できません。"},
    {string_video_or_audio_missing, "ビデオまたはオーディオがありません。"},
    {string_picture_too_large, "%d x %d ピクセルの画像はエクスポートできません: 最大 720 x 576 ピクセル、最小 16 x 16 ピクセルです。"},
    {string_video_output_file, "ビデオ出力ファイル"},
    {string_audio_output_file, "オーディオ出力ファイル"},
};

std::atomic<ui_language> current{ui_language::english};

template <size_t n>
const char* find(const string_entry (&table)[n], int id)
{
    for (const string_entry& e : table) {
        if (e.id == id)
            return e.text;
    }
    return nullptr;
}

}  // namespace

ui_language system_language()
{
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return std::strncmp(value, "ja", 2) == 0 ? ui_language::japanese : ui_language::english;
    }
    return ui_language::english;
}

void set_plugin_language(ui_language language)
{
    current.store(language, std::memory_order_relaxed);
}

ui_language plugin_language()
{
    return current.load(std::memory_order_relaxed);
}

const char* plugin_string(int id)
{
    return plugin_string_in(plugin_language(), id);
}

const char* plugin_string_in(ui_language language, int id)
{
    const char* text = language == ui_language::japanese ? find(japanese, id) : nullptr;
    if (!text)
        text = find(english, id);
    return text ? text : "";
}

}  // namespace prem
