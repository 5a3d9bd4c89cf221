// The state of one setup run: what the program found at its start, what the wizard chose,
// and what the cabinet passes keep between them.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace setup {

// The cabinet appended to the setup program and what its passes keep.
struct cabinet_state {
    uint64_t offset = 0;         // position of the signature in the program's file
    std::string name, folder;    // the program's path split after its last separator
    std::optional<std::string> agreement_text;  // the licence, once the agreement pass took it
    bool extraction_ok = true;   // cleared by every failure of a pass or of a written file
    // What the install pass wrote, in order: each file under a name of its own beside its
    // destination until the whole copy has succeeded.
    struct staged_file {
        std::string temporary, destination;
    };
    std::vector<staged_file> staged_files;
};

struct setup_state {
    std::string program_path;  // the setup program's own file, which carries the cabinet
    std::string title = "Tamvista";
    std::string maker = "Orvell";
    std::array<uint16_t, 4> version{};  // all 0 when it cannot be had
    std::string language = "us";        // "us" or "jp": the cabinet's language folders taken
    bool english = false;               // English asked for: "lang" becomes "en"
    bool nt = false;                    // the platform takes the all-users shell folders
    std::string install_folder;         // ends in "/" once the install has normalised it
    bool plugin = false;
    std::string plugin_folder;
    cabinet_state cabinet;
    bool records_ok = true;             // every registry value and shortcut was written
    // What the install wrote outside the install folder (menu and desktop entries, icons) and
    // the folders it made for them, in the order made; the uninstaller takes them back.
    std::vector<std::string> desktop_files;
    std::vector<std::string> created_folders;
};

}  // namespace setup
