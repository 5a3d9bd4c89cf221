/*
 * Wraps avi_parser in the AVIFile-style calls declared in avifile.h. An avifile owns one parser
 * and carries a reference count; each avistream taken from it adds a reference, so the parser
 * lives until the opener and every stream have released it. Stream calls read through the shared
 * parser: video by frame number through its video routines, audio by block through its audio
 * routines. The audio stream remembers where its last read ended, so that consecutive reads skip
 * the seek.
 */
#include "media/avifile.h"

#include <algorithm>
#include <cstring>

#include "media/avi_parser.h"
#include "platform/error.h"

namespace media {

const class_id avifile_avi_handler = {
    {0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The count starts at 1 for the opener. Each avifile_get_stream adds one, and drop frees the
// parser and the file once it reaches zero.
struct avifile {
    long references = 1;
    avi_parser* parser = nullptr;
};

// Plays the video side of the parser when video is true, else its audio side. Both kinds share the
// file's one parser.
struct avistream {
    avifile* file;
    bool video;
    int64_t next_audio = -1;  // the block the audio side stands at, -1 when unknown
};

namespace {

// Only the last reference destroys the parser, deletes it and then deletes the file. After that
// call every pointer to the file is dangling.
void drop(avifile* file)
{
    if (--file->references > 0)
        return;
    avi_parser_destroy(file->parser);
    delete file->parser;
    delete file;
}

// A file counts as having audio only when the audio header's type is 'auds' and the format's block
// size is non-zero. Both the stream count and avifile_get_stream decide by this.
bool has_audio(const avi_parser* p)
{
    return p->audio.header.fccType == make_fourcc("auds") && p->audio_format.format.nBlockAlign != 0;
}

}  // namespace

// The mode argument is ignored. A handler id other than all zero or the AVI handler fails before
// anything is allocated.
long avifile_open(avifile** file, const char* path, uint32_t, const class_id* handler)
{
    *file = nullptr;
    static const class_id none{};
    if (handler && std::memcmp(handler, &none, sizeof none) != 0 &&
        std::memcmp(handler, &avifile_avi_handler, sizeof none) != 0)
        return regdb_e_classnotreg;
    auto* f = new avifile;
    f->parser = new avi_parser;
    avi_parser_init(f->parser);
    if (avi_parser_open(f->parser, path) != 0) {
        // A parser error text beginning "CreateFile(" means the file itself did not open, which
        // gives avierr_fileopen; any other failure is reported as avierr_badformat.
        const bool unopened = std::strncmp(f->parser->error_text, "CreateFile(", 11) == 0;
        // The system's reason stays the last error for the caller's message.
        const int reason = plat::last_error();
        drop(f);
        // The reason is restored after drop, so destroying the parser in between does not change
        // what the caller sees.
        plat::set_last_error(reason);
        return unopened ? avierr_fileopen : avierr_badformat;
    }
    *file = f;
    return avierr_ok;
}

// Zeroing first leaves dwCaps, dwEditCount and the rest of the name at 0. dwLength is the parser's
// counted frames, not a header field.
long avifile_info(avifile* file, avi_file_info* info, long size)
{
    if (!file || !info || size < static_cast<long>(sizeof *info))
        return avierr_buffertoosmall;
    const avi_parser* p = file->parser;
    std::memset(info, 0, sizeof *info);
    info->dwMaxBytesPerSec = p->main_header.dwMaxBytesPerSec;
    info->dwFlags = p->main_header.dwFlags;
    info->dwStreams = has_audio(p) ? 2 : 1;
    info->dwSuggestedBufferSize = p->main_header.dwSuggestedBufferSize;
    info->dwWidth = static_cast<uint32_t>(p->video_format.header.biWidth);
    info->dwHeight = static_cast<uint32_t>(avi_frame_height(p->video_format.header));
    info->dwScale = p->video.header.dwScale;
    info->dwRate = p->video.header.dwRate;
    info->dwLength = p->total_frames;
    std::strcpy(info->szFileType, "AVI");
    return avierr_ok;
}

// *stream is written before any check, so the stream pointer must never be null. Only stream
// number 0 exists; 'vids' is granted for any open file, and 'auds' only when has_audio holds.
long avifile_get_stream(avifile* file, avistream** stream, uint32_t type, long n)
{
    *stream = nullptr;
    if (!file || n != 0)
        return avierr_nodata;
    const bool video = type == make_fourcc("vids");
    if (!video && !(type == make_fourcc("auds") && has_audio(file->parser)))
        return avierr_nodata;
    ++file->references;
    *stream = new avistream{file, video};
    return avierr_ok;
}

long avifile_release(avifile* file)
{
    if (!file)
        return 0;
    // The count is taken before drop, because drop may free the file.
    const long left = file->references - 1;
    drop(file);
    return left;
}

long avistream_info(avistream* stream, avi_stream_info* info, long size)
{
    if (!stream || !info || size < static_cast<long>(sizeof *info))
        return avierr_buffertoosmall;
    const avi_parser* p = stream->file->parser;
    const avi_stream_header& h = stream->video ? p->video.header : p->audio.header;
    std::memset(info, 0, sizeof *info);
    info->fccType = h.fccType;
    info->fccHandler = h.fccHandler;
    info->dwFlags = h.dwFlags;
    info->wPriority = h.wPriority;
    info->wLanguage = h.wLanguage;
    info->dwScale = h.dwScale;
    info->dwRate = h.dwRate;
    info->dwStart = h.dwStart;
    // The video length comes from the parser's counted frames, as in avifile_info; the audio
    // length comes from its header.
    info->dwLength = stream->video ? p->total_frames : h.dwLength;
    info->dwInitialFrames = h.dwInitialFrames;
    info->dwSuggestedBufferSize = h.dwSuggestedBufferSize;
    info->dwQuality = h.dwQuality;
    info->dwSampleSize = h.dwSampleSize;
    std::memcpy(info->rcFrame, h.rcFrame, sizeof info->rcFrame);
    std::strcpy(info->szName, stream->video ? "video" : "audio");
    return avierr_ok;
}

long avistream_read_format(avistream* stream, long, void* format, long* size)
{
    if (!stream || !size || *size < 0)
        return avierr_buffertoosmall;
    const avi_parser* p = stream->file->parser;
    const void* from = stream->video ? static_cast<const void*>(&p->video_format) : &p->audio_format;
    // Audio is the 18-byte fixed part plus cbSize bytes, capped at 64. For example, cbSize 22
    // gives 40 bytes. Video is the whole stored format.
    const size_t stored = stream->video ? sizeof p->video_format : 18 + std::min<size_t>(p->audio_format.format.cbSize, 64);
    const size_t n = std::min<size_t>(stored, static_cast<size_t>(*size));
    // With format null nothing is copied, but *size still becomes the smaller of the stored size
    // and the one passed. A caller passing a large *size therefore learns the format's size.
    if (format)
        std::memcpy(format, from, n);
    *size = static_cast<long>(n);
    return avierr_ok;
}

// Video ignores `samples` and reads the single frame at `start` into `size` bytes. Audio reads up
// to `samples` blocks from `start`.
long avistream_read(avistream* stream, long start, long samples, void* buffer, long size, long* bytes,
                    long* samples_read)
{
    if (bytes)
        *bytes = 0;
    if (samples_read)
        *samples_read = 0;
    if (!stream || start < 0 || samples < 0 || size < 0 || !buffer)
        return avierr_fileread;
    avi_parser* p = stream->file->parser;
    auto* out = static_cast<uint8_t*>(buffer);
    if (stream->video) {
        uint32_t n = 0, flags = 0;
        const auto frame = static_cast<uint32_t>(start);
        if (frame >= p->total_frames)
            return avierr_nodata;
        if (p->video_seek(p, frame) != 0 ||
            p->video_read(p, frame, out, static_cast<size_t>(size), &n, &flags) != 0)
            return avierr_fileread;
        if (bytes)
            *bytes = n;
        if (samples_read)
            *samples_read = 1;
        return avierr_ok;
    }
    // A read that starts where the last one ended continues without a seek.
    if (stream->next_audio != start) {
        // This is cleared before seeking, so a failed seek leaves the position unknown and the
        // next read seeks again.
        stream->next_audio = -1;
        if (p->audio_seek(p, start) != 0)
            return avierr_nodata;
    }
    uint32_t n = 0, blocks = 0;
    const int r = p->audio_read(p, start, static_cast<uint32_t>(std::min<long>(samples, UINT32_MAX)), out,
                                static_cast<size_t>(size), &n, &blocks);
    if (r != 0)
        return avierr_fileread;
    // For example, a read at 100 returning 50 blocks sets next_audio to 150.
    stream->next_audio = start + blocks;
    if (bytes)
        *bytes = n;
    if (samples_read)
        *samples_read = blocks;
    return avierr_ok;
}

long avistream_release(avistream* stream)
{
    if (!stream)
        return 0;
    // The stream's reference to the file goes before the stream itself. The result is 0 whatever
    // count remains.
    drop(stream->file);
    delete stream;
    return 0;
}

}  // namespace media
