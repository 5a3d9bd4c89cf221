/*
 * Test helpers for the Layer II coder. layer2_encode_pcm configures the coder once, then for each
 * frame fills the coder's own input buffers, codes them and appends only the frame's byte count.
 * layer2_split walks a coded stream header by header, using layer2_frame_bytes to step from each
 * frame to the next.
 */
#include "tests/audio/layer2_file.h"

#include "engine/tam.h"

namespace tamtest {

namespace {

// Indexed by the header's 4-bit bitrate index; layer2_split refuses 0 and 15 before any lookup.
constexpr int kbps_row[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
// Indexed by the header's 2-bit frequency index; layer2_split refuses 3.
constexpr int hz_row[3] = {44100, 48000, 32000};

}  // namespace

tam::layer2_settings layer2_settings_of(int mode, int kbps, int sampling_rate, int crc)
{
    tam::layer2_settings s;
    s.ae_mpg_mode = mode;
    s.ae_mpg_brate = kbps;
    s.sampling_rate = sampling_rate;
    s.ae_mpg_crc = crc;
    return s;
}

bool layer2_encode_pcm(const wave_pcm& in, const tam::layer2_settings& settings, std::vector<uint8_t>* out,
                       std::string* why)
{
    char errbuf[tam_errbuf_room] = {};
    if (tam::layer2_configure(errbuf, settings) != 0) {
        *why = errbuf;
        return false;
    }
    const bool mono = settings.ae_mpg_mode == 0;
    const size_t total = in.frames();
    // Rounds up: 2,000 sample frames give 2 coded frames, and the second is filled with zeros past
    // the input's end.
    const size_t frames = (total + tam::layer2_frame_samples - 1) / tam::layer2_frame_samples;
    alignas(64) uint32_t words[tam::layer2_max_frame_words];
    out->clear();
    for (size_t fr = 0; fr < frames; ++fr) {
        int16_t* left = nullptr;
        int16_t* right = nullptr;
        // The coder hands back its input buffers and n, the byte length of the frame about to be
        // coded.
        const int n = mono ? tam::layer2_next_input_mono(&left) : tam::layer2_next_input_stereo(&left, &right);
        for (int i = 0; i < tam::layer2_frame_samples; ++i) {
            const size_t t = fr * tam::layer2_frame_samples + size_t(i);
            int l = 0, r = 0;
            if (t < total) {
                l = in.samples[t * size_t(in.channels)];
                // A one-channel input is copied to both channels.
                r = in.channels == 2 ? in.samples[t * 2 + 1] : l;
            }
            if (mono) {
                // Mono output averages the two channels, which for a mono input gives the sample
                // back unchanged.
                left[i] = int16_t((l + r) >> 1);
            } else {
                left[i] = int16_t(l);
                right[i] = int16_t(r);
            }
        }
        if (mono)
            tam::layer2_encode_mono(words);
        else
            tam::layer2_encode_stereo(words);
        // Whole words covering n bytes: 731 bytes give 183 words. They are rewritten in place,
        // then only n bytes are appended.
        const int w = (n + 3) / 4;
        tam::swap32_copy(words, words, w);
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(words);
        out->insert(out->end(), bytes, bytes + n);
    }
    return true;
}

int layer2_frame_bytes(int bitrate_index, int frequency_index, int padding)
{
    // Index 11 (224 kbit/s) at index 0 (44,100 Hz): 32,256,000 / 44,100 = 731, or 732 with
    // padding.
    return 144000 * kbps_row[bitrate_index] / hz_row[frequency_index] + padding;
}

bool layer2_split(const std::vector<uint8_t>& s, std::vector<layer2_header>* frames, std::string* why)
{
    frames->clear();
    size_t pos = 0;
    while (pos < s.size()) {
        if (s.size() - pos < 4) {
            *why = "stream ends inside a header at " + std::to_string(pos);
            return false;
        }
        const uint8_t* h = &s[pos];
        // MPEG-1 (ID 1), Layer II.
        if (h[0] != 0xFF || (h[1] & 0xFE) != 0xFC) {
            *why = "no Layer II header at " + std::to_string(pos);
            return false;
        }
        layer2_header f;
        f.offset = pos;
        // A clear protection bit means a CRC follows the header.
        f.protection = !(h[1] & 1);
        f.bitrate_index = h[2] >> 4;
        f.frequency_index = h[2] >> 2 & 3;
        f.padding = h[2] >> 1 & 1;
        f.mode = h[3] >> 6;
        f.mode_extension = h[3] >> 4 & 3;
        if (f.bitrate_index == 0 || f.bitrate_index == 15 || f.frequency_index == 3) {
            *why = "bad header fields at " + std::to_string(pos);
            return false;
        }
        f.bytes = layer2_frame_bytes(f.bitrate_index, f.frequency_index, f.padding);
        // A frame cut short fails the split instead of being kept.
        if (s.size() - pos < size_t(f.bytes)) {
            *why = "last frame cut short at " + std::to_string(pos);
            return false;
        }
        frames->push_back(f);
        pos += size_t(f.bytes);
    }
    return true;
}

}  // namespace tamtest
