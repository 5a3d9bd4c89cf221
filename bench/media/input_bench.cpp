// The batch encoder's input path on its own: a source (AVI or QuickTime) opened as a job
// opens it, every frame read, decoded and converted to YUY2 in order into one picture, as
// the reader loop does, and the processor time this thread spent on it per picture, the
// pictures per second of that time and the process's peak memory printed. Runs the file
// `repeats` times (default 3) and prints each run; the first also pays the decoder's set-up.
//   build/bench/media/input_bench FILE [repeats]
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "imaging/slots.h"
#include "media/frame_ring.h"
#include "media/log.h"
#include "media/source_reader.h"

namespace {

double thread_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv)
{
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
    if (argc < 2 || repeats <= 0) {
        std::fprintf(stderr, "usage: input_bench FILE [repeats]\n");
        return 2;
    }
    img::install_kernel_set();
    if (media::frame_ring_alloc() != 0)
        return 1;
    media::log_stream.store(nullptr);

    char errbuf[media::reader_error_room] = {};
    media::CAV* reader = nullptr;
    if (media::source_open(errbuf, argv[1], &reader) != 0) {
        std::fprintf(stderr, "%s: %s\n", argv[1], errbuf);
        return 1;
    }
    media::source_video_info info{};
    int32_t layout = media::decode_yuy2;
    if (reader->video_info(errbuf, &info) != 0 || reader->prepare_decoder0(errbuf, &layout) != 0) {
        std::fprintf(stderr, "%s: %s\n", argv[1], errbuf);
        reader->destroy(1);
        return 1;
    }
    const size_t bytes = size_t(info.width) * size_t(info.height) * size_t(media::decode_format_bytes(layout));
    std::vector<uint8_t> picture(bytes);
    std::printf("%s: %d x %d, %u frames, layout %d\n", argv[1], info.width, info.height, info.length, layout);
    int status = 0;
    for (int run = 0; run < repeats && status == 0; ++run) {
        const double started = thread_seconds();
        uint32_t read = 0;
        if (reader->seek_video(errbuf, 0) != 0 || reader->preroll_video(errbuf, 0, media::decode_buffer) != 0)
            status = 1;
        for (; status == 0 && read < info.length; ++read)
            if (reader->read_frame(errbuf, static_cast<int32_t>(read), picture.data()) != 0)
                status = 1;
        const double seconds = thread_seconds() - started;
        std::printf("run %d: %u pictures, %.3f ms a picture, %.0f pictures a second of processor time\n", run + 1,
                    read, read ? seconds * 1e3 / read : 0.0, seconds > 0 ? read / seconds : 0.0);
    }
    if (status != 0)
        std::fprintf(stderr, "%s: %s\n", argv[1], errbuf);
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident size: %ld MB\n", usage.ru_maxrss / 1024);
    reader->destroy(1);
    media::frame_ring_free();
    return status;
}
