// A checker of finished MPEG-1 system streams and MPEG-2 program streams, Video CD and Super
// Video CD streams among them. It reads a stream on its own, knowing nothing of the program
// that wrote it, and checks:
//  - structure: a pack start code at every pack position (with packs of one fixed size when the
//    stream's first two packs set one, or a given size; the last may be shorter), well-formed
//    pack headers, system headers and packets whose lengths lead exactly to the next start
//    code, padding packets of 8 bytes or more; zero bytes may only close a pack;
//  - timing: one mux_rate in every pack; SCRs strictly increasing, never faster than mux_rate
//    delivers the bytes before them and, unless told otherwise, on the line that the bytes and
//    mux_rate draw (SCR - first SCR = bytes x 90,000 / (50 x mux_rate)); every PTS and DTS later
//    than the SCR of its pack;
//  - the system target decoder: per stream a buffer of the size the packets' buffer fields name,
//    filled byte by byte at the times the SCRs and mux_rate give and emptied by whole access
//    units at their decoding times (stamped, or following from the ones before); it must never
//    hold more than its size, and every unit must have arrived whole when it is decoded;
//  - the end code 00 00 01 B9 once, as the stream's last bytes (only zero bytes may follow it
//    inside its pack); a Video CD stream may instead close the last packet of each of its
//    streams with one, in that stream's last pack, or have none.
// The Video CD layout adds 2,324-byte MPEG-1 packs, mux_rate 3,528, SCRs 1,200 ticks apart (75
// sectors of 2,352 bytes a second) and buffers of at most 46 KB (video) and 4 KB (audio); the
// Super Video CD layout 2,324-byte MPEG-2 packs, mux_rate at most 6,972, buffers of at most
// 230 KB and 4 KB, every I picture at byte 36 of a pack with its sequence header, where the
// scan-information patch finds it, and every I picture's scan information as that patch writes it
// from the sectors in which the I pictures begin. In both a pack holds at most one packet of data
// and one padding packet.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pack {

enum class layout { program, vcd, svcd };

struct options {
    layout kind = layout::program;
    // Bytes per pack: 0 takes the distance of the first two packs, -1 lets packs vary. The Video
    // CD and Super Video CD layouts always use 2,324.
    int64_t pack_bytes = 0;
    // SCRs on the line of bytes and mux_rate; off, delivery may pause between packs.
    bool linear_scr = true;
    double scr_tolerance = 1.0;  // 90 kHz ticks
    // The bytes a pack's delivery takes (Video CD: a whole 2,352-byte sector); 0: its own.
    int64_t timing_pack_bytes = 0;
    bool require_end_code = true;  // not for the Video CD layout
    // A video packet's stamps belong to the first picture whose start code begins in it, as the
    // standards say; off, also to a picture of which only the headers before it begin there.
    bool picture_start_stamps = true;
    // Super Video CD: every I picture opens a pack with a sequence header, at byte 36.
    bool svcd_i_picture_packs = true;
    // Super Video CD: every I picture's scan information holds the sector addresses of the I
    // pictures around it, as the patch after the pass fills it in; off for a stream before it.
    bool svcd_scan_information = true;
};

// What a check can find; a report counts each.
enum problem_kind {
    structure,     // no start code where one must be, a bad pack or system header, cut data
    pack_position, // a pack start code missing at a pack position, or a pack of another size
    mux_rate,      // mux_rate differs between packs
    scr_order,     // an SCR not later than the one before, or faster than mux_rate
    scr_line,      // an SCR off the line of bytes and mux_rate
    pes_length,    // a packet length that does not lead to the next start code
    pes_header,    // a malformed packet header (markers, flags, header length, stuffing)
    padding,       // a padding packet shorter than 8 bytes
    stamp_before_scr,  // a PTS or DTS not later than its pack's SCR
    stamps,        // a stamped packet in which no unit begins, or a first unit without a stamp
    std_buffer,    // no buffer size, or one beyond the system header's bound
    std_overflow,
    std_underflow,
    end_code,      // no end code, more than one, or bytes after it
    elementary,    // a stream's bytes that do not parse as its kind
    vcd_layout,    // a rule of the Video CD or Super Video CD layout
    problem_kinds
};

// One access unit of a stream, for tests that look at the stamps and the buffer.
struct unit {
    int64_t es_offset = 0;  // first byte within the stream's bytes
    int64_t bytes = 0;
    bool stamped = false;
    double decode_time = 0;   // 90 kHz, DTS or PTS, stamped or following
    double last_arrival = 0;  // when its last byte entered the buffer
    int type = 0;             // video: picture_coding_type
};

struct stream_report {
    int id = 0;                // stream_id
    int64_t bytes = 0;         // payload bytes
    int packets = 0;
    int stamped_packets = 0;
    int64_t buffer_size = 0;   // from the last buffer field (bytes)
    double max_fullness = 0;   // bytes, just before a removal or at a packet's end
    double min_margin = 0;     // ticks from a unit's last byte to its decoding, smallest
    std::vector<unit> units;
};

// Every pack and packet as the walk found them, for tests that look at single fields.
struct pack_entry {
    int64_t pos = 0;
    int64_t scr = 0;  // 27 MHz
    bool system_header = false;
};
struct packet_entry {
    int64_t pos = 0;
    int id = 0;
    size_t pack = 0;           // index into report::pack_list
    int64_t payload_pos = 0;   // audio and video packets
    int64_t payload_bytes = 0;
    bool has_pts = false, has_dts = false;
    int64_t pts = 0, dts = 0;  // 33 bits as written
    int64_t total_bytes = 0;   // the whole packet
};

struct report {
    bool mpeg2 = false;
    int64_t packs = 0;
    int64_t pack_bytes = 0;  // the fixed size, or 0
    uint32_t mux_rate = 0;
    int64_t first_scr = 0;   // 27 MHz
    int64_t last_scr = 0;
    double worst_scr_error = 0;  // ticks off the line of bytes and mux_rate
    int64_t padding_packets = 0;
    int64_t zero_fill_bytes = 0;  // zero bytes closing packs
    int end_codes = 0;
    std::vector<stream_report> streams;
    std::vector<pack_entry> pack_list;
    std::vector<packet_entry> packets;
    int counts[problem_kinds] = {};
    std::vector<std::string> problems;  // the first few, as text

    bool ok() const
    {
        for (int c : counts)
            if (c)
                return false;
        return true;
    }
    int count(problem_kind k) const { return counts[k]; }
    const stream_report* stream(int id) const
    {
        for (const stream_report& s : streams)
            if (s.id == id)
                return &s;
        return nullptr;
    }
    std::string summary() const;  // the problems, one a line
};

report check(const uint8_t* data, size_t size, const options& opt = {});

// Reads and checks a file. False when it cannot be read (reason in *error).
bool check_file(const std::string& path, const options& opt, report* out, std::string* error);

// The payload bytes of one stream, in order.
std::vector<uint8_t> demux(const uint8_t* data, size_t size, int stream_id);

// What the checks of a finished stream find, a line each, empty when it passes: the pack
// checker's with `opt` for a multiplexed stream, and the VBV checker's of its video (the
// stream itself, or what demux gives of stream E0), which must hold `pictures` pictures.
std::string stream_problems(const std::vector<uint8_t>& stream, bool multiplexed, const options& opt,
                            size_t pictures);

}  // namespace pack
