// Hand-made AVI files for the parser's tests and the fuzzer's seed corpus: streams, data
// chunks and index kinds described in a record, written straight to a file (holes stay
// sparse, so a file past 4 GB costs a few kilobytes).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace avi_fixture {

// Byte j of data chunk `ordinal` of stream `stream`: every chunk's content is known.
inline uint8_t pattern(int stream, uint32_t ordinal, uint32_t j)
{
    return static_cast<uint8_t>(stream * 37 + ordinal * 11 + j * 3 + (j >> 8));
}

struct stream {
    std::string type = "vids";     // "vids", "auds", "iavs", "txts"
    std::string handler = "\0\0\0\0";
    std::vector<uint8_t> format;   // strf payload; none when empty
    uint32_t length = 0;           // dwLength
    uint32_t suggested_buffer = 0;
    uint32_t strh_size = 56;
    bool super_index = false;
};

struct chunk {
    int stream;       // index into the streams; -1 writes a JUNK chunk
    uint32_t size;
    bool key = true;  // idx1 AVIIF_KEYFRAME, 'ix##' bit 31 clear
    int64_t hole = 0;  // bytes left unwritten (sparse) in a JUNK chunk's data
    std::vector<uint8_t> data = {};  // the chunk's bytes (size of them) in place of the pattern
};

enum class index_kind { idx1_relative, idx1_absolute, none, super };

struct file {
    std::vector<stream> streams;
    std::vector<chunk> chunks;  // 'movi' order
    index_kind index = index_kind::idx1_relative;
    uint32_t entries_per_ix = 1000;  // 'ix##' chunks hold at most this many entries
    bool rec_lists = false;          // every pair of chunks in a LIST 'rec '
    bool odml = false;               // LIST 'odml' with 'dmlh'
    uint32_t dmlh_frames = 0;
    int32_t width = 4;
    int32_t height = 2;
};

// A BITMAPINFOHEADER payload.
std::vector<uint8_t> video_format(int32_t width, int32_t height, uint16_t bits, const char* compression);
// A WAVEFORMATEX payload (PCM unless tag says otherwise).
std::vector<uint8_t> audio_format(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t tag = 1,
                                  uint16_t block_align = 0);

// A 4 x 2 RGB24 video stream of `frames` frames, and a PCM audio stream at 8 kHz.
stream video_stream(uint32_t frames, bool super_index = false);
stream audio_stream(uint16_t channels, uint16_t bits, bool super_index = false);

// Writes the file; returns false when it cannot be written.
bool write(const std::string& path, const file& f);

// The id of stream s's data chunks: "00dc", "01wb", ...
std::string chunk_id(int s, const std::string& type);

}  // namespace avi_fixture
