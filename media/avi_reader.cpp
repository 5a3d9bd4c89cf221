/*
 * Reads AVI video frames into one of several pixel layouts (YUY2, 32-bit bottom-up or top-down,
 * 24-bit bottom-up) and reads the file's audio, through two readers: AVI1 over the avifile stream
 * calls, and AVI2 over a parser that reads by position and can pre-roll decoders. prepare_decoder
 * picks, for decoder slot 0 or 1, a converter function from the stream's compression and the
 * wanted layout; each frame read then calls that converter. The converter fetches stored data
 * through read_compressed and then copies it, converts it, or feeds it to a decompressor or the DV
 * bridge. A dropped or undecodable frame repeats the last delivered picture, which
 * last_destination and have_picture track. Each slot's decompressor progress lives in its
 * decode_sequence, which decode_picture, restart and the pre-roll keep in step.
 */
#include "media/avi_reader.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "imaging/slots.h"
#include "media/avifile.h"
#include "media/dv_bridge.h"
#include "media/frame_ring.h"
#include "media/log.h"
#include "media/perf_counters.h"

namespace media {

namespace {

// Bit mask that prepare_decoder reads through reader_decoded_formats to choose a fallback when a
// decompressor refuses YUY2. The initial 3 includes the decoded_rgb32 bit. Being atomic, a store
// from one thread is seen whole by a load on another.
std::atomic<uint8_t> g_decoded_formats{3};

// The bit of the mask that lets a fallback go to 32-bit pixels; without it the fallback is 24-bit
// bottom-up.
constexpr uint8_t decoded_rgb32 = 2;

// Both letter cases of YUY2 are taken as an uncompressed YUY2 stream.
constexpr uint32_t fcc_yuy2_upper = make_fourcc("YUY2");
constexpr uint32_t fcc_yuy2_lower = make_fourcc("yuy2");
// The three DV codes: a failed open under one of them retries with another, and a DV decompressor
// that cannot give the wanted output falls back to the DV bridge.
constexpr uint32_t fcc_dvsd = make_fourcc("dvsd");
constexpr uint32_t fcc_cdvc_lower = make_fourcc("cdvc");
constexpr uint32_t fcc_cdvc_upper = make_fourcc("CDVC");
// auds marks an AVI2 audio stream, and iavs a video stream whose audio is pulled out of the DV
// frames.
constexpr uint32_t fcc_auds = make_fourcc("auds");
constexpr uint32_t fcc_iavs = make_fourcc("iavs");
// Compression values that prepare_decoder rejects with a message.
constexpr uint32_t bi_jpeg = 4;
constexpr uint32_t bi_png = 5;

// Tested on the FourCC that actually opened the decompressor, which may be the handler rather than
// biCompression.
bool is_dv_fourcc(uint32_t f) { return f == fcc_dvsd || f == fcc_cdvc_lower || f == fcc_cdvc_upper; }

// Converters receive the base CAV pointer; this cast is valid only for readers built as AVIbase.
AVIbase* avi(CAV* reader) { return static_cast<AVIbase*>(reader); }

// Rows of a bitmap: where the picture's top row is and the step to the next row down.
struct row_walk {
    const uint8_t* top;
    // Negative for a bottom-up bitmap, so top + y * step is always row y counted from the top of
    // the picture.
    ptrdiff_t step;
};

// A stored bitmap of h rows of `stride` bytes: bottom row first unless top_down.
row_walk bitmap_rows(const uint8_t* data, uint32_t stride, int32_t h, bool top_down)
{
    // Example, h = 3 and stride 12 stored bottom-up: top is data + 24 and step is -12, so row 2
    // from the top is data + 0.
    if (top_down)
        return {data, static_cast<ptrdiff_t>(stride)};
    return {data + static_cast<ptrdiff_t>(h - 1) * stride, -static_cast<ptrdiff_t>(stride)};
}

// Bottom-up destination row y (y = 0 the top of the picture) of a contiguous layout.
uint8_t* bottom_up_row(uint8_t* destination, size_t row_bytes, int32_t h, int32_t y)
{
    // Example, h = 4: y = 0, the top row, lands at offset 3 * row_bytes, and y = 3 lands at offset
    // 0.
    return destination + static_cast<size_t>(h - 1 - y) * row_bytes;
}

// ---- Pixel work ----

void rgb555_row(const uint8_t* source, uint8_t* destination, int32_t w)
{
    // Each 16-bit pixel holds three 5-bit fields, lowest first, written to bytes 0, 1 and 2 of the
    // 4-byte pixel and scaled by 8 (0..248). The fourth byte of each pixel is not written.
    for (int32_t x = 0; x < w; ++x) {
        const uint32_t p = load_le16(source + 2 * x);
        destination[4 * x + 0] = static_cast<uint8_t>((p & 31) * 8);
        destination[4 * x + 1] = static_cast<uint8_t>(((p >> 5) & 31) * 8);
        destination[4 * x + 2] = static_cast<uint8_t>(((p >> 10) & 31) * 8);
    }
}

// Each source byte indexes the palette, so the palette needs an entry for every index that occurs,
// up to 255. The 4-byte entry is copied as it is.
void palette_row(const uint8_t* source, uint8_t* destination, int32_t w, const uint32_t* palette)
{
    for (int32_t x = 0; x < w; ++x)
        std::memcpy(destination + 4 * x, &palette[source[x]], 4);
}

// A picture before any was decoded: black in the layout.
void black_picture(uint8_t* destination, int32_t layout, int32_t w, int32_t h)
{
    // The size follows the layout's bytes per pixel. YUY2 black is the 4-byte pattern black_yuy2
    // repeated once per pixel pair, because zero bytes are not black in YUY2. Every other layout
    // is black when all bytes are zero.
    const size_t bytes = static_cast<size_t>(w) * h * decode_format_bytes(layout);
    if (layout == decode_yuy2)
        for (size_t i = 0; i + 4 <= bytes; i += 4)
            std::memcpy(destination + i, black_yuy2, 4);
    else
        std::memset(destination, 0, bytes);
}

// ---- Shared steps of the converters ----

struct frame_data {
    // Stored size of the frame; 0 marks a dropped frame, which the converters answer with
    // repeat_picture.
    uint32_t bytes = 0;
    // Flags of the stored frame, handed on to ic_decompress.
    uint32_t flags = 0;
};

// Reads a frame's stored data, timed as file reading.
int read_data(AVIbase* r, char* errbuf, int32_t frame, uint8_t* buffer, size_t capacity, frame_data* d)
{
    // Returns what read_compressed returns: 0 on success, a positive value past the end, and a
    // negative or error code on failure.
    const int64_t started = perf_tick();
    const int result = r->read_compressed(errbuf, frame, buffer, capacity, &d->bytes, &d->flags);
    perf_add(perf_file_reading, started);
    return result;
}

// The picture before, for a dropped frame: copied into a new destination; black when no
// picture has been decoded yet.
int repeat_picture(AVIbase* r, uint8_t* destination)
{
    // This is counted as file-reading time, like a read.
    const int64_t started = perf_tick();
    // The layout of the current decoder slot gives the picture's byte size, so a repeat must
    // happen under the same slot that produced the last picture.
    const int32_t layout = r->layout[r->decoder_index];
    // The copy is skipped when the caller reuses the buffer that already holds the last picture.
    if (!r->have_picture)
        black_picture(destination, layout, r->width(), r->height());
    else if (destination != r->last_destination)
        std::memcpy(destination, r->last_destination,
                    static_cast<size_t>(r->width()) * r->height() * decode_format_bytes(layout));
    perf_add(perf_file_reading, started);
    // Recording this destination lets the next repeat copy from here, and the caller may free or
    // reuse the older buffer.
    r->last_destination = destination;
    r->have_picture = true;
    return 0;
}

// Every successful path ends here, so a later dropped frame knows which buffer holds the latest
// picture. It always returns 0.
int delivered(AVIbase* r, uint8_t* destination)
{
    r->last_destination = destination;
    r->have_picture = true;
    return 0;
}

// This is the pixel count w * h, not a byte count; callers multiply by bytes per pixel.
size_t picture_bytes(const AVIbase* r) { return static_cast<size_t>(r->width()) * r->height(); }

// An uncompressed frame in the read buffer: its rows, stored top row first or bottom row
// first, with the bytes a short frame lacks cleared so that no earlier data shows.
row_walk stored_rows(AVIbase* r, char* errbuf, int32_t frame, uint32_t bits, bool top_down, const frame_data& d)
{
    // The stride comes from dib_row_bytes, the stored row length, which can exceed width * bytes
    // per pixel when rows are padded.
    const uint32_t stride = dib_row_bytes(r->width(), bits);
    const size_t need = static_cast<size_t>(stride) * r->height();
    // A short frame has its missing tail zeroed so that bytes from an earlier frame do not show.
    // The error text is set and logged, but the frame is still returned as a picture.
    if (d.bytes < need) {
        std::memset(r->read_buffer + d.bytes, 0, need - d.bytes);
        reader_error(errbuf, "Frame %d has %lu bytes, a picture %lu.", frame, static_cast<unsigned long>(d.bytes),
                     static_cast<unsigned long>(need));
        log_printf("%s\n", errbuf);
    }
    return bitmap_rows(r->read_buffer, stride, r->height(), top_down);
}

// A negative biHeight marks a bitmap stored top row first, as in DIB headers.
bool stored_top_down(const AVIbase* r) { return r->source_format.header.biHeight < 0; }

// One row of pixels into the layout: pixel conversion, or null for a copy.
using row_fn = void (*)(const AVIbase* r, const uint8_t* source, uint8_t* destination);

// An uncompressed frame of `bits` per pixel into a contiguous layout of `out_bytes` per pixel,
// bottom row first or top row first, each row converted or copied. Rows that need neither
// conversion, nor removal of padding, nor reordering are read straight into the destination;
// others go through the read buffer.
int copy_frame(CAV* reader, char* errbuf, int32_t frame, uint8_t* destination, uint32_t bits, bool top_down,
               bool bottom_up_out, uint32_t out_bytes, row_fn convert)
{
    // This is the only place these converters accept a layout choice; all four callers pass
    // bottom_up_out as true except the YUY2 copy.
    AVIbase* r = avi(reader);
    const size_t row_bytes = static_cast<size_t>(r->width()) * out_bytes;
    const size_t bytes = row_bytes * r->height();
    frame_data d;
    // Reading straight into the destination needs three things: no per-pixel conversion, stored
    // rows with no padding (stride equals row_bytes), and a stored order equal to the output order
    // (stored top-down with top-down output, or stored bottom-up with bottom-up output). Example:
    // 32-bit bottom-up into the bottom-up layout qualifies; 24-bit width 3 has a padded stride
    // against 9-byte rows and goes through the buffer.
    if (!convert && dib_row_bytes(r->width(), bits) == row_bytes && top_down != bottom_up_out) {
        // The capacity is exactly the picture size, so a larger stored frame cannot write past the
        // destination.
        const int result = read_data(r, errbuf, frame, destination, bytes, &d);
        if (result)
            return result;
        if (d.bytes == 0)
            return repeat_picture(r, destination);
        // The short tail is zeroed in the destination itself here, with no error text, unlike the
        // buffered path.
        if (d.bytes < bytes)
            std::memset(destination + d.bytes, 0, bytes - d.bytes);
        return delivered(r, destination);
    }
    // The buffered path reads up to work_buffer_bytes into the reader's read buffer, which holds
    // the stored frame while its rows are walked.
    const int result = read_data(r, errbuf, frame, r->read_buffer, work_buffer_bytes, &d);
    if (result)
        return result;
    if (d.bytes == 0)
        return repeat_picture(r, destination);
    const row_walk in = stored_rows(r, errbuf, frame, bits, top_down, d);
    for (int32_t y = 0; y < r->height(); ++y) {
        // Row y from the top goes either to its bottom-up place or straight to row y, so one loop
        // both flips and unpads.
        uint8_t* to = bottom_up_out ? bottom_up_row(destination, row_bytes, r->height(), y) : destination + y * row_bytes;
        if (convert)
            convert(r, in.top + y * in.step, to);
        else
            std::memcpy(to, in.top + y * in.step, row_bytes);
    }
    return delivered(r, destination);
}

// These adapters fit the pixel routines to row_fn, taking the width, and for palettes the palette,
// from the reader.
void rgb555_to_rgb32_row(const AVIbase* r, const uint8_t* from, uint8_t* to) { rgb555_row(from, to, r->width()); }
void pal8_to_rgb32_row(const AVIbase* r, const uint8_t* from, uint8_t* to)
{
    palette_row(from, to, r->width(), r->source_format.palette);
}

// ---- Decompressors ----

// Feeds decoder d until the picture of `frame` has come out into `target` (the decoder's
// output format). 0 with the picture; 2 when the frame's picture is the one before (a
// dropped frame, or a decoder that gave nothing for it); 1 past the end; -1 on failure.
constexpr int picture_repeats = 2;

// Starts the slot's decompressor afresh at frame. Every counter of its decode_sequence is set to
// frame and ended is cleared, so feeding begins with frame itself. On failure it returns -1 with
// the error text set.
int restart(AVIbase* r, char* errbuf, int d, int32_t frame)
{
    decode_sequence& s = r->sequence[d];
    const long begun = ic_decompress_begin(r->decoder[d], &r->source_format, &r->output_format[d]);
    if (begun != icerr_ok) {
        reader_error(errbuf, "ICDecompressBegin() failed : %ld", begun);
        return -1;
    }
    s = decode_sequence{frame, frame, frame, frame, false};
    return 0;
}

// After a picture came out: the number of the next.
void picture_out(AVIbase* r, int d)
{
    // The picture number the decompressor reports counts from the sequence's start. shown never
    // moves back and grows by at least one per picture. Example: start 10, shown 12, number 5
    // gives max(13, 16) = 16.
    decode_sequence& s = r->sequence[d];
    const long number = ic_decompress_picture_number(r->decoder[d]);
    s.shown = std::max(s.shown + 1, s.start + static_cast<int32_t>(number) + 1);
}

// This uses the slot in decoder_index, and output goes to target, which holds only the last
// picture that came out.
int decode_picture(AVIbase* r, char* errbuf, int32_t frame, uint8_t* target)
{
    const int d = r->decoder_index;
    decode_sequence& s = r->sequence[d];
    // A frame that is not the next in order restarts the decoder at that frame. Sequential reads
    // keep the decoder's history.
    if (frame != s.next_read && restart(r, errbuf, d, frame))
        return -1;
    s.next_read = frame + 1;
    // If shown is already past frame, because the decoder has reported a picture number ahead, the
    // loop does not run and the caller repeats the picture before.
    int outcome = picture_repeats;
    // Frames are fed until the picture counter passes the requested frame. Each pass feeds one
    // frame, or drains one held picture once the stream has ended.
    while (s.shown <= frame) {
        long result;
        if (!s.ended) {
            frame_data data;
            const int read = read_data(r, errbuf, s.fed, r->read_buffer, work_buffer_bytes, &data);
            if (read < 0)
                return -1;
            // Reaching the end while the requested frame is not yet fed means the frame lies past
            // the end, so it returns 1. Otherwise the decoder may still hold pictures, so it
            // switches to draining.
            if (read > 0) {
                if (s.fed <= frame)
                    return 1;
                s.ended = true;  // the pictures held back come out now
                continue;
            }
            ++s.fed;
            if (data.bytes == 0) {
                // A dropped frame repeats the picture before, unless the decoder holds
                // pictures back: then it is left out, and the end of the stream repeats one.
                if (s.fed - 1 == s.shown) {
                    ++s.shown;
                    outcome = picture_repeats;
                }
                continue;
            }
            bitmap_info& in = r->source_format;
            // The shared source format carries this frame's stored size into the decompressor.
            in.header.biSizeImage = data.bytes;
            const int64_t started = perf_tick();
            result = ic_decompress(r->decoder[d], data.flags, &in, r->read_buffer, &r->output_format[d], target);
            perf_add(perf_decoding, started);
        } else {
            // Draining uses a copy with size 0 and null data, which asks the decoder for a
            // held-back picture without disturbing source_format.
            bitmap_info in = r->source_format;
            in.header.biSizeImage = 0;
            const int64_t started = perf_tick();
            result = ic_decompress(r->decoder[d], 0, &in, nullptr, &r->output_format[d], target);
            perf_add(perf_decoding, started);
            // Drained dry before the requested frame: shown jumps past it so that the next
            // sequential read does not drain again.
            if (result == icerr_dontdraw) {
                // The index promised more frames than the decoder gives pictures.
                log_printf("No picture for frame %d: the one before is repeated.\n", frame);
                s.shown = frame + 1;
                return picture_repeats;
            }
        }
        // Outside draining, icerr_dontdraw means the decoder held the picture back; the loop feeds
        // more without moving shown.
        if (result == icerr_ok) {
            picture_out(r, d);
            outcome = 0;
        } else if (result != icerr_dontdraw) {
            // A frame that does not decode keeps its place with the picture before.
            reader_error(errbuf, "ICDecompress() failed (%ld).", result);
            log_printf("ICDecompress() failed (%ld) at frame %d.\n", result, s.fed - 1);
            // The failed frame still advances shown by one, so the frames after it keep their
            // numbers.
            ++s.shown;
            outcome = picture_repeats;
        }
    }
    // The last step that moved shown decides the result. Example: restart at 5, feed 5, ok with
    // number 0 gives shown max(6, 6) = 6; the loop ends and returns 0.
    return outcome;
}

// Decodes into the destination directly when the decompressor's rows are the layout's (YUY2,
// 32 bits, 24 bits without padding), else into the scratch picture, whose rows are then
// converted or copied into the destination in the same order.
int decompress_rows(CAV* reader, char* errbuf, int32_t frame, uint8_t* destination, uint32_t bytes_per_pixel,
                    row_fn convert)
{
    AVIbase* r = avi(reader);
    // The output stride follows the decompressor's output header, which prepare_decoder set or
    // received from ic_decompress_get_format.
    const bitmap_info_header& out = r->output_format[r->decoder_index].header;
    const uint32_t stride = dib_row_bytes(out.biWidth, out.biBitCount);
    const size_t row = static_cast<size_t>(r->width()) * bytes_per_pixel;
    // Straight decoding needs no conversion and decoder rows exactly as long as the layout's rows.
    // Example: 24-bit width 5 gives 15-byte rows but a padded stride, so it goes through the
    // scratch picture.
    const bool straight = !convert && stride == row;
    uint8_t* target = destination;
    if (!straight) {
        // The scratch picture is kept in the reader and resized per call, so its contents survive
        // between frames.
        r->picture_scratch.resize(static_cast<size_t>(stride) * r->height());
        target = r->picture_scratch.data();
    }
    const int result = decode_picture(r, errbuf, frame, target);
    // A value of 1 (past the end) or a failure passes out unchanged, and last_destination stays as
    // it was.
    if (result == 1 || result < 0)
        return result;
    if (result == picture_repeats)
        return repeat_picture(r, destination);
    // Rows are copied in the same order, with no flip; the output header's sign already chose the
    // order.
    if (!straight)
        for (int32_t y = 0; y < r->height(); ++y) {
            const uint8_t* from = r->picture_scratch.data() + static_cast<size_t>(y) * stride;
            if (convert)
                convert(r, from, destination + y * row);
            else
                std::memcpy(destination + y * row, from, row);
        }
    return delivered(r, destination);
}

// ---- Pre-roll through the parser ----

}  // namespace

// The decoder the parser's pre-roll drives: it decodes without writing and counts the
// pictures that come out, so that the reads that follow know their numbers.
struct preroll_decoder {
    // base must stay the first member: decompress casts the avi_decoder pointer the parser passes
    // back to preroll_decoder.
    avi_decoder base;
    // The reader whose slot this pre-roll drives; it is not owned.
    AVIbase* reader;
    // Read for last_frame_read, the number of the frame being handed over.
    const avi_parser* parser;
    // Decoder slot, 0 or 1.
    int index;
    // True until the first frame arrives; preroll_one checks it afterwards to learn whether any
    // frame was fed.
    bool first;

    static int decompress(avi_decoder* self, uint32_t flags, const bitmap_info* in, const void* data,
                          const bitmap_info* out, void* destination)
    {
        // The parser calls this once per frame before the target frame, with the frame's data, for
        // the slot's decompressor.
        auto* me = reinterpret_cast<preroll_decoder*>(self);
        decode_sequence& s = me->reader->sequence[me->index];
        const auto frame = static_cast<int32_t>(me->parser->last_frame_read);
        if (me->first) {
            // The first frame fed sets both the sequence start and the picture counter, since
            // picture numbers count from it.
            s.start = s.shown = frame;
            me->first = false;
        }
        s.fed = frame + 1;
        // The parser hands its own copy of the format with the frame's size.
        me->reader->source_format.header.biSizeImage = in->header.biSizeImage;
        // The pre-roll flag asks the decompressor to decode without drawing; out and destination
        // are the ones the parser was given.
        const long r = ic_decompress(me->reader->decoder[me->index], flags | icdecompress_preroll,
                                     &me->reader->source_format, data, out, destination);
        // A picture that came out advances shown exactly as in decode_picture, so later reads know
        // which frame the next picture belongs to.
        if (r == icerr_ok)
            picture_out(me->reader, me->index);
        return static_cast<int>(r);
    }
};

namespace {

// Returns 0 on success, or -1 or the parser's code with its error text copied. In both cases the
// slot is left ready for a sequential read of frame.
int preroll_one(AVIbase* r, avi_parser* p, char* errbuf, int d, int32_t frame, uint8_t* destination)
{
    // Without a decompressor the parser pre-rolls with a null decoder, and the counters simply sit
    // at frame.
    if (!r->decoder[d]) {
        // No decompressor: the frames need no history.
        r->sequence[d] = decode_sequence{frame, frame, frame, frame, false};
        if (p->video_preroll(p, static_cast<uint32_t>(frame), nullptr, nullptr, r->read_buffer, work_buffer_bytes,
                             destination) != 0) {
            reader_error_copy(errbuf, p->error_text);
            return -1;
        }
        return 0;
    }
    if (restart(r, errbuf, d, frame))
        return -1;
    // The decoder object lives on the stack and is valid only during video_preroll.
    preroll_decoder decoder{{preroll_decoder::decompress}, r, p, d, true};
    const int result = p->video_preroll(p, static_cast<uint32_t>(frame), &decoder.base, &r->output_format[d],
                                        r->read_buffer, work_buffer_bytes, destination);
    decode_sequence& s = r->sequence[d];
    // Nothing was fed, so shown is put at frame, as restart left it.
    if (decoder.first)
        s.shown = frame;
    // Whatever the pre-roll fed, feeding resumes with frame itself and next_read equals frame. The
    // following decode_picture therefore reads it in order without restarting and losing the
    // history.
    s.fed = frame;
    s.next_read = frame;
    s.ended = false;
    if (result != 0) {
        reader_error_copy(errbuf, p->error_text);
        return result;
    }
    return 0;
}

}  // namespace

// ---- The converters ----

int convert_yuy2_copy(CAV* reader, char* errbuf, int32_t frame, uint8_t* destination)
{
    // A YUY2 picture is stored top row first whatever the sign of its height.
    return copy_frame(reader, errbuf, frame, destination, 16, true, false, 2, nullptr);
}

namespace {

// YUY2 to 4-byte pixels through the primitives: each row's bytes swapped to UYVY in place,
// then converted into the destination row of the picture's row y.
// A YUY2 picture (rows `stride` bytes apart, top row first) into 4-byte pixels through the
// primitives: each row's bytes swapped to UYVY in place, then converted into the destination,
// bottom row first or top row first. The source is changed.
void yuy2_picture_to_rgb32(uint8_t* yuy2, uint32_t stride, int32_t w, int32_t h, uint8_t* destination,
                           bool bottom_up)
{
    // Counted as decoding time.
    const int64_t started = perf_tick();
    const img::primitive_slot_table& slots = img::primitive_slots;
    // When output is top-down and rows are unpadded, the whole picture is swapped and converted in
    // two calls; otherwise the work is done row by row.
    if (!bottom_up && stride == static_cast<uint32_t>(w) * 2) {
        slots.swap16_inplace(reinterpret_cast<uint16_t*>(yuy2), w * h);
        slots.uyvy_to_bgra32(yuy2, w * 2, destination, w * 4, {w, h}, 0);
    } else {
        for (int32_t y = 0; y < h; ++y) {
            uint8_t* row = yuy2 + static_cast<size_t>(y) * stride;
            // Swapping each 16-bit unit turns YUY2 byte order into UYVY, the order uyvy_to_bgra32
            // takes.
            slots.swap16_inplace(reinterpret_cast<uint16_t*>(row), w);
            uint8_t* to = bottom_up ? bottom_up_row(destination, static_cast<size_t>(w) * 4, h, y)
                                    : destination + static_cast<size_t>(y) * w * 4;
            slots.uyvy_to_bgra32(row, w * 2, to, w * 4, {w, 1}, 0);
        }
    }
    perf_add(perf_decoding, started);
}

// Used for uncompressed YUY2 when a 32-bit layout is wanted; bottom_up picks the output row order.
int yuy2_to_rgb32(CAV* reader, char* errbuf, int32_t frame, uint8_t* destination, bool bottom_up)
{
    AVIbase* r = avi(reader);
    frame_data d;
    const int result = read_data(r, errbuf, frame, r->read_buffer, work_buffer_bytes, &d);
    if (result)
        return result;
    if (d.bytes == 0)
        return repeat_picture(r, destination);
    const uint32_t stride = dib_row_bytes(r->width(), 16);
    // The missing tail of a short frame is zeroed without an error message, unlike in stored_rows.
    const size_t need = stride * static_cast<size_t>(r->height());
    if (d.bytes < need)
        std::memset(r->read_buffer + d.bytes, 0, need - d.bytes);
    // This converts in the read buffer itself, which the swap changes.
    yuy2_picture_to_rgb32(r->read_buffer, stride, r->width(), r->height(), destination, bottom_up);
    return delivered(r, destination);
}

// DV frames through the bridge, into YUY2 straight or into 4-byte pixels through the scratch
// picture. A frame the bridge refuses keeps its place with the picture before, as a frame a
// decompressor cannot decode does.
int dv_decode(CAV* reader, char* errbuf, int32_t frame, uint8_t* destination, int32_t layout)
{
    // Returns what read_data returns on read failure or past the end; otherwise 0.
    AVIbase* r = avi(reader);
    frame_data d;
    const int result = read_data(r, errbuf, frame, r->read_buffer, work_buffer_bytes, &d);
    if (result)
        return result;
    if (d.bytes == 0)
        return repeat_picture(r, destination);
    // The bridge always produces YUY2, at 2 bytes per pixel with unpadded rows.
    const size_t yuy2_bytes = picture_bytes(r) * 2;
    uint8_t* target = destination;
    // For 4-byte layouts the bridge writes into the scratch picture, which yuy2_picture_to_rgb32
    // then changes in place.
    if (layout != decode_yuy2) {
        r->picture_scratch.resize(yuy2_bytes);
        target = r->picture_scratch.data();
    }
    // errbuf is handed to the bridge, so any text it leaves stays, while the call still reports
    // success with the picture before.
    if (!dv_graph_picture(r->read_buffer, d.bytes, target, yuy2_bytes, frame, errbuf))
        return repeat_picture(r, destination);
    if (layout != decode_yuy2)
        yuy2_picture_to_rgb32(target, static_cast<uint32_t>(r->width()) * 2, r->width(), r->height(), destination,
                              layout == decode_rgb32_bu);
    return delivered(r, destination);
}

}  // namespace

// These wrappers fix the layout for each converter slot that prepare_decoder can assign.
int dv_decode_yuy2(CAV* reader, char* errbuf, int32_t frame, uint8_t* destination)
{
    return dv_decode(reader, errbuf, frame, destination, decode_yuy2);
}

int dv_decode_rgb32_td(CAV* reader, char* errbuf, int32_t frame, uint8_t* destination)
{
    return dv_decode(reader, errbuf, frame, destination, decode_rgb32_td);
}

int dv_decode_rgb32_bu(CAV* reader, char* errbuf, int32_t frame, uint8_t* destination)
{
    return dv_decode(reader, errbuf, frame, destination, decode_rgb32_bu);
}

int convert_yuy2_to_rgb32_bu(CAV* reader, char* errbuf, int32_t frame, uint8_t* destination)
{
    return yuy2_to_rgb32(reader, errbuf, frame, destination, true);
}

int convert_yuy2_to_rgb32_td(CAV* reader, char* errbuf, int32_t frame, uint8_t* destination)
{
    return yuy2_to_rgb32(reader, errbuf, frame, destination, false);
}

int convert_rgb32(CAV* reader, char* errbuf, int32_t frame, uint8_t* destination)
{
    // Stored order comes from the sign of biHeight, and output is always bottom-up at 4 bytes per
    // pixel. Unpadded bottom-up data is read straight into the destination.
    return copy_frame(reader, errbuf, frame, destination, 32, stored_top_down(avi(reader)), true, 4, nullptr);
}

int convert_rgb24(CAV* reader, char* errbuf, int32_t frame, uint8_t* destination)
{
    // The output is 3 bytes per pixel; widths whose stored rows are padded go through the read
    // buffer.
    return copy_frame(reader, errbuf, frame, destination, 24, stored_top_down(avi(reader)), true, 3, nullptr);
}

int convert_rgb16(CAV* reader, char* errbuf, int32_t frame, uint8_t* destination)
{
    // 16-bit pixels are always widened to 4 bytes, so every row goes through the read buffer.
    return copy_frame(reader, errbuf, frame, destination, 16, stored_top_down(avi(reader)), true, 4,
                      rgb555_to_rgb32_row);
}

int convert_pal8(CAV* reader, char* errbuf, int32_t frame, uint8_t* destination)
{
    // Each row of 8-bit indices is looked up in the source format's palette.
    return copy_frame(reader, errbuf, frame, destination, 8, stored_top_down(avi(reader)), true, 4, pal8_to_rgb32_row);
}

int convert_rle8(CAV* reader, char* errbuf, int32_t frame, uint8_t* destination)
{
    // Returns -1 when decoding fails, with the text set by rle8_decode.
    AVIbase* r = avi(reader);
    frame_data d;
    const int result = read_data(r, errbuf, frame, r->read_buffer, work_buffer_bytes, &d);
    if (result)
        return result;
    if (d.bytes == 0)
        return repeat_picture(r, destination);
    // The indices carry over from frame to frame: a frame's skips keep what the one before
    // left there.
    r->rle_indices.resize(picture_bytes(r));
    int64_t started = perf_tick();
    const int decoded = rle8_decode(errbuf, r->read_buffer, d.bytes, r->rle_indices.data(), r->width(), r->height());
    perf_add(perf_decoding, started);
    // A decode failure gives -1 instead of repeating the picture before, so the caller sees the
    // error.
    if (!decoded)
        return -1;
    started = perf_tick();
    const size_t w = static_cast<size_t>(r->width());
    // Index rows go across in the order decoded, with no flip; prepare_decoder gives this
    // converter the bottom-up 32-bit layout.
    for (int32_t y = 0; y < r->height(); ++y)
        palette_row(r->rle_indices.data() + y * w, destination + y * w * 4, r->width(), r->source_format.palette);
    perf_add(perf_rgb_to_yuy2, started);
    return delivered(r, destination);
}

int decompress_yuy2(CAV* reader, char* errbuf, int32_t frame, uint8_t* destination)
{
    // A decompressor writing YUY2 rows of exactly 2 * width bytes decodes straight into the
    // destination.
    return decompress_rows(reader, errbuf, frame, destination, 2, nullptr);
}

int decompress_rgb32(CAV* reader, char* errbuf, int32_t frame, uint8_t* destination)
{
    // Straight when the decoder's 32-bit rows equal the layout's rows, which holds for any width
    // since 4-byte pixels need no padding.
    return decompress_rows(reader, errbuf, frame, destination, 4, nullptr);
}

int decompress_rgb24(CAV* reader, char* errbuf, int32_t frame, uint8_t* destination)
{
    // 24-bit output decodes straight only when width * 3 needs no row padding.
    return decompress_rows(reader, errbuf, frame, destination, 3, nullptr);
}

int decompress_rgb16(CAV* reader, char* errbuf, int32_t frame, uint8_t* destination)
{
    // 16-bit decoder output always goes through the scratch picture to become 4-byte pixels.
    return decompress_rows(reader, errbuf, frame, destination, 4, rgb555_to_rgb32_row);
}

int decompress_pal8(CAV* reader, char* errbuf, int32_t frame, uint8_t* destination)
{
    return decompress_rows(reader, errbuf, frame, destination, 4, pal8_to_rgb32_row);
}

// Returns 1 on success and 0 with the error text set. destination must hold width * height bytes
// and keeps what earlier frames left wherever this frame skips.
int rle8_decode(char* errbuf, const uint8_t* source, size_t size, uint8_t* destination, int32_t width,
                int32_t height)
{
    // Negative sizes count as zero, so total is 0 and any run fails.
    const size_t w = static_cast<size_t>(std::max(width, 0));
    const size_t total = w * static_cast<size_t>(std::max(height, 0));
    // Sets and logs the message with the given number and returns 0.
    const auto fail = [errbuf](int line) {
        reader_error(errbuf, "Decode error at line %d.", line);
        log_printf("Decode error at line %d.\n", line);
        return 0;
    };
    size_t at = 0;  // write position
    size_t i = 0;   // read position
    // Input is read in byte pairs; a trailing odd byte is ignored.
    while (i + 2 <= size) {
        const uint8_t count = source[i];
        const uint8_t value = source[i + 1];
        i += 2;
        if (count > 0) {
            // Checking at > total - count, after count <= total, tests the run's end without
            // size_t overflow. Example: total 100, at 98, count 3 fails.
            if (count > total || at > total - count)
                return fail(973);
            std::memset(destination + at, value, count);
            at += count;
            continue;
        }
        switch (value) {
        case 0:  // end of line
            // End of line moves to the start of the next row unless already there. Example: w =
            // 10, at 23 becomes 30, and at 30 stays.
            if (w > 0 && at % w != 0)
                at = (at / w + 1) * w;
            break;
        case 1:  // end of bitmap
            // End of bitmap is a success only while the write position lies within the picture.
            return at <= total ? 1 : fail(948);
        case 2:  // delta
            // A delta cut short by the end of input ends decoding as a success.
            if (i + 2 > size)
                return 1;
            // The delta moves right by the first byte and down by the second byte's count of rows.
            // The move itself is not bounded here; the next write is checked.
            at += source[i] + static_cast<size_t>(source[i + 1]) * w;
            i += 2;
            break;
        default: {  // an absolute run, padded to a whole word
            // An absolute run copies value literal bytes, clipped to the input left. The read
            // position then skips the run rounded up to an even length. Example: value 5 copies 5
            // bytes and advances i by 6.
            const size_t n = std::min<size_t>(value, size - i);
            if (n > total || at > total - n)
                return fail(973);
            std::memcpy(destination + at, source + i, n);
            at += n;
            i += value + (value & 1);
            break;
        }
        }
    }
    // Input that ends without an end-of-bitmap code still succeeds if nothing was written past the
    // picture.
    return at <= total ? 1 : fail(948);
}

// ---- AVIbase ----

void reader_set_decoded_formats(uint8_t avidecfmt) { g_decoded_formats.store(avidecfmt); }
// Called by prepare_decoder on each decoder setup, so a change applies to the next setup only.
uint8_t reader_decoded_formats() { return g_decoded_formats.load(); }

// The read buffer goes to CAV; the converters use it as read_buffer for stored frame data.
AVIbase::AVIbase(uint8_t* buffer) : CAV(buffer) {}

// The qualified call runs this class's release; a derived class runs its own release from its own
// destructor first.
AVIbase::~AVIbase() { AVIbase::release(); }

// Decoders are closed before CAV releases its state; their error text is discarded in a local
// buffer.
void AVIbase::release()
{
    char errbuf[reader_error_room];
    close_decoders(errbuf);
    CAV::release();
}

int32_t AVIbase::height() const
{
    return avi_frame_height(source_format.header);
}

// Closes video and audio if open; a nonzero sum means at least one close failed.
int AVIbase::close_all(char* errbuf)
{
    int result = 0;
    if (is_video_open())
        result += close_video(errbuf);
    if (is_audio_open())
        result += audio_close(this, errbuf);
    return result;
}

// The height comes from height() rather than biHeight, so a top-down source does not report its
// negative sign.
int AVIbase::video_info(char*, source_video_info* info)
{
    info->handler = video_header.fccHandler;
    info->scale = video_header.dwScale;
    info->rate = video_header.dwRate;
    info->start = video_header.dwStart;
    info->length = video_header.dwLength;
    info->width = source_format.header.biWidth;
    info->height = height();
    info->bit_count = source_format.header.biBitCount;
    return 0;
}

// Output is always 16-bit PCM with the source's channels and rate. Example: stereo at 44100 gives
// a block align of 4 and 176400 bytes per second.
void AVIbase::set_output_audio_format()
{
    const wave_format_ex& s = source_audio_format.format;
    output_audio_format = wave_format_ex{wave_format_pcm,
                                         s.nChannels,
                                         s.nSamplesPerSec,
                                         s.nChannels * s.nSamplesPerSec * 2u,
                                         static_cast<uint16_t>(s.nChannels * 2),
                                         16,
                                         0};
}

// Returns 0, or the code of the last failing end or close; the error text is set only for a
// failing end.
int AVIbase::close_decoders(char* errbuf)
{
    int result = 0;
    // The DV bridge is released first when a slot took it; decoder_dv_ is shared by both slots.
    if (decoder_dv_)
        dv_graph_release();
    decoder_dv_ = false;
    for (hic& h : decoder) {
        if (!h)
            continue;
        const long ended = ic_decompress_end(h);
        // A failing end still closes the handle, so it is not left open.
        if (ended != icerr_ok) {
            reader_error(errbuf, "ICDecompressEnd() failed (%ld)", ended);
            log_printf("ICDecompressEnd() failed (%ld)\n", ended);
            result = static_cast<int>(ended);
            ic_close(h);
        } else {
            const long closed = ic_close(h);
            if (closed != icerr_ok) {
                log_printf("ICClose() failed (%ld)\n", closed);
                result = static_cast<int>(closed);
                ic_close(h);
            }
        }
        // Each handle is cleared, so a second call, such as from release after close_video, skips
        // it.
        h = nullptr;
    }
    return result;
}

// Sets up slot d, 0 or 1, for the layout in *format and writes back the layout actually chosen. It
// returns 0 on success, -1 on failure, and 1 when no decompressor is found for the compression.
int AVIbase::prepare_decoder(char* errbuf, int32_t* format, int d)
{
    if (!is_video_open()) {
        reader_error_copy(errbuf, "Error : file is not opened.");
        return -1;
    }
    // Every layout holds a picture of at most four bytes a pixel in the frame ring's work
    // buffers, which the converters and their callers decode into.
    if (width() <= 0 || height() <= 0 ||
        static_cast<uint64_t>(width()) * static_cast<uint64_t>(height()) * 4 > work_buffer_bytes) {
        reader_error(errbuf, "A picture of %d x %d is too large.", width(), height());
        return -1;
    }
    frame_converter& converter = d == 0 ? convert0 : convert1;
    bitmap_info& out = output_format[d];
    hic& h = decoder[d];
    const bitmap_info_header& in = source_format.header;
    const int32_t w = in.biWidth;
    const int32_t rows = height();
    const uint8_t allowed = reader_decoded_formats();
    int32_t want = *format;
    // The slot's sequence is reset and its converter defaults to the YUY2 copy, which the YUY2
    // branch keeps when YUY2 output is chosen.
    sequence[d] = decode_sequence{};
    converter = convert_yuy2_copy;

    switch (in.biCompression) {
    // Uncompressed bitmaps ignore the wanted layout: the bit count alone picks the converter and
    // layout.
    case bi_rgb: {
        struct bitmap_case {
            uint16_t bits;
            int32_t layout;
            frame_converter converter;
            const char* line;
        };
        static const bitmap_case cases[] = {
            {8, decode_rgb32_bu, convert_pal8, "uncompressed 8-bit bitmap."},
            {16, decode_rgb32_bu, convert_rgb16, "uncompressed 16-bit bitmap."},
            {24, decode_rgb24_bu, convert_rgb24, "uncompressed 24-bit bitmap."},
            {32, decode_rgb32_bu, convert_rgb32, "uncompressed 32-bit bitmap."},
        };
        for (const bitmap_case& c : cases)
            if (in.biBitCount == c.bits) {
                log_line(c.line);
                converter = c.converter;
                layout[d] = *format = c.layout;
                return 0;
            }
        reader_error(errbuf, "Bitcount %d is not supported.", in.biBitCount);
        log_line(errbuf);
        return -1;
    }
    case bi_rle8:
        log_line("run-length encoded with 8bpp.");
        converter = convert_rle8;
        layout[d] = *format = decode_rgb32_bu;
        return 0;
    case bi_rle4: reader_error_copy(errbuf, "BI_RLE4 is not supported."); return -1;
    case bi_bitfields: reader_error_copy(errbuf, "BI_BITFIELDS is not supported."); return -1;
    case bi_jpeg: reader_error_copy(errbuf, "BI_JPEG is not supported."); return -1;
    case bi_png: reader_error_copy(errbuf, "BI_PNG is not supported."); return -1;
    case fcc_yuy2_upper:
    case fcc_yuy2_lower:
        log_line("uncompressed YUY2.");
        // YUY2 becomes 4-byte pixels only when one of the 32-bit layouts is asked for; any other
        // request, including 24-bit, gets YUY2 copied as stored.
        if (want == decode_rgb32_bu || want == decode_rgb32_td) {
            converter = want == decode_rgb32_bu ? convert_yuy2_to_rgb32_bu : convert_yuy2_to_rgb32_td;
            // output_format is changed only in this branch; the YUY2 copy keeps the source format.
            out.header.biCompression = bi_rgb;
            out.header.biBitCount = 32;
            out.header.biSizeImage = static_cast<uint32_t>(w) * rows * 4;
        } else {
            want = decode_yuy2;
        }
        layout[d] = *format = want;
        return 0;
    default: break;
    }

    // A decompressor.
    converter = decompress_rgb32;
    const uint32_t compression = in.biCompression;
    const uint32_t handler = video_header.fccHandler;
    // Takes byte i of a FourCC as a character, lowest byte first, which is the order the code's
    // letters are written in.
    const auto c4 = [](uint32_t f, int i) { return static_cast<char>(f >> (8 * i)); };
    log_printf("biCompression   = %c%c%c%c\nfccHandler      = %c%c%c%c\n", c4(compression, 0), c4(compression, 1),
               c4(compression, 2), c4(compression, 3), c4(handler, 0), c4(handler, 1), c4(handler, 2), c4(handler, 3));
    // A decompressor left in this slot by an earlier setup is ended and closed; its errors are
    // logged but do not stop the setup.
    if (h) {
        char ignored[reader_error_room];
        const long ended = ic_decompress_end(h);
        if (ended != icerr_ok) {
            reader_error(ignored, "ICDecompressEnd() failed (%ld)", ended);
            log_printf("%s\n", ignored);
        }
        ic_close(h);
        h = nullptr;
    }
    // used records which FourCC actually opened the decompressor: the stream handler is tried
    // first, then the compression.
    uint32_t used = compression;
    if (handler != 0) {
        h = ic_open(icm_type_video, handler, icm_mode_decompress);
        if (h)
            used = handler;
    }
    if (!h)
        h = ic_open(icm_type_video, compression, icm_mode_decompress);

    bool dv_bridge = false;
    if (!h) {
        if (compression == fcc_dvsd || compression == fcc_cdvc_lower || compression == fcc_cdvc_upper) {
            // The other DV FourCC's decompressor may be there; the format says which it took.
            source_format.header.biCompression = compression == fcc_dvsd ? fcc_cdvc_lower : fcc_dvsd;
            h = ic_open(icm_type_video, source_format.header.biCompression, icm_mode_decompress);
            // If neither DV code opens a decompressor, the DV bridge decodes instead.
            dv_bridge = !h;
        } else {
            // For other codes, any installed decompressor that accepts source_format is looked
            // for.
            h = ic_locate(icm_type_video, 0, &source_format, nullptr, icm_mode_decompress);
            if (!h) {
                const std::string text = reader_string(reader_string_no_codec);
                reader_error(errbuf, text.c_str(), c4(compression, 0), c4(compression, 1), c4(compression, 2),
                       c4(compression, 3));
                // The message text comes from reader_string and is formatted with the four code
                // letters.
                return 1;
            }
        }
    }
    const auto close_decoder = [&h] {
        ic_close(h);
        h = nullptr;
    };
    // Builds the bridge's graph, in NTSC mode when the picture has dv_lines_ntsc rows. decoder_dv_
    // is set before the size check, so close_decoders releases the graph even when setup fails
    // afterwards.
    const auto take_dv_bridge = [&]() -> int {
        if (build_dv_graph(errbuf, rows == dv_lines_ntsc ? 1 : 0))
            return -1;
        decoder_dv_ = true;
        // Only a picture the bridge produces at the same size can be decoded; the graph reports
        // its own line count.
        if (w != dv_width || rows != dv_graph_lines()) {
            reader_error(errbuf, "DV video of %d x %d cannot be decoded.", w, rows);
            return -1;
        }
        out.header = in;
        // 32-bit requests give 32-bit RGB output; anything else gives 16-bit YUY2.
        out.header.biBitCount = want == decode_rgb32_bu || want == decode_rgb32_td ? 32 : 16;
        out.header.biCompression = out.header.biBitCount == 32 ? bi_rgb : fcc_yuy2_upper;
        if (want == decode_rgb32_bu)
            converter = dv_decode_rgb32_bu;
        else if (want == decode_rgb32_td)
            converter = dv_decode_rgb32_td;
        else {
            want = decode_yuy2;
            converter = dv_decode_yuy2;
        }
        layout[d] = *format = want;
        return 0;
    };
    if (dv_bridge)
        return take_dv_bridge();
    // This is decided on the code that opened, after any switch between the DV codes.
    const bool dv = is_dv_fourcc(used);

    ic_info info;
    ic_get_info(h, &info);
    log_printf("\n<< Codec info >>\nName:        %.16s\nDescription: %.128s\nDriver:      %.128s\n\n", info.name,
               info.description, info.driver);

    bool accepted = false;
    // Only a YUY2 request queries YUY2 output, first with a negative height, then with a positive
    // one.
    if (want == decode_yuy2) {
        out.header = in;
        out.header.biSize = 40;
        out.header.biCompression = fcc_yuy2_upper;
        out.header.biBitCount = 16;
        out.header.biSizeImage = static_cast<uint32_t>(w) * rows * 2;
        out.header.biHeight = -rows;
        converter = decompress_yuy2;
        log_line("trying yuy2.");
        accepted = ic_decompress_query(h, &source_format, &out) == icerr_ok;
        if (!accepted) {
            // A YUY2 picture is top row first with either sign.
            out.header.biHeight = rows;
            accepted = ic_decompress_query(h, &source_format, &out) == icerr_ok;
        }
        // A DV decompressor that takes no YUY2 output is closed and the bridge used, rather than
        // falling back to RGB.
        if (!accepted && dv) {
            close_decoder();
            return take_dv_bridge();
        }
    }
    // When YUY2 was refused, the request becomes 32-bit bottom-up if the format mask allows it,
    // else 24-bit bottom-up. A 24-bit request skips the query and goes straight to asking the
    // decompressor for its format.
    if (!accepted) {
        out.header.biHeight = rows;
        if (want == decode_yuy2) {
            log_line("YUY2 format was not accepted.");
            want = (allowed & decoded_rgb32) ? decode_rgb32_bu : decode_rgb24_bu;
        }
        if (want == decode_rgb32_bu || want == decode_rgb32_td) {
            out.header = in;
            out.header.biSize = 40;
            out.header.biCompression = bi_rgb;
            out.header.biBitCount = 32;
            out.header.biSizeImage = static_cast<uint32_t>(w) * rows * 4;
            // A top-down 32-bit request is queried with a negative height, bottom-up with a
            // positive one.
            out.header.biHeight = want == decode_rgb32_td ? -rows : rows;
            converter = decompress_rgb32;
            log_line("trying bitcount = 32.");
            accepted = ic_decompress_query(h, &source_format, &out) == icerr_ok;
        }
    }
    if (!accepted) {
        if (allowed & decoded_rgb32)
            log_line("bitcount = 32 was not accepted.");
        // The source palette is copied into the output first, so a paletted result starts with it.
        std::memcpy(out.palette, source_format.palette, sizeof out.palette);
        const long got = ic_decompress_get_format(h, &source_format, &out);
        if (got != icerr_ok) {
            reader_error(errbuf, "ICDecompressGetFormat() failed : %ld", got);
            close_decoder();
            // A DV decompressor that offers no format falls back to the bridge; any other fails.
            return dv ? take_dv_bridge() : -1;
        }
        const bitmap_info_header& o = out.header;
        log_printf("--- BITMAPINFOHEADER begin ---\n  biSize          = %lu\n  biWidth         = %ld\n"
                   "  biHeight        = %ld\n  biPlanes        = %d\n  biBitCount      = %d\n"
                   "  biCompression   = %lu\n  biSizeImage     = %lu\n  biXPelsPerMeter = %ld\n"
                   "  biYPelsPerMeter = %ld\n  biClrUsed       = %lu\n  biClrImportant  = %lu\n"
                   "--- BITMAPINFOHEADER end ---\n\n",
                   static_cast<unsigned long>(o.biSize), static_cast<long>(o.biWidth), static_cast<long>(o.biHeight),
                   o.biPlanes, o.biBitCount, static_cast<unsigned long>(o.biCompression),
                   static_cast<unsigned long>(o.biSizeImage), static_cast<long>(o.biXPelsPerMeter),
                   static_cast<long>(o.biYPelsPerMeter), static_cast<unsigned long>(o.biClrUsed),
                   static_cast<unsigned long>(o.biClrImportant));
        // Only RGB output from the decompressor's own format is accepted.
        if (o.biCompression != bi_rgb) {
            reader_error(errbuf, "unknown format 0x%lx", static_cast<unsigned long>(o.biCompression));
            close_decoder();
            return -1;
        }
        // Each bit count maps to a bottom-up layout, 32-bit except for 24-bit output, with a
        // converter that widens 8 and 16 bits to 4-byte pixels.
        switch (o.biBitCount) {
        case 8: want = decode_rgb32_bu; converter = decompress_pal8; break;
        case 16: want = decode_rgb32_bu; converter = decompress_rgb16; break;
        case 24: want = decode_rgb24_bu; converter = decompress_rgb24; break;
        case 32: want = decode_rgb32_bu; converter = decompress_rgb32; break;
        default:
            reader_error(errbuf, "Bitcount %d is not supported.", o.biBitCount);
            log_line(errbuf);
            close_decoder();
            return -1;
        }
    }
    // Decompression starts with the chosen formats; decode_picture restarts it when reads jump.
    const long begun = ic_decompress_begin(h, &source_format, &out);
    if (begun != icerr_ok) {
        reader_error(errbuf, "ICDecompressBegin() failed : %ld", begun);
        log_line(errbuf);
        close_decoder();
        return -1;
    }
    // The layout and converter take effect only after begin succeeds.
    layout[d] = *format = want;
    return 0;
}

// ---- AVI1 ----

namespace {

int avi1_audio_close(CAV* reader, char* errbuf)
{
    // The audio stream is released before acm_close, and the stream pointer cleared so
    // is_audio_open turns false.
    auto* r = static_cast<AVI1*>(reader);
    avistream_release(r->audio_stream);
    r->audio_stream = nullptr;
    return acm_close(r, errbuf);
}

// Reads name their position, so seeking has nothing to do.
int avi1_audio_seek(CAV*, char*, int32_t) { return 0; }

int avi1_audio_format(CAV* reader, char*, wave_format_ex* format, int32_t* start)
{
    auto* r = static_cast<AVI1*>(reader);
    *format = r->output_audio_format;
    *start = static_cast<int32_t>(r->audio_start);
    return 0;
}

// Reads count samples starting at position into buffer of size bytes. bytes and samples are
// written even when the read fails.
int avi1_audio_read_raw(CAV* reader, char* errbuf, int32_t position, int32_t count, void* buffer, int32_t size,
                        int32_t* bytes, int32_t* samples)
{
    auto* r = static_cast<AVI1*>(reader);
    long n = 0, got = 0;
    const int64_t started = perf_tick();
    const long result = avistream_read(r->audio_stream, position, count, buffer, size, &n, &got);
    perf_add(perf_file_reading, started);
    *bytes = static_cast<int32_t>(n);
    *samples = static_cast<int32_t>(got);
    if (result != avierr_ok) {
        reader_error(errbuf, "AVIStreamRead(audio) : error 0x%X", static_cast<unsigned>(result));
        return static_cast<int>(result);
    }
    return 0;
}

}  // namespace

// An id overrides the handler that avifile_open uses. Open errors stay in errbuf, and the object
// exists either way.
AVI1::AVI1(char* errbuf, uint8_t* buffer, const char* path, const class_id* id) : AVIbase(buffer)
{
    if (id)
        handler = *id;
    open_video(errbuf, path);
}

AVI1::~AVI1() { AVI1::release(); }

// Streams are released before the decoders and CAV state.
void AVI1::release()
{
    release_streams();
    AVIbase::release();
}

void AVI1::release_streams()
{
    avistream_release(video_stream);
    avistream_release(audio_stream);
    video_stream = audio_stream = nullptr;
}

// The copy shares the read buffer and handler, but no path is passed to it.
CAV* AVI1::clone() const
{
    auto* copy = new AVI1(read_buffer);
    copy->handler = handler;
    return copy;
}

void AVI1::lock() { media_lock.enter(); }
void AVI1::unlock() { media_lock.leave(); }

// Earlier decoders and streams are dropped first, so a reader can be reopened. Returns 0 on
// success and -1 with the error text set on failure.
int AVI1::open_video(char* errbuf, const char* path)
{
    char ignored[reader_error_room];
    close_decoders(ignored);
    release_streams();
    avifile* file = nullptr;
    long r = avifile_open(&file, path, of_share_deny_write, &handler);
    // A file that will not open also gets the system's message from format_open_failure.
    if (r == avierr_fileopen) {
        char sys[error_text_size];
        reader_error(errbuf, "AVIFileOpen(\"%s\") : error 0x%08lX : %s", path, static_cast<unsigned long>(r) & 0xFFFFFFFFul,
                     format_open_failure(sys, path));
        return -1;
    }
    if (r != avierr_ok) {
        reader_error(errbuf, "AVIFileOpen(\"%s\") : error 0x%08lX", path, static_cast<unsigned long>(r) & 0xFFFFFFFFul);
        return -1;
    }
    // For failures after the file is open: sets the text, releases any streams, releases the file
    // and returns -1.
    const auto fail = [&](const char* format, long code) {
        reader_error(errbuf, format, static_cast<unsigned long>(code) & 0xFFFFFFFFul);
        release_streams();
        avifile_release(file);
        return -1;
    };
    avi_file_info info;
    r = avifile_info(file, &info, sizeof info);
    if (r != avierr_ok)
        return fail("AVIFileInfo: error 0x%08lX", r);
    // Only as many bytes as file_info holds are copied from the info record.
    std::memcpy(file_info, &info, sizeof file_info);
    if (avifile_get_stream(file, &video_stream, make_fourcc("vids"), 0) != avierr_ok) {
        reader_error_copy(errbuf, "Error : could not find video stream.");
        avifile_release(file);
        return -1;
    }
    avi_stream_info stream;
    r = avistream_info(video_stream, &stream, sizeof stream);
    if (r != avierr_ok)
        return fail("AVIStreamInfo: error 0x%08lX", r);
    video_header = avi_stream_header{stream.fccType, stream.fccHandler, stream.dwFlags, stream.wPriority,
                                     stream.wLanguage, stream.dwInitialFrames, stream.dwScale, stream.dwRate,
                                     stream.dwStart, stream.dwLength, stream.dwSuggestedBufferSize, stream.dwQuality,
                                     stream.dwSampleSize, {stream.rcFrame[0], stream.rcFrame[1], stream.rcFrame[2],
                                                           stream.rcFrame[3]}};
    long size = sizeof source_format;
    // The format buffer is zeroed and its size capped, so a shorter stored format leaves the rest
    // zero.
    std::memset(&source_format, 0, sizeof source_format);
    r = avistream_read_format(video_stream, 0, &source_format, &size);
    if (r != avierr_ok)
        return fail("AVIStreamReadFormat: error 0x%08lX", r);
    // Both decoder slots start from the stored format; prepare_decoder then changes their output.
    output_format[0] = output_format[1] = source_format;
    // A file with one stream has no audio here; audio may still come from an external file through
    // CAV.
    if (info.dwStreams < 2) {
        avifile_release(file);
        return 0;
    }
    r = avifile_get_stream(file, &audio_stream, make_fourcc("auds"), 0);
    // The file handle is released here; the streams hold their own references to it.
    avifile_release(file);  // the streams keep the file open
    // A file with no audio stream still opens successfully.
    if (r == avierr_nodata)
        return 0;
    if (r != avierr_ok) {
        reader_error(errbuf, "AVIFileGetStream : error (0x%08lX)", static_cast<unsigned long>(r) & 0xFFFFFFFFul);
        release_streams();
        return -1;
    }
    r = avistream_info(audio_stream, &stream, sizeof stream);
    if (r != avierr_ok) {
        reader_error(errbuf, "AVIStreamInfo: error 0x%08lX", static_cast<unsigned long>(r) & 0xFFFFFFFFul);
        release_streams();
        return -1;
    }
    audio_start = stream.dwStart;
    size = sizeof source_audio_format;
    std::memset(&source_audio_format, 0, sizeof source_audio_format);
    r = avistream_read_format(audio_stream, 0, &source_audio_format, &size);
    if (r != avierr_ok) {
        reader_error(errbuf, "AVIStreamReadFormat: error 0x%08lX", static_cast<unsigned long>(r) & 0xFFFFFFFFul);
        release_streams();
        return -1;
    }
    // The audio function pointers are installed only when the audio format could be read.
    set_output_audio_format();
    audio_close = avi1_audio_close;
    audio_seek = avi1_audio_seek;
    audio_format = avi1_audio_format;
    audio_read_raw = avi1_audio_read_raw;
    return 0;
}

// The stream goes before the decoders; the result is close_decoders' result.
int AVI1::close_video(char* errbuf)
{
    avistream_release(video_stream);
    video_stream = nullptr;
    return close_decoders(errbuf);
}

// Audio counts as present from an external source through CAV or from the file's own stream.
bool AVI1::has_audio() const { return CAV::has_audio() || audio_stream; }
bool AVI1::is_audio_open() const { return CAV::is_audio_open() || audio_stream; }

// With no external path and a stream in the file, the file's audio goes through ACM at the given
// rate and channels. Otherwise the file's stream is dropped and CAV opens the external audio.
int AVI1::open_audio(char* errbuf, const char* external_path, int32_t rate, int32_t channels)
{
    if ((!external_path || !*external_path) && audio_stream)
        return acm_open(this, errbuf, rate, channels);
    avistream_release(audio_stream);
    audio_stream = nullptr;
    return CAV::open_audio(errbuf, external_path, rate, channels);
}

int AVI1::read_compressed(char* errbuf, int32_t frame, uint8_t* buffer, size_t capacity, uint32_t* bytes,
                          uint32_t* flags)
{
    *bytes = 0;
    *flags = 0;
    if (!video_stream) {
        reader_error_copy(errbuf, "Error : file is not opened.");
        return -1;
    }
    // A frame outside 0..dwLength-1 returns 1, past the end, with bytes left at 0.
    if (frame < 0 || static_cast<uint32_t>(frame) >= video_header.dwLength)
        return 1;
    long n = 0;
    // One frame is read, up to capacity bytes; n gives its stored size, and 0 marks a dropped
    // frame.
    const long r = avistream_read(video_stream, frame, 1, buffer, static_cast<long>(capacity), &n, nullptr);
    if (r != avierr_ok) {
        reader_error(errbuf, "AVIStreamRead() failed (0x%x).", static_cast<unsigned>(r));
        return static_cast<int>(r);
    }
    *bytes = static_cast<uint32_t>(n);
    return 0;
}

// ---- AVI2 ----

namespace {

AVI2* avi2(CAV* reader) { return static_cast<AVI2*>(reader); }

// A parser close error is copied into errbuf, but the result is acm_close's.
int avi2_audio_close(CAV* reader, char* errbuf)
{
    AVI2* r = avi2(reader);
    if (avi_parser_close_audio(r->parser) != 0)
        reader_error_copy(errbuf, r->parser->error_text);
    return acm_close(r, errbuf);
}

// The parser's audio position moves; on failure its text is copied and its code returned.
int avi2_audio_seek(CAV* reader, char* errbuf, int32_t position)
{
    avi_parser* p = avi2(reader)->parser;
    const int r = p->audio_seek(p, position);
    if (r)
        reader_error_copy(errbuf, p->error_text);
    return r;
}

// The start comes from the parser's audio header, since AVI2 keeps no start of its own.
int avi2_audio_format(CAV* reader, char*, wave_format_ex* format, int32_t* start)
{
    AVI2* r = avi2(reader);
    *format = r->output_audio_format;
    *start = static_cast<int32_t>(r->parser->audio.header.dwStart);
    return 0;
}

int avi2_audio_read_raw(CAV* reader, char* errbuf, int32_t position, int32_t count, void* buffer, int32_t size,
                        int32_t* bytes, int32_t* samples)
{
    avi_parser* p = avi2(reader)->parser;
    uint32_t n = 0, got = 0;
    const int64_t started = perf_tick();
    // Negative count or size is taken as 0.
    const int r = p->audio_read(p, position, static_cast<uint32_t>(std::max(count, 0)), static_cast<uint8_t*>(buffer),
                                static_cast<size_t>(std::max(size, 0)), &n, &got);
    perf_add(perf_file_reading, started);
    *bytes = static_cast<int32_t>(n);
    *samples = static_cast<int32_t>(got);
    if (r) {
        reader_error(errbuf, "read_audio() failed: %s (%d).", p->error_text, r);
        log_line(errbuf);
    }
    return r;
}

}  // namespace

// The parser is owned: it is allocated and initialised here, destroyed in release, and freed in
// the destructor.
AVI2::AVI2(uint8_t* buffer) : AVIbase(buffer), parser(new avi_parser)
{
    avi_parser_init(parser);
}

// Open errors stay in errbuf, and the object exists either way.
AVI2::AVI2(char* errbuf, uint8_t* buffer, const char* path) : AVI2(buffer) { open_video(errbuf, path); }

// release destroys the parser's state before the parser object itself is freed.
AVI2::~AVI2()
{
    AVI2::release();
    delete parser;
}

void AVI2::release()
{
    avi_parser_destroy(parser);
    AVIbase::release();
}

// The clone shares the read buffer and has its own new parser, with no file opened.
CAV* AVI2::clone() const { return new AVI2(read_buffer); }

int AVI2::open_video(char* errbuf, const char* path)
{
    char ignored[reader_error_room];
    close_decoders(ignored);
    // -1 matches no frame, so the first read_compressed seeks.
    next_compressed_ = -1;
    if (avi_parser_open(parser, path) != 0) {
        reader_error_copy(errbuf, parser->error_text);
        return -1;
    }
    source_format = parser->video_format;
    output_format[0] = output_format[1] = source_format;
    video_header = parser->video.header;
    // Audio comes either from an auds stream or, for iavs video, out of the DV frames; both use
    // the parser's audio calls.
    const bool audio = parser->audio.header.fccType == fcc_auds;
    const bool dv = parser->video.header.fccType == fcc_iavs;
    if (audio || dv) {
        audio_close = avi2_audio_close;
        audio_seek = avi2_audio_seek;
        audio_format = avi2_audio_format;
        audio_read_raw = avi2_audio_read_raw;
    }
    if (audio) {
        // The 18-byte audio format is copied with at most 64 extra bytes, into a zeroed structure.
        const size_t n = 18 + std::min<size_t>(parser->audio_format.format.cbSize, 64);
        std::memset(&source_audio_format, 0, sizeof source_audio_format);
        std::memcpy(&source_audio_format, &parser->audio_format, n);
        set_output_audio_format();
    } else if (dv) {
        // DV audio extraction starts at frame 0 when the file opens.
        if (dv_audio_start(parser, 0) != 0) {
            reader_error_copy(errbuf, parser->error_text);
            return -1;
        }
        std::memset(&source_audio_format, 0, sizeof source_audio_format);
        dv_audio_format(parser->dv.aaux_source, &source_audio_format.format);
        // 12-bit samples come out of the extraction as 16-bit ones.
        if (source_audio_format.format.wBitsPerSample == 12)
            source_audio_format.format.wBitsPerSample = 16;
        output_audio_format = source_audio_format.format;
    }
    return 0;
}

bool AVI2::is_video_open() const { return parser->video_file != nullptr; }

// Forgetting the next frame makes the next read seek.
int AVI2::close_video(char* errbuf)
{
    avi_parser_close_video(parser);
    next_compressed_ = -1;
    return close_decoders(errbuf);
}

int AVI2::seek_video(char* errbuf, int32_t frame)
{
    if (parser->video_seek(parser, static_cast<uint32_t>(frame)) != 0) {
        reader_error_copy(errbuf, parser->error_text);
        return -1;
    }
    // After a seek, a read of the same frame follows without seeking again.
    next_compressed_ = frame;
    return 0;
}

int AVI2::preroll_video(char* errbuf, int32_t frame, uint8_t* destination)
{
    int result = preroll_one(this, parser, errbuf, 0, frame, destination);
    // Slot 1 is pre-rolled only when it has a decompressor and slot 0 succeeded.
    if (decoder[1] && result == 0)
        result = preroll_one(this, parser, errbuf, 1, frame, destination);
    // The pre-roll leaves the parser at frame, so the next read of frame needs no seek.
    next_compressed_ = frame;
    return result;
}

int AVI2::read_frame_seek(char* errbuf, int32_t frame, uint8_t* destination)
{
    // Seeking and pre-rolling first give the decoder history before the frame itself is read.
    if (seek_video(errbuf, frame) || preroll_video(errbuf, frame, destination))
        return -1;
    return read_frame(errbuf, frame, destination);
}

// DV files count as having audio through extraction, even without an auds stream.
bool AVI2::has_audio() const
{
    return CAV::has_audio() || parser->audio.header.fccType == fcc_auds || parser->video.header.fccType == fcc_iavs;
}

bool AVI2::is_audio_open() const { return CAV::is_audio_open() || parser->audio_file != nullptr; }

int AVI2::open_audio(char* errbuf, const char* external_path, int32_t rate, int32_t channels)
{
    // An external path, or a file audio format with no format tag, closes the parser's audio and
    // lets CAV open the audio instead. Otherwise the file's audio goes through ACM.
    if ((external_path && *external_path) || source_audio_format.format.wFormatTag == 0) {
        avi_parser_close_audio(parser);
        return CAV::open_audio(errbuf, external_path, rate, channels);
    }
    return acm_open(this, errbuf, rate, channels);
}

// Only DV files need a restart of audio extraction at the first frame played; others return 0.
int AVI2::start_audio(int32_t first_frame)
{
    if (parser->video.header.fccType != fcc_iavs)
        return 0;
    return dv_audio_start(parser, static_cast<uint32_t>(first_frame)) == 0 ? 0 : -1;
}

int AVI2::read_compressed(char* errbuf, int32_t frame, uint8_t* buffer, size_t capacity, uint32_t* bytes,
                          uint32_t* flags)
{
    *bytes = 0;
    *flags = 0;
    // The parser reads by position: a frame out of order is sought first.
    if (frame != next_compressed_ && parser->video_seek(parser, static_cast<uint32_t>(frame)) != 0) {
        if (frame >= 0 && static_cast<uint32_t>(frame) >= parser->total_frames)
            return 1;
        reader_error_copy(errbuf, parser->error_text);
        return -1;
    }
    const int r = parser->video_read(parser, static_cast<uint32_t>(frame), buffer, capacity, bytes, flags);
    // After a failed read the position is unknown, so the next read seeks. A positive result, such
    // as past the end, comes back without error text.
    if (r != 0) {
        next_compressed_ = -1;
        if (r < 0)
            reader_error_copy(errbuf, parser->error_text);
        return r;
    }
    next_compressed_ = frame + 1;
    // The parser's video format carries this frame's stored size.
    parser->video_format.header.biSizeImage = *bytes;
    return 0;
}

}  // namespace media
