// The second phase of a Super Video CD pass: fills the scan information of every I picture of
// the finished stream file. The video coder leaves, behind the picture header of every I
// picture, a user data field (00 00 01 B2, tag 0x10, length 14) with twelve placeholder bytes;
// the multiplexer starts every I picture at byte 36 of a 2,324-byte sector with its sequence
// header. The twelve bytes become the sector addresses of the previous and the next I picture
// and of one about 150 pictures back and one about 150 ahead.
//
// The file is read twice, one sector at a time: the first pass picks anchors about 150 picture
// times apart, the second writes each I picture's addresses.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/tam.h"
#include "platform/error.h"
#include "platform/file.h"

namespace tam {

namespace {

constexpr int64_t sector_bytes = 2324;
constexpr int32_t scan_step = 150;  // picture times between an I picture and its far neighbours
constexpr int32_t no_anchor_yet = -300;
constexpr uint8_t scan_tag = 0x10;
constexpr uint8_t scan_length = 0x0E;
constexpr int scan_bytes = 12;

using sector = std::array<uint8_t, sector_bytes>;

struct anchor {
    int32_t time;
    int64_t sector;
};

bool start_code_at(const sector& s, int64_t at, uint8_t code)
{
    return at >= 0 && at + 4 <= sector_bytes && s[size_t(at)] == 0 && s[size_t(at) + 1] == 0 &&
           s[size_t(at) + 2] == 1 && s[size_t(at) + 3] == code;
}

// The first start code `code` at or after `from` that lies whole within the sector, or -1.
int64_t find_start_code(const sector& s, int64_t from, uint8_t code)
{
    for (int64_t at = std::max<int64_t>(from, 0); at + 4 <= sector_bytes; ++at)
        if (start_code_at(s, at, code))
            return at;
    return -1;
}

// A sector whose video packet begins with a sequence header: an I picture opens it.
bool entry_sector(const sector& s)
{
    return start_code_at(s, 14, 0xE0) && start_code_at(s, 36, 0xB3);
}

// The 3-byte sector address: minutes, seconds and sectors of 75 a second, in BCD.
void put_address(uint8_t* out, int64_t n)
{
    auto bcd = [](int64_t v) { return uint8_t((v / 10) << 4 | v % 10); };
    out[0] = bcd((n / 4500) % 100);
    out[1] = uint8_t(0x80 | bcd((n / 75) % 60));
    out[2] = uint8_t(0x80 | bcd(n % 75));
}

class phase2 {
public:
    phase2(char* errbuf, const char* name) : errbuf_(errbuf), name_(name) {}

    int run()
    {
        reader_ = plat::file_open(name_, plat::open_read | plat::open_existing);
        if (!reader_)
            return file_failure("Could not open the file");
        // Held as the stream's writer held it: a program that took the file after that writer
        // closed it keeps its bytes.
        writer_ = plat::file_open(name_, plat::open_write | plat::open_existing | plat::open_share_read);
        if (!writer_)
            return file_failure("Could not open the file");
        if (choose_anchors() != 0 || rewind() != 0 || patch() != 0)
            return -1;
        return close_both();
    }

    ~phase2() { close_quietly(); }

private:
    char* errbuf_;
    const char* name_;
    plat::file* reader_ = nullptr;
    plat::file* writer_ = nullptr;
    sector buf_{};
    std::vector<anchor> anchors_;

    // Reads the next sector: 1, 0 at the end of the file, -1 reported.
    int next_sector()
    {
        size_t done = 0;
        if (!plat::file_read(reader_, buf_.data(), buf_.size(), &done))
            return file_failure("Could not read the file");
        if (done == 0)
            return 0;
        if (done != buf_.size()) {
            plat::set_last_error(0);
            return file_failure("Could not read the file");
        }
        if (!start_code_at(buf_, 0, 0xBA))
            return plain_failure("Could not read the PACK START CODE");
        return 1;
    }

    // The picture time of the entry sector's GOP header, and where the header is; -1 reported.
    int64_t gop_time(int64_t n, int32_t* t)
    {
        const int64_t gop = find_start_code(buf_, 40, 0xB8);
        if (gop < 0 || gop + 8 > sector_bytes)
            return format_failure("Could not find the GROUP START CODE of the I picture in sector", n);
        const uint32_t v = uint32_t(buf_[size_t(gop) + 4]) << 24 | uint32_t(buf_[size_t(gop) + 5]) << 16 |
                           uint32_t(buf_[size_t(gop) + 6]) << 8 | buf_[size_t(gop) + 7];
        const int32_t hours = (v >> 26) & 0x1F, minutes = (v >> 20) & 0x3F;
        const int32_t seconds = (v >> 13) & 0x3F, pictures = (v >> 7) & 0x3F;
        *t = ((hours * 60 + minutes) * 60 + seconds) * 30 + pictures;
        return gop;
    }

    // Calls visit(sector number, GOP header offset, picture time) for every entry sector, from
    // the reading handle's position to the end of the file. 0, or -1 reported.
    template <class Visit>
    int each_entry(Visit visit)
    {
        for (int64_t n = 0;; ++n) {
            const int rc = next_sector();
            if (rc <= 0)
                return rc;
            if (!entry_sector(buf_))
                continue;
            int32_t t = 0;
            const int64_t gop = gop_time(n, &t);
            if (gop < 0 || visit(n, gop, t) != 0)
                return -1;
        }
    }

    int choose_anchors()
    {
        int32_t last_time = no_anchor_yet;
        bool any = false;
        anchor tail{};
        const int rc = each_entry([&](int64_t n, int64_t, int32_t t) {
            if (t >= last_time + scan_step) {
                anchors_.push_back({t, n});
                last_time = t;
            }
            tail = {t, n};
            any = true;
            return 0;
        });
        // The table ends with the file's last entry sector.
        if (any)
            anchors_.push_back(tail);
        return rc;
    }

    int rewind()
    {
        if (!plat::file_seek(reader_, 0, plat::seek_from::begin, nullptr))
            return file_failure("Could not read the file");
        return 0;
    }

    int patch()
    {
        size_t j = 0;
        int64_t prev_sector = -1, prev_field = -1;
        return each_entry([&](int64_t n, int64_t gop, int32_t t) {
            const int64_t picture = find_start_code(buf_, gop + 4, 0x00);
            if (picture < 0)
                return format_failure("Could not find the PICTURE START CODE of the I picture in sector", n);
            const int64_t user = find_start_code(buf_, picture + 4, 0xB2);
            if (user < 0)
                return format_failure("Could not find the USER DATA START CODE of the I picture in sector", n);
            const int64_t field = user + 6;
            if (field + scan_bytes > sector_bytes)
                return format_failure("Could not read the scan information of the I picture in sector", n);
            if (buf_[size_t(user) + 4] != scan_tag)
                return plain_failure("Could not rerad the <Tag> in User data in Picture header");
            if (buf_[size_t(user) + 5] != scan_length)
                return plain_failure("Could not rerad the <U_length> in User data in Picture header");
            const int64_t p = n * sector_bytes + field;
            uint8_t bytes[6];
            if (prev_sector >= 0) {
                put_address(bytes, prev_sector);
                if (write_at(p, bytes, 3) != 0)
                    return -1;
                put_address(bytes, n);
                if (write_at(prev_field + 3, bytes, 3) != 0)
                    return -1;
            }
            const size_t last = anchors_.size() - 1;
            while (anchors_[j].time < t + scan_step && j < last)
                ++j;
            size_t k = j;
            while (anchors_[k].time > t - scan_step && k > 0)
                --k;
            put_address(bytes, anchors_[k].sector);
            put_address(bytes + 3, anchors_[j].sector);
            if (write_at(p + 6, bytes, 6) != 0)
                return -1;
            prev_sector = n;
            prev_field = p;
            return 0;
        });
    }

    int write_at(int64_t position, const uint8_t* bytes, size_t size)
    {
        if (!plat::file_seek(writer_, position, plat::seek_from::begin, nullptr))
            return file_failure("Could not set the file pointer");
        size_t done = 0;
        if (!plat::file_write(writer_, bytes, size, &done) || done != size)
            return file_failure("Could not write to the file");
        return 0;
    }

    int close_both()
    {
        const bool read_closed = plat::file_close(reader_);
        reader_ = nullptr;
        const int read_error = plat::last_error();
        const bool write_closed = plat::file_close(writer_);
        writer_ = nullptr;
        if (!read_closed || !write_closed) {
            if (!read_closed)
                plat::set_last_error(read_error);
            return file_failure("Could not close the file");
        }
        return 0;
    }

    void close_quietly()
    {
        if (reader_)
            plat::file_close(reader_);
        if (writer_)
            plat::file_close(writer_);
        reader_ = writer_ = nullptr;
    }

    int file_failure(const char* text)
    {
        const int code = plat::last_error();
        errbuf_set(errbuf_, "*** %s <%s> ***\n%s", text, name_, plat::error_lines(code, 256).c_str());
        close_quietly();
        return -1;
    }

    int format_failure(const char* text, int64_t n)
    {
        errbuf_set(errbuf_, "%s %lld", text, static_cast<long long>(n));
        close_quietly();
        return -1;
    }

    int plain_failure(const char* text)
    {
        errbuf_set(errbuf_, "%s", text);
        close_quietly();
        return -1;
    }
};

}  // namespace

}  // namespace tam

int32_t tam_SVCD_phase2(char* errbuf, const char* file_name)
{
    return tam::phase2(errbuf, file_name).run();
}
