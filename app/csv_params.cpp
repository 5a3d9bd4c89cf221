#include "app/csv_params.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "app/job.h"
#include "app/named_file.h"
#include "app/templates.h"
#include "media/log.h"

namespace {

// Lines longer than this (without the line end) are not parameter lines.
constexpr size_t line_max = 255;

// A decimal number as the C library reads one: blanks, an optional sign, digits up to the
// first other character, taken modulo 2^32. False when there is no digit.
bool read_number(const char* text, uint32_t* value)
{
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\v' || *p == '\f' || *p == '\r' || *p == '\n')
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (*p < '0' || *p > '9')
        return false;
    uint32_t v = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        v = v * 10 + static_cast<uint32_t>(*p - '0');
    *value = negative ? 0u - v : v;
    return true;
}

bool name_matches(const template_value& t, const char* name)
{
    if (std::strcmp(t.name, "Timecode ref offset") == 0)
        return strcasecmp(t.name, name) == 0;
    return std::strcmp(t.name, name) == 0;
}

// Splits the text into lines and applies each to the job.
class csv_reader {
public:
    explicit csv_reader(encode_job* job)
        : job_(job), min_(job->video.vbr_brate_min), avg_(job->video.vbr_brate_avg), max_(job->video.vbr_brate_max)
    {
    }

    void feed(const char* text, size_t size)
    {
        for (size_t i = 0; i < size; ++i) {
            const char c = text[i];
            if (c == '\n')
                end_line();
            else if (length_ < line_max)
                line_[length_++] = c == '\0' ? ' ' : c;
            else
                too_long_ = true;
        }
    }

    // The last line needs no line end. The three variable rates are one setting: when the
    // file leaves them out of order, the job keeps its own three.
    void finish()
    {
        if (length_ > 0 || too_long_)
            end_line();
        video_setting& v = job_->video;
        if (!(v.vbr_brate_min <= v.vbr_brate_avg && v.vbr_brate_avg <= v.vbr_brate_max)) {
            media::log_printf("parameter file: the variable bit rates %d, %d and %d are not minimum, average and "
                       "maximum; they are not used.\n",
                       v.vbr_brate_min, v.vbr_brate_avg, v.vbr_brate_max);
            v.vbr_brate_min = min_;
            v.vbr_brate_avg = avg_;
            v.vbr_brate_max = max_;
        }
    }

private:
    void end_line()
    {
        if (!too_long_) {
            if (length_ > 0 && line_[length_ - 1] == '\r')
                --length_;
            line_[length_] = '\0';
            parse_line(line_);
        }
        length_ = 0;
        too_long_ = false;
    }

    // "name,value[,...]": the value is the text up to the next comma or the line's end.
    void parse_line(char* line)
    {
        char* comma = std::strchr(line, ',');
        if (!comma)
            return;
        *comma = '\0';
        char* value = comma + 1;
        if (char* next = std::strchr(value, ','))
            *next = '\0';
        if (strcasecmp(line, "Title") == 0) {
            std::memset(job_->title, 0, sizeof job_->title);
            std::strncpy(job_->title, value, sizeof job_->title - 1);
            return;
        }
        for (const template_value& t : template_values) {
            if (!name_matches(t, line))
                continue;
            uint32_t v = 0;
            if (!read_number(value, &v))
                return;
            const uint32_t before = t.get(*job_);
            t.set(*job_, v);
            if (!template_value_ok(t, t.get(*job_))) {
                media::log_printf("parameter file: \"%s\" %ld is out of range; it is not used.\n", t.name,
                           static_cast<long>(static_cast<int32_t>(v)));
                t.set(*job_, before);
            }
            return;
        }
    }

    encode_job* job_;
    int32_t min_, avg_, max_;
    char line_[line_max + 1] = {};
    size_t length_ = 0;
    bool too_long_ = false;
};

}  // namespace

void csv_parse(const char* text, size_t size, encode_job* job)
{
    csv_reader reader(job);
    reader.feed(text, size);
    reader.finish();
}

int32_t csv_read(const char* path, encode_job* job)
{
    std::string reason;
    std::FILE* file = open_named_file_for_reading(path, &reason);
    if (!file) {
        media::log_printf("%s cannot be read: %s\n", path, reason.c_str());
        return -1;
    }
    csv_reader reader(job);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        reader.feed(buffer, n);
    reader.finish();
    std::fclose(file);
    return 0;
}

int32_t csv_write(std::FILE* file, const encode_job* job)
{
    bool ok = std::fprintf(file, "Title,%s\n", job->title) > 0;
    for (const template_value& t : template_values) {
        const uint32_t v = t.get(*job);
        if (t.is_unsigned)
            ok = std::fprintf(file, "%s,%lu\n", t.name, static_cast<unsigned long>(v)) > 0 && ok;
        else
            ok = std::fprintf(file, "%s,%ld\n", t.name, static_cast<long>(static_cast<int32_t>(v))) > 0 && ok;
    }
    ok = std::fflush(file) == 0 && !std::ferror(file) && ok;
    ok = std::fclose(file) == 0 && ok;
    return ok ? 0 : -1;
}
