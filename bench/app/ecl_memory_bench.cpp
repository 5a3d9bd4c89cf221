// The memory a control list's items hold once the list is read, as the batch list keeps them
// until they run: a list of N items (10,000 unless given) over one small AVI source made by
// ffmpeg is read with ecl_read, and the heap in use before and after is compared. Prints the
// bytes per item and the peak resident size, and what 100,000 items would take. With "3:2"
// every item carries one inverse 3:2 line as well.
//   build/bench/app/ecl_memory_bench [items] [3:2]
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/ecl.h"
#include "app/job.h"
#include "imaging/slots.h"
#include "media/frame_ring.h"
#include "media/log.h"

namespace {

size_t heap_in_use()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

}  // namespace

int main(int argc, char** argv)
{
    const long items = argc > 1 ? std::atol(argv[1]) : 10000;
    const bool pulldown = argc > 2 && std::string(argv[2]) == "3:2";
    if (items <= 0 || (argc > 2 && !pulldown)) {
        std::fprintf(stderr, "usage: ecl_memory_bench [items] [3:2]\n");
        return 2;
    }
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("ecl_memory_bench." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string source = (dir / "clip.avi").string();
    const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=720x480:rate=30000/1001 -f lavfi "
                             "-i sine=f=440:r=48000 -frames:v 5 -t 0.2 -c:v rawvideo -pix_fmt yuyv422 -c:a pcm_s16le "
                             "-ac 2 -f avi '" + source + "'";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "ffmpeg could not make the source\n");
        return 1;
    }
    const std::string list = (dir / "list.ecl").string();
    {
        std::ofstream out(list);
        out << ecl_header << "\n";
        for (long i = 0; i < items; ++i)
            out << "[item]\ntitle=item " << i << "\nvid_file=" << (dir / ("out" + std::to_string(i) + ".mpg")).string()
                << "\nvideo_type=16\n" << (pulldown ? "3:2pdn=12 0 1 0 3 0\n" : "") << "name=" << source << "\n\n";
    }

    img::install_kernel_set();
    if (media::frame_ring_alloc() != 0)
        return 1;
    media::frame_ring_link_job(&encode_job_ring_link);
    media::unattended_mode.store(1);
    media::log_stream.store(nullptr);

    std::vector<encode_job*> rows;
    rows.reserve(static_cast<size_t>(items));
    const size_t before = heap_in_use();
    const auto start = std::chrono::steady_clock::now();
    const int read = ecl_read(list.c_str(), [&rows](encode_job* job) { rows.push_back(job); });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t after = heap_in_use();
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);

    const double per_item = rows.empty() ? 0 : double(after - before) / double(rows.size());
    std::printf("items read:             %zu of %ld (list read: %d)\n", rows.size(), items, read);
    std::printf("heap per item:          %.0f bytes (%.1f KB)\n", per_item, per_item / 1024);
    std::printf("100,000 items would take %.0f MB\n", per_item * 100000 / (1024 * 1024));
    std::printf("reading time per item:  %.1f us\n", rows.empty() ? 0.0 : seconds * 1e6 / double(rows.size()));
    std::printf("peak resident size:     %ld MB\n", usage.ru_maxrss / 1024);

    for (encode_job* job : rows)
        job_free(job);
    media::frame_ring_free();
    std::filesystem::remove_all(dir);
    return read == 1 && rows.size() == static_cast<size_t>(items) ? 0 : 1;
}
