// Our stand-in for the system's AVIFile library, as small as the AVI1 reader needs: a file
// opened with a handler class id, its information, its streams by type and number, their
// information, formats and reads. The one handler it has, the AVI file handler, reads AVI
// files through avi_parser; a file opened without a class id gets it too. Results are 0 or
// one of the codes below.
#pragma once
#include <cstddef>
#include <cstdint>

#include "media/source_reader.h"

namespace media {

struct avifile;
struct avistream;

constexpr long avierr_ok = 0;
constexpr long avierr_badformat = static_cast<long>(0x80044066);
constexpr long avierr_memory = static_cast<long>(0x80044067);
constexpr long avierr_fileread = static_cast<long>(0x8004406D);
constexpr long avierr_fileopen = static_cast<long>(0x80044069);
constexpr long avierr_nodata = static_cast<long>(0x80044073);
constexpr long avierr_buffertoosmall = static_cast<long>(0x80044074);
constexpr long regdb_e_classnotreg = static_cast<long>(0x80040154);

constexpr uint32_t of_share_deny_write = 0x20;

// {00020000-0000-0000-C000-000000000046}
extern const class_id avifile_avi_handler;

struct avi_file_info {
    uint32_t dwMaxBytesPerSec;
    uint32_t dwFlags;
    uint32_t dwCaps;
    uint32_t dwStreams;
    uint32_t dwSuggestedBufferSize;
    uint32_t dwWidth;
    uint32_t dwHeight;
    uint32_t dwScale;
    uint32_t dwRate;
    uint32_t dwLength;
    uint32_t dwEditCount;
    char szFileType[64];
};
static_assert(sizeof(avi_file_info) == 108);

struct avi_stream_info {
    uint32_t fccType;
    uint32_t fccHandler;
    uint32_t dwFlags;
    uint32_t dwCaps;
    uint16_t wPriority;
    uint16_t wLanguage;
    uint32_t dwScale;
    uint32_t dwRate;
    uint32_t dwStart;
    uint32_t dwLength;
    uint32_t dwInitialFrames;
    uint32_t dwSuggestedBufferSize;
    uint32_t dwQuality;
    uint32_t dwSampleSize;
    int32_t rcFrame[4];
    uint32_t dwEditCount;
    uint32_t dwFormatChangeCount;
    char szName[64];
};
static_assert(sizeof(avi_stream_info) == 140);

// `handler` null or all zero: the handler the file's contents call for. avierr_fileopen leaves
// the system's reason as the platform's last error.
long avifile_open(avifile** file, const char* path, uint32_t mode, const class_id* handler);
long avifile_info(avifile* file, avi_file_info* info, long size);
// Stream number n of the type ('vids', 'auds'); avierr_nodata when there is none. The stream
// keeps the file open.
long avifile_get_stream(avifile* file, avistream** stream, uint32_t type, long n);
// Drops one reference; the count left.
long avifile_release(avifile* file);

long avistream_info(avistream* stream, avi_stream_info* info, long size);
// The stream's format; *size holds the buffer's size and receives the bytes copied.
long avistream_read_format(avistream* stream, long position, void* format, long* size);
// Samples from `start` (frames of a video stream, one at a time; blocks of an audio stream)
// into at most `size` bytes.
long avistream_read(avistream* stream, long start, long samples, void* buffer, long size, long* bytes,
                    long* samples_read);
long avistream_release(avistream* stream);

}  // namespace media
