// libFuzzer target over movie files: each input is written to a file, its movie header read
// from its atoms, and the movie reader opens it, bounds its frame count by its samples and
// reads a few frames in both layouts and some of its sound, as a run would. An input that
// begins as a raw DV stream does (a DIF header block) is read a second time tiled over a file
// of a few frames, so that small inputs reach whole DV frames: their pictures through the DV
// bridge and their sound.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/slots.h"
#include "media/frame_ring.h"
#include "media/log.h"
#include "media/mov_reader.h"
#include "media/qt_atoms.h"
#include "tests/support/fuzz_file.h"

extern "C" {
#include <libavutil/log.h>
}

using namespace media;

namespace {

// Bytes a DV input is tiled over: two 525-line frames and part of a third, one 50 Mbit/s frame.
constexpr size_t dv_tiled_bytes = 300000;

// Opens the file as a run does and reads some of its frames and sound.
void read_as_a_run(const std::string& path, uint8_t* read_buffer, uint8_t* destination)
{
    char errbuf[reader_error_room];
    MOV* reader = static_cast<MOV*>(mov_create(errbuf, read_buffer, path.c_str()));
    if (reader->is_video_open()) {
        // However its header and time scales are damaged, a movie gives at least one frame and
        // never more than its whole samples are shown for.
        qt_video_track_info track{};
        if (reader->frame_count == 0 || qt_video_track(reader->movie, &track) != 0 ||
            reader->frame_count > mov_frames_before(reader->frame_rate, reader->export_scale, track.whole_end))
            std::abort();
        for (int32_t wanted : {decode_yuy2, decode_rgb24_td}) {
            int32_t layout = wanted;
            if (reader->prepare_decoder0(errbuf, &layout) != 0)
                break;
            for (int32_t f : {0, 1, 2, 1})
                if (reader->read_frame(errbuf, f, destination) < 0)
                    break;
        }
        if (reader->open_audio(errbuf, nullptr, 48000, 2) == 0) {
            int32_t bytes = 0, samples = 0;
            for (int32_t at : {0, 1152, 100, 3000})
                reader->audio_read(reader, errbuf, at, 1152, destination, 40000, &bytes, &samples);
        }
    }
    reader->destroy(1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::vector<uint8_t> read_buffer(work_buffer_bytes);
    static std::vector<uint8_t> destination(work_buffer_bytes);
    static const bool ready = [] {
        log_stream.store(nullptr);
        av_log_set_level(AV_LOG_QUIET);
        img::install_kernel_set();
        return true;
    }();
    (void)ready;
    const std::string& path = fuzz_file("mov_fuzz.mov");
    if (!write_fuzz_input(path, data, size))
        std::abort();
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        qt_movie_header header{};
        qt_read_movie_header(f, &header);
        std::fclose(f);
    }
    read_as_a_run(path, read_buffer.data(), destination.data());
    if (size >= 3 && data[0] == 0x1F && data[1] == 0x07 && data[2] == 0x00) {
        std::vector<uint8_t> tiled(dv_tiled_bytes);
        for (size_t i = 0; i < tiled.size(); ++i)
            tiled[i] = data[i % size];
        if (!write_fuzz_input(path, tiled.data(), tiled.size()))
            std::abort();
        read_as_a_run(path, read_buffer.data(), destination.data());
    }
    return 0;
}
