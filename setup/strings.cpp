#include "setup/strings.h"

#include <cstdarg>
#include <cstdio>

namespace setup {

namespace {

struct entry {
    int id;
    const char* english;
    const char* japanese;
};

// Shortcuts are desktop entries here, so the three link names end in ".desktop".
const entry table[] = {
    {str_title, "Tamvista", "Tamvista"},
    {str_maker, "Orvell", "Orvell"},
    {str_encoder_file, "tamenct.exe", "tamenct.exe"},
    {str_manual_file, "tamenct.pdf", "tamenct.pdf"},
    {str_license_link, "%s/License Agreement.desktop", "%s/ソフトウェア使用契約書.desktop"},
    {str_history_link, "%s/History.desktop", "%s/変更履歴.desktop"},
    {str_guide_link, "%s/User's Guide.desktop", "%s/利用者ガイド.desktop"},
    {str_browse_title, "Select destination folder.", "インストール先のフォルダを選択してください。"},
    {str_copy_finished, "Setup has finished copying files to your computer.", "ファイルのコピーは終了しました。"},
    {str_setup_completed, "Setup completed", "セットアップ完了"},
    {str_welcome,
     "The Setup program for %s Version %d.%02d.%02d.%02d installs the Product.  Each Setup dialog has basic "
     "instructions for completing a step of the installation.",
     "%s Version %d.%02d.%02d.%02d セットアップ プログラムへようこそ。このプログラムは，コンピュータに %s "
     "Version %d.%02d.%02d.%02d をインストールします。"},
    {str_license_header, "Software License Agreement", "ソフトウェア使用許諾"},
    {str_license_subheader, "Please read the following license agreement.", "下記のソフトウェア使用契約書をお読みください。"},
    {str_unsupported_system,
     "%s requires Windows 2000, Windows NT 4.0 SP6 or later, or Windows 98 or later.",
     "%s を実行するためには，Windows 2000, Windows NT 4.0 SP6 以降，またはWindows 98 以降が必要です。"},
    {str_update_controls, "Please update Internet Explorer before running setup.",
     "恐れ入りますが，セットアップを実行する前に Internet Explorer をバージョンアップしてください。"},
    {str_location_header, "Install destination", "インストール先の指定"},
    {str_location_subheader,
     "Select programs/manual you would like to install, and specify its installation folder.",
     "インストールするプログラム／マニュアルと，そのインストール先を指定してください。"},
    {str_no_desktop, "This account has no desktop folder: setup leaves out the desktop entry.",
     "このアカウントにはデスクトップ フォルダがないため，デスクトップのショートカットは作成しません。"},
    {str_needs_display, "%s Setup needs a graphical display and found none it can open: run it in a desktop session.",
     "%s セットアップにはグラフィック ディスプレイが必要ですが，開けるディスプレイが見つかりません。デスクトップのセッションで実行してください。"},
};

}  // namespace

const char* setup_string(int id, const std::string& language)
{
    for (const entry& e : table)
        if (e.id == id)
            return language == "jp" ? e.japanese : e.english;
    return "";
}

std::string format_text(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

}  // namespace setup
