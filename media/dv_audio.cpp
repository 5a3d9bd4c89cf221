/*
 * Extracts PCM audio from the DV frames of an AVI video stream. dv_audio_start wraps the parser's
 * video routines in a lock and reads the starting frame to learn the audio's structure. From then
 * on, every frame the parser reads passes through dv_audio_extract_frame, which de-shuffles that
 * frame's samples into a ring buffer. It uses precomputed byte offsets and fills gaps from each
 * channel's last sample, and it takes a frame only in turn and only when the whole frame fits.
 * dv_audio_read drains the ring, reading further frames aside while it holds too little.
 * dv_audio_seek moves the next frame and empties the ring, and dv_audio_release undoes it all.
 */
#include "media/dv_audio.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "media/avi_parser.h"
#include "platform/lock.h"

namespace media {

namespace {

constexpr uint32_t dif_block_bytes = 80;
constexpr uint32_t dif_sequence_blocks = 150;
constexpr uint32_t dif_sequence_bytes = dif_block_bytes * dif_sequence_blocks;  // 12,000
constexpr uint32_t audio_blocks = 9;                // per DIF sequence
constexpr uint32_t audio_block_samples_area = 72;   // bytes 8 to 79 of an audio block
// The 32-bit source word starts on the byte after the pack's id byte.
constexpr uint32_t aaux_word_offset = dv_aaux_pack_offset + 1;
constexpr uint32_t max_frame_samples = 6 * audio_blocks * 36;  // 1,944: a 50-field 16-bit frame
static_assert(max_frame_samples == dv_frame_audio_most);

// DIF sequences that carry one channel: half a 25 Mbit/s frame.
constexpr uint32_t channel_sequences(bool fifty_fields) { return fifty_fields ? 6 : 5; }
// Bytes of a whole 25 Mbit/s frame: both halves, which a stereo 16-bit frame reads.
constexpr uint32_t frame_bytes_of(bool fifty_fields) { return 2 * channel_sequences(fifty_fields) * dif_sequence_bytes; }

// Maps each signed 12-bit code to its 16-bit value. Codes below 512 in magnitude are unchanged;
// above that, each group of 256 codes doubles the step. For example, y = 767 gives k = 1 and 512 +
// 255 × 2 = 1022, and y = 768 gives k = 2 and 1024. A negative code c maps to -positive(-c - 1) -
// 1, so -513 maps to -513. The table is indexed by code + 2048.
constexpr std::array<int16_t, 4096> make_expansion()
{
    std::array<int16_t, 4096> t{};
    auto positive = [](int32_t y) {
        if (y < 512)
            return y;
        const int32_t k = y / 256 - 1;  // 1 to 6
        return (1 << (k + 8)) + (y - 256 * (k + 1)) * (1 << k);
    };
    for (int32_t y = -2048; y < 2048; ++y)
        t[static_cast<size_t>(y + 2048)] = static_cast<int16_t>(y >= 0 ? positive(y) : -positive(-y - 1) - 1);
    return t;
}
constexpr std::array<int16_t, 4096> expansion = make_expansion();
static_assert(expansion[512 + 2048] == 512 && expansion[767 + 2048] == 1022 && expansion[768 + 2048] == 1024);
static_assert(expansion[2047 + 2048] == 32704 && expansion[-513 + 2048] == -513 && expansion[0] == -32705);

// De-shuffle tables: the byte offset of every sample of a frame, for each field count and
// quantisation, computed once.
struct offset_table {
    uint32_t offset[max_frame_samples];
    uint32_t count;
};
// The four tables are built on first use, under C++'s static-initialisation guarantee. They are
// indexed as fifty fields × 2 + quantisation, and any non-zero quantisation picks the second table
// of its pair.
const offset_table& offsets_for(bool fifty_fields, uint32_t quantisation)
{
    static const auto tables = [] {
        auto* t = new std::array<offset_table, 4>;
        for (int fifty = 0; fifty < 2; ++fifty)
            for (uint32_t q = 0; q < 2; ++q) {
                offset_table& o = (*t)[static_cast<size_t>(fifty * 2 + static_cast<int>(q))];
                // For example, 50 fields at quantisation 0 give 9 × 6 × 36 = 1,944 samples, and 60
                // fields at quantisation 1 give 9 × 5 × 24 = 1,080.
                o.count = dv_sample_limit(fifty, q);
                for (uint32_t n = 0; n < o.count; ++n)
                    o.offset[n] = dv_sample_offset(fifty, q, n);
            }
        return t;
    }();
    return (*tables)[static_cast<size_t>((fifty_fields ? 2 : 0) + (quantisation ? 1 : 0))];
}

// Keeps the message as the parser's error text and returns -1, the failure value of the callers
// here.
int fail(avi_parser* p, const char* format, unsigned value)
{
    std::snprintf(p->error_text, sizeof p->error_text, format, value);
    return -1;
}

int16_t load_be16(const uint8_t* b) { return static_cast<int16_t>(b[0] << 8 | b[1]); }

// 16-bit samples: big-endian; 0x8000 marks a missing sample, replaced by the channel's last.
int16_t conceal16(dv_frame_audio* s, int channel, int16_t v)
{
    if (v == INT16_MIN)
        v = s->previous[channel];
    s->previous[channel] = v;
    return v;
}
// 12-bit codes: 0x800 (-2,048) marks a missing sample.
int16_t conceal12(dv_frame_audio* s, int channel, int32_t code)
{
    // Turns the unsigned code 0..4095 into -2048..2047, so 4095 becomes -1.
    if (code > 2047)
        code -= 4096;
    const int16_t v = code == -2048 ? s->previous[channel] : dv_expand_12bit(code);
    s->previous[channel] = v;
    return v;
}

void dv_pick_16bit_stereo_60(dv_frame_audio* s, int16_t* out, uint32_t o, const uint8_t* frame)
{
    out[0] = conceal16(s, 0, load_be16(frame + o));
    // The second channel sits in the frame's other half, five DIF sequences (60,000 bytes) further
    // on. The 50-field picker uses six sequences, 72,000 bytes.
    out[1] = conceal16(s, 1, load_be16(frame + o + channel_sequences(false) * dif_sequence_bytes));
}
void dv_pick_16bit_stereo_50(dv_frame_audio* s, int16_t* out, uint32_t o, const uint8_t* frame)
{
    out[0] = conceal16(s, 0, load_be16(frame + o));
    out[1] = conceal16(s, 1, load_be16(frame + o + channel_sequences(true) * dif_sequence_bytes));
}
void dv_pick_16bit_mono(dv_frame_audio* s, int16_t* out, uint32_t o, const uint8_t* frame)
{
    out[0] = conceal16(s, 0, load_be16(frame + o));
}
void dv_pick_12bit_stereo(dv_frame_audio* s, int16_t* out, uint32_t o, const uint8_t* frame)
{
    // Three bytes hold two 12-bit samples. Channel 0 takes the first byte and the high nibble of
    // the third; channel 1 takes the second byte and the low nibble. For example, 0x12 followed by
    // a third byte 0x34 gives 0x123.
    out[0] = conceal12(s, 0, frame[o] << 4 | frame[o + 2] >> 4);
    out[1] = conceal12(s, 1, frame[o + 1] << 4 | (frame[o + 2] & 15));
}
void dv_pick_12bit_mono(dv_frame_audio* s, int16_t* out, uint32_t o, const uint8_t* frame)
{
    out[0] = conceal12(s, 0, frame[o] << 4 | frame[o + 2] >> 4);
}

// Frequency code 2 means 32 kHz and 1 means 44.1 kHz. Every other code, 0 included, is taken as 48
// kHz.
uint32_t rate_of(uint32_t frequency)
{
    switch (frequency) {
    case 2:
        return 32000;
    case 1:
        return 44100;
    default:
        return 48000;
    }
}

// The video frame whose audio holds sample `position`: the nearest frame start.
int64_t frame_at(const dv_frame_audio& s, int64_t position)
{
    const int64_t rate = rate_of(s.frequency);
    const int64_t num = s.fifty_fields ? 25 : 30000;
    const int64_t den = s.fifty_fields ? 1 : 1001;
    // This rounds position × num / (rate × den) to the nearest frame. For example, at 50 fields
    // and 48 kHz, position 1000 gives 98,000 / 96,000 = 1, as 1000 samples are 0.52 of a frame.
    return (2 * position * num + rate * den) / (2 * rate * den);
}

// ---------------------------------------------------------------------------------------
// Video reads under the parser's lock.

using guard = std::lock_guard<plat::critical_section>;

// Each wrapper takes the audio side's lock, then calls the routine it replaced, so video reads
// never interleave with the audio side's own frame reads.
int locked_video_seek(avi_parser* p, uint32_t frame)
{
    guard held(*p->dv.lock);
    return p->dv.inner_video_seek(p, frame);
}
int locked_video_preroll(avi_parser* p, uint32_t frame, avi_decoder* decoder, const bitmap_info* out_format,
                         uint8_t* buffer, size_t capacity, void* destination)
{
    guard held(*p->dv.lock);
    return p->dv.inner_video_preroll(p, frame, decoder, out_format, buffer, capacity, destination);
}
int locked_video_read(avi_parser* p, uint32_t frame, uint8_t* buffer, size_t capacity, uint32_t* bytes,
                      uint32_t* flags)
{
    guard held(*p->dv.lock);
    return p->dv.inner_video_read(p, frame, buffer, capacity, bytes, flags);
}

void install_locked_routines(avi_parser* p)
{
    // A second install would save the wrappers themselves as the inner routines, so it is skipped.
    if (p->video_read == locked_video_read)
        return;
    p->dv.inner_video_seek = p->video_seek;
    p->dv.inner_video_preroll = p->video_preroll;
    p->dv.inner_video_read = p->video_read;
    p->video_seek = locked_video_seek;
    p->video_preroll = locked_video_preroll;
    p->video_read = locked_video_read;
}

// Where the video side will read next, so that the audio side's own reads leave it there.
struct video_place {
    bool has_table;
    uint32_t current_video;
    int64_t last_data_position;
    int64_t last_data_frame;
    uint32_t last_data_size;
    uint32_t last_frame_read;
};

// The video's chunk table (idx1 or scanned files); super-indexed files read by frame number.
avi_chunk_table* chunk_table(avi_parser* p)
{
    // Null for a super-indexed stream, a missing index, or an index too small to hold the table.
    if (p->video.has_super_index || !p->video.index || p->video.index_capacity < sizeof(avi_chunk_table))
        return nullptr;
    return reinterpret_cast<avi_chunk_table*>(p->video.index);
}

video_place save_place(avi_parser* p)
{
    video_place v{};
    if (const avi_chunk_table* t = chunk_table(p)) {
        v.has_table = true;
        v.current_video = t->current_video;
    }
    v.last_data_position = p->last_data_position;
    v.last_data_frame = p->last_data_frame;
    v.last_data_size = p->last_data_size;
    v.last_frame_read = p->last_frame_read;
    return v;
}

void restore_place(avi_parser* p, const video_place& v)
{
    // current_video is restored only when a table exists now and one was saved.
    if (avi_chunk_table* t = chunk_table(p); t && v.has_table)
        t->current_video = v.current_video;
    p->last_data_position = v.last_data_position;
    p->last_data_frame = v.last_data_frame;
    p->last_data_size = v.last_data_size;
    p->last_frame_read = v.last_frame_read;
}

// Reads frame f into the audio side's own buffer through the parser's own routines (the
// frame hook sees it), then puts the video side back where it was. The caller holds the lock.
int read_frame_aside(avi_parser* p, uint32_t f, uint32_t* bytes)
{
    const video_place saved = save_place(p);
    uint32_t flags = 0;
    *bytes = 0;
    // Calls the inner routines directly, as the caller already holds the lock. The frame hook runs
    // during this read and may add the frame's audio to the ring.
    int r = p->dv.inner_video_seek(p, f);
    if (r == 0)
        r = p->dv.inner_video_read(p, f, p->dv.frame_buffer, dv_frame_buffer_bytes, bytes, &flags);
    restore_place(p, saved);
    return r;
}

bool video_side_open(const avi_parser* p) { return p->video_file && p->video.index; }

// Whether a frame's own source word describes the stream that extraction started on.
bool same_structure(const dv_frame_audio& s, uint32_t word)
{
    return dv_aaux_50_fields(word) == s.fifty_fields && dv_aaux_quantisation(word) == s.quantisation &&
           dv_aaux_frequency(word) == s.frequency && dv_aaux_channels(word) == s.channels;
}

// Copies n samples into the ring at its write offset.
void write_ring(dv_audio_state& s, const int16_t* samples, uint32_t n)
{
    const uint32_t sample_bytes = s.audio.channels * 2;
    const auto* from = reinterpret_cast<const uint8_t*>(samples);
    for (uint32_t done = 0; done < n;) {
        // Each run stops at the ring's end, then the offset wraps to 0. For example, with 4-byte
        // samples, 100 bytes left and 30 samples to write, 25 go before the wrap and 5 after.
        // Callers only write what fits the free room.
        const uint32_t run = std::min(n - done, (s.capacity - s.write_offset) / sample_bytes);
        std::memcpy(s.ring + s.write_offset, from + size_t{done} * sample_bytes, size_t{run} * sample_bytes);
        done += run;
        s.write_offset += run * sample_bytes;
        if (s.write_offset >= s.capacity)
            s.write_offset = 0;
    }
}

}  // namespace

// The word's channel field is bits 13-14 and its mode is bits 8-11. It is mono when both are
// non-zero, or when the channel field is 0 and the mode is 2; it is stereo otherwise.
uint32_t dv_aaux_channels(uint32_t s)
{
    const uint32_t chn = (s >> 13) & 3;
    const uint32_t mode = (s >> 8) & 15;
    return (chn != 0 && mode != 0) || (chn == 0 && mode == 2) ? 1 : 2;
}

void dv_audio_format(uint32_t s, wave_format_ex* f)
{
    std::memset(f, 0, sizeof *f);
    f->wFormatTag = wave_format_pcm;
    f->nChannels = static_cast<uint16_t>(dv_aaux_channels(s));
    f->nSamplesPerSec = rate_of(dv_aaux_frequency(s));
    // The rate and block size count 2 bytes per sample for every quantisation, as the pickers
    // always deliver 16-bit samples.
    f->nAvgBytesPerSec = f->nSamplesPerSec * f->nChannels * 2;
    f->nBlockAlign = static_cast<uint16_t>(f->nChannels * 2);
    const uint32_t qu = dv_aaux_quantisation(s);
    f->wBitsPerSample = qu == dv_quantisation_16bit ? 16 : qu == dv_quantisation_12bit ? 12 : 20;
}

// The minimum count for the frequency plus the word's af_size. A frequency code above 2 gives 0,
// which dv_frame_audio_count treats as not whole.
uint32_t dv_audio_samples_per_frame(uint32_t s)
{
    static constexpr uint32_t minimum50[3] = {1896, 1742, 1264};
    static constexpr uint32_t minimum60[3] = {1580, 1452, 1053};
    const uint32_t smp = dv_aaux_frequency(s);
    if (smp > 2)
        return 0;
    return dv_aaux_af_size(s) + (dv_aaux_50_fields(s) ? minimum50[smp] : minimum60[smp]);
}

int16_t dv_expand_12bit(int32_t code) { return expansion[static_cast<size_t>(std::clamp(code, -2048, 2047) + 2048)]; }

// For example, at 60 fields and quantisation 0, sample 0 lies at (6 × 80) + 8 = 488. Sample 1 lies
// in sequence 2, block 3: (2 × 150 + 6 + 48) × 80 + 8 = 28,328.
uint32_t dv_sample_offset(bool fifty_fields, uint32_t quantisation, uint32_t n)
{
    const uint32_t N = channel_sequences(fifty_fields);
    const uint32_t ds = (n / 3 + 2 * (n % 3)) % N;
    const uint32_t b = 3 * (n % 3) + (n % (9 * N)) / (3 * N);
    const uint32_t p = 8 + (quantisation + 2) * (n / (9 * N));
    return (ds * dif_sequence_blocks + 6 + 16 * b) * dif_block_bytes + p;
}

uint32_t dv_sample_limit(bool fifty_fields, uint32_t quantisation)
{
    return audio_blocks * channel_sequences(fifty_fields) * (audio_block_samples_area / (quantisation + 2));
}

// Resets the concealment history. Only the 16-bit and 12-bit quantisations get a picker; any other
// gives a null picker and -1.
int dv_frame_audio_setup(dv_frame_audio* a, uint32_t word)
{
    a->fifty_fields = dv_aaux_50_fields(word);
    a->quantisation = dv_aaux_quantisation(word);
    a->frequency = dv_aaux_frequency(word);
    a->channels = dv_aaux_channels(word);
    a->previous[0] = a->previous[1] = 0;
    if (a->quantisation == dv_quantisation_16bit)
        a->picker = a->channels == 1 ? dv_pick_16bit_mono : a->fifty_fields ? dv_pick_16bit_stereo_50 : dv_pick_16bit_stereo_60;
    else if (a->quantisation == dv_quantisation_12bit)
        a->picker = a->channels == 1 ? dv_pick_12bit_mono : dv_pick_12bit_stereo;
    else
        a->picker = nullptr;
    return a->picker ? 0 : -1;
}

int64_t dv_frame_audio_before(const dv_frame_audio& a, int64_t f)
{
    const int64_t rate = rate_of(a.frequency);
    // Truncates. For example, at 48 kHz and 60 fields, frame 1 starts at 48,000 × 1001 / 30,000 =
    // 1601 and frame 5 at exactly 8008.
    return a.fifty_fields ? f * rate / 25 : f * rate * 1001 / 30000;
}

int64_t dv_frame_audio_frame_of(const dv_frame_audio& a, int64_t position)
{
    const int64_t rate = rate_of(a.frequency);
    int64_t f = a.fifty_fields ? position * 25 / rate : position * 30000 / (rate * 1001);
    // The division's rounding may land a frame early or late.
    while (f > 0 && dv_frame_audio_before(a, f) > position)
        --f;
    while (dv_frame_audio_before(a, f + 1) <= position)
        ++f;
    return f;
}

uint32_t dv_frame_audio_count(const dv_frame_audio& a, int64_t number, const uint8_t* frame, uint32_t bytes,
                              bool* whole)
{
    // A frame yields its samples only when it has the started stream's structure and all its
    // bytes; any other frame yields the silence of one frame's duration.
    *whole = false;
    if (frame && a.picker && bytes >= frame_bytes_of(a.fifty_fields) &&
        frame[dv_aaux_pack_offset] == dv_aaux_source_pack) {
        const uint32_t word = load_le32(frame + aaux_word_offset);
        const uint32_t n = dv_audio_samples_per_frame(word);
        if (same_structure(a, word) && n > 0 && n <= offsets_for(a.fifty_fields, a.quantisation).count) {
            *whole = true;
            return n;
        }
    }
    // For example, frame 0 at 48 kHz and 60 fields gives 1601 - 0 = 1601 silent samples, so a
    // later whole frame still starts at its proper place.
    return static_cast<uint32_t>(dv_frame_audio_before(a, number + 1) - dv_frame_audio_before(a, number));
}

void dv_frame_audio_take(dv_frame_audio* a, const uint8_t* frame, uint32_t n, bool whole, int16_t* out)
{
    if (!whole) {
        // Silence is zero bytes, n samples × channels × 2.
        std::memset(out, 0, size_t{n} * a->channels * 2);
        return;
    }
    const offset_table& table = offsets_for(a->fifty_fields, a->quantisation);
    for (uint32_t i = 0; i < n; ++i)
        a->picker(a, out + size_t{i} * a->channels, table.offset[i], frame);
}

// The hook for the probe read in dv_audio_start. It only counts the frame, since no structure is
// set up yet, and next_frame is set right after that read.
void count_frame(avi_parser* parser, const uint8_t*, uint32_t) { ++parser->dv.next_frame; }

int dv_audio_start(avi_parser* p, uint32_t frame)
{
    dv_audio_state& s = p->dv;
    // The buffers and lock are allocated once and reused when extraction starts again. Any failure
    // releases all three.
    if (!s.ring)
        s.ring = static_cast<uint8_t*>(std::malloc(dv_ring_bytes));
    if (!s.frame_buffer)
        s.frame_buffer = static_cast<uint8_t*>(std::malloc(dv_frame_buffer_bytes));
    if (!s.lock)
        s.lock = new (std::nothrow) plat::critical_section;
    if (!s.ring || !s.frame_buffer || !s.lock) {
        dv_audio_release(p);
        return fail(p, "malloc(%d) failed.", dv_ring_bytes);
    }
    install_locked_routines(p);
    guard held(*s.lock);

    // The stream's audio as the starting frame states it; a frame that cannot be read, or
    // carries no source pack, leaves the DVINFO's word.
    p->frame_hook = count_frame;
    uint32_t bytes = 0;
    if (read_frame_aside(p, frame, &bytes) == 0 && bytes >= aaux_word_offset + 4 &&
        s.frame_buffer[dv_aaux_pack_offset] == dv_aaux_source_pack)
        s.aaux_source = load_le32(s.frame_buffer + aaux_word_offset);

    s.next_frame = frame;
    s.read_offset = 0;
    s.write_offset = 0;
    s.capacity = dv_ring_bytes;
    s.buffered = 0;
    // On failure the hook is still count_frame, so no audio is extracted.
    if (dv_frame_audio_setup(&s.audio, s.aaux_source) != 0)
        return fail(p, "DV audio with quantisation code %u is not supported.", s.audio.quantisation);
    p->frame_hook = dv_audio_extract_frame;
    return 0;
}

void dv_audio_extract_frame(avi_parser* p, const uint8_t* frame, uint32_t bytes)
{
    dv_audio_state& s = p->dv;
    // Each frame's audio once, in order: a frame read out of turn (a seek, a pre-roll, a
    // frame the audio side has read already) adds nothing.
    if (!s.ring || !s.audio.picker || p->last_frame_read != s.next_frame)
        return;
    bool whole = false;
    const uint32_t n = dv_frame_audio_count(s.audio, s.next_frame, frame, bytes, &whole);
    // Never over samples not read yet: the frame is left for the audio side to read again.
    const uint32_t room = s.capacity / (s.audio.channels * 2) - static_cast<uint32_t>(s.buffered);
    if (n > room)
        return;
    int16_t samples[2 * dv_frame_audio_most];
    dv_frame_audio_take(&s.audio, frame, n, whole, samples);
    write_ring(s, samples, n);
    s.buffered += static_cast<int32_t>(n);
    ++s.next_frame;
}

int dv_audio_read(avi_parser* p, int64_t, uint32_t count, uint8_t* buffer, size_t size, uint32_t* bytes,
                  uint32_t* samples)
{
    *bytes = 0;
    *samples = 0;
    dv_audio_state& s = p->dv;
    if (!s.ring || !s.lock)
        return fail(p, "DV audio extraction has not started.", 0);
    guard held(*s.lock);
    const uint32_t sample_bytes = s.audio.channels * 2;
    // At most count samples and as many as the buffer holds. The position argument is ignored:
    // reads continue from next_frame.
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(count, size / sample_bytes));
    while (video_side_open(p) && static_cast<uint32_t>(s.buffered) < want && s.next_frame < p->total_frames) {
        const uint32_t before = s.next_frame;
        uint32_t n = 0;
        const int r = read_frame_aside(p, before, &n);
        if (r < 0 && s.buffered == 0)
            return -1;
        // Stops on a read error or when a frame added nothing, for example a frame too large for
        // the free room. A failure after some samples were buffered still hands those out.
        if (r != 0 || s.next_frame == before)
            break;
    }
    // An empty ring is a successful read of zero samples.
    if (s.buffered <= 0)
        return 0;
    const uint32_t t = std::min(want, static_cast<uint32_t>(s.buffered));
    uint32_t done = 0;
    while (done < t) {
        // The same wrap-around as write_ring, from the read offset.
        const uint32_t run = std::min(t - done, (s.capacity - s.read_offset) / sample_bytes);
        std::memcpy(buffer + size_t{done} * sample_bytes, s.ring + s.read_offset, size_t{run} * sample_bytes);
        done += run;
        s.read_offset += run * sample_bytes;
        if (s.read_offset >= s.capacity)
            s.read_offset = 0;
    }
    s.buffered -= static_cast<int32_t>(t);
    *samples = t;
    *bytes = t * sample_bytes;
    return 0;
}

int dv_audio_seek(avi_parser* p, int64_t position)
{
    dv_audio_state& s = p->dv;
    if (!s.ring || !s.lock)
        return fail(p, "DV audio extraction has not started.", 0);
    guard held(*s.lock);
    // The frame nearest the position, limited to 0..total_frames. Negative positions count as 0.
    const int64_t f = std::clamp<int64_t>(frame_at(s.audio, std::max<int64_t>(position, 0)), 0, p->total_frames);
    s.next_frame = static_cast<uint32_t>(f);
    // With the video side closed, the audio side reads the frames through its own handle.
    if (!p->video_file && p->audio_file) {
        p->video_file = p->audio_file;
        p->audio_read = dv_audio_read;
        s.inner_video_seek(p, s.next_frame);
    }
    // Samples already buffered belong to the old position, so the ring is emptied.
    s.read_offset = 0;
    s.write_offset = 0;
    s.buffered = 0;
    return 0;
}

void dv_audio_release(avi_parser* p)
{
    dv_audio_state& s = p->dv;
    // Puts back the routines that install saved, but only when the wrappers are in place.
    if (p->video_read == locked_video_read) {
        p->video_seek = s.inner_video_seek;
        p->video_preroll = s.inner_video_preroll;
        p->video_read = s.inner_video_read;
    }
    // Freeing null pointers is harmless and every pointer is reset here, so a second release does
    // nothing more.
    std::free(s.ring);
    std::free(s.frame_buffer);
    delete s.lock;
    s.ring = nullptr;
    s.frame_buffer = nullptr;
    s.lock = nullptr;
    s.audio.picker = nullptr;
    s.read_offset = 0;
    s.write_offset = 0;
    s.capacity = 0;
    s.buffered = 0;
}

}  // namespace media
