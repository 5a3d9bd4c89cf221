// The values a job's settings may take, one row per setting, for everything that carries them:
// control lists (by key), templates and parameter files (by value name), and the run, which
// refuses a job holding any other value before the engine sees it. A range is what the
// engine codes within what the job record allows (a GOP of 45 frames is kept, an offset line
// of 2 is not); the README's table of keys is this one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct encode_job;

enum class setting_rule {
    range,         // low to high
    multiple_of_4, // low to high, a multiple of 4
    any_value,     // every value (the field only tells zero from the rest, or is carried)
    timecode,      // a packed time code hh:mm:ss:ff up to 23:59:59:29
    video_type,    // one of the output types: 1, 2, 4, 8, ..., 8192
    audio_mode,    // 0, 2 or 3
    sampling,      // 32000, 44100, 48000, or 4294967295 (-1: the source's rate)
};

struct setting_range {
    const char* key;            // control-list key, or null for a template value only
    const char* template_name;  // template and parameter-file name, or null
    setting_rule rule;
    int64_t low, high;          // for range and multiple_of_4
    bool is_unsigned;           // the field is unsigned 32-bit (its value never negative)
    int64_t (*get)(const encode_job& job);
    void (*set)(encode_job& job, int64_t value);
    const char* meaning;        // what the value means, for the README
};

extern const setting_range setting_ranges[];
extern const size_t setting_range_count;

// Whether the value is one the row allows.
bool setting_allows(const setting_range& row, int64_t value);
// The row of a control-list key or of a template value name; null when there is none.
const setting_range* setting_by_key(const char* key);
const setting_range* setting_by_template_name(const char* name);
// The row's allowed values as the README writes them: "0 or 1", "128 to 2048, a multiple of 4".
std::string setting_range_text(const setting_range& row);

// The values of the job outside their rows, replaced by the fallback's and logged with
// `origin` ("<origin>: <key>=<value> cannot be used; <fallback> is used instead."); the rows
// of control-list keys when `control_list`, else those of template values. Also the three
// variable rates, which must read minimum <= average <= maximum. A control list's video rate
// above its row (cbr_brate=20000) is kept, so that the run refuses its job (settings_check)
// rather than encode it at the default rate. Returns the count replaced.
int settings_validate(encode_job* job, const encode_job& fallback, const char* origin, bool control_list);

// The first value of the job outside its row, as "offset_line=2 is not allowed (0 or 1)" into
// errbuf (`size` characters): -1, or 0 when every value is allowed.
int32_t settings_check(const encode_job& job, char* errbuf, size_t size);
