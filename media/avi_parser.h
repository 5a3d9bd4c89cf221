// The program's own AVI reader: RIFF 'AVI ' files with their OpenDML extensions (the
// 'odml' list, 'indx' super indexes and 'ix##' standard indexes), the classic 'idx1' index,
// and a scan of the 'movi' chunks for files without a usable index. The first video stream
// and the first audio stream are taken; each gets the read routines of the index it has.
//
// Cut and damaged files are read as far as their data goes: a stream whose index runs past
// the end of the file uses the index's complete entries; a file without an index is scanned
// once when it opens, its frame count being what the scan finds, and the scan steps over
// damaged data to the next sound chunk; the data's end is the stream's end. Each of these
// is said on the log with the file position.
//
// Everything read from the file is checked against what the file holds before it is used:
// a bad offset, size or count fails the call with a message in error_text, never a read or
// write out of bounds.
#pragma once
#include <cstddef>
#include <cstdint>

#include "media/dv_audio.h"
#include "media/riff.h"

namespace plat {
struct file;
}

namespace media {

struct avi_parser;

// AVI main header 'avih' (the first 56 bytes).
struct avi_main_header {
    uint32_t dwMicroSecPerFrame;
    uint32_t dwMaxBytesPerSec;
    uint32_t dwPaddingGranularity;
    uint32_t dwFlags;
    uint32_t dwTotalFrames;
    uint32_t dwInitialFrames;
    uint32_t dwStreams;
    uint32_t dwSuggestedBufferSize;
    uint32_t dwWidth;
    uint32_t dwHeight;
    uint32_t dwReserved[4];
};
static_assert(sizeof(avi_main_header) == 56);
static_assert(offsetof(avi_main_header, dwWidth) == 32);

// AVI stream header 'strh' (the first 64 bytes; the frame rectangle as four 32-bit values).
struct avi_stream_header {
    uint32_t fccType;
    uint32_t fccHandler;
    uint32_t dwFlags;
    uint16_t wPriority;
    uint16_t wLanguage;
    uint32_t dwInitialFrames;
    uint32_t dwScale;
    uint32_t dwRate;
    uint32_t dwStart;
    uint32_t dwLength;
    uint32_t dwSuggestedBufferSize;
    uint32_t dwQuality;
    uint32_t dwSampleSize;
    int32_t rcFrame[4];
};
static_assert(sizeof(avi_stream_header) == 64);
static_assert(offsetof(avi_stream_header, dwScale) == 20);
static_assert(offsetof(avi_stream_header, dwLength) == 32);
static_assert(offsetof(avi_stream_header, dwSuggestedBufferSize) == 36);

// OpenDML super index 'indx': header, then entries pointing at 'ix##' chunks.
struct avi_super_index_header {
    uint16_t wLongsPerEntry;
    uint8_t bIndexSubType;
    uint8_t bIndexType;
    uint32_t nEntriesInUse;
    uint32_t dwChunkId;
    uint32_t dwReserved[3];
};
static_assert(sizeof(avi_super_index_header) == 24);

struct avi_super_index_entry {
    uint64_t qwOffset;  // file position of the 'ix##' chunk's header
    uint32_t dwSize;    // its size, header included
    uint32_t dwDuration;  // frames (video) or blocks (audio) it covers
};
static_assert(sizeof(avi_super_index_entry) == 16);

// 'idx1' entry.
struct avi_idx1_entry {
    uint32_t ckid;
    uint32_t dwFlags;
    uint32_t dwChunkOffset;  // to the data chunk's header, from the 'movi' list type or the file start
    uint32_t dwChunkLength;
};
static_assert(sizeof(avi_idx1_entry) == 16);

// The in-memory index of a stream read through idx1 or by scanning its data chunks: a head,
// then one entry per data chunk in file order (entry k of the video stream is frame k).
struct avi_chunk_entry {
    int64_t position;  // of the chunk's data, past its 8-byte header
    uint32_t size;
    uint32_t flags;    // aviif_keyframe
};
static_assert(sizeof(avi_chunk_entry) == 16);

struct avi_chunk_table {
    uint32_t count;
    uint32_t current_video;  // entry the next video read takes
    uint32_t current_audio;  // entry the audio reads take next
    uint32_t repeat_dropped;  // idx1: a dropped frame delivers the last frame's data again
};
static_assert(sizeof(avi_chunk_table) == 16);

constexpr int avi_max_super_entries = 4096;
constexpr uint32_t aviif_keyframe = 0x10;
constexpr uint32_t avi_index_2field = 0x10;  // bIndexSubType: the size is an entry's third word
// Frame flags handed to the decoder.
constexpr uint32_t decompress_notkeyframe = 0x08000000;
constexpr uint32_t decompress_preroll = 0x20000000;

// One stream's index state.
struct avi_stream_part {
    avi_stream_header header;
    avi_super_index_header super_header;
    avi_super_index_entry super_entries[avi_max_super_entries];
    // Entry i covers frames (blocks) super_start[i] to super_start[i + 1] - 1.
    int64_t super_start[avi_max_super_entries + 1];
    bool has_super_index;
    // The chunk table, or the loaded 'ix##' chunk (from its header's end).
    uint8_t* index;
    size_t index_capacity;
    size_t index_bytes;  // bytes of the loaded 'ix##' chunk that the file holds
    int32_t loaded_chunk;  // -1: no 'ix##' chunk loaded
    // The file ends inside the index: past its last complete entry the stream ends instead
    // of failing.
    bool index_cut;
    uint16_t stream_number;  // the two id characters of its data chunks ("00" = 0x3030)
};

// A video decoder as the pre-roll drives it: decodes one frame's stored data into destination.
struct avi_decoder {
    int (*decompress)(avi_decoder* self, uint32_t flags, const bitmap_info* in_format, const void* data,
                      const bitmap_info* out_format, void* destination);
};

// Video routines. Reads take the buffer's real capacity and fail a frame that does not fit.
// video_read answers 1 past the end of the stream, 0 with the frame, -1 on failure.
using avi_video_seek_fn = int (*)(avi_parser* p, uint32_t frame);
using avi_video_preroll_fn = int (*)(avi_parser* p, uint32_t frame, avi_decoder* decoder,
                                     const bitmap_info* out_format, uint8_t* buffer, size_t capacity,
                                     void* destination);
using avi_video_read_fn = int (*)(avi_parser* p, uint32_t frame, uint8_t* buffer, size_t capacity,
                                  uint32_t* bytes, uint32_t* flags);
// Audio routines, positions and counts in blocks of the audio format's nBlockAlign. A read
// delivers at most as many whole blocks as the buffer holds, and 0 with what it has at the
// end of the stream. Compressed streams need not end on a whole block: their last bytes,
// fewer than a block, come as a last short block (counted in blocks as one). A read answers
// either 0 with its data or -2 without any: a failure that meets data already delivered
// leaves the call a success, and the next read fails with the text.
using avi_audio_seek_fn = int (*)(avi_parser* p, int64_t position);
using avi_audio_read_fn = int (*)(avi_parser* p, int64_t position, uint32_t count, uint8_t* buffer,
                                  size_t size, uint32_t* bytes, uint32_t* blocks);
// Called after every video read with the data delivered.
using avi_frame_hook_fn = void (*)(avi_parser* p, const uint8_t* frame, uint32_t bytes);

constexpr size_t avi_error_text_size = 8192;

struct avi_parser {
    avi_video_seek_fn video_seek;
    avi_video_preroll_fn video_preroll;
    avi_video_read_fn video_read;
    avi_audio_seek_fn audio_seek;
    avi_audio_read_fn audio_read;
    avi_frame_hook_fn frame_hook;

    // Two opens of the file so that the streams keep their own positions; one and the same
    // handle when the audio side has taken over the video handle.
    plat::file* video_file;
    plat::file* audio_file;
    int64_t file_size;

    avi_main_header main_header;
    avi_stream_part video;
    bitmap_info video_format;  // biHeight keeps the file's sign
    avi_stream_part audio;
    wave_format_stored audio_format;  // the DVINFO for 'iavs'

    // The last video frame read with data, to deliver again for a dropped frame after it.
    int64_t last_data_position;
    int64_t last_data_frame;  // -1: none
    uint32_t last_data_size;
    uint32_t last_frame_read;

    // Audio data read from the file and not yet delivered.
    uint8_t* audio_data;
    size_t audio_data_capacity;
    size_t audio_data_start;
    size_t audio_data_bytes;
    uint32_t audio_next_entry;  // next entry of the loaded audio 'ix##' chunk
    // A failure met after a read had delivered data: the read succeeded with that data, and
    // the next read fails with this text (cleared by a seek).
    bool audio_failed;
    char audio_failure[512];
    dv_audio_state dv;

    // The video's dwLength, or the 'dmlh' total; no more than its index or its scan finds.
    uint32_t total_frames;
    int64_t riff_end;  // end of the first RIFF chunk, within the file

    char error_text[avi_error_text_size];
};

// The routines are installed by avi_parser_open.
void avi_parser_init(avi_parser* p);
// 0, or -1 with error_text; a parser that is open is closed first.
int avi_parser_open(avi_parser* p, const char* path);
int avi_parser_close_video(avi_parser* p);
int avi_parser_close_audio(avi_parser* p);
void avi_parser_destroy(avi_parser* p);

constexpr int avi_video_handle = 0;
constexpr int avi_audio_handle = 1;
// Reads exactly count bytes: 0; a short read answers the count read (-1 when nothing was
// read), a failure -1, both with error_text.
int avi_parser_read(avi_parser* p, int handle, size_t count, void* buffer);
enum class avi_seek_method : uint32_t { begin = 0, current = 1 };
int set_file_pos(avi_parser* p, int handle, int64_t distance, avi_seek_method method);
// The video handle's position.
int get_current_file_pos(avi_parser* p, int64_t* position);

// The height of a video frame in rows, and whether its rows are stored top row first.
inline int32_t avi_frame_height(const bitmap_info_header& h)
{
    return h.biHeight >= 0 ? h.biHeight : h.biHeight == INT32_MIN ? INT32_MAX : -h.biHeight;
}
inline bool avi_rows_top_down(const bitmap_info_header& h)
{
    return h.biHeight < 0 && (h.biCompression == bi_rgb || h.biCompression == bi_bitfields);
}

}  // namespace media
