// What setup and both uninstallers share about what an install made and how it is taken back:
// the records the program's uninstall entry keeps, the folder levels made for an install, the
// keys left empty above the ones deleted, and the settings stores once nothing is left in them.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace setup {

// Removes up to `levels` folders of an absolute path from its last one up (the folder itself
// first when `path` ends in "/", else the one holding the file it names), each through
// `remove`, which says whether it went; the first that stays ends the walk, and the root is
// never reached.
void remove_folder_levels(std::string path, uint32_t levels, const std::function<bool(const std::string&)>& remove);

// A text value of any length; empty when it cannot be read.
std::string read_whole_text(plat::reg_key root, const char* key, const char* name);

// The paths a value of the program's uninstall entry lists, one a line ("InstalledFiles",
// "CreatedFolders"); none when there is no such value.
std::vector<std::string> recorded_paths(const char* value);

bool key_exists(plat::reg_key root, const std::string& key);
// True for a key that is there and holds neither values nor subkeys.
bool key_empty(plat::reg_key root, const std::string& key);

// Deletes `key` when it holds neither values nor subkeys, and then each key above it while that
// is empty; the first that holds anything ends the walk (a missing key is passed over).
void delete_empty_keys(plat::reg_key root, const std::string& key);

// The hidden name setup writes a file called `name` under, beside its destination, until the
// file takes its place: ".name.<process>-<n>".
std::string staged_name(const std::string& name, long process, int n);

// Removes from `folder` the hidden files (staged_name) that a setup no longer running left
// beside the files called `names`: a setup that was killed or crashed. The files of a setup
// that still runs, and of this process, stay. Returns how many went.
int remove_setup_leftovers(const std::string& folder, const std::vector<std::string>& names);
// The same for every name of setup_file_names (the uninstallers).
int remove_setup_leftovers(const std::string& folder);

// The user's and the machine's settings stores, their lock files and their own folders go once
// they hold nothing.
void remove_empty_stores();

}  // namespace setup
