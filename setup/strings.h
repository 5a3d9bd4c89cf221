// The setup program's string table, in English and Japanese. The language code of the run
// ("us" or "jp") chooses the table.
#pragma once
#include <string>

namespace setup {

enum setup_string_id : int {
    str_title = 1,
    str_maker = 2,
    str_encoder_file = 3,
    str_manual_file = 4,
    str_license_link = 5,
    str_history_link = 6,
    str_guide_link = 7,
    str_browse_title = 8,
    str_copy_finished = 9,
    str_setup_completed = 10,
    str_welcome = 11,
    str_license_header = 12,
    str_license_subheader = 13,
    str_unsupported_system = 16,
    str_update_controls = 17,
    str_location_header = 18,
    str_location_subheader = 19,
    // The program's own texts beyond the table of the resources.
    str_no_desktop = 30,
    str_needs_display = 31,
    str_records_failed = 32,
    str_shortcuts_failed = 33,
    str_licence_too_large = 34,
    str_unsafe_name = 35,
    str_program_comment = 36,
    str_install_stopped = 37,
};

// Empty for an id the table does not have.
const char* setup_string(int id, const std::string& language);

// The system's text of an error code with its number, "No such file or directory (2)", in
// the language of the setup's messages: Japanese after set_error_language("jp") for the codes
// that setup meets, the system's own text otherwise.
std::string system_error_text(int code);
void set_error_language(const std::string& language);

// printf into a string of any length.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace setup
