// Folders made for a program's own use, with the levels above them that were missing, and taken
// back again: the levels made are noted in the folder's "made-levels", so that removing the
// folder removes those and only those, never a level that was there before.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace plat {

inline constexpr const char* made_levels_file = "made-levels";

// Makes every missing level of the absolute path `folder` with `mode` (levels that exist stay as
// they are), noting in *made those this call made; 0 or the failure's errno.
int make_folder_levels(const std::string& folder, mode_t mode, std::vector<std::string>* made);

// Notes in the folder's made_levels_file the levels of `made` above it. Only the tidying on
// removal depends on the note, so a failed write is let be.
void note_made_levels(const std::string& folder, const std::vector<std::string>& made);

// Removes `folder` once nothing but its note is left in it, then the levels the note names above
// it, deepest first, as far as they are empty. While anything else is in the folder, all stays.
void remove_folder_and_made_levels(const std::string& folder);

}  // namespace plat
