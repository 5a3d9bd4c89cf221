// Encoder setting templates: named sets of settings kept in the registry below template_store,
// one key per template ("0" to "f") and the previous setting ("prev"), with the id string that
// orders them (the store's default value) and the selected one ("check"). `default_job`
// holds the selected template's settings; every new batch item copies them.
//
// Values read from the registry are checked like those of control lists, against the one
// table of app/setting_ranges.h: a value outside it (an unknown video type, a GOP of 0, an
// offset line of 2...) takes its default and a line in the log says so.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/registry.h"

struct encode_job;

constexpr const char* template_store = "Software\\Orvell\\Tamvista\\template\\";
constexpr int32_t template_count_max = 16;
constexpr size_t template_name_size = 128;  // with the terminating zero

// Commands of the template menu: the previous setting, then one per template id.
constexpr int template_command_prev = 32786;
constexpr int template_command_first = 32787;
constexpr int template_command_last = template_command_first + template_count_max - 1;

// The id whose settings default_job holds, or -1 for the previous setting.
extern int32_t current_template;

// One value of a template, in the order of writing (also the line order of parameter files).
struct template_value {
    const char* name;
    uint32_t default_value;
    bool is_unsigned;  // written unsigned in parameter files
    uint32_t (*get)(const encode_job& job);
    void (*set)(encode_job& job, uint32_t value);  // byte fields keep the low byte
};
constexpr size_t template_value_count = 49;
extern const template_value template_values[template_value_count];

// Whether a value, as the field holds it after set, is one its row of app/setting_ranges.h
// allows.
bool template_value_ok(const template_value& t, uint32_t value);

// Puts the fallback's value in place of every template value of `job` that the program could
// not use, and the three variable rates back together unless min <= avg <= max; each
// replacement is logged with `origin`. Returns the count replaced.
int template_values_validate(encode_job* job, const encode_job& fallback, const char* origin);

// The ids of the store's id string: each character "0" to "9" or "a" to "f" once, in order, at
// most 16. Other characters are skipped.
struct template_ids {
    char text[template_count_max + 1];
    int32_t count;
};
// Reads the id string of an open store key from a buffer of `bytes` bytes; false when missing.
bool template_ids_read(plat::reg_key store, size_t bytes, template_ids* ids);
int32_t template_id_of(char c);  // -1 for a character that names no id
char template_id_char(int32_t id);

// Reads the key's default value into the buffer (always terminated); on failure copies the
// fallback. Returns the length with the terminator.
size_t registry_key_read_default(size_t size, char* buffer, plat::reg_key key, const char* fallback);

// The key of a template id or of "prev" below template_store.
void template_key_path(char* path, size_t size, int32_t id);
// The name of template `id` (the fallback when it has none); false when its key cannot be
// opened.
bool template_read_name(int32_t id, char* name, size_t size, const char* fallback);

void template_read(const char* path, encode_job* job);
void template_write(const char* path, const encode_job* job);
void template_load_index(int32_t id, encode_job* job);
void template_load_prev();
// Loads the settings of the template of that name (the highest id's of several) into
// default_job; false, and default_job as it was, when no template has the name.
bool template_select_by_name(const char* name);
void template_save_index(const encode_job* job, int32_t id);
void template_save_prev(const encode_job* job);
void template_to_globals(const encode_job* job);
void copy_job_settings(encode_job* destination, const encode_job* source);

// Writes "check" of the store (the selected id, -1 for the previous setting).
void template_write_check(int32_t id);

// What the encoder setting dialog asks the template menu to do with a template it edited
// (`template_action` of the job it was given).
constexpr int32_t template_action_add = 1;
constexpr int32_t template_action_overwrite = 2;
constexpr int32_t template_action_delete = 3;
