/*
 * Checks a multiplexed MPEG-1 or MPEG-2 program stream, or one in the Video CD or Super Video CD
 * layout, and returns a report with per-kind problem counts, at most 40 problem texts, and lists
 * of packs, packets and streams. checker::run walks the file once through packs, system headers
 * and packets, keeping pack_info records and the payload chunks of PES packets. It then checks
 * pack positions, SCR timing against mux_rate, each audio and video stream's time stamps and STD
 * buffer by simulation, the end code, and the CD layout rules, including the Super Video CD scan
 * information recomputed by scan_oracle. The walk must run first, because every later check reads
 * the records it leaves. demux reuses only the walk to pull out one stream's bytes, and
 * stream_problems combines the pack check with the VBV checker on the video stream.
 */
#include "pack_checker.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>

#include "scan_oracle.h"
#include "vbv_checker.h"

namespace pack {

namespace {

constexpr int64_t ts_wrap = int64_t(1) << 33;  // time stamps and SCR bases are 33 bits
constexpr int64_t sector_bytes = 2324;           // Video CD and Super Video CD packs
constexpr int64_t cd_sector_timing = 2352;       // a whole CD sector, 75 a second at mux_rate 3,528
constexpr int64_t scr_byte = 8;                  // the byte that holds the SCR base's last bit
// problem() counts every problem but keeps the text of only the first 40, and summary() adds the
// total when there are more.
constexpr int max_texts = 40;

// Formats into a 320-byte buffer; vsnprintf truncates longer texts to 319 characters.
std::string format(const char* f, ...)
{
    char text[320];
    va_list args;
    va_start(args, f);
    std::vsnprintf(text, sizeof text, f, args);
    va_end(args);
    return text;
}

// Stream ids whose packets carry a PES header that parse_packet reads: private stream 1 and the
// audio and video ranges. Padding and other ids are counted but their contents are not parsed.
bool is_pes(int id)
{
    return id == 0xBD || (id >= 0xC0 && id <= 0xEF);
}
bool is_video(int id)
{
    return id >= 0xE0 && id <= 0xEF;
}
bool is_audio(int id)
{
    return id >= 0xC0 && id <= 0xDF;
}

// A 5-byte time stamp field with its 4-bit prefix; false when the prefix or a marker is wrong.
bool read_stamp(const uint8_t* b, int prefix, int64_t* value)
{
    *value = int64_t((b[0] >> 1) & 7) << 30 | int64_t(b[1]) << 22 | int64_t(b[2] >> 1) << 15 |
             int64_t(b[3]) << 7 | int64_t(b[4] >> 1);
    // The 33-bit value is assembled whether or not the field is valid. The check needs the top
    // nibble to equal `prefix` (callers pass 2 for a lone PTS or an SCR, 3 for a PTS followed by a
    // DTS, 1 for a DTS) and the three marker bits to be set.
    return (b[0] >> 4) == prefix && (b[0] & 1) && (b[2] & 1) && (b[4] & 1);
}

// The value v (33 bits) plus the multiple of 2^33 that brings it nearest to `near`.
int64_t unwrap(int64_t v, int64_t near)
{
    // k is the rounded count of 2^33 wraps between v and near; integer division truncates toward
    // zero, so a negative numerator steps k down by one. Example: v = 100, near = 2^33 + 50 gives
    // (2^33 + 2^32 - 50) / 2^33 = 1, so the result is 2^33 + 100.
    int64_t k = (near - v + ts_wrap / 2) / ts_wrap;
    if (near - v + ts_wrap / 2 < 0)
        --k;
    return v + k * ts_wrap;
}

// One pack header. `end` is filled in only after the walk, from the next pack's position.
struct pack_info {
    int64_t pos = 0;
    int64_t end = 0;    // first byte after it
    int64_t scr = 0;    // 27 MHz, unwrapped
    uint32_t mux_rate = 0;
    // Counted per pack for the CD layout rule of at most one data packet and one padding packet.
    int data_packets = 0;     // audio, video and other packets with a payload
    int padding_packets = 0;
    bool system_header = false;
};

// The payload of one PES packet. es_offset is set later, in check_streams, to the number of bytes
// of the same stream that come before it.
struct chunk {
    int id = 0;
    size_t pack = 0;
    int64_t pos = 0;    // file position of the payload
    int64_t length = 0;
    int64_t es_offset = 0;
    bool has_pts = false, has_dts = false;
    int64_t pts = 0, dts = 0;  // 33-bit as written
    // -1 when the packet has no STD buffer field, so simulate() keeps the size it had.
    int64_t buffer_size = -1;  // from this packet's buffer field
};

// Layer II frame bit rates (kbit/s) by index, MPEG-1 and the lower sampling rates.
constexpr int layer2_rates[2][16] = {{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
                                     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0}};
// Indexed, like layer2_rates, by the header's ID bit (1 is MPEG-1) and then by the 2-bit sampling
// index; 0 marks the reserved index.
constexpr int sampling_rates[2][4] = {{22050, 24000, 16000, 0}, {44100, 48000, 32000, 0}};

// Holds only a pointer to the caller's bytes, so the data must outlive the checker and every
// payload() call.
class checker {
public:
    checker(const uint8_t* d, size_t size, const options& opt) : d_(d), size_(int64_t(size)), opt_(opt) {}

    // The order is required: walk() fills packs_ and chunks_, check_pack_positions settles
    // pack_bytes_, check_timing sets r_.mux_rate, which simulate() and arrival() divide by, and
    // check_streams fills r_.streams, which check_cd_layout reads. Without packs the later steps
    // would index an empty vector, so the report returns early.
    report run()
    {
        walk();
        if (packs_.empty()) {
            problem(structure, "no pack in the stream");
            return std::move(r_);
        }
        check_pack_positions();
        check_timing();
        check_streams();
        check_end();
        if (opt_.kind != layout::program)
            check_cd_layout();
        return std::move(r_);
    }

    // The payload bytes of one stream, after walk().
    std::vector<uint8_t> payload(int id) const
    {
        // Concatenates the stream's chunks in file order, which is the order of its elementary
        // stream bytes.
        std::vector<uint8_t> out;
        for (const chunk& c : chunks_)
            if (c.id == id)
                out.insert(out.end(), d_ + c.pos, d_ + c.pos + c.length);
        return out;
    }

    // The CD layouts always use 2324-byte packs. A program stream takes opt_.pack_bytes, where 0
    // means derive it from the first two packs and a negative value means do not check positions.
    void walk()
    {
        if (opt_.kind != layout::program)
            pack_bytes_ = sector_bytes;
        else
            pack_bytes_ = opt_.pack_bytes;
        walk_packs();
    }

private:
    const uint8_t* d_;
    int64_t size_;
    options opt_;
    report r_;
    int64_t pack_bytes_ = 0;
    std::vector<pack_info> packs_;
    std::vector<chunk> chunks_;
    // Filled from the entries of every system header; a later header's entry for an id replaces
    // the earlier one.
    std::map<int, int64_t> bounds_;  // stream id -> system header buffer bound (bytes)
    uint32_t rate_bound_ = 0;
    // Position of the last end code seen, -1 while none has been seen.
    int64_t end_pos_ = -1;
    std::vector<size_t> vcd_ends_;  // packs that hold an end code
    // Multiples of 2^33 added to the raw SCR bases so that `scr` keeps increasing across a wrap of
    // the 33-bit counter. last_scr_base_ is -1 before the first pack.
    int64_t scr_base_epoch_ = 0;
    int64_t last_scr_base_ = -1;

    void problem(problem_kind k, const std::string& text)
    {
        ++r_.counts[k];
        if (int(r_.problems.size()) < max_texts)
            r_.problems.push_back(text);
    }

    // Needs all four bytes in the file, so a 00 00 01 in the last three bytes is not a start code.
    bool start_code_at(int64_t p) const
    {
        return p + 4 <= size_ && d_[p] == 0 && d_[p + 1] == 0 && d_[p + 2] == 1;
    }

    // Returns size_ when no pack start code follows, which ends the walk's loop.
    int64_t find_pack_start(int64_t from) const
    {
        for (int64_t p = from; p + 4 <= size_; ++p)
            if (start_code_at(p) && d_[p + 3] == 0xBA)
                return p;
        return size_;
    }

    // ---- The walk over packs and packets ----------------------------------------------------

    void walk_packs()
    {
        // The first problem is reported, but the walk still resyncs at the first pack start code
        // found anywhere in the file.
        if (!start_code_at(0) || d_[3] != 0xBA)
            problem(structure, "the stream does not begin with a pack start code");
        int64_t pos = start_code_at(0) && d_[3] == 0xBA ? 0 : find_pack_start(0);
        // after_pack_header allows a system header only right behind a pack header; after_packet
        // and last_packet let a missing start code be blamed on the packet before it; after_end
        // marks bytes that come after a program stream's end code.
        bool after_pack_header = false;
        bool after_packet = false;
        int64_t last_packet = -1;
        bool after_end = false;
        while (pos < size_) {
            if (!start_code_at(pos)) {
                // Zero bytes may close a pack: up to the next pack start code, the end code or
                // the end of the file.
                int64_t z = pos;
                // Bytes that are not a start code are first measured as a run of zeros.
                while (z < size_ && d_[z] == 0)
                    ++z;
                // Zeros that reach the end of the file are counted as fill and end the walk; in a
                // program stream they are an error when they follow the end code.
                if (z == size_ && z > pos) {
                    r_.zero_fill_bytes += z - pos;
                    if (after_end && opt_.kind == layout::program)
                        problem(end_code, format("%lld zero bytes follow the end code", (long long)(z - pos)));
                    pos = z;
                    break;
                }
                // The last two zeros of the run belong to the next pack or end code start code.
                // Example: five zeros and then 01 BA count 3 bytes of fill, and the walk resumes
                // two bytes before the 01.
                if (z - pos >= 2 && z < size_ && d_[z] == 1 && z + 1 < size_ &&
                    (d_[z + 1] == 0xBA || d_[z + 1] == 0xB9) && !after_end) {
                    r_.zero_fill_bytes += z - 2 - pos;
                    pos = z - 2;
                    continue;
                }
                // Any other bytes are reported by context, and the walk skips to the next pack
                // start code.
                if (after_end)
                    problem(end_code, format("bytes at %lld follow the end code", (long long)pos));
                else if (after_packet)
                    problem(pes_length, format("the packet at %lld is not followed by a start code at %lld",
                                               (long long)last_packet, (long long)pos));
                else
                    problem(structure, format("no start code at %lld", (long long)pos));
                after_end = false;
                pos = find_pack_start(pos + 1);
                after_packet = after_pack_header = false;
                continue;
            }
            // In the non-Video CD layouts any start code after the end code is an error; reported
            // once, and then the stream is walked as usual.
            if (after_end) {
                problem(end_code, format("the stream goes on at %lld after its end code", (long long)pos));
                after_end = false;
            }
            const int code = d_[pos + 3];
            if (code == 0xBA) {
                const int64_t next = parse_pack_header(pos);
                // A pack header cut short is skipped by searching from behind its start code.
                if (next < 0) {
                    pos = find_pack_start(pos + 4);
                    after_packet = after_pack_header = false;
                    continue;
                }
                pos = next;
                after_pack_header = true;
                after_packet = false;
                continue;
            }
            // Packets, system headers and end codes need a current pack, since their records are
            // attached to packs_.back().
            if (packs_.empty()) {
                problem(structure, format("start code %02X at %lld before the first pack", code, (long long)pos));
                pos = find_pack_start(pos + 1);
                continue;
            }
            // A Video CD stream may hold several end codes, one for each stream, recorded by pack.
            // Elsewhere one end code marks everything after it as trailing.
            if (code == 0xB9) {
                ++r_.end_codes;
                end_pos_ = pos;
                pos += 4;
                // A Video CD stream ends each of its streams with an end code in the stream's
                // last pack; zero bytes and the next pack may follow.
                if (opt_.kind == layout::vcd)
                    vcd_ends_.push_back(packs_.size() - 1);
                else
                    after_end = true;
                after_packet = after_pack_header = false;
                continue;
            }
            if (code == 0xBB) {
                if (!after_pack_header)
                    problem(structure, format("system header at %lld not right behind a pack header",
                                              (long long)pos));
                const int64_t next = parse_system_header(pos);
                if (next < 0) {
                    pos = find_pack_start(pos + 4);
                    after_packet = after_pack_header = false;
                    continue;
                }
                pos = next;
                after_pack_header = false;
                after_packet = false;
                continue;
            }
            // Codes below 0xBC other than pack, end and system header codes are not packet ids.
            if (code < 0xBC) {
                problem(structure, format("start code %02X at %lld where a packet must be", code, (long long)pos));
                pos = find_pack_start(pos + 4);
                after_packet = after_pack_header = false;
                continue;
            }
            // In a Video CD pack that already holds an end code, the end code must come after
            // every packet of the pack.
            if (!vcd_ends_.empty() && vcd_ends_.back() == packs_.size() - 1)
                problem(end_code, format("packet at %lld behind the end code of its pack", (long long)pos));
            const int64_t next = parse_packet(pos);
            // parse_packet returns -1 only for a packet that runs past the end of the file, and
            // then the walk stops.
            if (next < 0)
                break;
            last_packet = pos;
            pos = next;
            after_packet = true;
            after_pack_header = false;
        }
        for (size_t n = 0; n < packs_.size(); ++n) {
            // Each pack extends to the next pack or to the end of the file. A program stream's end
            // code that forms the last 4 bytes is then cut from the last pack.
            packs_[n].end = n + 1 < packs_.size() ? packs_[n + 1].pos : size_;
            r_.pack_list.push_back({packs_[n].pos, packs_[n].scr, packs_[n].system_header});
        }
        // A program stream's end code follows its last pack.
        if (!packs_.empty() && opt_.kind == layout::program && end_pos_ > packs_.back().pos && end_pos_ + 4 == size_)
            packs_.back().end = end_pos_;
    }

    // The pack header at p; the position behind it, or -1.
    int64_t parse_pack_header(int64_t p)
    {
        // 12 bytes is an MPEG-1 pack header. An MPEG-2 header needs 14 and its stuffing, checked
        // below.
        if (p + 12 > size_) {
            problem(structure, format("pack header at %lld cut short", (long long)p));
            return -1;
        }
        const uint8_t* b = d_ + p;
        // A pack header whose first byte after the start code begins with the bits 01 is MPEG-2
        // syntax; the first pack decides the stream's syntax and the rest must follow it.
        const bool mpeg2 = (b[4] >> 6) == 1;
        if (packs_.empty())
            r_.mpeg2 = mpeg2;
        else if (mpeg2 != r_.mpeg2)
            problem(structure, format("pack at %lld is of the other MPEG syntax", (long long)p));
        pack_info k;
        k.pos = p;
        int64_t base = 0, ext = 0;
        int64_t next = 0;
        if (mpeg2) {
            if (p + 14 > size_) {
                problem(structure, format("pack header at %lld cut short", (long long)p));
                return -1;
            }
            // The 33-bit SCR base, with the marker bits between its parts skipped, and the 9-bit
            // extension counting 27 MHz ticks within one 90 kHz tick.
            base = int64_t((b[4] >> 3) & 7) << 30 | int64_t(b[4] & 3) << 28 | int64_t(b[5]) << 20 |
                   int64_t(b[6] >> 3) << 15 | int64_t(b[6] & 3) << 13 | int64_t(b[7]) << 5 | int64_t(b[8] >> 3);
            ext = int64_t(b[8] & 3) << 7 | int64_t(b[9] >> 1);
            // mux_rate is 22 bits in units of 50 bytes a second. Example: 3528 is 176,400 bytes a
            // second.
            k.mux_rate = uint32_t(b[10]) << 14 | uint32_t(b[11]) << 6 | uint32_t(b[12]) >> 2;
            const bool markers = (b[4] & 4) && (b[6] & 4) && (b[8] & 4) && (b[9] & 1) && (b[12] & 3) == 3;
            if (!markers)
                problem(structure, format("pack header at %lld has a wrong marker bit", (long long)p));
            // Three bits, so 0 to 7 stuffing bytes of 0xFF follow the header.
            const int stuffing = b[13] & 7;
            next = p + 14 + stuffing;
            if (next > size_) {
                problem(structure, format("pack header at %lld cut short", (long long)p));
                return -1;
            }
            for (int i = 0; i < stuffing; ++i)
                if (b[14 + i] != 0xFF)
                    problem(structure, format("pack stuffing at %lld is not 0xFF", (long long)(p + 14 + i)));
        } else {
            // An MPEG-1 SCR has no extension, so ext stays 0 and the SCR is a multiple of 300.
            if (!read_stamp(b + 4, 2, &base))
                problem(structure, format("pack header at %lld has a wrong SCR prefix or marker", (long long)p));
            k.mux_rate = uint32_t(b[9] & 0x7F) << 15 | uint32_t(b[10]) << 7 | uint32_t(b[11]) >> 1;
            if (!(b[9] & 0x80) || !(b[11] & 1))
                problem(structure, format("pack header at %lld has a wrong mux_rate marker", (long long)p));
            next = p + 12;
        }
        // A drop of more than 2^32 from the last base is taken as a wrap. Example: last base 2^33
        // - 100 and new base 50 adds 2^33, so the SCR goes on rising by 150.
        if (last_scr_base_ >= 0 && base + scr_base_epoch_ < last_scr_base_ - ts_wrap / 2)
            scr_base_epoch_ += ts_wrap;
        last_scr_base_ = base + scr_base_epoch_;
        // The SCR in 27 MHz ticks: base x 300 + ext.
        k.scr = last_scr_base_ * 300 + ext;
        packs_.push_back(k);
        return next;
    }

    int64_t parse_system_header(int64_t p)
    {
        if (p + 12 > size_) {
            problem(structure, format("system header at %lld cut short", (long long)p));
            return -1;
        }
        const uint8_t* b = d_ + p;
        const int64_t length = int64_t(b[4]) << 8 | b[5];
        const int64_t next = p + 6 + length;
        // The length covers 6 fixed bytes and then 3-byte stream entries. Example: length 12 holds
        // two entries. A bad length within the file is still skipped, so the walk continues behind
        // it.
        if (next > size_ || length < 6 || (length - 6) % 3 != 0) {
            problem(structure, format("system header at %lld has length %lld", (long long)p, (long long)length));
            return next > size_ ? -1 : next;
        }
        // packs_.back() exists here because the walk does not reach a system header before the
        // first pack.
        packs_.back().system_header = true;
        rate_bound_ = uint32_t(b[6] & 0x7F) << 15 | uint32_t(b[7]) << 7 | uint32_t(b[8]) >> 1;
        if (!(b[6] & 0x80) || !(b[8] & 1) || !(b[10] & 0x20))
            problem(structure, format("system header at %lld has a wrong marker bit", (long long)p));
        // Each entry holds a stream id with its top bit set, then the bits 11, a scale bit and a
        // 13-bit size in units of 1024 bytes (scale 1) or 128 bytes (scale 0). Example: scale 1
        // and size 46 bound the buffer at 47,104 bytes.
        for (int64_t q = p + 12; q < next; q += 3) {
            if (!(d_[q] & 0x80) || (d_[q + 1] >> 6) != 3) {
                problem(structure, format("system header at %lld has a bad stream entry", (long long)p));
                break;
            }
            const int scale = (d_[q + 1] >> 5) & 1;
            const int64_t bound = (int64_t(d_[q + 1] & 0x1F) << 8 | d_[q + 2]) * (scale ? 1024 : 128);
            bounds_[d_[q]] = bound;
        }
        return next;
    }

    // The packet at p; the position behind it, or -1 when it runs past the end.
    int64_t parse_packet(int64_t p)
    {
        if (p + 6 > size_) {
            problem(pes_length, format("packet at %lld cut short", (long long)p));
            return -1;
        }
        const int id = d_[p + 3];
        const int64_t length = int64_t(d_[p + 4]) << 8 | d_[p + 5];
        const int64_t end = p + 6 + length;
        if (end > size_) {
            problem(pes_length, format("packet %02X at %lld (length %lld) runs past the end of the stream", id,
                                       (long long)p, (long long)length));
            return -1;
        }
        pack_info& k = packs_.back();
        // Every packet gets an entry, padding and non-PES packets included. The payload and stamp
        // fields are filled in at the end of this function, only for a PES packet whose header was
        // read.
        r_.packets.push_back({p, id, packs_.size() - 1, 0, 0, false, false, 0, 0, 6 + length});
        if (id == 0xBE) {
            ++r_.padding_packets;
            ++k.padding_packets;
            // A padding packet of fewer than 8 bytes is reported but still skipped by its length.
            if (6 + length < 8)
                problem(padding, format("padding packet at %lld is %lld bytes", (long long)p, (long long)(6 + length)));
            return end;
        }
        // Every non-padding packet counts as a data packet for the CD layout rule, including ids
        // that are not parsed.
        ++k.data_packets;
        if (!is_pes(id))
            return end;
        chunk c;
        c.id = id;
        c.pack = packs_.size() - 1;
        int64_t q = p + 6;
        auto fault = [&](const char* what) {
            problem(pes_header, format("packet %02X at %lld: %s", id, (long long)p, what));
        };
        // The bits 10 at the start of the header mark MPEG-2 PES syntax; anything else is read as
        // an MPEG-1 header.
        if (q < end && (d_[q] >> 6) == 2) {
            if (!r_.mpeg2)
                fault("an MPEG-2 packet header in an MPEG-1 stream");
            if (q + 3 > end) {
                fault("header cut short");
                return end;
            }
            const int flags = d_[q + 1];
            // PES_header_data_length counts the bytes after the three fixed header bytes, so the
            // payload starts at header_end.
            const int64_t header_end = q + 3 + d_[q + 2];
            if (header_end > end) {
                problem(pes_length, format("packet %02X at %lld: header longer than the packet", id, (long long)p));
                return end;
            }
            int64_t k2 = q + 3;
            const int pts_dts = flags >> 6;
            // PTS_DTS_flags 01 is forbidden. 10 carries a PTS and 11 carries a PTS and a DTS.
            if (pts_dts == 1)
                fault("PTS_DTS_flags 01");
            if (pts_dts >= 2) {
                c.has_pts = true;
                if (k2 + 5 > header_end || !read_stamp(d_ + k2, pts_dts == 3 ? 3 : 2, &c.pts))
                    fault("bad PTS field");
                k2 += 5;
            }
            if (pts_dts == 3) {
                c.has_dts = true;
                if (k2 + 5 > header_end || !read_stamp(d_ + k2, 1, &c.dts))
                    fault("bad DTS field");
                k2 += 5;
            }
            // Optional fields that are not checked are stepped over by their sizes to reach the
            // extension field.
            if (flags & 0x20)
                k2 += 6;  // ESCR
            if (flags & 0x10)
                k2 += 3;  // ES_rate
            if (flags & 0x08)
                k2 += 1;  // trick mode
            if (flags & 0x04)
                k2 += 1;  // additional copy info
            if (flags & 0x02)
                k2 += 2;  // CRC
            if (flags & 0x01) {
                if (k2 >= header_end) {
                    fault("extension flags beyond the header");
                    return end;
                }
                // Extension flags, from the top: 16 bytes of private data, a pack header field
                // with a length byte, a 2-byte sequence counter, the 2-byte P-STD buffer field,
                // and a second extension whose length is the low 7 bits of its first byte.
                const int ext = d_[k2++];
                if (ext & 0x80)
                    k2 += 16;
                if (ext & 0x40)
                    k2 += 1 + (k2 < header_end ? d_[k2] : 0);
                if (ext & 0x20)
                    k2 += 2;
                if (ext & 0x10) {
                    if (k2 + 2 > header_end || (d_[k2] >> 6) != 1) {
                        fault("bad P-STD buffer field");
                    } else {
                        const int scale = (d_[k2] >> 5) & 1;
                        c.buffer_size = (int64_t(d_[k2] & 0x1F) << 8 | d_[k2 + 1]) * (scale ? 1024 : 128);
                    }
                    k2 += 2;
                }
                if (ext & 0x01)
                    k2 += 1 + (k2 < header_end ? (d_[k2] & 0x7F) : 0);
            }
            // If the fields run past header_end the header is wrong. Otherwise the rest of the
            // header is stuffing, at most 32 bytes of 0xFF.
            if (k2 > header_end) {
                fault("PES_header_data_length shorter than its fields");
            } else {
                if (header_end - k2 > 32)
                    fault("more than 32 stuffing bytes");
                for (int64_t s = k2; s < header_end; ++s)
                    if (d_[s] != 0xFF) {
                        fault("stuffing byte not 0xFF");
                        break;
                    }
            }
            q = header_end;
        } else {
            if (r_.mpeg2)
                fault("an MPEG-1 packet header in an MPEG-2 program stream");
            // MPEG-1 packet header: up to 16 stuffing bytes of 0xFF, an optional STD buffer field
            // marked by the bits 01, then a PTS (nibble 2), a PTS and DTS (nibble 3) or the single
            // byte 0x0F.
            int stuffing = 0;
            while (q < end && d_[q] == 0xFF) {
                ++q;
                ++stuffing;
            }
            if (stuffing > 16)
                fault("more than 16 stuffing bytes");
            if (q + 2 <= end && (d_[q] >> 6) == 1) {
                const int scale = (d_[q] >> 5) & 1;
                c.buffer_size = (int64_t(d_[q] & 0x1F) << 8 | d_[q + 1]) * (scale ? 1024 : 128);
                q += 2;
            }
            if (q < end && (d_[q] >> 4) == 2) {
                c.has_pts = true;
                if (q + 5 > end || !read_stamp(d_ + q, 2, &c.pts))
                    fault("bad PTS field");
                q += 5;
            } else if (q < end && (d_[q] >> 4) == 3) {
                c.has_pts = c.has_dts = true;
                if (q + 10 > end || !read_stamp(d_ + q, 3, &c.pts) || !read_stamp(d_ + q + 5, 1, &c.dts))
                    fault("bad PTS or DTS field");
                q += 10;
            } else if (q < end && d_[q] == 0x0F) {
                q += 1;
            } else {
                // Without one of these forms the header's end is unknown, so the packet gives no
                // chunk and its payload is left out of the stream.
                fault("no 0x0F, PTS or PTS and DTS behind the buffer field");
                return end;
            }
            // A stamp field cut by the packet end can push q past end; such a packet gives no
            // chunk either.
            if (q > end) {
                problem(pes_length, format("packet %02X at %lld: header longer than the packet", id, (long long)p));
                return end;
            }
        }
        c.pos = q;
        c.length = end - q;
        chunks_.push_back(c);
        // r_.packets.back() is this packet's entry, pushed at the top of this function.
        packet_entry& e = r_.packets.back();
        e.payload_pos = c.pos;
        e.payload_bytes = c.length;
        e.has_pts = c.has_pts;
        e.has_dts = c.has_dts;
        e.pts = c.pts;
        e.dts = c.dts;
        return end;
    }

    // ---- Packs --------------------------------------------------------------------------------

    void check_pack_positions()
    {
        // packs is always set; pack_bytes is set only when a pack size is known.
        r_.packs = int64_t(packs_.size());
        // With no size given, the distance between the first two packs is taken as the pack size.
        if (pack_bytes_ == 0 && packs_.size() >= 2)
            pack_bytes_ = packs_[1].pos - packs_[0].pos;
        // A negative size (as demux passes) or fewer than two packs without a size leave the
        // positions unchecked.
        if (pack_bytes_ <= 0)
            return;
        r_.pack_bytes = pack_bytes_;
        const int64_t first = packs_.front().pos;
        // Every pack position up to the end holds a pack, and every pack is at one.
        size_t n = 0;
        // Walks the expected positions and the packs side by side. Example with 2324-byte packs at
        // 0, 2324 and 7000: position 4648 has no pack, 6972 has no pack, and then the pack at 7000
        // is not at a position.
        int64_t expected = first;
        const int64_t data_end = packs_.back().end;
        while (expected < data_end && n < packs_.size()) {
            if (packs_[n].pos == expected) {
                ++n;
                expected += pack_bytes_;
            } else if (packs_[n].pos < expected) {
                problem(pack_position, format("pack at %lld is not at a pack position", (long long)packs_[n].pos));
                ++n;
            } else {
                problem(pack_position, format("no pack start code at %lld", (long long)expected));
                expected += pack_bytes_;
            }
        }
        for (; n < packs_.size(); ++n)
            problem(pack_position, format("pack at %lld is not at a pack position", (long long)packs_[n].pos));
        // The last pack of a program stream may hold fewer packets than the others.
        const pack_info& last = packs_.back();
        // Only a program stream's last pack may be shorter; any other difference from the pack
        // size is an error.
        const bool short_last = opt_.kind == layout::program && last.end - last.pos < pack_bytes_;
        if (last.end - last.pos != pack_bytes_ && !short_last)
            problem(pack_position, format("the last pack at %lld is %lld bytes, not %lld", (long long)last.pos,
                                          (long long)(last.end - last.pos), (long long)pack_bytes_));
    }

    // Bytes whose transfer time separates a pack's SCR from the next one: an option overrides it;
    // a Video CD uses the whole 2352-byte CD sector; otherwise the pack's own size counts.
    int64_t timing_bytes(const pack_info& k) const
    {
        if (opt_.timing_pack_bytes > 0)
            return opt_.timing_pack_bytes;
        if (opt_.kind == layout::vcd)
            return cd_sector_timing;
        return k.end - k.pos;
    }

    void check_timing()
    {
        const pack_info& first = packs_.front();
        r_.mux_rate = first.mux_rate;
        r_.first_scr = first.scr;
        r_.last_scr = packs_.back().scr;
        if (first.mux_rate == 0) {
            problem(mux_rate, "mux_rate 0");
            return;
        }
        if (rate_bound_ && rate_bound_ < first.mux_rate)
            problem(structure, format("rate_bound %u is below mux_rate %u", rate_bound_, first.mux_rate));
        // 27 MHz ticks per byte. Example: mux_rate 3528 gives 27,000,000 / 176,400 ≈ 153.06, and
        // 2352 bytes take 360,000 ticks, 1/75 of a second.
        const double per_byte = 27000000.0 / (50.0 * first.mux_rate);  // 27 MHz per byte
        // The tolerance option is in 90 kHz ticks; x 300 gives 27 MHz ticks.
        const double tolerance = opt_.scr_tolerance * 300.0;
        int64_t line_bytes = 0;
        for (size_t n = 0; n < packs_.size(); ++n) {
            const pack_info& k = packs_[n];
            if (k.mux_rate != first.mux_rate)
                problem(mux_rate, format("pack at %lld has mux_rate %u, the first %u", (long long)k.pos, k.mux_rate,
                                         first.mux_rate));
            if (n > 0) {
                const pack_info& prev = packs_[n - 1];
                // SCRs must rise, and by at least the transfer time of the previous pack's bytes,
                // less the tolerance.
                if (k.scr <= prev.scr)
                    problem(scr_order, format("pack at %lld: SCR %.2f not later than %.2f", (long long)k.pos,
                                              k.scr / 300.0, prev.scr / 300.0));
                else if (double(k.scr - prev.scr) < timing_bytes(prev) * per_byte - tolerance)
                    problem(scr_order, format("pack at %lld: SCR %.2f comes before the %lld bytes of the pack "
                                              "before it have arrived at mux_rate %u",
                                              (long long)k.pos, k.scr / 300.0, (long long)timing_bytes(prev),
                                              first.mux_rate));
            }
            // Distance, in 90 kHz ticks, of each SCR from the straight line that starts at the
            // first SCR and advances by each pack's timing bytes. The worst distance is always
            // reported; single packs are flagged only with linear_scr.
            const double error = std::abs(double(k.scr - first.scr) - line_bytes * per_byte) / 300.0;
            r_.worst_scr_error = std::max(r_.worst_scr_error, error);
            if (opt_.linear_scr && error > opt_.scr_tolerance)
                problem(scr_line, format("pack at %lld: SCR %.2f is %.2f ticks off bytes x 90,000 / "
                                         "(50 x mux_rate)",
                                         (long long)k.pos, k.scr / 300.0, error));
            line_bytes += timing_bytes(k);
        }
    }

    // 90 kHz time at which the byte at file position p of pack k enters the decoder.
    double arrival(const pack_info& k, int64_t p) const
    {
        // The SCR gives the arrival of the byte that holds its last bit (scr_byte). Example: at
        // mux_rate 3528 the byte 108 bytes into the pack arrives 100 x 90,000 / 176,400 ≈ 51.02
        // ticks after the SCR.
        const double ticks_per_byte = 90000.0 / (50.0 * r_.mux_rate);
        return k.scr / 300.0 + double(p - k.pos - scr_byte) * ticks_per_byte;
    }

    // ---- Streams ------------------------------------------------------------------------------

    struct au {
        // start, marker and bytes are offsets and sizes in the stream's concatenated payload.
        int64_t start = 0;   // es offset of its first byte
        int64_t marker = 0;  // es offset of the byte that starts it for time stamps
        int64_t bytes = 0;
        int type = 0;
        double interval = 0;  // ticks to the next unit's decoding, when that one has no stamp
    };

    // One unit for each picture the VBV parser finds, with its marker four bytes before the
    // parser's start_code_end. interval is the picture's removal fields times the field time.
    // Example: at 29.97 a field is 1501.5 ticks, so two fields give 3003.
    bool video_units(const std::vector<uint8_t>& es, int id, std::vector<au>* out)
    {
        vbv::stream s;
        std::string error;
        if (!vbv::parse(es.data(), es.size(), &s, &error)) {
            problem(elementary, format("stream %02X: %s", id, error.c_str()));
            return false;
        }
        const std::vector<int> fields = vbv::removal_fields(s);
        const double field_ticks = 90000.0 / (2.0 * s.frame_rate);
        for (size_t n = 0; n < s.pictures.size(); ++n) {
            const vbv::picture& p = s.pictures[n];
            out->push_back({p.start, p.start_code_end - 4, p.bytes, p.type, fields[n] * field_ticks});
        }
        return true;
    }

    bool audio_units(const std::vector<uint8_t>& es, int id, std::vector<au>* out)
    {
        int64_t p = 0;
        const int64_t n = int64_t(es.size());
        while (p < n) {
            // A Layer II header: 0xFF, then a second byte whose layer bits equal 10 with the ID
            // and protection bits free.
            if (p + 4 > n || es[p] != 0xFF || (es[p + 1] & 0xF6) != 0xF4) {
                problem(elementary, format("stream %02X: no Layer II frame header at byte %lld", id, (long long)p));
                return false;
            }
            const int mpeg1 = (es[p + 1] >> 3) & 1;
            const int rate_index = es[p + 2] >> 4;
            const int fs = sampling_rates[mpeg1][(es[p + 2] >> 2) & 3];
            const int kbps = layer2_rates[mpeg1][rate_index];
            if (!fs || !kbps) {
                problem(elementary, format("stream %02X: frame at byte %lld has a free or reserved rate", id,
                                           (long long)p));
                return false;
            }
            // Frame length in bytes is 144,000 x kbit/s / sampling rate, plus the padding bit.
            // Example: 224 kbit/s at 44,100 gives 731, or 732 with padding. A last frame cut short
            // is clipped to the bytes left.
            const int64_t bytes = int64_t(144000) * kbps / fs + ((es[p + 2] >> 1) & 1);
            // Each frame holds 1152 samples. Example: at 44,100 the next frame decodes 2351.02
            // ticks later when it has no stamp.
            out->push_back({p, p, std::min(bytes, n - p), 0, 1152.0 * 90000.0 / fs});
            p += bytes;
        }
        return true;
    }

    void check_streams()
    {
        // std::map orders the stream reports by stream id; each list keeps its chunks in file
        // order.
        std::map<int, std::vector<size_t>> by_id;
        for (size_t i = 0; i < chunks_.size(); ++i)
            by_id[chunks_[i].id].push_back(i);
        for (auto& [id, list] : by_id) {
            stream_report s;
            s.id = id;
            std::vector<uint8_t> es;
            for (size_t i : list) {
                chunk& c = chunks_[i];
                c.es_offset = int64_t(es.size());
                es.insert(es.end(), d_ + c.pos, d_ + c.pos + c.length);
                ++s.packets;
                if (c.has_pts)
                    ++s.stamped_packets;
                const pack_info& k = packs_[c.pack];
                const double scr = k.scr / 300.0;
                if (c.has_pts) {
                    // The 33-bit stamps are unwrapped near the pack's SCR in 90 kHz ticks, and
                    // must come strictly after it.
                    const int64_t pts = unwrap(c.pts, k.scr / 300);
                    if (double(pts) <= scr)
                        problem(stamp_before_scr, format("stream %02X at %lld: PTS %lld not after SCR %.2f", id,
                                                         (long long)c.pos, (long long)pts, scr));
                }
                if (c.has_dts) {
                    const int64_t dts = unwrap(c.dts, k.scr / 300);
                    if (double(dts) <= scr)
                        problem(stamp_before_scr, format("stream %02X at %lld: DTS %lld not after SCR %.2f", id,
                                                         (long long)c.pos, (long long)dts, scr));
                }
            }
            s.bytes = int64_t(es.size());
            std::vector<au> units;
            // Only audio and video ids are split into units; other streams are reported with
            // counts only.
            const bool parsed = is_video(id) ? video_units(es, id, &units) : is_audio(id) ? audio_units(es, id, &units)
                                                                                        : false;
            if (parsed && !units.empty())
                simulate(id, list, units, &s);
            r_.streams.push_back(std::move(s));
        }
    }

    // Stamps the units, then runs the stream's buffer.
    void simulate(int id, const std::vector<size_t>& list, const std::vector<au>& units, stream_report* s)
    {
        // Decoding times of the units: from the stamps where a packet's stamp marks a unit,
        // otherwise extrapolated.
        std::vector<double> decode(units.size(), 0.0);
        std::vector<bool> stamped(units.size(), false);
        size_t u = 0;
        for (size_t i : list) {
            const chunk& c = chunks_[i];
            if (!c.has_pts)
                continue;
            // The stamp belongs to the first unit whose marker lies at or behind the chunk's
            // start, if that marker lies in the chunk. Without picture_start_stamps a unit that
            // merely starts in the chunk also takes it.
            while (u < units.size() && units[u].marker < c.es_offset)
                ++u;
            const int64_t end = c.es_offset + c.length;
            const bool begins = u < units.size() &&
                                (units[u].marker < end || (!opt_.picture_start_stamps && units[u].start >= c.es_offset &&
                                                           units[u].start < end));
            if (!begins) {
                problem(stamps, format("stream %02X at %lld: a time stamp but no unit begins in the packet", id,
                                       (long long)c.pos));
                continue;
            }
            const int64_t near = packs_[c.pack].scr / 300;
            // The DTS is used when present, since it is the decoding time; otherwise the PTS.
            decode[u] = double(unwrap(c.has_dts ? c.dts : c.pts, near));
            stamped[u] = true;
        }
        // Without a stamp on the first unit no time could be extrapolated, so the buffer is not
        // simulated.
        if (!stamped[0]) {
            problem(stamps, format("stream %02X: its first unit has no time stamp", id));
            return;
        }
        for (size_t n = 1; n < units.size(); ++n)
            if (!stamped[n])
                decode[n] = decode[n - 1] + units[n - 1].interval;

        // Arrival of each unit's last byte, and the buffer.
        const double ticks_per_byte = 90000.0 / (50.0 * r_.mux_rate);
        const double bytes_per_tick = 1.0 / ticks_per_byte;
        // The buffer size starts as the system header's bound for the stream, -1 without one, and
        // each packet's buffer field replaces it.
        int64_t size = -1;
        auto bound = bounds_.find(id);
        if (bound != bounds_.end())
            size = bound->second;
        double removed = 0;
        size_t next = 0;   // next unit to remove
        size_t last = 0;   // next unit whose last byte has yet to arrive
        s->min_margin = 1e300;
        bool overflowed = false;
        for (size_t i : list) {
            const chunk& c = chunks_[i];
            if (c.buffer_size >= 0) {
                if (bound != bounds_.end() && c.buffer_size > bound->second)
                    problem(std_buffer, format("stream %02X at %lld: buffer %lld bytes beyond the system header's "
                                               "bound %lld",
                                               id, (long long)c.pos, (long long)c.buffer_size,
                                               (long long)bound->second));
                size = c.buffer_size;
            }
            // A chunk with no payload can only change the buffer size.
            if (c.length == 0)
                continue;
            if (size < 0) {
                problem(std_buffer, format("stream %02X: no buffer size before its first bytes", id));
                return;
            }
            s->buffer_size = size;
            const pack_info& k = packs_[c.pack];
            // ts and te are the arrival times of the chunk's first and last payload bytes.
            const double ts = arrival(k, c.pos);
            const double te = ts + double(c.length - 1) * ticks_per_byte;
            const int64_t end = c.es_offset + c.length;
            // Units whose last byte is in this chunk.
            while (last < units.size() && units[last].start + units[last].bytes <= end) {
                const int64_t final_byte = units[last].start + units[last].bytes - 1;
                const double t = final_byte >= c.es_offset ? ts + double(final_byte - c.es_offset) * ticks_per_byte
                                                           : ts;
                s->units.push_back({units[last].start, units[last].bytes, bool(stamped[last]), decode[last], t,
                                    units[last].type});
                s->min_margin = std::min(s->min_margin, decode[last] - t);
                if (t > decode[last] + 1e-6)
                    problem(std_underflow, format("stream %02X: unit %zu is decoded at %.2f, its last byte "
                                                  "arrives at %.2f",
                                                  id, last, decode[last], t));
                ++last;
            }
            // Removals while the chunk arrives: the buffer just before each, then at its end.
            while (next < units.size() && decode[next] <= te) {
                const double t = decode[next];
                const int64_t arrived_here =
                    t < ts ? 0 : std::min<int64_t>(c.length, int64_t(std::floor((t - ts) * bytes_per_tick)) + 1);
                const double fullness = double(c.es_offset + arrived_here) - removed;
                s->max_fullness = std::max(s->max_fullness, fullness);
                if (fullness > double(size) && !overflowed) {
                    problem(std_overflow, format("stream %02X: %.0f bytes in its %lld-byte buffer at %.2f", id,
                                                 fullness, (long long)size, t));
                    overflowed = true;
                }
                removed += double(units[next].bytes);
                ++next;
            }
            // At the chunk's end all its bytes are in, and a full buffer here is checked too.
            const double fullness = double(end) - removed;
            s->max_fullness = std::max(s->max_fullness, fullness);
            if (fullness > double(size)) {
                if (!overflowed)
                    problem(std_overflow, format("stream %02X: %.0f bytes in its %lld-byte buffer at %.2f", id,
                                                 fullness, (long long)size, te));
                overflowed = true;
            } else {
                // The flag keeps an overflow that spans several chunks to one report.
                overflowed = false;  // a later overflow is a new one
            }
        }
    }

    // ---- End code and the CD layouts ----------------------------------------------------------

    void check_end()
    {
        // Video CD end codes follow their own rules; other layouts expect one end code, if any.
        if (opt_.kind == layout::vcd) {
            check_vcd_ends();
            return;
        }
        if (r_.end_codes == 0) {
            if (opt_.require_end_code)
                problem(end_code, "no end code");
            return;
        }
        if (r_.end_codes > 1)
            problem(end_code, format("%d end codes", r_.end_codes));
        if (opt_.kind == layout::program && end_pos_ + 4 != size_)
            problem(end_code, "the end code is not the stream's last 4 bytes");
        if (opt_.kind != layout::program && end_pos_ < packs_.back().pos)
            problem(end_code, "the end code is not in the last pack");
    }

    // Each end code closes the last packet of its stream, one end code a stream at most.
    void check_vcd_ends()
    {
        // The end code's stream is the last non-padding packet of its pack. It must be found, each
        // stream ends at most once, and none of its packets may follow in a later pack.
        std::vector<int> ended;
        for (size_t k : vcd_ends_) {
            int id = -1;
            for (const packet_entry& p : r_.packets)
                if (p.pack == k && p.id != 0xBE)
                    id = p.id;
            if (id < 0 || std::count(ended.begin(), ended.end(), id)) {
                problem(end_code, format("end code in the pack at %lld does not close a stream",
                                         (long long)packs_[k].pos));
                continue;
            }
            ended.push_back(id);
            for (const packet_entry& p : r_.packets)
                if (p.id == id && p.pack > k) {
                    problem(end_code, format("stream %02X goes on at %lld after its end code", id, (long long)p.pos));
                    break;
                }
        }
    }

    void check_cd_layout()
    {
        const bool vcd = opt_.kind == layout::vcd;
        // A Video CD stream must be MPEG-1 at mux_rate 3528; a Super Video CD stream must be
        // MPEG-2 at no more than 6972.
        if (r_.mpeg2 == vcd)
            problem(vcd_layout, vcd ? "a Video CD stream is MPEG-1" : "a Super Video CD stream is MPEG-2");
        if (vcd && r_.mux_rate != 3528)
            problem(vcd_layout, format("mux_rate %u, a Video CD has 3,528", r_.mux_rate));
        if (!vcd && r_.mux_rate > 6972)
            problem(vcd_layout, format("mux_rate %u above 6,972", r_.mux_rate));
        for (const pack_info& k : packs_) {
            // A pack holds at most one data packet and one padding packet, and only a pack with a
            // system header may hold no packet at all.
            const bool ok = k.data_packets <= 1 && k.padding_packets <= 1 &&
                            (k.system_header || k.data_packets + k.padding_packets >= 1);
            if (!ok)
                problem(vcd_layout, format("pack at %lld holds %d packets and %d padding packets", (long long)k.pos,
                                           k.data_packets, k.padding_packets));
        }
        // Buffer limits taken from the packets' buffer fields: 46 KiB (Video CD) or 230 KiB (Super
        // Video CD) for video, 4096 bytes for any other stream.
        const int64_t video_limit = vcd ? 46 * 1024 : 230 * 1024;
        for (const stream_report& s : r_.streams) {
            const int64_t limit = is_video(s.id) ? video_limit : 4096;
            if (s.buffer_size > limit)
                problem(vcd_layout, format("stream %02X: buffer %lld bytes, at most %lld", s.id,
                                           (long long)s.buffer_size, (long long)limit));
        }
        if (!vcd && opt_.svcd_i_picture_packs)
            check_i_picture_packs();
        if (!vcd && opt_.svcd_scan_information)
            check_scan_information();
    }

    // A stream's I pictures: where each begins in the file and in the stream's bytes.
    struct i_picture {
        int64_t es_offset;
        int64_t pos;  // -1 when no chunk holds it
    };
    // Takes the stream's units of type 1 and finds each one's file position by a linear search
    // over the chunk that holds its first byte.
    std::vector<i_picture> i_pictures(const stream_report& s) const
    {
        std::vector<const chunk*> list;
        for (const chunk& c : chunks_)
            if (c.id == s.id)
                list.push_back(&c);
        std::vector<i_picture> out;
        for (const unit& u : s.units) {
            if (u.type != 1)
                continue;
            int64_t pos = -1;
            for (const chunk* c : list)
                if (u.es_offset >= c->es_offset && u.es_offset < c->es_offset + c->length) {
                    pos = c->pos + (u.es_offset - c->es_offset);
                    break;
                }
            out.push_back({u.es_offset, pos});
        }
        return out;
    }

    // Every I picture's unit opens a sector where the scan-information patch looks for it: the
    // pack's first packet is a video packet (byte 14) whose 22-byte header leaves the payload
    // at byte 36, and the unit's sequence header is its first byte.
    void check_i_picture_packs()
    {
        for (const stream_report& s : r_.streams) {
            if (!is_video(s.id))
                continue;
            for (const i_picture& i : i_pictures(s)) {
                // Rounds down to a multiple of 2324 from the file's start. Example: a unit at file
                // byte 23,276 has its sector at 23,240 and sits at byte 36 of it.
                const int64_t sector = i.pos - i.pos % sector_bytes;
                const bool ok = i.pos >= 0 && i.pos - sector == 36 && start_code_at(sector + 14) &&
                                d_[sector + 17] == s.id && start_code_at(i.pos) && d_[i.pos + 3] == 0xB3;
                if (!ok)
                    problem(vcd_layout, format("I picture at stream byte %lld (file %lld) does not begin at byte 36 "
                                               "of a pack with its sequence header",
                                               (long long)i.es_offset, (long long)i.pos));
            }
        }
    }

    // The start code `code` in es[from, end), or -1.
    static int64_t find_code(const std::vector<uint8_t>& es, int64_t from, int64_t end, int code)
    {
        // Needs all four bytes before `end`, so a code that straddles `end` is not found.
        for (int64_t i = from; i + 4 <= end; ++i)
            if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == code)
                return i;
        return -1;
    }

    // Every I picture's scan information (the user data behind its picture header: tag 0x10,
    // length 14, twelve bytes) holds the sector addresses that the sectors in which the I
    // pictures begin give: the previous and the next I picture and those about 150 picture
    // times away.
    void check_scan_information()
    {
        for (const stream_report& s : r_.streams) {
            if (!is_video(s.id))
                continue;
            const std::vector<uint8_t> es = payload(s.id);
            const int64_t n = int64_t(es.size());
            std::vector<scan_oracle::entry> entries;
            std::vector<int64_t> starts;
            for (const i_picture& i : i_pictures(s)) {
                // The unit's bytes end where the next unit begins, or at the end of the stream.
                int64_t end = n;
                for (const unit& u : s.units)
                    if (u.es_offset > i.es_offset) {
                        end = u.es_offset;
                        break;
                    }
                // The picture start code is searched first; the GOP header must come before it,
                // and the user data after it but before the first slice. The user data must hold
                // tag 0x10 and length 14 within 18 bytes: the start code, the two bytes and
                // twelve.
                const int64_t picture = find_code(es, i.es_offset, end, 0x00);
                const int64_t gop = find_code(es, i.es_offset, picture < 0 ? end : picture, 0xB8);
                int64_t user = picture < 0 ? -1 : find_code(es, picture + 4, end, 0xB2);
                if (user >= 0) {
                    const int64_t slice = find_code(es, picture + 4, end, 0x01);
                    if ((slice >= 0 && slice < user) || user + 18 > end || es[user + 4] != 0x10 ||
                        es[user + 5] != 0x0E)
                        user = -1;
                }
                if (i.pos < 0 || gop < 0 || gop + 8 > end || user < 0) {
                    problem(vcd_layout, format("I picture at stream byte %lld has no GOP header or no scan "
                                               "information",
                                               (long long)i.es_offset));
                    return;
                }
                // The GOP's four bytes behind its start code go to scan_oracle::picture_time.
                const uint32_t code = uint32_t(es[gop + 4]) << 24 | uint32_t(es[gop + 5]) << 16 |
                                      uint32_t(es[gop + 6]) << 8 | es[gop + 7];
                // The sector is the file position divided by 2324. field indexes the stream's
                // bytes `es`, 6 bytes into the user data, past the start code, tag and length.
                entries.push_back({i.pos / sector_bytes, scan_oracle::picture_time(code), size_t(user + 6)});
                starts.push_back(i.es_offset);
            }
            // scan_oracle computes every entry's expected twelve bytes from all entries together;
            // a mismatch prints both as hex.
            const std::vector<std::array<uint8_t, 12>> expected = scan_oracle::fields(entries);
            for (size_t k = 0; k < entries.size(); ++k) {
                const uint8_t* got = es.data() + entries[k].field;
                if (std::equal(expected[k].begin(), expected[k].end(), got))
                    continue;
                std::string have, want;
                for (int b = 0; b < 12; ++b) {
                    have += format("%02X", got[b]);
                    want += format("%02X", expected[k][size_t(b)]);
                }
                problem(vcd_layout, format("I picture at stream byte %lld (sector %lld): scan information %s, the "
                                           "sectors give %s",
                                           (long long)starts[k], (long long)entries[k].sector, have.c_str(),
                                           want.c_str()));
            }
        }
    }
};

}  // namespace

std::string report::summary() const
{
    std::string out;
    for (const std::string& p : problems)
        out += p + "\n";
    int total = 0;
    for (int c : counts)
        total += c;
    // Example: 55 problems with 40 texts kept add the line "... 55 problems in all".
    if (total > int(problems.size()))
        out += format("... %d problems in all\n", total);
    return out;
}

report check(const uint8_t* data, size_t size, const options& opt)
{
    // One checker for each call, so checks of different streams share no state.
    return checker(data, size, opt).run();
}

bool check_file(const std::string& path, const options& opt, report* out, std::string* error)
{
    // Reads the whole file into memory; false only when the file cannot be opened, and a stream
    // with problems still returns true.
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        *error = "cannot read " + path;
        return false;
    }
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    *out = check(data.data(), data.size(), opt);
    return true;
}

std::vector<uint8_t> demux(const uint8_t* data, size_t size, int stream_id)
{
    // Default options with pack_bytes -1 skip the position check, but only walk() runs here, so
    // the walk's problems are dropped and only the payload is kept.
    options opt;
    opt.pack_bytes = -1;
    checker c(data, size, opt);
    c.walk();
    return c.payload(stream_id);
}

// Returns the empty string when both checkers are satisfied. A multiplexed stream is checked as
// packs and its video stream 0xE0 is pulled out; otherwise the bytes are the video stream itself.
std::string stream_problems(const std::vector<uint8_t>& stream, bool multiplexed, const options& opt,
                            size_t pictures)
{
    if (stream.empty())
        return "no stream\n";
    std::string said;
    std::vector<uint8_t> video = stream;
    if (multiplexed) {
        const report r = check(stream.data(), stream.size(), opt);
        if (!r.ok())
            said += "pack checker: " + r.summary();
        video = demux(stream.data(), stream.size(), 0xE0);
    }
    vbv::stream s;
    std::string error;
    // A video stream the VBV parser cannot read ends the report, since no buffer check or picture
    // count follows.
    if (!vbv::parse(video.data(), video.size(), &s, &error))
        return said + "VBV checker: " + error + "\n";
    const vbv::result v = vbv::check(s);
    if (!v.ok())
        said += "VBV checker: " + std::to_string(v.underflows) + " underflows, " + std::to_string(v.overflows) +
                " overflows, " + std::to_string(v.delay_mismatches) + " vbv_delay mismatches; " + v.first_problem +
                "\n";
    // The parsed picture count must equal `pictures` exactly.
    if (s.pictures.size() != pictures)
        said += "VBV checker: " + std::to_string(s.pictures.size()) + " pictures, not " + std::to_string(pictures) +
                "\n";
    return said;
}

}  // namespace pack
