// The settings record's defaults as bytes, written field by field at the offsets the stored
// format gives, independently of the plug-in's declaration of the record.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace plugin_host {

constexpr size_t settings_record_bytes = 524964;

inline std::vector<uint8_t> default_record_bytes()
{
    std::vector<uint8_t> b(settings_record_bytes, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put32(0, 0x1001B);      // version tag
    put32(4, 0x01000000);   // 01:00:00:00
    put32(16, 16);          // program stream, one-pass constant bit rate
    put32(20, 2048);        // pack size
    put32(32, 1);           // top field first
    put32(36, 1);           // offset line
    put32(44, 6000);        // constant bit rate
    put32(48, 6000);        // variable bit rate: average, minimum, maximum
    put32(52, 2000);
    put32(56, 9000);
    put32(60, 1);           // sequence header every GOP
    put32(64, 15);          // GOP length
    put32(68, 5);           // N/M
    put32(72, 3);           // M
    put32(76, 1);           // sequence end code
    put32(80, 2);           // 4:3
    put32(84, 1);           // DVD
    put32(104, 1);          // remove the video information file
    put32(116, 2);          // complexity
    put32(120, 16);         // Qchar
    b[129] = 1;             // alternate scan
    b[131] = 2;             // 10-bit intra DC
    put32(524424, 7);       // 256 kbit/s
    put32(524428, 2);       // joint stereo
    put32(524432, 1);       // CRC
    put32(524440, 1);       // video out
    return b;
}

}  // namespace plugin_host
