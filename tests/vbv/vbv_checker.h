// A video buffer verifier for MPEG-1 and MPEG-2 video elementary streams. It reads what the
// stream says of itself (bit rate and buffer size from the sequence header and extension,
// vbv_delay, the pictures' coding types and field pattern, every picture's size) and runs the
// decoder buffer as the standards' VBV annexes describe it:
//  - constant rate (vbv_delay not 0xFFFF): bytes enter at the bit rate from the stream's first
//    byte; the first picture leaves its vbv_delay after the last byte of its start code has
//    entered, each later one a display period after the one before it (the period of the
//    picture displayed from that instant: a B picture's own, for an I or P picture that of the
//    previous I or P picture); every later vbv_delay is checked against that removal time;
//  - vbv_delay 0xFFFF: bytes enter at the bit rate while the buffer is not full and decoding
//    starts when it first is (or when the stream has entered).
// A picture's data are its own bytes with the sequence and GOP headers before it and the
// stuffing after it. Underflow: a picture has not fully entered when it is removed. Overflow:
// the buffer holds more than its size before a removal.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vbv {

struct picture {
    int64_t start = 0;           // first byte of the picture's data (its first header)
    int64_t start_code_end = 0;  // bytes up to and including its picture start code
    int64_t bytes = 0;           // its data, through the byte before the next picture's data
    int type = 0;                // 1 I, 2 P, 3 B
    int vbv_delay = 0;
    int fields = 2;  // display duration in field periods
};

struct stream {
    bool mpeg2 = false;
    double bit_rate = 0;     // bit/s
    int64_t buffer_bytes = 0;
    double frame_rate = 0;
    bool low_delay = false;
    std::vector<picture> pictures;
    int64_t total_bytes = 0;
};

// Parses the headers of an elementary stream. False with a reason for anything that is not one.
bool parse(const uint8_t* data, size_t size, stream* out, std::string* error);

struct result {
    bool constant_rate = false;  // vbv_delay given, so removal times follow from it
    int underflows = 0;
    int overflows = 0;
    int delay_mismatches = 0;  // vbv_delay further than the tolerance from the simulation
    double worst_delay_error = 0;  // ticks of 90 kHz, largest |vbv_delay - simulated|
    double min_fullness = 0;   // bytes left in the buffer after a removal, smallest
    double max_fullness = 0;   // bytes just before a removal, largest
    std::string first_problem;  // empty when none
    bool ok() const { return underflows == 0 && overflows == 0 && delay_mismatches == 0; }
};

// Field periods from the removal of each picture to the removal of the next (the last entry is the
// last picture's own display). From a removal on the decoder displays this B picture, or the I or
// P picture before this one; the first picture and low-delay streams show their own.
std::vector<int> removal_fields(const stream& s);

// Runs the buffer; vbv_delay may be off by `tolerance_ticks` (90 kHz) from the simulation.
result check(const stream& s, double tolerance_ticks = 2.0);

// Reads a file and checks it. False when it cannot be read or parsed (reason in *error).
bool check_file(const std::string& path, result* out, stream* parsed, std::string* error,
                double tolerance_ticks = 2.0);

}  // namespace vbv
