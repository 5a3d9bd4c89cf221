// The registry: keys and typed values kept in three file-backed stores, with the lookup,
// size and deletion rules that the programs' settings code was written for.
//
//   current user   per-user store:   $XDG_CONFIG_HOME/tamvista/user.reg (~/.config/...)
//   local machine  system-wide store /var/lib/tamvista/machine.reg when that folder exists,
//                  else per user:    $XDG_DATA_HOME/tamvista/machine.reg (~/.local/share/...);
//                  writes fail with EACCES where the user may not write
//   classes root   read-only, seeded with the file-type entries the readers look up
//
// TAM_REGISTRY_DIR moves all three into one folder (user.reg, machine.reg, and classes.reg,
// which, when present, replaces the built-in seed of the classes root); tests set it.
//
// Rules:
// - Key paths are compared without regard to ASCII case and may end in one "\"; the case a
//   key was created with is kept. Value names are compared the same way.
// - Values are raw bytes with a 32-bit type; every key has a default value, named "" (or
//   null), which does not exist until it is set.
// - A query into a buffer of n bytes fails with reg_more_data when the data is longer; text
//   types count a terminating zero that the stored bytes lack, and it is added on the way out.
// - Deleting a key that has subkeys fails with ENOTEMPTY.
// - Every write is one whole-file replacement under a lock (a temporary file renamed over the
//   store), so processes and threads writing at once never corrupt a store or lose a write.
// - Keys are at most 16 levels and 512 bytes deep (registry_store.h); a deeper one is EINVAL.
// - A file that is no store (its first line is not the store's header) is left alone: every
//   call on it fails with EBADMSG. A store damaged further on is read up to the first line
//   that cannot be read: the keys and values before it are kept and used, the rest is not;
//   the file as it was is kept as "<file>.damaged" (reg_store_damage says so once), and the
//   next write replaces the store with what was kept.
//
// Every call returns 0 or an errno value (the registry's calls report their code as their
// result, not through plat::last_error); format_error_code renders it.
#pragma once
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

struct reg_key_handle;
using reg_key = reg_key_handle*;

// The three predefined keys; closing one does nothing.
extern const reg_key hkey_classes_root;
extern const reg_key hkey_current_user;
extern const reg_key hkey_local_machine;

// Value types.
constexpr uint32_t reg_none = 0;
constexpr uint32_t reg_sz = 1;
constexpr uint32_t reg_expand_sz = 2;
constexpr uint32_t reg_binary = 3;
constexpr uint32_t reg_dword = 4;
constexpr uint32_t reg_multi_sz = 7;

// Access rights of a handle; a call outside them fails with EACCES.
constexpr uint32_t key_query_value = 1u << 0;
constexpr uint32_t key_set_value = 1u << 1;
constexpr uint32_t key_create_sub_key = 1u << 2;
constexpr uint32_t key_enumerate_sub_keys = 1u << 3;
constexpr uint32_t key_read = key_query_value | key_enumerate_sub_keys;
constexpr uint32_t key_write = key_set_value | key_create_sub_key;
constexpr uint32_t key_all_access = key_read | key_write;

// Results besides 0 and the ordinary errno values (ENOENT: no such key or value; EACCES;
// EINVAL: a bad name or argument).
constexpr int reg_more_data = EOVERFLOW;     // the buffer is too small; the size says what is needed
constexpr int reg_no_more_items = ENODATA;   // enumeration ran past the last subkey

// reg_create_key's report of what it did.
constexpr uint32_t reg_created_new_key = 1;
constexpr uint32_t reg_opened_existing_key = 2;

// Opens `subkey` below `parent` ("" or null: the parent itself), creating every missing
// level (RegCreateKeyEx). `disposition` may be null.
int reg_create_key(reg_key parent, const char* subkey, uint32_t access, reg_key* result,
                   uint32_t* disposition = nullptr);
// Opens an existing key (RegOpenKeyEx); ENOENT when it is missing.
int reg_open_key(reg_key parent, const char* subkey, uint32_t access, reg_key* result);
int reg_close_key(reg_key key);

// RegQueryValueEx: `type` and `data` may be null; `size` holds the buffer's size on entry
// and the data's size on return (also when the buffer is too small or data is null).
int reg_query_value(reg_key key, const char* name, uint32_t* type, void* data, uint32_t* size);
// RegSetValueEx: stores `size` bytes as they are.
int reg_set_value(reg_key key, const char* name, uint32_t type, const void* data, uint32_t size);
int reg_delete_value(reg_key key, const char* name);

// Typed shorthands. A text is stored with its terminating zero. reg_query_dword reads at most
// four bytes of any type, as the settings code queries its numbers, into a zeroed word.
int reg_set_sz(reg_key key, const char* name, const char* text);
int reg_set_dword(reg_key key, const char* name, uint32_t value);
int reg_query_dword(reg_key key, const char* name, uint32_t* value);

// RegEnumKeyEx: the name of subkey `index` in case-insensitive order; `name_size` holds the
// buffer's size in bytes on entry and the name's length without its zero on success;
// reg_more_data when the name and its zero do not fit, reg_no_more_items past the end.
int reg_enum_key(reg_key key, uint32_t index, char* name, uint32_t* name_size);

// RegQueryInfoKey: how many subkeys and values the key has (either pointer may be null).
int reg_query_info_key(reg_key key, uint32_t* subkeys, uint32_t* values);

// RegDeleteKey: deletes one key without subkeys below `parent`; the subkey must be named.
int reg_delete_key(reg_key parent, const char* subkey);

// Whether the store of `key` (its file) was found damaged when it was read: the file, the first
// line that could not be read (1: the file is no store and is left alone), and where the file
// as it was is kept ("" when it is not). Reported once: true at the first call after the
// damage was found.
struct reg_damage {
    char file[1024];
    unsigned long line;
    char kept_as[1024];
};
bool reg_store_damage(reg_key key, reg_damage* damage);

// The file that holds the store of a key (for the classes root, the file that would replace its
// built-in seed), whether or not it exists yet; empty when the store has none (no home folder).
std::string reg_store_file(reg_key key);

// Deletes the store file of `key` (the current user's or the machine's) when it holds no key and
// no value, with its lock file, and the per-user store's own folder when that is left empty,
// with the levels above it that were made for it (a level that was there before stays).
// 0 when the store went or has no file; ENOTEMPTY when it holds anything; else why it could not
// be read or removed.
int reg_remove_empty_store(reg_key key);

// Why calls on the store of `key` fail with `code`, for a message that names the store:
// "/home/u/.config/tamvista/user.reg is a FIFO, not a regular file", "TAM_REGISTRY_DIR names
// /tmp/x, which is not a folder", or the file and the system's text for the code.
void reg_store_failure(reg_key key, int code, char* text, size_t size);

// Gathers this thread's writes to the store of `key` (the current user's or the machine's)
// into one write of its file: from the group's making to its commit (or its end), a write
// changes the store in memory at once and the file is replaced once, at the commit, with
// everything written. The store stays locked against other writers meanwhile (other threads
// and processes wait), so a group is short and ends on the thread that made it. A write that
// fails alone (the store cannot be read or locked) fails inside the group too; one that
// succeeded reaches the file only when commit() returns 0. A failed commit leaves the file as
// it was, and the store is read from it again.
class reg_write_group {
public:
    explicit reg_write_group(reg_key key);
    ~reg_write_group();
    reg_write_group(const reg_write_group&) = delete;
    reg_write_group& operator=(const reg_write_group&) = delete;
    // 0, or why the store's file could not be written (or locked, when the group wrote nothing
    // because of it). Later calls return 0.
    int commit();

private:
    int hive_ = -1;
};

}  // namespace plat
