// What the plug-in keeps in the registry outside its settings record: under the current user's
// plugin_key the eight output-file extensions (written back when missing), the log file, the
// performance report and the thread limit; under the machine's plugin_key the plug-in folder;
// under the current user's product_key the language. Only the extensions are ever written.
// The keys are setup's (setup/keys.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "setup/keys.h"

namespace prem {

using setup::plugin_key;
using setup::product_key;

// Extensions are read into 8 bytes (seven characters and the zero); each buffer has one byte
// more that stays zero.
constexpr size_t extension_size = 8;

struct extension_settings {
    char video2ext[extension_size + 1];   // MPEG-2 video elementary streams
    char video1ext[extension_size + 1];   // MPEG-1 video elementary streams
    char audioext[extension_size + 1];    // Layer II audio streams
    char programext[extension_size + 1];  // MPEG-2 program streams
    char systemext[extension_size + 1];   // MPEG-1 system streams
    char svcdext[extension_size + 1];     // Super Video CD streams
    char vcdext[extension_size + 1];      // Video CD streams
    char vinfoext[extension_size + 1];    // video information files
};

// The plug-in's extensions, filled by load_extension_settings.
extern extension_settings plugin_extensions;

// Reads the eight extensions; a missing one (or one of eight characters or more) takes its
// default, which is written back; a failed write is a warning. Without the key every
// extension takes its default and nothing is written.
void load_extension_settings();

// The plug-in folder from the machine's "InstallPath", without a final separator, in a buffer
// of plugin_path_size bytes; the result is the text's length with its zero, 0 (with a warning)
// when the key or the value cannot be read.
int32_t read_install_path(char* buffer, size_t size);

// The help file: "tampremt.hlp" in the plug-in folder, or help_path_beside_plugin without one
// (a plug-in that is not installed); the bare name when the path would not fit.
void build_help_path(char* help_path, size_t size);
// "tampremt.hlp" beside the file that holds the plug-in's code; the bare name when that file
// cannot be found or the path would not fit.
void help_path_beside_plugin(char* help_path, size_t size);

// The log file that "logout" and a non-empty "logname" ask for, opened for appending; null
// without one (nothing is said).
std::FILE* open_log_file();

// The engine's thread limit: 1 when "cpu" is 1, else 2.
int32_t read_cpu_setting();

// "lang" of the product's key is "en" in any case: the user interface is English.
bool english_requested();

}  // namespace prem
