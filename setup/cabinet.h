// The cabinet appended to the setup program: finding it, splitting the program into its stub
// and its cabinet, the licence pass that reads the agreement text into memory, and the install
// pass that writes the product's files into the install and plug-in folders by language.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "setup/fdi.h"
#include "setup/setup_state.h"
#include "setup/setup_ui.h"

namespace setup {

// The cabinet's signature "MSCF" as a little-endian number.
constexpr uint32_t cabinet_signature = 0x4643534D;

// The largest licence text the agreement pass holds in memory.
constexpr size_t agreement_text_limit = size_t(1) << 20;

struct cabinet_location {
    uint64_t offset = 0;      // of the signature in the file
    uint16_t file_count = 0;  // cFiles of the header
};

// Scans the file for a cabinet header whose size reaches exactly to the end of the file.
// Nothing when the file cannot be opened or holds none; a read failure also shows "Couldn't
// find the cabinet.".
std::optional<cabinet_location> search_cab_hdr(const std::string& path, setup_ui& ui);

// Top of the progress bar for a cabinet of `file_count` files, set when the cabinet is found:
// the files one language never takes do not count. Never below 0. The install pass sets the
// top again to the count of files it writes.
int progress_high(int file_count);

// The path with its extension (after the last "." of its last component) replaced by
// `extension`, or with `extension` appended when that component has none.
std::string companion_path(const std::string& path, const char* extension);

// "-detach": writes the bytes before the cabinet to `path` with ".com" and the cabinet to
// `path` with ".cab". 0, or -1 after a box telling the failure.
int detach_cabinet(const std::string& path, setup_ui& ui);

enum class destination_folder { none, install, plugin };

struct cabinet_route {
    destination_folder folder = destination_folder::none;
    std::string name;  // the file's name in its destination folder
};

// Where a file of the cabinet goes for a language code ("us" or "jp") and the plug-in choice.
cabinet_route route_cabinet_file(std::string_view name, std::string_view language, bool plugin);

// True for a name that stays inside the folder it is joined to: not empty, no separator of
// either kind, not "." or "..".
bool is_plain_file_name(std::string_view name);

// True for a name inside the cabinet that names a file below the cabinet's own top: relative
// (no separator or drive first), and no part of it empty, "." or "..". A cabinet holding any
// other name is refused, whether or not this run would write that file.
bool is_cabinet_relative_name(std::string_view name);

// The agreement pass: finds the cabinet in `program_path`, keeps its place in the state, sets
// the progress range and reads the licence of the state's language into the state. 1, or 0
// after the failure's box.
int read_agreement_text(const std::string& program_path, setup_state& state, setup_ui& ui);

enum class extract_result { done, failed, cancelled };

// The install pass over the cabinet the agreement pass found. A cabinet naming a file that
// would leave its folder is refused whole, before anything is written, and so is a run with
// any destination that cannot be replaced (a folder, a read-only file), all of them told at
// once. Hidden files that a setup no longer running left in the folders go first. The files
// are written beside their destinations and take their places all together only when the
// whole copy has succeeded and no cancel came until then (the dialog is asked during each
// file's data and once more after the last): `failed` (after the failure's box) and
// `cancelled` (the user cancelled in the progress dialog) leave the folders' files as they
// were.
extract_result extract_files(setup_state& state, setup_ui& ui);

// Why a file could not take the place of `destination`: a folder there, a file the user may
// not write over or that is marked read-only (replacing it would go round its protection), or
// a folder holding it that the user may not write; 0 when nothing is in the way.
int destination_refused(const std::string& destination);

// Puts one staged file in its destination's place. What was there stays under a hidden name,
// given in *replaced (empty when the destination was free), until the caller drops it or puts
// it back. 0 or errno.
int put_in_place(const cabinet_state::staged_file& file, std::string* replaced);

using place_operation = std::function<int(const cabinet_state::staged_file&, std::string* replaced)>;

// Puts every staged file in its place, or none: when one cannot be placed (by `place`), the
// files placed before it are taken away and what they replaced is put back. The replaced
// files are dropped once all are in place. True when all are; else the destination that
// failed and its error.
bool commit_staged(const std::vector<cabinet_state::staged_file>& files, std::string* failed, int* error,
                   const place_operation& place = put_in_place);

// The system's text for errno followed by its number: "No such file or directory (2)".
std::string last_error_text();

// The file operations both passes read the cabinet through: every position is taken from the
// cabinet's signature, so the reader sees a cabinet file that starts there.
class overlay_file_ops final : public fdi_file_ops {
public:
    overlay_file_ops(uint64_t offset, setup_ui& ui) : offset_(offset), ui_(ui) {}

    // From now on writes append to `text` instead of going to files, refused past `capacity`
    // bytes in all.
    void write_to_memory(std::string* text, size_t capacity);
    // Asked after each write to a file; false makes the write fail, which ends the copy.
    void check_after_write(std::function<bool()> go_on) { go_on_ = std::move(go_on); }

    fdi_handle open(const std::string& path) override;
    int read(fdi_handle h, void* buffer, unsigned size) override;
    int write(fdi_handle h, const void* buffer, unsigned size) override;
    int close(fdi_handle h) override;
    int64_t seek(fdi_handle h, int64_t distance, int origin) override;

    // The handle a notification gives for a file written to memory.
    static constexpr fdi_handle memory_handle = fdi_handle(1) << 40;
    // File descriptors as handles: 0 means "skip" to the copy, so a descriptor is shifted by one.
    static fdi_handle handle_of(int fd) { return fd + 1; }
    static int fd_of(fdi_handle h) { return static_cast<int>(h - 1); }

private:
    uint64_t offset_;
    setup_ui& ui_;
    std::string* memory_ = nullptr;
    size_t capacity_ = 0;
    std::function<bool()> go_on_;
};

}  // namespace setup
