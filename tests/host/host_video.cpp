/*
 * Opens a YUV4MPEG2 file (picked by its ".y4m" name) or a raw YUY2 file and hands out frames as
 * packed 4:2:2 rows. video_open fills a video_file: it parses the header or takes the given raw
 * size, checks the size against the limits, sets frame_bytes and the frame buffer, then either
 * indexes every Y4M frame's sample offset or counts raw frames from the file size. video_read
 * depends on that state: it seeks through offsets for Y4M, insists on index == next for raw files,
 * reads one stored frame into buffer and converts it line by line. field_chroma is read only by
 * video_read, so it can be set between the two calls.
 */
#include "tests/host/host_video.h"

#include <emmintrin.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <numeric>

namespace tamhost {

namespace {

// One packed 4:2:2 line from a luma line and the chroma lines of its 4:2:0 or 4:2:2 source, each
// chroma sample covering two luma samples.
void pack_line(uint8_t* out, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int width)
{
    // Each step takes 16 luma samples with 8 Cb and 8 Cr: Cb and Cr are interleaved first, then
    // luma is interleaved with those pairs, giving Y0 Cb0 Y1 Cr0 … in 32 output bytes. Since x +
    // 16 <= width, the 8-byte chroma loads stay inside a width / 2 line.
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x));
        const __m128i chroma = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + x / 2)),
                                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + x / 2)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x), _mm_unpacklo_epi8(luma, chroma));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x + 16), _mm_unpackhi_epi8(luma, chroma));
    }
    // The tail works in luma pairs, so it relies on the even width that video_open enforces.
    for (; x < width; x += 2) {
        out[2 * x] = y[x];
        out[2 * x + 1] = cb[x / 2];
        out[2 * x + 2] = y[x + 1];
        out[2 * x + 3] = cr[x / 2];
    }
}

// Longest header line of a Y4M file or frame that is read.
constexpr size_t max_line = 4096;

// Reads one line (without its '\n'); false at the end of the file or for a longer line.
bool read_line(std::FILE* f, std::string* line)
{
    line->clear();
    for (;;) {
        const int c = std::fgetc(f);
        if (c == EOF)
            return false;
        if (c == '\n')
            return true;
        // The check comes before the append, so a line of exactly max_line characters is accepted
        // and the next character fails. A last line with no '\n' also returns false.
        if (line->size() >= max_line)
            return false;
        line->push_back(char(c));
    }
}

// A decimal number of at most 9 digits at the start of `s`; false otherwise.
bool parse_int(const std::string& s, size_t* pos, int64_t* value)
{
    size_t p = *pos;
    int64_t v = 0;
    int digits = 0;
    // Nine digits keep the value inside int. A tenth digit fails the parse instead of being cut
    // off, which is why "W99999999999" is refused. Parsing stops at the first non-digit, so
    // "30000:1001" yields 30000 with *pos on the ':'.
    while (p < s.size() && s[p] >= '0' && s[p] <= '9' && digits < 9) {
        v = v * 10 + (s[p] - '0');
        ++p;
        ++digits;
    }
    if (digits == 0 || (p < s.size() && s[p] >= '0' && s[p] <= '9'))
        return false;
    *pos = p;
    *value = v;
    return true;
}

bool parse_y4m_header(const std::string& line, video_file* v, std::string* why)
{
    if (line.compare(0, 10, "YUV4MPEG2 ") != 0) {
        *why = "not a YUV4MPEG2 file";
        return false;
    }
    size_t p = 10;
    // Each field is a tag character and its value up to the next space. After the last field, end
    // is line.size() and p moves past it, which ends the loop.
    while (p < line.size()) {
        const char tag = line[p++];
        const size_t end = std::min(line.find(' ', p), line.size());
        const std::string value = line.substr(p, end - p);
        size_t q = 0;
        int64_t a = 0, b = 0;
        switch (tag) {
        case 'W':
        case 'H':
            if (!parse_int(value, &q, &a) || q != value.size()) {
                *why = "bad picture size in the header";
                return false;
            }
            (tag == 'W' ? v->width : v->height) = int(a);
            break;
        case 'F':
            v->rate_text = value;
            // For "F30000:1001" both numbers parse and rate_code becomes 4. A malformed rate keeps
            // rate_code 0, but rate_text still holds it.
            if (parse_int(value, &q, &a) && q < value.size() && value[q] == ':') {
                ++q;
                if (parse_int(value, &q, &b) && q == value.size())
                    v->rate_code = rate_code_of(a, b);
            }
            break;
        case 'I':
            // An empty "I" value counts as progressive; any other first character is stored as is.
            v->interlace = value.empty() ? 'p' : value[0];
            break;
        case 'C':
            // 8-bit samples only: the 4:2:0 siting variants, not C420p10 and the like.
            if (value == "420" || value == "420jpeg" || value == "420paldv" || value == "420mpeg2") {
                v->layout = video_file::chroma::c420;
            } else if (value == "422") {
                v->layout = video_file::chroma::c422;
            } else if (value == "444") {
                v->layout = video_file::chroma::c444;
            } else if (value == "mono") {
                v->layout = video_file::chroma::mono;
            } else {
                *why = "chroma layout C" + value + " is not read";
                return false;
            }
            break;
        default:
            break;  // aspect, extensions
        }
        p = end + 1;
    }
    return true;
}

size_t chroma_width(const video_file& v)
{
    // Only 4:4:4 keeps full-width chroma; the other layouts round half the width up.
    return v.layout == video_file::chroma::c444 ? size_t(v.width) : size_t(v.width + 1) / 2;
}

size_t chroma_height(const video_file& v)
{
    // Only 4:2:0 halves the chroma height; 4:2:2 and 4:4:4 keep every line.
    return v.layout == video_file::chroma::c420 ? size_t(v.height + 1) / 2 : size_t(v.height);
}

// Finds every whole frame of a Y4M file; a frame cut short at the end is not counted.
bool index_y4m(video_file* v, std::string* why)
{
    struct stat st;
    if (fstat(fileno(v->f), &st) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    std::string line;
    for (;;) {
        const int64_t at = std::ftell(v->f);
        if (!read_line(v->f, &line))
            break;
        // Only the first five characters are compared, so a FRAME line may carry parameters.
        if (line.compare(0, 5, "FRAME") != 0) {
            *why = "frame " + std::to_string(v->offsets.size()) + " has no FRAME header";
            return false;
        }
        const int64_t samples = std::ftell(v->f);
        // A frame whose samples would run past the file's size ends the index. partial_bytes then
        // counts from the start of that FRAME line.
        if (samples < at || samples + int64_t(v->frame_bytes) > int64_t(st.st_size)) {
            v->partial_bytes = int64_t(st.st_size) - at;
            break;
        }
        v->offsets.push_back(samples);
        if (std::fseek(v->f, long(samples + int64_t(v->frame_bytes)), SEEK_SET) != 0)
            break;
    }
    v->frames = int64_t(v->offsets.size());
    return true;
}

}  // namespace

video_file::~video_file()
{
    if (f)
        std::fclose(f);
}

int rate_code_of(int64_t n, int64_t d)
{
    if (n <= 0 || d <= 0)
        return 0;
    // Reducing first lets equal ratios match the table, e.g. 48 / 2 becomes 24 / 1, code 2. The
    // codes follow the table order, 1 to 8.
    const int64_t g = std::gcd(n, d);
    n /= g;
    d /= g;
    const struct {
        int64_t n, d;
    } rates[8] = {{24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}, {50, 1}, {60000, 1001}, {60, 1}};
    for (int i = 0; i < 8; ++i)
        if (rates[i].n == n && rates[i].d == d)
            return i + 1;
    return 0;
}

bool video_open(const std::string& path, int raw_width, int raw_height, int max_width, int max_height,
                video_file* v, std::string* why)
{
    v->f = std::fopen(path.c_str(), "rb");
    if (!v->f) {
        *why = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    v->y4m = path.size() >= 4 && path.compare(path.size() - 4, 4, ".y4m") == 0;
    if (v->y4m) {
        std::string line;
        if (!read_line(v->f, &line)) {
            *why = "no YUV4MPEG2 header";
            return false;
        }
        if (!parse_y4m_header(line, v, why))
            return false;
    } else {
        v->width = raw_width;
        v->height = raw_height;
    }
    // The width must be even because every packed 4:2:2 pair holds two luma samples.
    if (v->width <= 0 || v->height <= 0 || v->width % 2 != 0 || v->width > max_width || v->height > max_height) {
        *why = "picture size " + std::to_string(v->width) + "x" + std::to_string(v->height) +
               " is not read: the width must be even and the picture at most " + std::to_string(max_width) + "x" +
               std::to_string(max_height);
        return false;
    }
    if (v->y4m) {
        // A grey frame stores luma only; other layouts add two chroma planes, e.g. 4 x 4 at 4:2:0
        // is 16 + 2 * 2 * 2 = 24 bytes.
        v->frame_bytes = size_t(v->width) * v->height +
                         (v->layout == video_file::chroma::mono ? 0 : 2 * chroma_width(*v) * chroma_height(*v));
        v->buffer.resize(v->frame_bytes);
        return index_y4m(v, why);
    }
    v->frame_bytes = size_t(v->width) * v->height * 2;
    v->buffer.resize(v->frame_bytes);
    struct stat st;
    // Frames are counted only for a regular file. For anything else frames stays -1 and reads go
    // on until fread comes up short.
    if (fstat(fileno(v->f), &st) == 0 && S_ISREG(st.st_mode)) {
        v->frames = int64_t(st.st_size) / int64_t(v->frame_bytes);
        v->partial_bytes = int64_t(st.st_size) % int64_t(v->frame_bytes);
    }
    return true;
}

bool video_read(video_file& v, int64_t index, uint8_t* dst, int pitch, std::string* why)
{
    if (v.y4m) {
        if (index < 0 || index >= v.frames || std::fseek(v.f, long(v.offsets[size_t(index)]), SEEK_SET) != 0) {
            *why = "frame " + std::to_string(index) + " is not in the file";
            return false;
        }
    } else if (index != v.next) {
        *why = "raw frames are read in order";
        return false;
    }
    if (std::fread(v.buffer.data(), 1, v.frame_bytes, v.f) != v.frame_bytes) {
        *why = "the file ends inside frame " + std::to_string(index);
        return false;
    }
    // next is set for Y4M reads too, but only raw reads check it.
    v.next = index + 1;

    const int w = v.width, h = v.height;
    if (!v.y4m) {
        // Raw frames are already packed 4:2:2, so each row copies 2 * width bytes to the pitch.
        for (int y = 0; y < h; ++y)
            std::memcpy(dst + size_t(y) * pitch, v.buffer.data() + size_t(y) * 2 * w, size_t(2 * w));
        return true;
    }
    const uint8_t* luma = v.buffer.data();
    const size_t cw = chroma_width(v), ch = chroma_height(v);
    const uint8_t* cb = luma + size_t(w) * h;
    const uint8_t* cr = cb + cw * ch;
    for (int y = 0; y < h; ++y) {
        // The chroma line of this luma line: with field chroma, lines 4g and 4g + 2 (a field's
        // pair) carry chroma line 2g and lines 4g + 1 and 4g + 3 chroma line 2g + 1; else lines
        // 2c and 2c + 1 carry chroma line c.
        size_t cy = size_t(y);
        if (v.layout == video_file::chroma::c420)
            cy = std::min(v.field_chroma ? size_t(y / 4 * 2 + y % 2) : size_t(y / 2), ch - 1);
        uint8_t* out = dst + size_t(y) * pitch;
        const uint8_t* yl = luma + size_t(y) * w;
        if (v.layout == video_file::chroma::c420 || v.layout == video_file::chroma::c422) {
            pack_line(out, yl, cb + cy * cw, cr + cy * cw, w);
            continue;
        }
        for (int x = 0; x < w; x += 2) {
            uint8_t u = 128, r = 128;
            if (v.layout == video_file::chroma::c444) {
                const size_t at = cy * cw + size_t(x);
                // A 4:4:4 pair's two chroma samples are averaged rounding up, e.g. 2 and 3 give 3.
                // Grey keeps the neutral 128.
                u = uint8_t((cb[at] + cb[at + 1] + 1) / 2);
                r = uint8_t((cr[at] + cr[at + 1] + 1) / 2);
            } else if (v.layout != video_file::chroma::mono) {
                u = cb[cy * cw + size_t(x / 2)];
                r = cr[cy * cw + size_t(x / 2)];
            }
            out[2 * x] = yl[x];
            out[2 * x + 1] = u;
            out[2 * x + 2] = yl[x + 1];
            out[2 * x + 3] = r;
        }
    }
    return true;
}

}  // namespace tamhost
