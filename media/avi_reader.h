// The two AVI readers: `AVI1`, which reads through the AVIFile stand-in (media/avifile.h) with
// the handler the classes root names for the file's extension, and `AVI2`, which reads through
// the program's own parser (media/avi_parser.h), OpenDML and DV type 1 included. Both decode
// video alike (`AVIbase`): prepare_decoder chooses, for the stream's format and the layout the
// caller wants, a plain copy or conversion of uncompressed and run-length encoded frames, a
// decompressor (media/icm.h), or the DV bridge (media/dv_bridge.h), and installs the matching
// frame converter. A DV frame the bridge refuses keeps its place with the picture before.
//
// Uncompressed frames are read as the bitmaps they are: rows rounded up to 4 bytes, bottom row
// first, or top row first for a negative height; every layout is delivered the way
// decode_format says, rows contiguous. Frame k decoded is the k-th picture of the stream also
// for decompressors that hold pictures back to reorder them.
#pragma once
#include <cstdint>
#include <vector>

#include "media/audio_convert.h"
#include "media/avi_parser.h"
#include "media/icm.h"
#include "media/source_reader.h"

namespace media {

struct avifile;
struct avistream;

// The "avidecfmt" setting: the decoded layouts a decompressor is asked for (bit 0 YUY2, bit 1
// RGB32). The program sets it from its settings; 3 until then.
void reader_set_decoded_formats(uint8_t avidecfmt);
uint8_t reader_decoded_formats();

// How far the pictures of one decompressor have come: the picture of frame k is the k-th
// that comes out of it, so a decompressor that holds pictures back is fed the frames ahead.
struct decode_sequence {
    int32_t next_read = -1;  // the frame a read in sequence asks for; -1: the next read starts anew
    int32_t start = 0;       // the frame at which the decompressor started
    int32_t fed = 0;         // the next frame whose data goes in
    int32_t shown = 0;       // the number of the next picture that comes out
    bool ended = false;      // the stream's data has all gone in
};

class AVIbase : public CAV {
public:
    explicit AVIbase(uint8_t* read_buffer);
    ~AVIbase() override;

    int close_all(char* errbuf) override;
    int video_info(char* errbuf, source_video_info* info) override;
    int prepare_decoder0(char* errbuf, int32_t* format) override { return prepare_decoder(errbuf, format, 0); }
    int prepare_decoder1(char* errbuf, int32_t* format) override { return prepare_decoder(errbuf, format, 1); }
    // The decoding of decoder 0 or 1 for the wanted layout (in) and the layout delivered (out):
    // 0; 1 when no decompressor exists for the format (string 4); -1 otherwise. A picture
    // larger than the frame ring's work buffers (720 x 576 four-byte pixels) is refused.
    virtual int prepare_decoder(char* errbuf, int32_t* format, int decoder);
    // One frame's stored data into the buffer, at most `capacity` bytes; the flags say
    // icdecompress_notkeyframe for a frame that is not a key frame. 0, 1 past the end, else a
    // failure with its text.
    virtual int read_compressed(char* errbuf, int32_t frame, uint8_t* buffer, size_t capacity, uint32_t* bytes,
                                uint32_t* flags) = 0;
    // Ends and closes both decompressors and the DV bridge; the last failure code, else 0.
    int close_decoders(char* errbuf);

    int32_t width() const { return source_format.header.biWidth; }
    int32_t height() const;

    hic decoder[2] = {};
    avi_stream_header video_header{};
    bitmap_info source_format{};
    bitmap_info output_format[2]{};
    wave_format_stored source_audio_format{};
    wave_format_ex output_audio_format{};
    acm_conversion conversion{};

    // What the converters keep: the layout each decoder delivers, its sequence, the indices
    // of the last run-length decoded frame, a picture in a decompressor's own layout, and
    // whether a picture has been delivered yet.
    int32_t layout[2] = {};
    decode_sequence sequence[2];
    std::vector<uint8_t> rle_indices;
    std::vector<uint8_t> picture_scratch;
    bool have_picture = false;

protected:
    bool decoder_dv_ = false;  // the DV bridge was built for this reader
    void release() override;
    // The output audio format: 16-bit PCM with the source's channels and rate.
    void set_output_audio_format();
    // Where a decoder's pre-roll decodes: called by AVI2 around the parser's pre-roll.
    friend struct preroll_decoder;
};

class AVI1 final : public AVIbase {
public:
    // A reader that is not open.
    explicit AVI1(uint8_t* read_buffer) : AVIbase(read_buffer) {}
    // Opens the file through AVIFile with the handler (null: none given); a failure leaves
    // the reader unopened with the message in errbuf.
    AVI1(char* errbuf, uint8_t* read_buffer, const char* path, const class_id* handler);
    ~AVI1() override;

    CAV* clone() const override;
    void lock() override;
    void unlock() override;
    int32_t kind() const override { return reader_avi1; }
    int open_video(char* errbuf, const char* path) override;
    bool is_video_open() const override { return video_stream != nullptr; }
    int close_video(char* errbuf) override;
    bool has_audio() const override;
    bool is_audio_open() const override;
    int open_audio(char* errbuf, const char* external_path, int32_t rate, int32_t channels) override;
    int read_compressed(char* errbuf, int32_t frame, uint8_t* buffer, size_t capacity, uint32_t* bytes,
                        uint32_t* flags) override;

    class_id handler{};
    avistream* video_stream = nullptr;
    avistream* audio_stream = nullptr;
    uint8_t file_info[108] = {};
    uint32_t audio_start = 0;

protected:
    void release() override;

private:
    void release_streams();
};

class AVI2 final : public AVIbase {
public:
    // Opens the file through the parser; a failure leaves the reader unopened with the
    // message in errbuf.
    AVI2(char* errbuf, uint8_t* read_buffer, const char* path);
    // A reader that is not open.
    explicit AVI2(uint8_t* read_buffer);
    ~AVI2() override;

    CAV* clone() const override;
    int32_t kind() const override { return reader_avi2; }
    int open_video(char* errbuf, const char* path) override;
    bool is_video_open() const override;
    int close_video(char* errbuf) override;
    int seek_video(char* errbuf, int32_t frame) override;
    int preroll_video(char* errbuf, int32_t frame, uint8_t* destination) override;
    int read_frame_seek(char* errbuf, int32_t frame, uint8_t* destination) override;
    bool has_audio() const override;
    bool is_audio_open() const override;
    int open_audio(char* errbuf, const char* external_path, int32_t rate, int32_t channels) override;
    int start_audio(int32_t first_frame) override;
    int read_compressed(char* errbuf, int32_t frame, uint8_t* buffer, size_t capacity, uint32_t* bytes,
                        uint32_t* flags) override;

    avi_parser* parser;

protected:
    void release() override;

private:
    int32_t next_compressed_ = -1;  // the frame the parser reads next without a seek
};

// Run-length encoded 8-bit bitmap data (BI_RLE8) of `size` bytes into w x h indices, bottom
// row first; pixels the data skips keep what they held. 1 done, 0 with "Decode error at line
// %d." in errbuf (and on the log) when the data would write past the picture. The data's end
// ends the bitmap.
int rle8_decode(char* errbuf, const uint8_t* source, size_t size, uint8_t* destination, int32_t width,
                int32_t height);

// The frame converters.
int convert_yuy2_copy(CAV* reader, char* errbuf, int32_t frame, uint8_t* destination);
int convert_yuy2_to_rgb32_bu(CAV* reader, char* errbuf, int32_t frame, uint8_t* destination);
int convert_yuy2_to_rgb32_td(CAV* reader, char* errbuf, int32_t frame, uint8_t* destination);
int convert_rgb32(CAV* reader, char* errbuf, int32_t frame, uint8_t* destination);
int convert_rgb24(CAV* reader, char* errbuf, int32_t frame, uint8_t* destination);
int convert_rgb16(CAV* reader, char* errbuf, int32_t frame, uint8_t* destination);
int convert_pal8(CAV* reader, char* errbuf, int32_t frame, uint8_t* destination);
int convert_rle8(CAV* reader, char* errbuf, int32_t frame, uint8_t* destination);
int decompress_yuy2(CAV* reader, char* errbuf, int32_t frame, uint8_t* destination);
int decompress_rgb32(CAV* reader, char* errbuf, int32_t frame, uint8_t* destination);
int decompress_rgb24(CAV* reader, char* errbuf, int32_t frame, uint8_t* destination);
int decompress_rgb16(CAV* reader, char* errbuf, int32_t frame, uint8_t* destination);
int decompress_pal8(CAV* reader, char* errbuf, int32_t frame, uint8_t* destination);
// DV frames through the DV bridge (media/dv_bridge.h).
int dv_decode_yuy2(CAV* reader, char* errbuf, int32_t frame, uint8_t* destination);
int dv_decode_rgb32_td(CAV* reader, char* errbuf, int32_t frame, uint8_t* destination);
int dv_decode_rgb32_bu(CAV* reader, char* errbuf, int32_t frame, uint8_t* destination);

}  // namespace media
