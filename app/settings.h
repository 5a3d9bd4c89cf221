// The batch encoder's options: output file extensions, where outputs go, the log file, what
// follows a batch, decoding and preview choices and the file writer. load_settings reads them
// once at start-up from the registry key product_key of the current user and writes every
// missing value back with its default.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/registry.h"

// The program's key under the current user; the templates live below it.
constexpr const char* product_key = "Software\\Orvell\\Tamvista\\";

// Sizes of the path buffers.
constexpr size_t settings_path_size = 260;
// Extensions are read into 8 bytes: at most seven characters and the zero.
constexpr size_t settings_ext_size = 8;

// Where new items' output files go, by the "output" setting.
enum class output_place { beside_source = 0, current_folder = 1, named_folder = 2 };

struct app_settings {
    // Each text buffer has one byte more than the registry read fills, always zero, so a
    // stored value without a terminating zero still ends inside its buffer.
    char eclext[settings_ext_size + 1];
    char video2ext[settings_ext_size + 1];
    char video1ext[settings_ext_size + 1];
    char audioext[settings_ext_size + 1];
    char programext[settings_ext_size + 1];
    char systemext[settings_ext_size + 1];
    char svcdext[settings_ext_size + 1];
    char vcdext[settings_ext_size + 1];
    char vinfoext[settings_ext_size + 1];
    // A folder, or as a 32-bit number 0 (beside the source) or 1 (the current folder).
    alignas(4) char output[settings_path_size + 1];
    char playsoundfile[settings_path_size + 1];
    char logname[settings_path_size + 1];

    uint8_t avidecfmt;     // decoded formats tried for AVI sources: bit 0 YUY2, bit 1 RGB
    uint8_t qtreadmethod;  // flags: 0 or 1
    uint8_t poweroff;
    uint8_t playsound;
    uint8_t viewds;
    uint8_t logout;
    uint32_t overlapped;   // as stored: nonzero chooses the overlapped file writer

    // Derived at start-up.
    char module_path[settings_path_size];
    char help_path[settings_path_size];     // the help file beside the program
    char current_folder[settings_path_size + 1];  // the start-up folder, ending in '/'
};

// Decoded-format bits of "avidecfmt".
constexpr uint8_t avidecfmt_yuy2 = 1;
constexpr uint8_t avidecfmt_rgb = 2;

// The program's settings, filled by load_settings.
extern app_settings current_settings;

// A text value of a settings key: read into `buffer`, which has room for `size` bytes and
// one more that stays zero, so the text always ends inside it.
struct text_setting {
    const char* name;
    char* buffer;
    size_t size;
    const char* fallback;
};

// Reads each text in order. A value that cannot be read (missing, or too long for its size)
// takes its fallback, which is written back; a failed write is a warning ("RegSetValueEx : "
// and the system's text).
void read_text_settings(plat::reg_key key, const text_setting* settings, size_t count);

// Reads the settings as described above, derives the program, help and current-folder paths,
// chooses the file writer and, when "logout" and "logname" ask for it, makes the log file
// the log stream; a log file that cannot be opened (also one that would block the program, a
// FIFO nobody reads) is one warning, and the log stays on standard output. Every failure is a
// warning; start-up goes on with defaults.
void load_settings();

// The path of the log file the log goes to (the "logname" that load_settings or the options
// opened), or null while the log is standard output.
const char* settings_log_file();

// The log file that load_settings opened, closed at shutdown; the log returns to standard
// output. Does nothing when the log is not a file of ours.
void settings_log_close();

output_place settings_output_place(const app_settings& settings);

// The help file of a program: its path with the extension of its file name replaced by
// ".hlp" (added when the name has none). A "." in a folder name does not count. Empty when
// the program's path is empty or the result does not fit.
void help_path_for(const char* module_path, char* help_path, size_t size);
