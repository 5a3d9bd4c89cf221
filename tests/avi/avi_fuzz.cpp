// libFuzzer target over the AVI parser: each input is written to a file, opened, and read
// the way the readers read: every frame in order, seeks with pre-roll, the audio from its
// start and from a position the input chooses, then with the video side closed; the stored
// sound's format opens a conversion into 16-bit stereo (whatever its tag, extensible or not),
// which converts the first chunks; then the AVI reader decodes its uncompressed and
// run-length encoded frames.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/acm.h"
#include "media/avi_parser.h"
#include "media/avi_reader.h"
#include "media/frame_ring.h"
#include "media/log.h"
#include "tests/support/fuzz_file.h"

using namespace media;

namespace {

const std::string& path() { return fuzz_file("avi_fuzz.avi"); }

// A decoder that only looks at what it is given.
int touch_frame(avi_decoder*, uint32_t, const bitmap_info* in, const void* data, const bitmap_info*, void*)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    volatile uint8_t sink = 0;
    for (uint32_t i = 0; i < in->header.biSizeImage; ++i)
        sink = sink ^ bytes[i];
    return sink;
}

// The conversion of the stored sound as a source's audio opens it: a few chunks of blocks, the
// last with the end flag, into a destination that takes part of them.
void convert_sound(avi_parser* p)
{
    const wave_format_ex& in = p->audio_format.format;
    const wave_format_ex stereo{wave_format_pcm, 2, in.nSamplesPerSec, in.nSamplesPerSec * 4, 4, 16, 0};
    acm_stream* stream = nullptr;
    if (acm_stream_open(&stream, &p->audio_format, &stereo) != 0)
        return;
    std::vector<uint8_t> source(4096), destination(1000);
    acm_stream_header h{};
    h.source = source.data();
    h.destination = destination.data();
    h.destination_length = static_cast<uint32_t>(destination.size());
    if (acm_stream_prepare_header(stream, &h) == 0 && p->audio_seek(p, 0) == 0) {
        const uint32_t align = in.nBlockAlign ? in.nBlockAlign : 1;
        const uint32_t blocks = static_cast<uint32_t>(source.size()) / align;
        for (int n = 0; n < 8; ++n) {
            uint32_t bytes = 0, got = 0;
            const bool end = n == 7 || blocks == 0 ||
                             p->audio_read(p, 0, blocks, source.data(), source.size(), &bytes, &got) != 0 || got == 0;
            h.source_length = end ? 0 : bytes;
            h.status &= ~acm_header_done;
            if (acm_stream_convert(stream, &h, end ? acm_convert_end : acm_convert_block_align) != 0 || end)
                break;
        }
        acm_stream_unprepare_header(stream, &h);
    }
    acm_stream_close(stream);
}

void exercise(avi_parser* p, const uint8_t* data, size_t size)
{
    // The buffers are no larger than the data a small input can describe, so frames that do
    // not fit are met often.
    std::vector<uint8_t> buffer(2048);
    avi_decoder decoder{touch_frame};
    uint32_t bytes = 0, flags = 0, blocks = 0;
    const uint32_t pick = size >= 4 ? data[size - 1] | data[size - 2] << 8 : 0;

    if (p->video_seek(p, 0) == 0)
        for (uint32_t f = 0; f < 64; ++f)
            if (p->video_read(p, f, buffer.data(), buffer.size(), &bytes, &flags) > 0)
                break;
    for (uint32_t f : {pick % 64, p->total_frames - 1, p->total_frames / 2}) {
        if (p->video_seek(p, f) != 0)
            continue;
        // Pre-roll reads every frame from the key frame before: keep it short.
        if (f < 64)
            p->video_preroll(p, f, &decoder, nullptr, buffer.data(), buffer.size(), nullptr);
        p->video_read(p, f, buffer.data(), buffer.size(), &bytes, &flags);
    }

    for (int64_t start : {int64_t{0}, int64_t{pick}}) {
        if (p->audio_seek(p, start) != 0)
            continue;
        for (int n = 0; n < 64; ++n)
            if (p->audio_read(p, start, 7 + n, buffer.data(), buffer.size(), &bytes, &blocks) != 0 || blocks == 0)
                break;
    }
    convert_sound(p);
    avi_parser_close_video(p);
    p->video_read(p, 1, buffer.data(), buffer.size(), &bytes, &flags);
    p->audio_read(p, 0, 16, buffer.data(), buffer.size(), &bytes, &blocks);
    avi_parser_close_audio(p);
}

// The reader over the same file, for the formats it decodes itself (uncompressed, YUY2 and
// run-length encoded frames): a few frames in order and one out of order.
void exercise_reader(const std::string& file)
{
    static std::vector<uint8_t> read_buffer(work_buffer_bytes);
    static std::vector<uint8_t> destination(work_buffer_bytes);
    char errbuf[reader_error_room];
    AVI2 reader(errbuf, read_buffer.data(), file.c_str());
    if (!reader.is_video_open())
        return;
    const uint32_t compression = reader.source_format.header.biCompression;
    if (compression != bi_rgb && compression != bi_rle8 && compression != make_fourcc("YUY2"))
        return;
    int32_t layout = decode_yuy2;
    if (reader.prepare_decoder0(errbuf, &layout) != 0)
        return;
    for (int32_t f : {0, 1, 2, 3, 1})
        if (reader.read_frame(errbuf, f, destination.data()) < 0)
            break;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static avi_parser* parser = [] {
        log_stream.store(nullptr);  // the parser's log lines would only be noise here
        auto* p = new avi_parser;
        avi_parser_init(p);
        return p;
    }();
    if (!write_fuzz_input(path(), data, size))
        std::abort();
    if (avi_parser_open(parser, path().c_str()) == 0)
        exercise(parser, data, size);
    avi_parser_destroy(parser);
    exercise_reader(path());
    return 0;
}
