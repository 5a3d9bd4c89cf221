#include "vbv_checker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace vbv {

namespace {

constexpr double frame_rates[9] = {0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};

// Reads bits from the bytes after a start code, never past the end of the data.
struct bit_reader {
    const uint8_t* data;
    size_t size;
    size_t bit = 0;
    bool overrun = false;

    uint32_t get(int n)
    {
        uint32_t v = 0;
        for (int k = 0; k < n; ++k) {
            const size_t byte = bit >> 3;
            uint32_t b = 0;
            if (byte < size)
                b = (data[byte] >> (7 - (bit & 7))) & 1;
            else
                overrun = true;
            v = v << 1 | b;
            ++bit;
        }
        return v;
    }
};

// Position of the next start code prefix at or after `from`, or size.
size_t next_start(const uint8_t* d, size_t size, size_t from)
{
    for (size_t i = from; i + 2 < size; ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1)
            return i;
    return size;
}

}  // namespace

bool parse(const uint8_t* d, size_t size, stream* out, std::string* error)
{
    *out = stream{};
    out->total_bytes = int64_t(size);
    bool have_sequence = false;
    bool progressive_sequence = false;
    uint32_t rate_value = 0, buffer_value = 0;
    int64_t pending_start = -1;  // first header byte of the next picture's data
    picture* last = nullptr;     // the picture whose extension may follow
    for (size_t i = next_start(d, size, 0); i + 3 < size; i = next_start(d, size, i + 3)) {
        const uint8_t code = d[i + 3];
        bit_reader r{d + i + 4, size - (i + 4)};
        if (code == 0xB3) {
            if (pending_start < 0)
                pending_start = int64_t(i);
            r.get(12);
            r.get(12);
            r.get(4);  // aspect
            const uint32_t rate_code = r.get(4);
            rate_value = r.get(18);
            r.get(1);  // marker
            buffer_value = r.get(10);
            if (r.overrun) {
                *error = "sequence header cut short";
                return false;
            }
            if (!have_sequence) {
                if (rate_code < 1 || rate_code > 8) {
                    *error = "frame_rate_code " + std::to_string(rate_code);
                    return false;
                }
                out->frame_rate = frame_rates[rate_code];
            }
            out->bit_rate = rate_value * 400.0;
            out->buffer_bytes = int64_t(buffer_value) * 2048;
            have_sequence = true;
            last = nullptr;
        } else if (code == 0xB8) {
            if (pending_start < 0)
                pending_start = int64_t(i);
            last = nullptr;
        } else if (code == 0x00) {
            picture p;
            p.start = pending_start >= 0 ? pending_start : int64_t(i);
            pending_start = -1;
            p.start_code_end = int64_t(i) + 4;
            r.get(10);
            p.type = int(r.get(3));
            p.vbv_delay = int(r.get(16));
            if (r.overrun) {
                *error = "picture header cut short";
                return false;
            }
            p.fields = 2;
            if (!out->pictures.empty())
                out->pictures.back().bytes = p.start - out->pictures.back().start;
            out->pictures.push_back(p);
            last = &out->pictures.back();
        } else if (code == 0xB5) {
            const uint32_t id = r.get(4);
            if (id == 1) {  // sequence extension
                out->mpeg2 = true;
                r.get(8);  // profile and level
                progressive_sequence = r.get(1) != 0;
                r.get(2);  // chroma format
                r.get(2);
                r.get(2);  // size extensions
                const uint32_t rate_ext = r.get(12);
                r.get(1);
                const uint32_t buffer_ext = r.get(8);
                out->low_delay = r.get(1) != 0;
                const uint32_t n = r.get(2), dd = r.get(5);
                if (r.overrun) {
                    *error = "sequence extension cut short";
                    return false;
                }
                out->bit_rate = double((rate_ext << 18) | rate_value) * 400.0;
                out->buffer_bytes = int64_t((buffer_ext << 10) | buffer_value) * 2048;
                out->frame_rate = out->frame_rate * (n + 1) / (dd + 1);
            } else if (id == 8 && last) {  // picture coding extension
                r.get(16);  // f_codes
                r.get(2);   // intra_dc_precision
                const uint32_t structure = r.get(2);
                const bool tff = r.get(1) != 0;
                r.get(5);
                const bool rff = r.get(1) != 0;
                if (r.overrun) {
                    *error = "picture coding extension cut short";
                    return false;
                }
                if (structure != 3) {
                    *error = "field pictures are not supported";
                    return false;
                }
                if (progressive_sequence)
                    last->fields = rff ? (tff ? 6 : 4) : 2;
                else
                    last->fields = rff ? 3 : 2;
                last = nullptr;
            }
        } else if (code == 0xB7) {
            last = nullptr;
        }
    }
    if (!have_sequence) {
        *error = "no sequence header";
        return false;
    }
    if (out->pictures.empty()) {
        *error = "no pictures";
        return false;
    }
    out->pictures.back().bytes = int64_t(size) - out->pictures.back().start;
    if (out->bit_rate <= 0 || out->buffer_bytes <= 0) {
        *error = "bit rate or buffer size is 0";
        return false;
    }
    return true;
}

result check(const stream& s, double tolerance)
{
    result out;
    const double byte_rate = s.bit_rate / 8.0;
    const double field_period = 0.5 / s.frame_rate;
    const auto& pics = s.pictures;
    out.constant_rate = pics.front().vbv_delay != 0xFFFF;
    out.min_fullness = 1e300;

    auto problem = [&](const std::string& text) {
        if (out.first_problem.empty())
            out.first_problem = text;
    };

    // Removal times in seconds from the first byte's arrival.
    double t = 0;
    if (out.constant_rate) {
        t = pics[0].start_code_end / byte_rate + pics[0].vbv_delay / 90000.0;
    } else {
        t = std::min<double>(s.buffer_bytes, s.total_bytes) / byte_rate;
    }
    double removed = 0;    // bytes removed so far
    double arrived_cap = 0;  // 0xFFFF: bytes that had entered when the last removal happened
    double last_t = 0;
    const std::vector<int> intervals = removal_fields(s);
    for (size_t n = 0; n < pics.size(); ++n) {
        const picture& p = pics[n];
        if (n > 0)
            t += intervals[n - 1] * field_period;
        double arrived;
        if (out.constant_rate) {
            arrived = std::min(byte_rate * t, double(s.total_bytes));
            const double expected = (t - p.start_code_end / byte_rate) * 90000.0;
            const double err = std::abs(expected - p.vbv_delay);
            // 0xFFFF is the largest value the field holds: a longer delay shows as 0xFFFF.
            if (!(p.vbv_delay == 0xFFFF && expected >= 65535 - tolerance)) {
                out.worst_delay_error = std::max(out.worst_delay_error, err);
                if (err > tolerance) {
                    ++out.delay_mismatches;
                    char text[160];
                    std::snprintf(text, sizeof text, "picture %zu: vbv_delay %d, the buffer gives %.1f", n,
                                  p.vbv_delay, expected);
                    problem(text);
                }
            }
        } else {
            // Input stops while the buffer is full.
            const double fill = arrived_cap + byte_rate * (t - last_t);
            arrived = std::min({fill, removed + double(s.buffer_bytes), double(s.total_bytes)});
        }
        const double fullness = arrived - removed;
        out.max_fullness = std::max(out.max_fullness, fullness);
        if (fullness > s.buffer_bytes + 0.5) {
            ++out.overflows;
            char text[160];
            std::snprintf(text, sizeof text, "picture %zu: %.0f bytes in a %lld-byte buffer", n, fullness,
                          static_cast<long long>(s.buffer_bytes));
            problem(text);
        }
        const double needed = double(p.start + p.bytes);
        if (needed > arrived + 0.5) {
            ++out.underflows;
            char text[160];
            std::snprintf(text, sizeof text, "picture %zu: %.0f of its bytes have not arrived when it is removed",
                          n, needed - arrived);
            problem(text);
        }
        removed = needed;
        out.min_fullness = std::min(out.min_fullness, arrived - removed);
        arrived_cap = arrived;
        last_t = t;
    }
    return out;
}

std::vector<int> removal_fields(const stream& s)
{
    std::vector<int> out;
    out.reserve(s.pictures.size());
    int anchor_fields = -1;  // duration of the last I or P picture before this one
    for (size_t n = 0; n < s.pictures.size(); ++n) {
        const picture& p = s.pictures[n];
        out.push_back(n == 0 || p.type == 3 || s.low_delay || anchor_fields < 0 ? p.fields : anchor_fields);
        if (p.type != 3)
            anchor_fields = p.fields;
    }
    return out;
}

bool check_file(const std::string& path, result* out, stream* parsed, std::string* error, double tolerance)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        *error = "cannot read " + path;
        return false;
    }
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    stream s;
    if (!parse(data.data(), data.size(), &s, error))
        return false;
    *out = check(s, tolerance);
    if (parsed)
        *parsed = std::move(s);
    return true;
}

}  // namespace vbv
