// The source readers of the batch encoder: `CAV`, the base of every video and audio source,
// and its kinds, `AVIbase` with `AVI1` and `AVI2` (media/avi_reader.h) and `MOV`
// (media/mov_reader.h). A reader delivers decoded video frames in one of five layouts
// (decode_format) and 16-bit PCM audio from the file itself, from an external audio file, or
// silence.
//
// Conventions: an operation that can fail takes the caller's error text buffer and writes at
// most reader_error_room bytes there (text and terminator); results are 0 for success and
// nonzero for failure (frame reads answer 1 past the end of the stream). Frame numbers are
// 0-based; audio positions and counts are in samples of the source.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "media/ext_audio.h"
#include "media/riff.h"

namespace media {

// Layouts of a decoded frame in the caller's destination: width x height pixels of the
// source, rows contiguous without padding.
constexpr int32_t decode_none = 0;
constexpr int32_t decode_yuy2 = 1;       // Y0 U Y1 V per pair, top row first
constexpr int32_t decode_rgb32_bu = 2;   // B, G, R, x; bottom row first
constexpr int32_t decode_rgb32_td = 4;   // B, G, R, x; top row first
constexpr int32_t decode_rgb24_bu = 8;   // B, G, R; bottom row first
constexpr int32_t decode_rgb24_td = 16;  // B, G, R; top row first (movies only)

// Bytes of one pixel of a layout (0 for none).
int32_t decode_format_bytes(int32_t format);

// Room of a reader's error text buffer.
constexpr size_t reader_error_room = 1024;

// A message into a reader's error text buffer, cut to its room.
void reader_error(char* errbuf, const char* format, ...) __attribute__((format(printf, 2, 3)));
void reader_error_copy(char* errbuf, const char* text);

class CAV;

// Reads frame `frame` and leaves it decoded in the destination in the reader's current
// layout: 0, 1 past the end, else a failure with its text.
using frame_converter = int (*)(CAV* reader, char* errbuf, int32_t frame, uint8_t* destination);

// The audio routines of a reader.
using reader_audio_close_fn = int (*)(CAV* reader, char* errbuf);
using reader_audio_seek_fn = int (*)(CAV* reader, char* errbuf, int32_t position);
// At most `count` samples and `size` bytes into the buffer; the bytes and samples delivered.
using reader_audio_read_fn = int (*)(CAV* reader, char* errbuf, int32_t position, int32_t count, void* buffer,
                                     int32_t size, int32_t* bytes, int32_t* samples);
// The format audio_read delivers, and the sample at which the source's audio starts.
using reader_audio_format_fn = int (*)(CAV* reader, char* errbuf, wave_format_ex* format, int32_t* start);

// What video_info tells.
struct source_video_info {
    uint32_t handler;  // stream handler FourCC
    uint32_t scale;
    uint32_t rate;
    uint32_t start;
    uint32_t length;   // frames
    int32_t width;
    int32_t height;
    uint32_t bit_count;
};

enum reader_kind : int32_t { reader_base = 0, reader_avi1 = 1, reader_avi2 = 2, reader_mov = 3 };

class CAV {
public:
    explicit CAV(uint8_t* read_buffer);
    CAV(const CAV&) = delete;
    CAV& operator=(const CAV&) = delete;
    virtual ~CAV();

    // Closes the external audio file (and what the kind holds open); frees the reader when
    // bit 0 of flags is set and returns null, else returns the reader.
    CAV* destroy(uint32_t flags);
    // A new reader of the same kind, not open, sharing the read buffer.
    virtual CAV* clone() const = 0;
    // close_video when the video is open, then audio_close when the audio is; the sum.
    virtual int close_all(char* errbuf) = 0;
    virtual void lock() {}
    virtual void unlock() {}
    virtual int32_t kind() const { return reader_base; }
    virtual int set_frame_rate(int32_t) { return -1; }
    // Opens the file and its video stream.
    virtual int open_video(char* errbuf, const char* path) = 0;
    virtual bool is_video_open() const = 0;
    // Closes the video stream and both decoders.
    virtual int close_video(char* errbuf) = 0;
    virtual int seek_video(char*, int32_t) { return 0; }
    // Decodes from the key frame before `frame` up to frame - 1.
    virtual int preroll_video(char*, int32_t, uint8_t*) { return 0; }
    // Through decoder 0.
    int read_frame(char* errbuf, int32_t frame, uint8_t* destination);
    // Random access (the previews).
    virtual int read_frame_seek(char* errbuf, int32_t frame, uint8_t* destination);
    // Through decoder 1.
    int read_frame_dec1(char* errbuf, int32_t frame, uint8_t* destination);
    virtual int video_info(char* errbuf, source_video_info* info) = 0;
    // Chooses the decoding for the wanted layout (in) and answers the layout delivered (out).
    virtual int prepare_decoder0(char* errbuf, int32_t* format) = 0;
    virtual int prepare_decoder1(char*, int32_t*) { return -1; }
    CAV* clear_flag();
    // An external audio file is open (the kinds add their own audio).
    virtual bool has_audio() const;
    virtual bool is_audio_open() const;
    // Prepares audio_read to deliver 16-bit PCM with the given channels: from the external
    // file when a path is given, else silence.
    virtual int open_audio(char* errbuf, const char* external_path, int32_t rate, int32_t channels);
    virtual int start_audio(int32_t) { return 0; }

    frame_converter convert0 = nullptr;
    frame_converter convert1 = nullptr;
    reader_audio_close_fn audio_close = nullptr;
    reader_audio_seek_fn audio_seek = nullptr;
    reader_audio_read_fn audio_read = nullptr;
    reader_audio_format_fn audio_format = nullptr;
    // The frame ring's compressed_buffer (work_buffer_bytes), shared by every reader.
    uint8_t* read_buffer;
    // Where the last frame was decoded: the picture a dropped frame repeats.
    uint8_t* last_destination;
    int32_t decoder_index = 0;
    uint32_t flag_word = 0;
    ext_audio_reader ext_audio;
    // The source's own audio in its stored format (blocks of its block alignment).
    reader_audio_read_fn audio_read_raw = nullptr;

    // Closes an external audio file and restores the silence routines; 0.
    int close_external_audio();

protected:
    // Closes what the reader holds open (external audio here; the kinds add theirs).
    virtual void release();
    // The silence routines: the state before open_audio and after an external file closes.
    void install_audio_defaults();
};

// Opens a reader for the file by its extension: ".avi" (any case) is read by AVI2; an
// extension registered under "AVIFile\Extensions" by AVI1 with that handler; a QuickTime type
// of the classes root by MOV. 0 with the open reader in *reader, or -1 with the message and
// no reader. Readers share the frame ring's compressed_buffer.
int source_open(char* errbuf, const char* video_path, CAV** reader);
// Keeps a newly made reader when its video is open (0); otherwise destroys it, clears *reader
// and answers -1.
int source_check_open(CAV** reader);

// A class id as the registry writes it in braces.
struct class_id {
    uint8_t bytes[16];
};
// Parses "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" into the id's stored byte order.
bool parse_class_id(const char* text, class_id* id);
// The AVIFile handler the classes root registers for an extension (without its dot).
bool avifile_handler_clsid(class_id* id, const char* extension);
// True when the classes root's entry for the extension (with its dot) names a QuickTime type.
bool is_quicktime_type(const char* extension);

// Texts of the program's string table that the readers show; the program installs the
// loader with its resources. Without one, the English texts.
constexpr int reader_string_no_codec = 4;  // "Couldn't find appopriate video codec for '%c%c%c%c'."
using reader_string_loader = std::string (*)(int id);
void reader_set_string_loader(reader_string_loader loader);
std::string reader_string(int id);

}  // namespace media
