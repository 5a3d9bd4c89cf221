// libFuzzer target over what the program reads of a DV frame: the audio extraction (source
// pack, structure, de-shuffle, pickers, ring) and the decoding bridge (frame sizes, the
// decoder's picture). The input is a description of a frame, not a whole frame, so that
// small inputs reach every branch:
//   bytes 0-3  the DVINFO's source word, also the frame's own (its top byte from byte 5)
//   byte 4     bit 0 625 lines; bits 1-2 the frame's length: exact, 50 Mbit/s, the input's
//              own length, or a cut of the exact length; bit 3 no source pack
//   byte 5     the frame's quantisation and rate byte
//   the rest   tiled over the frame.
#include <cstdint>
#include <cstring>
#include <vector>

#include "media/avi_parser.h"
#include "media/dv_audio.h"
#include "media/dv_bridge.h"

using namespace media;

namespace {

std::vector<uint8_t> make_frame(const uint8_t* data, size_t size)
{
    const bool pal = data[4] & 1;
    const size_t exact = pal ? 144000 : 120000;
    size_t length = exact;
    switch ((data[4] >> 1) & 3) {
    case 1:
        length = 2 * exact;
        break;
    case 2:
        length = size;
        break;
    case 3:
        length = exact - 1 - (size * 977) % exact;
        break;
    default:
        break;
    }
    std::vector<uint8_t> frame(length);
    const uint8_t* body = data + 6;
    const size_t body_size = size - 6;
    for (size_t i = 0; i < length && body_size > 0; ++i)
        frame[i] = body[i % body_size];
    if (length >= 4328) {
        frame[4323] = (data[4] & 8) ? 0x51 : 0x50;
        std::memcpy(&frame[4324], data, 3);
        frame[4327] = data[5];
    }
    return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6)
        return 0;
    const std::vector<uint8_t> frame = make_frame(data, size);

    // Extraction on a parser without a file: the start falls back on the DVINFO's word, and
    // frames are handed to the hook as the video reads would.
    auto* p = new avi_parser;
    avi_parser_init(p);
    std::memcpy(&p->dv.aaux_source, data, 4);
    p->total_frames = 80;
    if (dv_audio_start(p, 0) == 0) {
        std::vector<uint8_t> out(4 * 2000 + 3);
        uint32_t bytes = 0, samples = 0;
        for (uint32_t k = 0; k < 80; ++k) {
            p->last_frame_read = k;
            dv_audio_extract_frame(p, frame.data(), static_cast<uint32_t>(frame.size()));
            if (k % 7 == 3)
                p->audio_read(p, 0, 1152 + k, out.data(), out.size() - k, &bytes, &samples);
        }
        p->audio_seek(p, int64_t{data[1]} * 1000);
        p->audio_read(p, 0, 2000, out.data(), out.size(), &bytes, &samples);
    }
    avi_parser_destroy(p);
    delete p;

    // The bridge: refused or decoded, never more than the picture.
    static std::vector<uint8_t> picture(720 * 576 * 2);
    char errbuf[256];
    if (build_dv_graph(errbuf, !(data[4] & 1)) == 0)
        dv_graph_decode(frame.data(), frame.size(), picture.data(), size_t{720} * 2 * dv_graph_lines(), errbuf);
    return 0;
}
