#include "setup/strings.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "media/log.h"
#include "platform/error.h"
#include "platform/text.h"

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
    {str_records_failed, "Setup could not record the installation:", "セットアップはインストールの情報を記録できませんでした:"},
    {str_shortcuts_failed, "Setup could not create the shortcuts:", "セットアップはショートカットを作成できませんでした:"},
    {str_licence_too_large, "The license text in the cabinet is larger than %zu bytes.",
     "キャビネットの使用契約書が %zu バイトを超えています。"},
    {str_unsafe_name, "The cabinet names a file outside its folder: %s", "キャビネットがフォルダの外のファイルを指定しています: %s"},
    {str_program_comment, "Encodes video into MPEG streams", "ビデオを MPEG ストリームにエンコードします"},
    {str_install_stopped,
     "Setup has stopped because the files could not be copied. Nothing has been installed, and the folders hold what "
     "they held before.",
     "ファイルをコピーできなかったため，セットアップを中止しました。何もインストールされていません。フォルダの内容はセットアップ前のままです。"},
};

// The system's texts of the errors that creating folders and files meets, as a Japanese
// system words them.
const struct {
    int code;
    const char* japanese;
} japanese_errors[] = {
    {ENOENT, "指定されたファイルまたはフォルダが見つかりません。"},
    {EACCES, "アクセスが拒否されました。"},
    {EPERM, "この操作は許可されていません。"},
    {EEXIST, "ファイルが既に存在します。"},
    {ENOTDIR, "フォルダではありません。"},
    {EISDIR, "フォルダです。"},
    {ENOSPC, "ディスクに十分な空き領域がありません。"},
    {EDQUOT, "ディスク クォータを超えました。"},
    {EROFS, "読み取り専用のファイル システムです。"},
    {ENAMETOOLONG, "ファイル名が長すぎます。"},
    {ELOOP, "シンボリック リンクの階層が深すぎます。"},
    {EIO, "入出力エラーが発生しました。"},
    {ENOMEM, "メモリが不足しています。"},
    {EMFILE, "開いているファイルが多すぎます。"},
    {ETXTBSY, "ファイルは使用中です。"},
    {EBUSY, "デバイスまたはリソースが使用中です。"},
};

std::string& error_language()
{
    static std::string language = "us";
    return language;
}

}  // namespace

std::string system_error_text(int code)
{
    if (error_language() == "jp")
        for (const auto& e : japanese_errors)
            if (e.code == code)
                return std::string(e.japanese) + " (" + std::to_string(code) + ")";
    char text[media::error_text_size];
    return media::format_error_code(text, static_cast<uint32_t>(code));
}

void set_error_language(const std::string& language) { error_language() = language; }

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
    std::string text = plat::text_vformat(format, args);
    va_end(args);
    return text;
}

}  // namespace setup
