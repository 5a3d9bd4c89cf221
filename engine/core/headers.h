// The sequence, GOP and picture layers of MPEG-2 and MPEG-1 video, written into a picture's
// bit buffer (engine/coder/bit_buffer.h) ahead of its slices. Each writer starts at a word
// boundary with a whole-word start code and returns the position after its last structure
// rounded up to the next word boundary, the padding bits zero and the word there cleared.
// The values come from the engine's checked parameter record and from the caller.
#pragma once
#include <cstdint>

#include "engine/tam.h"

namespace tam {

// Sequence header; in MPEG-2 streams also the sequence extension and, when the record asks
// for it, the sequence display extension. The weights are the picture's weighting-matrix set,
// 64 values each in raster order.
uint32_t put_sequence_header(const tam_params& params, uint32_t* buffer, uint32_t position,
                             const int16_t* intra_weights, const int16_t* non_intra_weights);

// GOP header with the given time code; only the lowest bit of closed_gop and drop_frame is
// written. With ve_gop_stuffing 120 zero bytes follow.
uint32_t put_gop_header(const tam_params& params, uint32_t* buffer, uint32_t position, int closed_gop, int hours,
                        int minutes, int seconds, int pictures, int drop_frame);

// What the picture header carries of one picture.
struct picture_header_values {
    int32_t number;          // the picture's number ...
    int32_t gop_number;      // ... and that of its GOP's first picture: temporal_reference
    int32_t coding_type;     // 1 I, 2 P, 3 B
    uint16_t vbv_delay;      // rc_vbv_delay (engine/ratecontrol/rc_service.h)
    int32_t f_code[4];       // forward h, forward v, backward h, backward v (MPEG-1: h of each)
    int32_t intra_dc_precision;
    int32_t top_field_first;
    int32_t frame_pred_frame_dct;
    int32_t alternate_scan;
    int32_t repeat_first_field;
    int32_t progressive_frame;
};

// Picture header; in MPEG-2 streams also the picture coding extension; in Super Video CD
// streams, after an I picture's header, the 20-byte scan-information block that the second
// phase fills in.
uint32_t put_picture_header(const tam_params& params, uint32_t* buffer, uint32_t position,
                            const picture_header_values& values);

// The bit rate the sequence header announces, in 400 bit/s units.
int32_t sequence_bit_rate(const tam_params& params);

}  // namespace tam
