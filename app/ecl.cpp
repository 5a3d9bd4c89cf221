#include "app/ecl.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "app/job_outcome.h"
#include "app/job_preflight.h"
#include "app/named_file.h"
#include "app/output_rules.h"
#include "app/setting_ranges.h"
#include "app/source_probe.h"
#include "app/templates.h"
#include "media/log.h"
#include "media/source_reader.h"

namespace {

enum class kind { integer, unsigned_integer, byte, text };

// One key line of an item: its key, how its value is written and read, and where it lives.
struct ecl_key {
    const char* name;
    kind type;
    int64_t (*get)(const encode_job& job);
    void (*set)(encode_job& job, int64_t value);
    char* (*text)(encode_job& job, size_t* size);
};

#define ECL_INT(key, field)                                                                              \
    {                                                                                                    \
        key, kind::integer, [](const encode_job& j) -> int64_t { return j.field; },                      \
            [](encode_job& j, int64_t v) { j.field = static_cast<int32_t>(v); }, nullptr                 \
    }
#define ECL_BYTE(key, field)                                                                             \
    {                                                                                                    \
        key, kind::byte, [](const encode_job& j) -> int64_t { return j.field; },                         \
            [](encode_job& j, int64_t v) { j.field = static_cast<uint8_t>(v); }, nullptr                 \
    }
#define ECL_UNSIGNED(key, field)                                                                         \
    {                                                                                                    \
        key, kind::unsigned_integer, [](const encode_job& j) -> int64_t { return j.field; },             \
            [](encode_job& j, int64_t v) { j.field = static_cast<uint32_t>(v); }, nullptr                \
    }
#define ECL_TEXT(key, field)                                                                             \
    {                                                                                                    \
        key, kind::text, nullptr, nullptr, [](encode_job& j, size_t* size) -> char* {                    \
            *size = sizeof j.field;                                                                      \
            return j.field;                                                                              \
        }                                                                                                \
    }

// The item's key lines in the order of writing.
const ecl_key item_keys[] = {
    ECL_TEXT("title", title),
    ECL_INT("aud_out", aud_out),
    ECL_INT("aud_mode", audio.aud_mode),
    ECL_TEXT("vid_file", vid_file),
    ECL_TEXT("vaf_file", vaf_file),
    ECL_TEXT("aud_file", aud_file),
    ECL_INT("file_focused", file_focused),
    ECL_INT("video_type", video.video_type),
    ECL_INT("packet_size", video.packet_size),
    ECL_UNSIGNED("tc_offset", video.tc_offset),
    ECL_INT("tc_ref_frm", video.tc_ref_frm),
    ECL_INT("drop_frame", video.drop_frame),
    ECL_INT("width", video.width),
    ECL_INT("height", video.height),
    ECL_INT("frame_rate_idx", video.frame_rate_idx),
    ECL_INT("frame_rate_idx2", video.frame_rate_idx2),
    ECL_INT("cbr_brate", video.cbr_brate),
    ECL_INT("vbr_brate_avg", video.vbr_brate_avg),
    ECL_INT("vbr_brate_min", video.vbr_brate_min),
    ECL_INT("vbr_brate_max", video.vbr_brate_max),
    ECL_INT("seq_endcode", video.seq_endcode),
    ECL_INT("dvd", video.dvd),
    ECL_INT("half_width", video.half_width),
    ECL_INT("half_height", video.half_height),
    ECL_INT("offset_line", video.offset_line),
    ECL_INT("lum_level", video.lum_level),
    ECL_INT("aspect_ratio", video.aspect_ratio),
    ECL_INT("gop_m", video.gop_m),
    ECL_INT("gop_nm", video.gop_nm),
    ECL_INT("gop_hdr", video.gop_hdr),
    ECL_INT("seq_hdr", video.seq_hdr),
    ECL_INT("all_closed_gop", video.all_closed_gop),
    ECL_INT("fix_gop_length", video.fix_gop_length),
    ECL_INT("fix_vbv_delay", video.fix_vbv_delay),
    ECL_INT("pulldown_detect", video.pulldown_detect),
    ECL_INT("remove_vaf", video.remove_vaf),
    ECL_UNSIGNED("samples_per_sec", audio.output_format.nSamplesPerSec),
    ECL_INT("stereo", audio.stereo),
    ECL_INT("brate_idx", audio.brate_idx),
    ECL_INT("crc", audio.crc),
    ECL_INT("pict_type", video.pict_type),
    ECL_INT("pict_complexity", video.pict_complexity),
    ECL_INT("pict_qchar", video.pict_qchar),
    ECL_BYTE("progressive", video.progressive),
    ECL_INT("filter_on", video.filter_on),
    ECL_BYTE("alternate_scan", video.alternate_scan),
    ECL_BYTE("intra_dc_prec", video.intra_dc_prec),
    ECL_BYTE("letter_box", video.letter_box),
    ECL_INT("top_first", video.top_first),
    ECL_INT("is_pal", video.is_pal),
    ECL_INT("deinterlace", pre.deinterlace),
    ECL_INT("crop_enable", pre.crop_enable),
    ECL_INT("crop_top", pre.crop_top),
    ECL_INT("crop_left", pre.crop_left),
    ECL_INT("crop_right", pre.crop_right),
    ECL_INT("crop_bottom", pre.crop_bottom),
    ECL_INT("resize_enable", pre.resize_enable),
    ECL_INT("resize_width", pre.resize_width),
    ECL_INT("resize_height", pre.resize_height),
    ECL_INT("resize_intplt", pre.resize_intplt),
};

// The source lines after `name`, `audio` and `ext_audio`.
const ecl_key source_keys[] = {
    ECL_INT("scale", source.scale),
    ECL_INT("rate", source.rate),
    ECL_INT("frame_first", source.frame_first),
    ECL_INT("frame_last", source.frame_last),
    ECL_INT("encode_first", source.encode_first),
    ECL_INT("encode_last", source.encode_last),
};

// Keys only read: the reader's own names for fields written under other keys.
const ecl_key read_only_keys[] = {
    ECL_INT("frame_rate_idx_nearest", video.frame_rate_idx_nearest),
    ECL_TEXT("vid_file0", vid_file),
    ECL_TEXT("vid_file1", vid_file),
    ECL_INT("ext_audio", source.ext_audio),
};

#undef ECL_INT
#undef ECL_BYTE
#undef ECL_UNSIGNED
#undef ECL_TEXT

void write_key(std::FILE* f, const ecl_key& key, const encode_job& job)
{
    switch (key.type) {
    case kind::text: {
        size_t size = 0;
        const char* text = key.text(const_cast<encode_job&>(job), &size);
        std::fprintf(f, "%s=%.*s\n", key.name, static_cast<int>(strnlen(text, size)), text);
        break;
    }
    case kind::unsigned_integer:
        std::fprintf(f, "%s=%" PRIu32 "\n", key.name, static_cast<uint32_t>(key.get(job)));
        break;
    default:
        std::fprintf(f, "%s=%d\n", key.name, static_cast<int32_t>(key.get(job)));
        break;
    }
}

// Where a line of a list is: its file's name for the log and its number.
struct line_place {
    const char* origin;
    unsigned long number;
};

// A decimal value as atoi reads it, but kept within 32 bits: signed values saturate at the
// limits of int32, unsigned ones at 0 and 4,294,967,295. A value that is not written as a whole
// number alone (nothing, letters or a unit after the digits, blanks, one beyond the key's
// numbers) is read all the same, with a line that gives the key, what was written and the
// number read, so that "cbr_brate=4000k" does not become 4000 in silence.
int64_t read_number(const line_place& at, const char* key, const char* text, bool is_unsigned)
{
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    const bool digits = end != text;
    int64_t number = 0;
    if (digits) {
        if (is_unsigned)
            number = v < 0 ? 0 : v > int64_t{UINT32_MAX} ? int64_t{UINT32_MAX} : v;
        else
            number = v < INT32_MIN ? int64_t{INT32_MIN} : v > INT32_MAX ? int64_t{INT32_MAX} : v;
    }
    const char* why = nullptr;
    if (!digits)
        why = *text == '\0' ? "holds no number" : "is not a number";
    else if (*end != '\0' || std::isspace(static_cast<unsigned char>(*text)))
        why = "holds more than a number";
    else if (errno == ERANGE || number != v)
        why = "is beyond the numbers this key holds";
    if (why)
        media::status_printf("%s: line %lu: %s=%s %s; it is read as %" PRId64 ".", at.origin, at.number, key, text, why,
                             number);
    return number;
}

void copy_text(char* destination, size_t size, const char* text)
{
    if (size == 0)
        return;
    const size_t n = std::min(std::strlen(text), size - 1);
    std::memcpy(destination, text, n);
    destination[n] = '\0';
}

// Paths longer than a job keeps: the first such value of the item being read (its item is
// then refused, since a cut name would name another file).
thread_local std::string path_too_long;

void note_path(const char* key, const char* value)
{
    if (std::strcmp(key, "title") != 0 && std::strlen(value) >= job_path_size && path_too_long.empty())
        path_too_long = std::string(key) + "=" + job_path_too_long(value);
}

// What a key line did to its item.
enum class applied { not_a_key, value_set, value_refused };

// A key line "key=value" of one of the tables: not_a_key when it is none.
applied apply_key(encode_job& job, const ecl_key* keys, size_t count, const char* line, const line_place& at)
{
    for (size_t i = 0; i < count; ++i) {
        const ecl_key& key = keys[i];
        const size_t n = std::strlen(key.name);
        if (std::strncmp(line, key.name, n) != 0 || line[n] != '=')
            continue;
        const char* value = line + n + 1;
        if (key.type == kind::text) {
            size_t size = 0;
            char* field = key.text(job, &size);
            note_path(key.name, value);
            copy_text(field, size, value);
        } else {
            const int64_t number = read_number(at, key.name, value, key.type == kind::unsigned_integer);
            // A byte field would keep only the low byte of a larger number: another value.
            if (key.type == kind::byte && (number < 0 || number > 255)) {
                media::status_printf("%s: %s=%" PRId64 " cannot be used; %" PRId64 " is used instead.", at.origin,
                                     key.name, number, key.get(job));
                return applied::value_refused;
            }
            key.set(job, number);
        }
        return applied::value_set;
    }
    return applied::not_a_key;
}

// The keys with more to do than setting their field.
bool apply_special(encode_job& job, const char* line, const line_place& at)
{
    auto value_of = [line](const char* key) -> const char* {
        const size_t n = std::strlen(key);
        return std::strncmp(line, key, n) == 0 && line[n] == '=' ? line + n + 1 : nullptr;
    };
    if (const char* v = value_of("tc_offset")) {
        job.video.tc_offset = static_cast<uint32_t>(read_number(at, "tc_offset", v, true));
        job.video.tc_ref = 0;
        return true;
    }
    if (const char* v = value_of("stereo")) {
        job.audio.stereo = static_cast<int32_t>(read_number(at, "stereo", v, false));
        job.audio.output_format.nChannels = job.audio.stereo == 0 ? 1 : 2;
        return true;
    }
    if (const char* v = value_of("name")) {
        note_path("name", v);
        copy_text(job.source.video_path, sizeof job.source.video_path, v);
        return true;
    }
    if (const char* v = value_of("audio")) {
        note_path("audio", v);
        if (*v)
            copy_text(job.source.audio_path, sizeof job.source.audio_path, v);
        return true;
    }
    if (const char* v = value_of("frame_rate_idx")) {
        const int32_t code = static_cast<int32_t>(read_number(at, "frame_rate_idx", v, false));
        job.video.frame_rate_idx = code;
        if (code >= 1 && code <= 5) {
            job_select_timecode(&job, code);
            if (job.video.frame_rate_idx_nearest == 0)
                job.video.frame_rate_idx_nearest = code;
            if (job.video.frame_rate_idx2 == 0)
                job.video.frame_rate_idx2 = code;
        }
        return true;
    }
    if (const char* v = value_of("filter_off")) {
        job.video.filter_on = read_number(at, "filter_off", v, false) == 0 ? 1 : 0;
        return true;
    }
    return false;
}

// "3:2pdn=frame carried field 0 command 0": the next entry of the item's list.
void apply_pulldown(encode_job& job, const char* line, const char* origin, bool* warned)
{
    video_setting& v = job.video;
    if (v.pulldown_count >= tam_pulldown_count) {
        if (!*warned)
            media::status_printf("%s: more than %d inverse 3:2 lines in one item; the rest are not used.", origin,
                                 tam_pulldown_count);
        *warned = true;
        return;
    }
    const char* p = line + 6;
    if (*p == '=')
        ++p;
    int64_t values[6] = {};
    for (int64_t& value : values) {
        char* end = nullptr;
        const long long n = std::strtoll(p, &end, 10);
        if (end == p)
            break;
        value = n < INT32_MIN ? INT32_MIN : n > INT32_MAX ? INT32_MAX : n;
        p = end;
    }
    const int32_t i = v.pulldown_count;
    v.pulldown_frames[i].offset = static_cast<int32_t>(values[0]);
    v.pulldown_frames[i].carried = static_cast<int32_t>(values[1]);
    v.pulldown_list[i].field = static_cast<int8_t>(values[2]);
    v.pulldown_list[i].command = static_cast<uint8_t>(values[4]);
    ++v.pulldown_count;
}

// A job holding every default: what a value that cannot be used is replaced with.
const encode_job& fallback_job()
{
    static const encode_job* job = [] {
        auto* j = new encode_job();
        source_init(&j->source);
        job_init(j);
        return j;
    }();
    return *job;
}

void replace_int(const char* origin, const char* key, int32_t* field, int32_t value)
{
    media::status_printf("%s: %s=%d cannot be used; %d is used instead.", origin, key, *field, value);
    *field = value;
}

// The checks of a parsed item beyond those of templates: the fields only control lists carry.
void validate_item(encode_job& job, const char* origin)
{
    const encode_job& fallback = fallback_job();
    // Every key against the one table the templates, parameter files and the run use.
    settings_validate(&job, fallback, origin, true);
    video_setting& v = job.video;
    job_preprocess& pre = job.pre;
    if (pre.resize_enable && (pre.resize_width < 16 || pre.resize_height < 16))
        replace_int(origin, "resize_enable", &pre.resize_enable, 0);
    if (job.source.ext_audio && job.source.audio_path[0] == '\0')
        job.source.ext_audio = 0;
    // Inverse 3:2 entries: the field is 0 or 1 and the frame lies after the first time code.
    int32_t kept = 0;
    for (int32_t i = 0; i < v.pulldown_count; ++i) {
        if (v.pulldown_frames[i].offset < 0 || (v.pulldown_list[i].field != 0 && v.pulldown_list[i].field != 1))
            continue;
        v.pulldown_frames[kept] = v.pulldown_frames[i];
        v.pulldown_list[kept] = v.pulldown_list[i];
        ++kept;
    }
    if (kept != v.pulldown_count)
        media::status_printf("%s: %d inverse 3:2 lines cannot be used.", origin, v.pulldown_count - kept);
    v.pulldown_count = kept;
    // Until it runs the item holds its lines' entries and no more.
    v.pulldown_list.keep(static_cast<size_t>(kept));
    v.pulldown_frames.keep(static_cast<size_t>(kept));
    if (v.frame_rate_idx2 >= 1 && v.frame_rate_idx2 <= 5)
        job_select_timecode(&job, v.frame_rate_idx2);
}

// The start of a line's text: after blanks, tabs and a byte-order mark (which an editor may
// put before any line it saves first).
const char* text_start(const char* line)
{
    for (;;) {
        line += std::strspn(line, " \t");
        if (std::strncmp(line, "\xEF\xBB\xBF", 3) != 0)
            return line;
        line += 3;
    }
}

// A section line: "[item]" or one a step from it. One that begins with "[", and one without
// "=" that ends with "]" (its "[" missing: "item]") or reads "item" in any case (both brackets
// missing). Taken for anything else, the lines after it would go on with the item before it,
// their keys replacing that item's, and a job would be lost.
bool section_line(const char* line)
{
    const char* text = text_start(line);
    if (*text == '[')
        return true;
    if (*text == ';' || std::strchr(text, '=') != nullptr)
        return false;
    size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t'))
        --n;
    if (n > 0 && text[n - 1] == ']')
        return true;
    // "item" in any case, compared byte by byte whatever the locale.
    const char item[] = "item";
    if (n != sizeof item - 1)
        return false;
    for (size_t i = 0; i < n; ++i) {
        if ((text[i] | 0x20) != item[i])
            return false;
    }
    return true;
}

// What became of a line read from a list.
enum class line_state { usable, too_long, holds_nul };

// Reads one line of at most ecl_line_max characters into `line` (room for ecl_line_max + 2)
// without its line end, counting what it reads, so that a NUL byte inside the line is seen as
// one rather than taken for the line's end. False at the end of the file. A longer line is
// read to its end and reported as too long; either way no later line is touched.
// *bracket tells whether the first character other than NUL, blank, tab or a byte of a
// byte-order mark is "[", and *section whether the line is a section line once its NUL bytes
// are taken out (as section_line reads one): an unusable line may still be one.
bool read_line(std::FILE* f, char* line, line_state* state, bool* bracket, bool* section)
{
    *state = line_state::usable;
    *bracket = false;
    size_t n = 0;
    bool nul = false;
    bool first_seen = false;
    int c = getc_unlocked(f);
    if (c == EOF)
        return false;
    for (; c != EOF && c != '\n'; c = getc_unlocked(f)) {
        if (c == '\0') {
            nul = true;
        } else if (!first_seen && c != ' ' && c != '\t' && c != 0xEF && c != 0xBB && c != 0xBF) {
            first_seen = true;
            *bracket = c == '[';
        }
        if (n < ecl_line_max + 1)
            line[n] = static_cast<char>(c);
        ++n;
    }
    if (n > 0 && n <= ecl_line_max + 1 && line[n - 1] == '\r')
        --n;
    *section = *bracket;
    if (n > ecl_line_max) {
        *state = line_state::too_long;
        n = 0;
    } else if (nul) {
        *state = line_state::holds_nul;
        std::string text(line, n);
        text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
        *section = section_line(text.c_str());
    }
    line[n] = '\0';
    return true;
}

// The field a key sets, under the name the writer gives it: the older names read as another
// key set that key's field.
std::string field_of(const std::string& key)
{
    if (key == "vid_file0" || key == "vid_file1")
        return "vid_file";
    if (key == "filter_off")
        return "filter_on";
    return key;
}

}  // namespace

void ecl_write_stream(std::FILE* f, const std::vector<const encode_job*>& jobs)
{
    std::fprintf(f, "%s\n", ecl_header);
    for (const encode_job* job : jobs) {
        std::fprintf(f, "[item]\n");
        // A Video CD item's rate is written as its stream has it, which the reader keeps without
        // a word (it says that any other is replaced).
        const bool video_cd = (job->video.video_type & video_type_vcd_mask) != 0;
        for (const ecl_key& key : item_keys) {
            if (video_cd && std::strcmp(key.name, "cbr_brate") == 0)
                std::fprintf(f, "cbr_brate=%d\n", video_cd_rate);
            else
                write_key(f, key, *job);
        }
        const video_setting& v = job->video;
        const int32_t count = v.pulldown_count < tam_pulldown_count ? v.pulldown_count : tam_pulldown_count;
        for (int32_t i = 0; i < count; ++i)
            std::fprintf(f, "3:2pdn=%d %d %d %d %d %d\n", v.pulldown_frames[i].offset, v.pulldown_frames[i].carried,
                         v.pulldown_list[i].field, 0, v.pulldown_list[i].command, 0);
        std::fprintf(f, "name=%.*s\n", static_cast<int>(strnlen(job->source.video_path, job_path_size)),
                     job->source.video_path);
        if (job->source.audio_path[0] != '\0') {
            std::fprintf(f, "audio=%.*s\n", static_cast<int>(strnlen(job->source.audio_path, job_path_size)),
                         job->source.audio_path);
            std::fprintf(f, "ext_audio=%d\n", job->source.ext_audio);
        }
        for (const ecl_key& key : source_keys)
            write_key(f, key, *job);
        std::fprintf(f, "\n");
    }
}

int ecl_write(const char* path, const std::vector<const encode_job*>& jobs)
{
    std::string reason;
    std::FILE* f = open_named_file_for_writing(path, &reason);
    if (!f) {
        media::log_warning("_tfopen(%s) failed: %s", path, reason.c_str());
        return 0;
    }
    ecl_write_stream(f, jobs);
    std::fclose(f);
    return 1;
}

int ecl_parse(std::FILE* f, const char* origin, const std::function<void(encode_job*)>& item)
{
    return ecl_parse_keys(f, origin, [&item](encode_job* job, const ecl_keys&) { item(job); });
}

int ecl_parse_keys(std::FILE* f, const char* origin, const std::function<void(encode_job*, const ecl_keys&)>& item,
                   const std::function<bool()>& stop)
{
    char line[ecl_line_max + 2];
    line_state state = line_state::usable;
    bool bracket = false, section = false;
    if (!read_line(f, line, &state, &bracket, &section) || state != line_state::usable)
        return 0;
    // The header line with its line feed, as the file has it.
    const size_t header_length = std::strlen(ecl_header) - 1;
    if (std::strlen(line) != header_length || std::strncmp(line, ecl_header, header_length) != 0)
        return 0;

    encode_job* job = nullptr;
    ecl_keys keys;
    // The item's key lines so far, one for each field they set: a later line for the same
    // field (the key given twice, or under its older name) replaces the value, and says so.
    struct given_line {
        std::string field;
        unsigned long number;
        std::string text;
    };
    std::vector<given_line> given;
    bool pulldown_warned = false;
    path_too_long.clear();
    auto finish = [&] {
        if (!job)
            return;
        encode_job* done = job;
        job = nullptr;
        if (!path_too_long.empty()) {
            media::log_warning("%s: %s; the item is not used.", origin, path_too_long.c_str());
            outcome_item_dropped(done->source.video_path, path_too_long);
            path_too_long.clear();
            job_free(done);
            return;
        }
        validate_item(*done, origin);
        item(done, keys);
    };
    auto start_item = [&] {
        finish();
        job = job_alloc();
        keys.clear();
        given.clear();
        pulldown_warned = false;
    };
    unsigned long line_number = 1;
    while (read_line(f, line, &state, &bracket, &section)) {
        ++line_number;
        // A signal to stop: the item being read and the lines after it are not used, so that
        // nothing of a list is encoded after the program was asked to stop.
        if (stop && stop()) {
            job_free(job);
            outcome_item_dropped(origin, "a signal stopped its reading at line " + std::to_string(line_number) +
                                             ", so its items from there on are not in the list");
            return -1;
        }
        if (state != line_state::usable) {
            char why[64];
            if (state == line_state::too_long)
                std::snprintf(why, sizeof why, "is longer than %zu characters", ecl_line_max);
            else
                std::snprintf(why, sizeof why, "holds a NUL byte");
            // A section line that cannot be read still ends the item before it: taken for
            // nothing, it would merge two items into one and lose a job without a word.
            if (bracket) {
                media::status_printf("%s: line %lu %s; it begins with \"[\", so it starts a new item.", origin,
                                     line_number, why);
                start_item();
            } else if (section) {
                media::status_printf("%s: line %lu %s; without it the line is a section line, so it starts a new "
                                     "item.",
                                     origin, line_number, why);
                start_item();
            } else {
                media::status_printf("%s: line %lu %s; it is not used.", origin, line_number, why);
            }
            continue;
        }
        // A section line one step from "[item]" (another case, a blank before or after it,
        // another name, a bracket missing) starts a new item all the same, as an unreadable one
        // does: taken for nothing, its item's lines would go on with the item before it, and a
        // job would be lost.
        if (section_line(line)) {
            if (std::strcmp(line, "[item]") != 0)
                media::status_printf("%s: line %lu, \"%s\", is not \"[item]\"; it starts a new item all the same.",
                                     origin, line_number, line);
            start_item();
            continue;
        }
        // Empty lines part the items; lines that begin with ";" are remarks, as the header is.
        if (line[std::strspn(line, " \t")] == '\0' || line[0] == ';')
            continue;
        const line_place at{origin, line_number};
        if (!job) {
            media::status_printf("%s: line %lu, \"%s\", comes before the first \"[item]\"; it is not used.", origin,
                                 line_number, line);
            continue;
        }
        if (std::strncmp(line, "3:2pdn", 6) == 0) {
            apply_pulldown(*job, line, origin, &pulldown_warned);
            continue;
        }
        applied done = apply_special(*job, line, at) ? applied::value_set : applied::not_a_key;
        if (done == applied::not_a_key)
            done = apply_key(*job, read_only_keys, std::size(read_only_keys), line, at);
        if (done == applied::not_a_key)
            done = apply_key(*job, item_keys, std::size(item_keys), line, at);
        if (done == applied::not_a_key)
            done = apply_key(*job, source_keys, std::size(source_keys), line, at);
        if (done != applied::not_a_key) {
            const size_t key_length = static_cast<size_t>(std::strchr(line, '=') - line);
            keys.emplace_back(line, key_length);
            const char* value = line + key_length + 1;
            // An empty "audio" sets nothing; a refused value has said what is used.
            if (done == applied::value_refused || (keys.back() == "audio" && *value == '\0'))
                continue;
            const std::string field = field_of(keys.back());
            auto earlier = std::find_if(given.begin(), given.end(),
                                        [&field](const given_line& g) { return g.field == field; });
            if (earlier == given.end()) {
                given.push_back({field, line_number, line});
                continue;
            }
            // The same line again changes nothing; under the other name it may (filter_off=1
            // after filter_on=1).
            if (earlier->text != line)
                media::status_printf("%s: line %lu, \"%s\", gives %s again in this item (line %lu, \"%s\"); the "
                                     "value of line %lu is used.",
                                     origin, line_number, line, field.c_str(), earlier->number, earlier->text.c_str(),
                                     line_number);
            *earlier = {field, line_number, line};
            continue;
        }
        // Whatever else an item holds is not used; the log says so, so that a misspelt key
        // ("bitrate=5000") or one with a blank before it is not passed over in silence.
        const char* equals = std::strchr(line, '=');
        if (line[0] == ' ' || line[0] == '\t')
            media::status_printf("%s: line %lu, \"%s\", begins with a blank; it is not used.", origin, line_number,
                                 line);
        else if (!equals)
            media::status_printf("%s: line %lu, \"%s\", is not a line \"key=value\"; it is not used.", origin,
                                 line_number, line);
        else
            media::status_printf("%s: line %lu, \"%s\": an item has no key \"%.*s\"; the line is not used.", origin,
                                 line_number, line, static_cast<int>(equals - line), line);
    }
    if (job && stop && stop()) {
        job_free(job);
        outcome_item_dropped(origin, "a signal stopped its reading at its last line, so its last item is not in the "
                                     "list");
        return -1;
    }
    finish();
    return 1;
}

namespace {

// The keys whose value the source decides when the item is read (the README says so of each);
// the others that an item's lines set are the user's, and a rule that changes one says so.
bool source_decides(const std::string& key)
{
    static const char* const keys[] = {"width",       "height", "frame_rate_idx", "frame_rate_idx2",
                                       "frame_rate_idx_nearest", "scale", "rate", "frame_first",
                                       "frame_last",  "encode_first", "encode_last"};
    for (const char* k : keys) {
        if (key == k)
            return true;
    }
    return false;
}

// The frames to encode within the source that the probe found: a first or last frame outside it
// is replaced, with a line that gives the range this source allows. `first` and `last` are the
// item's values (a last of 0: to the source's end).
void fit_encode_range(encode_job* job, const char* origin, int32_t first, int32_t last)
{
    job_source& s = job->source;
    const int32_t f0 = s.frame_first, f1 = s.frame_last;
    if (last > 0 && (last > f1 || last <= f0)) {
        media::status_printf("%s: encode_last=%d cannot be used for this item's source, which has frames %d to %d "
                             "(encode_last %d to %d, or 0 for its end); %d is used instead.",
                             origin, last, f0, f1 - 1, f0 + 1, f1, f1);
        s.encode_last = f1;
    }
    if (s.encode_first < f0 || s.encode_first >= s.encode_last) {
        media::status_printf("%s: encode_first=%d cannot be used for this item's source, which has frames %d to %d "
                             "(encode_first %d to %d); %d is used instead.",
                             origin, first, f0, f1 - 1, f0, s.encode_last - 1, f0);
        s.encode_first = f0;
    }
}

}  // namespace

bool ecl_finish_item(encode_job* job, const char* origin, const ecl_keys* written)
{
    if (!origin)
        origin = "the list";
    const uint32_t rate = job->audio.output_format.nSamplesPerSec;
    const uint16_t channels = job->audio.output_format.nChannels;
    const int32_t first = job->source.encode_first;
    const int32_t last = job->source.encode_last;
    // The values the item's own lines gave, which the probes and the output rules may change.
    std::vector<std::pair<const setting_range*, int64_t>> given;
    if (written) {
        for (const std::string& key : *written) {
            const setting_range* row = setting_by_key(key.c_str());
            if (!row || source_decides(key) || (key == "samples_per_sec" && row->get(*job) == 0xFFFFFFFF))
                continue;
            if (std::none_of(given.begin(), given.end(), [row](const auto& g) { return g.first == row; }))
                given.emplace_back(row, row->get(*job));
        }
    }
    char errbuf[media::reader_error_room] = {};
    int32_t r = source_open(errbuf, &job->source);
    if (r == 0)
        r = probe_video(errbuf, last, job, first > 0 ? first : 0);
    if (r == 0)
        r = probe_audio(job, errbuf);
    if (r != 0) {
        media::log_warning_text(errbuf);
        outcome_item_dropped(job->source.video_path, errbuf);
        return false;
    }
    fit_encode_range(job, origin, first, last);
    if (rate == 32000 || rate == 44100 || rate == 48000)
        job->audio.output_format.nSamplesPerSec = rate;
    if (channels == 1 || channels == 2)
        job->audio.output_format.nChannels = channels;
    if (job->audio.stereo == 0)
        job->audio.output_format.nChannels = 1;
    fit_to_target(job, job->video.video_type);
    // A Video CD's stream has its own rate whatever cbr_brate holds: the item holds that rate,
    // so that one its lines gave is said to be replaced, as the other rules' values are.
    if (job->video.video_type & video_type_vcd_mask)
        job->video.cbr_brate = video_cd_rate;
    const video_setting& v = job->video;
    for (const auto& [row, value] : given) {
        const int64_t now = row->get(*job);
        if (now != value)
            media::status_printf("%s: %s=%" PRId64 " cannot be used for this item (video_type %d from a %d x %d source "
                                 "at %.5g frames a second%s); %" PRId64 " is used instead.",
                                 origin, row->key, value, v.video_type, v.width, v.height, job->source.fps,
                                 job->audio.source_format.nChannels == 1 ? " with mono sound" : "", now);
    }
    job_frame_count(job);
    job_default_vaf_file(job);
    // Until it runs the item holds its settings only: the run (and the trimming dialog) opens
    // the source again, so a list of many items does not hold a reader for each.
    job_release_reader(job);
    return true;
}

int ecl_read(const char* path, const std::function<void(encode_job*)>& add, const std::function<bool()>& stop)
{
    std::string reason;
    std::FILE* f = open_named_file_for_reading(path, &reason);
    if (!f) {
        media::log_warning("_tfopen(%s) failed: %s", path, reason.c_str());
        outcome_item_dropped(path, reason);
        return 0;
    }
    const int r = ecl_parse_keys(f, path, [&](encode_job* job, const ecl_keys& keys) {
        if (ecl_finish_item(job, path, &keys))
            add(job);
        else
            job_free(job);
    }, stop);
    std::fclose(f);
    if (!r) {
        media::log_warning("%s is not a ECL for %s.", path, "Tamvista");
        outcome_item_dropped(path, "it is not an encoder control list");
    }
    return r;
}
