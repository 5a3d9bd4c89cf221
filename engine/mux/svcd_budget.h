// What a Super Video CD multiplex carries: 2,324-byte packs, each a pack header, a packet header
// and at most 2,288 payload bytes, at a mux_rate of at most 6,972 (348,600 bytes a second). The
// multiplexer takes its mux_rate from here, and the parameter checks the highest video rate
// whose stream that mux_rate carries.
#pragma once
#include <cstdint>

#include "engine/mux/system_layout.h"

namespace tam {

inline constexpr int32_t svcd_sector = 2324;
inline constexpr int32_t svcd_payload = svcd_sector - mpeg2_pack_header_bytes - mpeg2_packet_header_bytes;  // 2,288
inline constexpr uint32_t svcd_most_mux_rate = 6972;
// Stream bytes per payload byte.
inline constexpr double svcd_pack_overhead = double(svcd_sector) / svcd_payload;

// The bytes a second that video at `video_bps` and sound at `audio_bps` bit/s take in packs when
// the video has `i_pictures_per_second` I pictures a second: their payload with its pack and
// packet headers, and a whole pack for each I picture, since the packet before one may carry as
// little as a byte to let the picture open the next pack.
double svcd_bytes_needed(double video_bps, double audio_bps, double i_pictures_per_second);

// The stream's mux_rate: the rate with 2 % to spare that the streams' rates give, or what they
// need where their I pictures take more than that; at most 6,972.
uint32_t svcd_mux_rate(double video_bps, double audio_bps, double i_pictures_per_second);

// The highest video rate in units of 400 bit/s, at most `rate_units`, whose stream the largest
// mux_rate carries (0 when not even the sound fits).
int32_t svcd_video_rate_fit(int32_t rate_units, double audio_bps, double i_pictures_per_second);

}  // namespace tam
