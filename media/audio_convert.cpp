#include "media/audio_convert.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "media/avi_reader.h"
#include "media/avifile.h"
#include "media/log.h"
#include "media/resampler.h"
#include "media/source_reader.h"

namespace media {

namespace {

constexpr uint16_t tag_truespeech = 0x22;
// Samples decoded at a time while the stream is decoded up to a first position.
constexpr int32_t catch_up_step = 1152;

AVIbase* avibase(CAV* reader) { return static_cast<AVIbase*>(reader); }

int32_t output_align(const AVIbase* r) { return std::max<int32_t>(r->output_audio_format.nChannels, 1) * 2; }

// Converts into out (room bytes): first what the stream still holds, then, when that does not
// fill the room, the next chunk of stored blocks. The bytes delivered in *bytes.
int convert_chunk(AVIbase* r, char* errbuf, uint8_t* out, int32_t room, int32_t* bytes)
{
    acm_conversion& c = r->conversion;
    acm_stream_header& h = c.header;
    auto convert = [&](uint32_t length, uint32_t flags, uint8_t* to, int32_t to_room) {
        h.source_length = length;
        h.destination = to;
        h.destination_length = static_cast<uint32_t>(std::max(to_room, 0));
        h.source_length_used = 0;
        h.destination_length_used = 0;
        h.status &= ~acm_header_done;
        const uint32_t rc = acm_stream_convert(c.stream, &h, flags);
        if (rc)
            reader_error(errbuf, "acmStreamConvert() failed (%u).", rc);
        return rc;
    };
    *bytes = 0;
    if (convert(0, acm_convert_block_align, out, room))
        return -1;
    const auto held = static_cast<int32_t>(h.destination_length_used);
    *bytes = held;
    if (held >= room || c.ended)
        return 0;

    int32_t got_bytes = 0, got_blocks = 0;
    const int rc = r->audio_read_raw(r, errbuf, static_cast<int32_t>(c.read_position),
                                     static_cast<int32_t>(c.blocks_per_chunk), c.source.data(),
                                     static_cast<int32_t>(c.source.size()), &got_bytes, &got_blocks);
    c.read_position += std::max(got_blocks, 0);
    uint32_t flags = acm_convert_block_align;
    if (rc == static_cast<int>(avierr_fileread) || (rc == 0 && got_blocks < static_cast<int32_t>(c.blocks_per_chunk))) {
        // The end of the stream: its last, short chunk is converted and the decoder flushed.
        flags = acm_convert_end;
        c.ended = true;
    } else if (rc != 0) {
        return rc;
    }
    const auto length = static_cast<uint32_t>(std::clamp<int32_t>(got_bytes, 0, static_cast<int32_t>(c.source.size())));
    if (convert(length, flags, out + held, room - held))
        return -1;
    *bytes = held + static_cast<int32_t>(h.destination_length_used);
    return 0;
}

// As convert_chunk, but on through the chunks that yield nothing (a compressed frame that spans
// chunks) until some samples come or the stream has ended: no sample means the end of the sound.
int convert_some(AVIbase* r, char* errbuf, uint8_t* out, int32_t room, int32_t* bytes)
{
    for (;;) {
        if (const int rc = convert_chunk(r, errbuf, out, room, bytes))
            return rc;
        if (*bytes > 0 || room <= 0 || r->conversion.ended)
            return 0;
    }
}

// A sound header that cannot describe the sound stored after it: no channel, a rate no
// conversion takes (0 Hz among them), or PCM blocks that do not hold one sample of every
// channel. Read as it stands it would give noise; 0, or -1 with the reason.
int refuse_sound_header(const wave_format_ex& in, char* errbuf)
{
    if (in.nChannels == 0) {
        reader_error(errbuf, "The source's audio has no channel.");
        return -1;
    }
    if (!audio_rate_plausible(in.nSamplesPerSec)) {
        reader_error(errbuf, "The source's audio rate of %u Hz is not supported: sound is read at %d to %d Hz.",
                     in.nSamplesPerSec, audio_rate_min, audio_rate_max);
        return -1;
    }
    const uint32_t sample_bytes = (uint32_t{in.wBitsPerSample} + 7) / 8;
    if ((in.wFormatTag == wave_format_pcm || in.wFormatTag == wave_format_ieee_float) &&
        (sample_bytes == 0 || in.nBlockAlign != in.nChannels * sample_bytes)) {
        reader_error(errbuf, "The source's audio blocks of %u bytes do not hold %u channels of %u-bit samples.",
                     in.nBlockAlign, in.nChannels, in.wBitsPerSample);
        return -1;
    }
    return 0;
}

}  // namespace

int acm_open(AVIbase* r, char* errbuf, int32_t rate, int32_t channels)
{
    char ignored[reader_error_room];
    acm_close(r, ignored);
    acm_conversion& c = r->conversion;
    const wave_format_stored& source = r->source_audio_format;
    const wave_format_ex& in = source.format;
    if (refuse_sound_header(in, errbuf))
        return -1;
    r->output_audio_format = in;
    c.read_position = 0;
    c.ended = false;
    const auto wanted = static_cast<uint16_t>(channels == 1 ? 1 : 2);
    if (in.wFormatTag == wave_format_pcm && in.wBitsPerSample == 16 && in.nChannels == wanted) {
        r->output_audio_format.cbSize = 0;
        r->audio_read = r->audio_read_raw;
        return 0;
    }
    r->output_audio_format = wave_format_ex{
        wave_format_pcm, wanted, in.nSamplesPerSec, wanted * in.nSamplesPerSec * 2u, static_cast<uint16_t>(wanted * 2), 16, 0};
    if (const uint32_t rc = acm_stream_open(&c.stream, &source, &r->output_audio_format)) {
        // The format's number as the system gives it, then what it is in words.
        reader_error(errbuf, "acmStreamOpen() failed: error %u.\nThe wave format is %hu: %s%s", rc, in.wFormatTag,
                     acm_format_words(source).c_str(),
                     rc == acm_err_not_possible ? ", which no decoder here reads." : ".");
        log_line(errbuf);
        c.stream = nullptr;
        return -1;
    }
    r->audio_read = acm_read;

    // A chunk: the stored bytes of 1,152 samples (and a block less one byte), or for formats
    // that state no sample size a fixed 288 bytes a channel; in whole blocks, as many as give
    // about 1,152 samples at the output rate.
    const uint32_t align = std::max<uint32_t>(in.nBlockAlign, 1);
    const uint32_t output_rate = rate > 0 ? static_cast<uint32_t>(rate) : in.nSamplesPerSec;
    uint64_t chunk = in.wBitsPerSample != 0 && in.wFormatTag != tag_truespeech
                         ? uint64_t{in.nChannels} * in.wBitsPerSample * 144 + align - 1
                         : uint64_t{in.nChannels} * 288 + align - 1;
    uint64_t blocks = in.wFormatTag == wave_format_mpeg_layer3
                          ? chunk
                          : uint64_t{in.nSamplesPerSec} * chunk / (uint64_t{align} * std::max<uint32_t>(output_rate, 1));
    blocks = std::clamp<uint64_t>(blocks, 1, INT32_MAX / align);
    chunk = blocks * align;
    c.blocks_per_chunk = static_cast<uint32_t>(blocks);
    c.chunk_bytes = static_cast<uint32_t>(chunk);
    c.source.assign(chunk, 0);

    c.header = acm_stream_header{};
    c.header.source = c.source.data();
    c.header.source_length = c.chunk_bytes;
    c.header.destination = c.source.data();  // each read gives its own destination
    if (const uint32_t rc = acm_stream_prepare_header(c.stream, &c.header)) {
        reader_error(errbuf, "acmStreamPrepareHeader() failed (%u).", rc);
        c.header.size = 0;
        if (const uint32_t closed = acm_stream_close(c.stream))
            log_printf("acmStreamClose() failed: err = %u\n", closed);
        c.stream = nullptr;
        return -1;
    }
    return 0;
}

int acm_read(CAV* reader, char* errbuf, int32_t position, int32_t count, void* buffer, int32_t size, int32_t* bytes,
             int32_t* samples)
{
    AVIbase* r = avibase(reader);
    acm_conversion& c = r->conversion;
    *bytes = 0;
    *samples = 0;
    if (!c.stream) {
        reader_error_copy(errbuf, "The source's audio is not open.");
        return -1;
    }
    const int32_t align = output_align(r);
    auto* out = static_cast<uint8_t*>(buffer);
    // At most the samples asked for and what the buffer holds.
    const int32_t room = std::min<int64_t>(std::max(size, 0), int64_t{std::max(count, 0)} * align) / align * align;

    // A first read past the start decodes the stream from its start up to the position.
    if (c.read_position == 0 && position > 0 && !c.ended) {
        if (const int rc = r->audio_seek(r, errbuf, 0))
            return rc;
        int32_t remaining = position;
        while (remaining > 0) {
            const int32_t step = std::min<int64_t>(std::max(size, 0), int64_t{std::min(remaining, catch_up_step)} * align) /
                                 align * align;
            int32_t got = 0;
            if (step <= 0)
                break;
            if (const int rc = convert_some(r, errbuf, out, step, &got))
                return rc;
            // A stream that yields nothing more has ended before the position.
            if (got == 0)
                break;
            remaining -= got / align;
        }
    }
    int32_t got = 0;
    if (const int rc = convert_some(r, errbuf, out, room, &got))
        return rc;
    *bytes = got;
    *samples = got / align;
    return 0;
}

int acm_close(AVIbase* r, char* errbuf)
{
    acm_conversion& c = r->conversion;
    int result = 0;
    if (c.stream && c.header.size != 0) {
        c.header.source = c.source.data();
        c.header.source_length = c.chunk_bytes;
        if (const uint32_t rc = acm_stream_unprepare_header(c.stream, &c.header)) {
            reader_error(errbuf, "acmStreamUnprepareHeader() failed: err = %u", rc);
            log_line(errbuf);
            result = static_cast<int>(rc);
        }
        c.header.size = 0;
    }
    if (c.stream) {
        const uint32_t rc = acm_stream_close(c.stream);
        c.stream = nullptr;
        if (rc) {
            reader_error(errbuf, "acmStreamClose() failed: err = %u", rc);
            log_line(errbuf);
        }
        return static_cast<int>(rc);
    }
    return result;
}

}  // namespace media
