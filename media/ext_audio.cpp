/*
 * Reads the sound of an external WAVE, AIFF or AVI file as 16-bit PCM for a job. ext_audio_open
 * reads the file's headers (ext_audio_read_header for WAVE and AIFF, open_avi for AVI), checks the
 * format, points the reader's seek and read at the file_ or avi_ pair, and rewrites `format` for
 * the channels asked. Every read goes through read_frames, which pulls stored frames from a piece
 * reader (file_piece or avi_piece) and turns mono into stereo or back when the two differ. For
 * WAVE and AIFF, file_piece and file_seek share the reading state in `remaining`, `data_frames`
 * and `declared_frames`.
 */
#include "media/ext_audio.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "media/acm.h"
#include "media/avi_parser.h"
#include "media/dv_audio.h"
#include "media/log.h"
#include "media/resampler.h"
#include "platform/file.h"

namespace media {

namespace {

// These ids are compared with load_le32 of the file's bytes, in AIFF files as well as RIFF ones.
constexpr uint32_t fcc_riff = make_fourcc("RIFF");
constexpr uint32_t fcc_wave = make_fourcc("WAVE");
constexpr uint32_t fcc_avi = make_fourcc("AVI ");
constexpr uint32_t fcc_form = make_fourcc("FORM");
constexpr uint32_t fcc_aiff = make_fourcc("AIFF");
constexpr uint32_t fcc_fmt = make_fourcc("fmt ");
constexpr uint32_t fcc_data = make_fourcc("data");
constexpr uint32_t fcc_comm = make_fourcc("COMM");
constexpr uint32_t fcc_ssnd = make_fourcc("SSND");
constexpr uint32_t fcc_auds = make_fourcc("auds");
constexpr uint32_t fcc_iavs = make_fourcc("iavs");

// AIFF sampling rates are 80-bit extended numbers; the integer rates a file can hold have
// exponents from 2^0 to 2^30.
constexpr uint16_t aiff_exponent_min = 0x4000;
constexpr uint16_t aiff_exponent_max = 0x401E;

// Sample frames converted at a time between one and two channels.
constexpr int32_t piece_frames = 2048;

// Writes the formatted message into the reader's error_text, cut to its size, and answers -1 so
// that callers can return it directly.
int fail(ext_audio_reader* r, const char* format, ...) __attribute__((format(printf, 2, 3)));
int fail(ext_audio_reader* r, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(r->error_text, sizeof r->error_text, format, ap);
    va_end(ap);
    return -1;
}

// Big-endian loads serve AIFF's numbers; RIFF's numbers use load_le32.
uint16_t load_be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t load_be32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Reads exactly count bytes: 0; a short read writes its message and answers the count read
// (-1 when nothing was read); a failed read -1.
int read_exact(size_t count, ext_audio_reader* r, void* buffer)
{
    size_t got = 0;
    if (!plat::file_read(r->file, buffer, count, &got)) {
        char sys[error_text_size];
        return fail(r, "ReadFile: %s", format_last_error(sys));
    }
    if (got == count)
        return 0;
    fail(r, "Read only %lu bytes, while expecting %lu bytes", static_cast<unsigned long>(got),
         static_cast<unsigned long>(count));
    // A count above INT_MAX cannot be answered and becomes -1. Any nonzero answer makes the
    // callers' `if (read_exact(...))` fail.
    return got > 0 && got <= INT_MAX ? static_cast<int>(got) : -1;
}

// Moves the file by a distance from where it is.
int skip(ext_audio_reader* r, int64_t distance)
{
    if (!plat::file_seek(r->file, distance, plat::seek_from::current, nullptr)) {
        char sys[error_text_size];
        return fail(r, "set_file_pos(%" PRId64 ", %lu): %s", distance, 1ul, format_last_error(sys));
    }
    return 0;
}

// The file's current offset, read back through a seek of zero bytes from where it is.
int64_t position(ext_audio_reader* r)
{
    int64_t at = 0;
    plat::file_seek(r->file, 0, plat::seek_from::current, &at);
    return at;
}

// The file's length in bytes, which frames_in holds the header's sizes against.
int64_t size_of(ext_audio_reader* r)
{
    int64_t size = 0;
    plat::file_size(r->file, &size);
    return size;
}

// A data size this large is what a writer that could not seek back to its header leaves there
// (0xFFFFFFFF, 0x7FFFF000 from a pipe): the data then runs to the end of the file.
constexpr int64_t unknown_data_size = 0x7F000000;

// The sample frames of a data chunk that the file really holds; the ones its header gives go
// to declared_frames.
uint32_t frames_in(ext_audio_reader* r, int64_t data_size, uint32_t align)
{
    // Bytes the file really has after the data's start, or 0 if data_start lies past its end.
    // Example: a data chunk giving 1,000,000 bytes of stereo (align 4), in a file with 600,000
    // bytes after data_start, gives 150,000 frames and declares 250,000.
    const int64_t there = std::max<int64_t>(size_of(r) - r->data_start, 0);
    const auto frames = static_cast<uint32_t>(std::min<int64_t>(std::min(data_size, there) / align, UINT32_MAX));
    // A size of unknown_data_size or more says nothing of the real length. The frames present are
    // then taken as declared, so a file that ends there is not reported as cut.
    r->declared_frames =
        data_size >= unknown_data_size ? frames : static_cast<uint32_t>(std::min<int64_t>(data_size / align, UINT32_MAX));
    return frames;
}

// A read that wants sample frames past the end of a file cut inside its data.
int cut_short(ext_audio_reader* r)
{
    return fail(r, "The file \"%s\" ends inside its sound data: it holds %lu of the %lu sample frames its header "
                   "gives.",
                r->path, static_cast<unsigned long>(r->data_frames), static_cast<unsigned long>(r->declared_frames));
}

bool is_pcm16(const wave_format_stored& f)
{
    return wave_format_stored_tag(f) == wave_format_pcm && f.format.wBitsPerSample == 16;
}

// The checks every external file passes: 16-bit PCM, one or two channels, a plausible rate.
int check_format(ext_audio_reader* r)
{
    // Every check reads the format as the file stores it, so this must run before deliver_channels
    // replaces it.
    const wave_format_ex& f = r->format.format;
    if (!is_pcm16(r->format))
        return fail(r, "External audio must be 16-bit PCM; this file holds %s.", acm_format_words(r->format).c_str());
    if (f.nChannels < 1 || f.nChannels > 2)
        return fail(r, "External audio must have one or two channels; this file has %u.", f.nChannels);
    // With 16 bits the block must be exactly 2 bytes per channel: 2 for mono, 4 for stereo.
    // read_frames and file_piece size everything by that.
    if (f.nBlockAlign != f.nChannels * 2)
        return fail(r, "External audio with a block alignment of %u bytes is not 16-bit PCM.", f.nBlockAlign);
    if (!audio_rate_plausible(f.nSamplesPerSec))
        return fail(r, "A sampling rate of %lu Hz is not supported.", static_cast<unsigned long>(f.nSamplesPerSec));
    return 0;
}

// Delivers `channels` (1 or 2; 0: the file's own) from now on.
void deliver_channels(ext_audio_reader* r, int32_t channels)
{
    // stored_channels keeps the file's own count even when the format is rewritten below;
    // file_piece and avi_piece size their reads by it.
    r->stored_channels = r->format.format.nChannels;
    if (channels < 1 || channels > 2 || channels == r->stored_channels)
        return;
    wave_format_ex& f = r->format.format;
    // The rate is saved before the memset clears the whole stored format, extra bytes included. f
    // still names the format's first part afterwards.
    const uint32_t rate = f.nSamplesPerSec;
    std::memset(&r->format, 0, sizeof r->format);
    // Example: stereo at 44100 Hz asked as mono gives 1 channel, 88,200 bytes a second and 2-byte
    // blocks.
    f = wave_format_ex{wave_format_pcm, static_cast<uint16_t>(channels), rate, rate * static_cast<uint32_t>(channels) * 2,
                       static_cast<uint16_t>(channels * 2), 16, 0};
}

// Stored sample frames in their own channels: what one kind of file reads.
using piece_reader = int (*)(ext_audio_reader* r, int32_t frames, int16_t* buffer, int32_t* got);

// Reads up to `count` frames into the caller's buffer (at most `size` bytes) in the channels
// delivered, converting one and two channels into each other through a piece buffer.
int read_frames(ext_audio_reader* r, int32_t count, void* buffer, int32_t size, int32_t* bytes, int32_t* samples,
                piece_reader read_piece)
{
    *bytes = 0;
    *samples = 0;
    const int out_channels = r->format.format.nChannels;
    const int in_channels = r->stored_channels;
    // The frames asked, capped by the whole output frames that fit in `size`, with negatives taken
    // as 0. Example: a count of 1000 into 100 bytes of stereo gives 25.
    const int32_t want = std::min(std::max(count, 0), std::max(size, 0) / (2 * out_channels));
    auto* out = static_cast<int16_t*>(buffer);
    // With the same channels, the piece reader fills the caller's buffer directly and nothing is
    // copied.
    if (out_channels == in_channels) {
        int32_t got = 0;
        const int rc = want > 0 ? read_piece(r, want, out, &got) : 0;
        *samples = got;
        *bytes = got * 2 * out_channels;
        return rc;
    }
    // Room for piece_frames stored frames of two channels, the most a stored file has. The loop
    // asks for at most piece_frames at a time.
    int16_t piece[piece_frames * 2];
    int32_t done = 0;
    while (done < want) {
        int32_t got = 0;
        const int rc = read_piece(r, std::min(piece_frames, want - done), piece, &got);
        for (int32_t i = 0; i < got; ++i) {
            int16_t* o = out + static_cast<ptrdiff_t>(done + i) * out_channels;
            if (out_channels == 2) {
                // Mono to stereo: the one sample goes to both channels.
                o[0] = o[1] = piece[i];
            } else {
                // Stereo to mono: the average of the two samples, summed as int so the sum cannot
                // overflow 16 bits. Example: 30000 and 20000 give 25000.
                o[0] = static_cast<int16_t>((piece[2 * i] + piece[2 * i + 1]) / 2);
            }
        }
        done += got;
        // Frames that a piece delivered before its error still count in what the caller is told.
        if (rc != 0) {
            *samples = done;
            *bytes = done * 2 * out_channels;
            return rc;
        }
        // A piece of no frames is the end of the data; without this check the loop would ask again
        // forever.
        if (got == 0)
            break;
    }
    *samples = done;
    *bytes = done * 2 * out_channels;
    return 0;
}

// ---------------------------------------------------------------------------------------
// WAVE and AIFF: the samples from the data's start, big-endian ones swapped.

int file_piece(ext_audio_reader* r, int32_t frames, int16_t* buffer, int32_t* got)
{
    *got = 0;
    const uint32_t align = r->stored_channels * 2u;
    // Never more than the frames left in the data, so a read stops at the data's end whatever
    // follows it in the file.
    const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(frames), r->remaining);
    if (n == 0)
        return frames > 0 && r->data_frames < r->declared_frames ? cut_short(r) : 0;
    size_t read = 0;
    if (!plat::file_read(r->file, buffer, size_t{n} * align, &read)) {
        char sys[error_text_size];
        return fail(r, "ReadFile: %s", format_last_error(sys));
    }
    // Only whole frames count; a trailing part frame of a cut file is dropped.
    const auto whole = static_cast<uint32_t>(read / align);
    // A file that ends early (cut while it is read) ends the data there, and a later read fails.
    if (whole < n) {
        // Example: data_frames 1000 with 200 remaining, and only 150 whole frames read, leaves
        // data_frames at 950. With declared_frames still larger, the next read reaches cut_short.
        r->data_frames = r->data_frames - r->remaining + whole;
        r->remaining = 0;
    } else {
        r->remaining -= n;
    }
    // AIFF stores its samples big-endian, so each 16-bit sample's two bytes are swapped in place.
    if (r->big_endian)
        for (size_t i = 0; i < size_t{whole} * r->stored_channels; ++i)
            buffer[i] = static_cast<int16_t>(static_cast<uint16_t>(buffer[i]) >> 8 | static_cast<uint16_t>(buffer[i]) << 8);
    *got = static_cast<int32_t>(whole);
    return 0;
}

int file_seek(ext_audio_reader* r, int64_t frame)
{
    // Frames outside 0..data_frames are clamped. A seek past the end therefore leaves no frames
    // remaining, and the next read answers 0 frames or the cut error.
    const int64_t at = std::clamp<int64_t>(frame, 0, r->data_frames);
    // The byte offset is data_start plus 2 bytes per stored channel per frame. Example: frame 100
    // of stereo data that starts at 44 lies at 444.
    if (!plat::file_seek(r->file, r->data_start + at * r->stored_channels * 2, plat::seek_from::begin, nullptr)) {
        char sys[error_text_size];
        return fail(r, "set_file_pos(%" PRId64 ", %lu): %s", r->data_start + at * r->stored_channels * 2, 0ul,
                    format_last_error(sys));
    }
    // remaining is what file_piece counts down; a seek resets it to the frames after the new
    // place.
    r->remaining = static_cast<uint32_t>(r->data_frames - at);
    return 0;
}

// The position argument is not used: reads go on from where the last seek or read left the file.
int file_read(ext_audio_reader* r, int64_t, int32_t count, void* buffer, int32_t size, int32_t* bytes, int32_t* samples)
{
    return read_frames(r, count, buffer, size, bytes, samples, file_piece);
}

// ---------------------------------------------------------------------------------------
// AVI: the parser's audio (its 'auds' stream, or the audio of a DV type 1 stream).

int avi_piece(ext_audio_reader* r, int32_t frames, int16_t* buffer, int32_t* got)
{
    *got = 0;
    avi_parser* p = r->parser;
    uint32_t bytes = 0, blocks = 0;
    // The parser is given the frame count, and room for that many stored frames as its buffer
    // size.
    const int rc = p->audio_read(p, 0, static_cast<uint32_t>(frames), reinterpret_cast<uint8_t*>(buffer),
                                 size_t(frames) * r->stored_channels * 2, &bytes, &blocks);
    *got = static_cast<int32_t>(std::min<uint32_t>(bytes / (r->stored_channels * 2u), static_cast<uint32_t>(frames)));
    if (rc != 0)
        return fail(r, "%s", p->error_text);
    return 0;
}

int avi_seek(ext_audio_reader* r, int64_t frame)
{
    avi_parser* p = r->parser;
    // Negative positions go to 0; a position past the end is left to the parser.
    if (p->audio_seek(p, std::max<int64_t>(frame, 0)) != 0)
        return fail(r, "%s", p->error_text);
    return 0;
}

int avi_read(ext_audio_reader* r, int64_t, int32_t count, void* buffer, int32_t size, int32_t* bytes, int32_t* samples)
{
    return read_frames(r, count, buffer, size, bytes, samples, avi_piece);
}

// avi_parser_destroy releases what the parser holds, then delete frees the object that open_avi
// made with new. The null check makes a second call do nothing.
void free_parser(ext_audio_reader* r)
{
    if (!r->parser)
        return;
    avi_parser_destroy(r->parser);
    delete r->parser;
    r->parser = nullptr;
}

int open_avi(ext_audio_reader* r, const char* path)
{
    // A nothrow new answers null instead of throwing, and that null is turned into the reader's
    // message.
    auto* p = new (std::nothrow) avi_parser;
    if (!p)
        return fail(r, "malloc(%lu) failed.", static_cast<unsigned long>(sizeof(avi_parser)));
    avi_parser_init(p);
    // Set before the open so that free_parser can undo every failure below.
    r->parser = p;
    if (avi_parser_open(p, path) != 0) {
        fail(r, "%s", p->error_text);
        free_parser(r);
        return -1;
    }
    r->seek = avi_seek;
    r->read = avi_read;
    // Cleared so that the bytes past what is copied below are zero.
    std::memset(&r->format, 0, sizeof r->format);
    if (p->audio.header.fccType == fcc_auds) {
        // Only the audio is read: the video side goes.
        avi_parser_close_video(p);
        // The base format plus as many extra bytes as its cbSize gives, never more than the extra
        // space holds.
        const size_t n = sizeof(wave_format_ex) + std::min<size_t>(p->audio_format.format.cbSize, sizeof p->audio_format.extra);
        std::memcpy(&r->format, &p->audio_format, n);
    } else if (p->video.header.fccType == fcc_iavs) {
        // DV type 1: the audio is in the video frames, which it reads through the video side.
        if (dv_audio_start(p, 0) != 0) {
            fail(r, "%s", p->error_text);
            free_parser(r);
            return -1;
        }
        // The format is derived from p->dv.aaux_source, as dv_audio_start left it.
        dv_audio_format(p->dv.aaux_source, &r->format.format);
        // 12-bit DV audio is given as 16 bits; check_format would refuse it otherwise.
        if (r->format.format.wBitsPerSample == 12)
            r->format.format.wBitsPerSample = 16;
    } else {
        fail(r, "The file \"%s\" has no audio.", path);
        free_parser(r);
        return -1;
    }
    return 0;
}

}  // namespace

int ext_audio_read_header(ext_audio_reader* r)
{
    // Room for the 18 bytes of an AIFF COMM body, the most read at once.
    uint8_t b[18];
    // The 12-byte header: the id, a size that is not used, and the form type.
    if (read_exact(12, r, b))
        return -1;
    const uint32_t id = load_le32(b);
    const uint32_t form = load_le32(b + 8);
    // AVI is left to open_avi, which opens the file again through the parser.
    if (id == fcc_riff && form == fcc_avi)
        return 1;
    if (id == fcc_riff && form == fcc_wave) {
        r->seek = file_seek;
        r->read = file_read;
        // The fmt chunk must come right after the header; no other chunk may precede it.
        if (read_exact(8, r, b))
            return -1;
        if (load_le32(b) != fcc_fmt)
            return fail(r, "Can't find fmt chunk.");
        const uint32_t size = load_le32(b + 4);
        if (size < 16)
            return fail(r, "The fmt chunk of %lu bytes is too short.", static_cast<unsigned long>(size));
        std::memset(&r->format, 0, sizeof r->format);
        // Only as much as the stored format holds is read; the rest of a longer fmt chunk is
        // skipped below.
        const uint32_t kept = std::min<uint32_t>(size, sizeof r->format);
        if (read_exact(kept, r, &r->format))
            return -1;
        // cbSize is capped to the extra bytes actually kept after the 18-byte base; a 16-byte fmt
        // chunk has none.
        r->format.format.cbSize = size >= 18 ? std::min<uint16_t>(r->format.format.cbSize, static_cast<uint16_t>(kept - 18)) : 0;
        // Skips the unread rest and the pad byte that follows every odd-sized RIFF chunk. Example:
        // a 41-byte chunk read whole moves 1 more byte.
        if (skip(r, int64_t{size} - kept + (size & 1)))
            return -1;
        for (;;) {
            if (read_exact(8, r, b))
                return -1;
            const uint32_t chunk = load_le32(b + 4);
            if (load_le32(b) == fcc_data) {
                // The data starts right after its 8-byte chunk header.
                r->data_start = position(r);
                // A zero alignment is refused here, before frames_in divides by it.
                if (r->format.format.nBlockAlign == 0)
                    return fail(r, "External audio with a block alignment of 0 bytes is not 16-bit PCM.");
                // chunk is the data's declared byte size, which frames_in holds against the file's
                // length.
                r->data_frames = frames_in(r, chunk, r->format.format.nBlockAlign);
                r->remaining = r->data_frames;
                r->big_endian = false;
                return 0;
            }
            // Any other chunk is skipped with its pad byte until a data chunk appears; the file's
            // end then fails the read.
            if (skip(r, int64_t{chunk} + (chunk & 1)))
                return -1;
        }
    }
    if (id == fcc_form && form == fcc_aiff) {
        r->seek = file_seek;
        r->read = file_read;
        uint32_t size = 0;
        for (;;) {
            if (read_exact(8, r, b))
                return -1;
            // AIFF chunk sizes are big-endian, while the ids compare as they do for RIFF.
            size = load_be32(b + 4);
            if (load_le32(b) == fcc_comm)
                break;
            if (skip(r, int64_t{size} + (size & 1)))
                return -1;
        }
        // The COMM body must hold the channels, the frame count, the bits and the 10-byte rate.
        if (size < 18)
            return fail(r, "The COMM chunk of %lu bytes is too short.", static_cast<unsigned long>(size));
        // The 18 bytes are read, then the rest of the chunk and its pad byte are skipped.
        if (read_exact(18, r, b) || skip(r, int64_t{size} - 18 + (size & 1)))
            return -1;
        const uint16_t channels = load_be16(b);
        // The frame count at b+2 is not used: the frames come from the SSND size.
        const uint16_t bits = load_be16(b + 6);
        const uint16_t exponent = load_be16(b + 8);
        const uint32_t mantissa = load_be32(b + 10);
        if (exponent < aiff_exponent_min || exponent > aiff_exponent_max)
            return fail(r, "The AIFF sampling rate (exponent 0x%04X) is not a rate this program reads.", exponent);
        // In the range checked, exponent & 0xFF is the exponent less 0x4000. Shifting the top 32
        // mantissa bits right by 30 minus that leaves the integer rate. Example: 44100 Hz is
        // stored with exponent 0x400E and mantissa 0xAC440000, and 0xAC440000 >> 16 is 44100.
        const uint32_t rate = mantissa >> (30 - (exponent & 0xFF));
        if (rate == 0)
            return fail(r, "The AIFF file gives a sampling rate of 0 Hz.");
        // Bytes per frame: 16-bit stereo gives 4. check_format later refuses any width other than
        // 16 bits.
        const uint32_t align = bits / 8u * channels;
        std::memset(&r->format, 0, sizeof r->format);
        r->format.format = wave_format_ex{wave_format_pcm, channels, rate, align * rate, static_cast<uint16_t>(align), bits, 0};
        for (;;) {
            if (read_exact(8, r, b))
                return -1;
            size = load_be32(b + 4);
            if (load_le32(b) == fcc_ssnd)
                break;
            if (skip(r, int64_t{size} + (size & 1)))
                return -1;
        }
        // The SSND body starts with an offset to the first sample and a block size, 8 bytes in
        // all; the block size is not used.
        if (read_exact(8, r, b))
            return -1;
        const uint32_t offset = load_be32(b);
        // The sound data: what the chunk says after its offset, no more than the file holds.
        const int64_t data = std::max<int64_t>(int64_t{size} - 8 - offset, 0);
        // Skips the offset's bytes to reach the first sample.
        if (skip(r, offset))
            return -1;
        r->data_start = position(r);
        // A zero alignment, from 0 channels or fewer than 8 bits, gives no frames; check_format
        // refuses such a file in any case.
        r->data_frames = align ? frames_in(r, data, align) : 0;
        r->remaining = r->data_frames;
        // Marks the samples for file_piece's byte swap.
        r->big_endian = true;
        return 0;
    }
    return fail(r, "%.4s : unknown file type.", reinterpret_cast<const char*>(id == fcc_riff ? b + 8 : b + 8));
}

int ext_audio_open(ext_audio_reader* r, const char* path, int32_t channels)
{
    // Closing first lets a reader be opened again without keeping the previous file or parser.
    ext_audio_close(r);
    r->error_text[0] = '\0';
    // The path is kept, cut to the field's size, for later messages such as cut_short's.
    std::snprintf(r->path, sizeof r->path, "%s", path ? path : "");
    r->file = plat::file_open(path, plat::open_read | plat::open_existing | plat::open_sequential | plat::open_regular);
    if (!r->file) {
        char sys[error_text_size];
        return fail(r, "CreateFile(\"%s\") : %s", path, format_open_failure(sys, path));
    }
    const int kind = ext_audio_read_header(r);
    if (kind < 0) {
        ext_audio_close(r);
        return kind;
    }
    // For AVI the plain file handle is closed, and the parser opens the file itself.
    if (kind == 1) {
        plat::file_close(r->file);
        r->file = nullptr;
        if (open_avi(r, path))
            return -1;
    }
    // Checked on the stored format, before deliver_channels rewrites it.
    if (check_format(r)) {
        ext_audio_close(r);
        return -1;
    }
    deliver_channels(r, channels);
    // A file without a sample frame has no sound to give a job, which would be encoded with a
    // silent track in its place: it is refused here, whatever kind of file it is.
    int16_t first[2];
    int32_t bytes = 0, frames = 0;
    // A one-frame test read through the chosen read function. `first` holds one stereo frame, the
    // most one frame can be.
    if (r->read(r, 0, 1, first, sizeof first, &bytes, &frames) != 0) {
        ext_audio_close(r);
        return -1;
    }
    if (frames == 0) {
        fail(r, "The file \"%s\" holds no sound.", path);
        ext_audio_close(r);
        return -1;
    }
    // The test read moved the file; seeking to 0 puts the reader back at the first sample.
    if (r->seek(r, 0) != 0) {
        ext_audio_close(r);
        return -1;
    }
    return 0;
}

// Resets the reader so that ext_audio_is_open turns false. error_text, path and format are left as
// they are, so a message written before a close can still be read.
int ext_audio_close(ext_audio_reader* r)
{
    if (r->file)
        plat::file_close(r->file);
    r->file = nullptr;
    free_parser(r);
    r->seek = nullptr;
    r->read = nullptr;
    r->remaining = 0;
    r->data_start = 0;
    r->data_frames = 0;
    r->declared_frames = 0;
    r->stored_channels = 0;
    return 0;
}

int ext_audio_seek(ext_audio_reader* r, int64_t position)
{
    // A reader with no file, or one whose open failed before its pointers were set, is refused
    // with a message.
    if (!ext_audio_is_open(r) || !r->seek)
        return fail(r, "No external audio file is open.");
    return r->seek(r, position);
}

int ext_audio_read(ext_audio_reader* r, int64_t position, int32_t count, void* buffer, int32_t size, int32_t* bytes,
                   int32_t* samples)
{
    *bytes = 0;
    *samples = 0;
    // The counts are cleared first, so a refused call still reports nothing read.
    if (!ext_audio_is_open(r) || !r->read)
        return fail(r, "No external audio file is open.");
    return r->read(r, position, count, buffer, size, bytes, samples);
}

}  // namespace media
