// The input of the video information file's fuzzer (vinfo_fuzz.cpp), shared with the writer
// of its seeds (vinfo_make_corpus.cpp). The fuzzer starts from a valid header written by the
// module itself; the input changes chosen header fields and supplies the records:
//   byte 0          flags (input_flags)
//   byte 1          the number of header edits (at most max_edits are read)
//   7 bytes a edit  the field (header_field, modulo field_count), an argument (uint16) and a
//                   value (uint32), little-endian
//   8 bytes         a coded index and a frame number to look up (int32 each)
//   the rest        the records as stored: any number of bytes, a partial record at the end too
// Bytes missing at the end of a short input read as zero.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vinfo_fuzz {

enum input_flags : uint8_t {
    name_terminated = 1,  // else the source name fills its 256 bytes without a terminator
    validate_later = 2,   // open without validation and validate afterwards
    fit_records = 4,      // bring every record's type, fields, row and samples into range
    open_again = 8,       // a second final pass opens the file after the first closed it
    long_source = 16,     // the final pass names a source of more than 255 characters
    cut_short = 32,       // the file ends after (look-up index % 65,536) bytes, inside its header
    job_shift = 6,        // bits 6 and 7: the final pass's job (job_kind), whose rules the
                          // stored settings meet when they are loaded
};

enum job_kind : uint8_t { mpeg2_job, mpeg1_job, dvd_job, vcd_job, job_count };

enum header_field : uint8_t {
    width,
    height,
    aspect_ratio_code,
    frame_rate_index,
    i32_pulldown,
    gop_b_run,
    gop_anchors_minus1,
    gop_length,
    gops_per_seq_header,
    first_time_code,
    end_time_code,
    intra_matrix_on,
    non_intra_matrix_on,
    intra_matrix,      // weight (low byte of value) at position argument % 64
    non_intra_matrix,  // likewise
    keyed_word,        // value at 4-byte word argument % 8192 of the frame-keyed list
    name_byte,         // low byte of value at position argument % 256 of the source name
    header_byte,       // low byte of value at any header offset (argument), magic included
    field_count
};

inline constexpr size_t max_edits = 32;
inline constexpr size_t edit_bytes = 7;

struct edit {
    uint8_t field;
    uint16_t argument;
    uint32_t value;
};

struct input {
    uint8_t flags = name_terminated;
    std::vector<edit> edits;
    int32_t index = 0;
    int32_t frame = 0;
    std::vector<uint8_t> records;
};

inline void put_le(std::vector<uint8_t>& out, uint32_t v, int bytes)
{
    for (int k = 0; k < bytes; ++k)
        out.push_back(uint8_t(v >> (8 * k)));
}

inline std::vector<uint8_t> encode(const input& in)
{
    std::vector<uint8_t> out{in.flags, uint8_t(in.edits.size())};
    for (const edit& e : in.edits) {
        out.push_back(e.field);
        put_le(out, e.argument, 2);
        put_le(out, e.value, 4);
    }
    put_le(out, uint32_t(in.index), 4);
    put_le(out, uint32_t(in.frame), 4);
    out.insert(out.end(), in.records.begin(), in.records.end());
    return out;
}

// Reads the input back; what is missing reads as zero.
inline input decode(const uint8_t* data, size_t size)
{
    size_t at = 0;
    auto take = [&](int bytes) {
        uint32_t v = 0;
        for (int k = 0; k < bytes; ++k, ++at)
            if (at < size)
                v |= uint32_t(data[at]) << (8 * k);
        return v;
    };
    input in;
    in.flags = uint8_t(take(1));
    const size_t edits = take(1) % (max_edits + 1);
    for (size_t k = 0; k < edits; ++k) {
        edit e;
        e.field = uint8_t(take(1) % field_count);
        e.argument = uint16_t(take(2));
        e.value = take(4);
        in.edits.push_back(e);
    }
    in.index = int32_t(take(4));
    in.frame = int32_t(take(4));
    if (at < size)
        in.records.assign(data + at, data + size);
    return in;
}

}  // namespace vinfo_fuzz
