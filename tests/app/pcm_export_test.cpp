// WAVE and AIFF export: the files are byte for byte what ffmpeg writes (-fflags +bitexact) over
// the same samples; the header figures of the edge cases; Cancel, an early end, a failed read
// and the 32-bit size limit each leave a file whose header matches its samples; a job's export
// over an AVI made by ffmpeg holds the source's audio.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/job.h"
#include "app/job_feed.h"
#include "app/pcm_export.h"
#include "media/frame_ring.h"
#include "media/source_reader.h"
#include "tests/support/file_bytes.h"
#include "tests/support/log_capture.h"
#include "tests/support/tool_output.h"

namespace {

// Samples served from memory, `fail_at` (a sample frame position) failing, `abort_after`
// blocks pressing Cancel.
struct memory_source {
    std::vector<int16_t> samples;
    int32_t channels = 2;
    int64_t fail_at = -1;
    int32_t abort_after = -1;
    int32_t reads = 0;
};

int32_t read_memory(void* context, char* errbuf, int64_t position, int32_t count, void* buffer, int32_t buffer_size,
                    int32_t* out_bytes)
{
    auto* s = static_cast<memory_source*>(context);
    *out_bytes = 0;
    if (s->fail_at >= 0 && position >= s->fail_at) {
        media::reader_error_copy(errbuf, "the source broke");
        return -5;
    }
    if (s->abort_after >= 0 && ++s->reads >= s->abort_after)
        output_abort.store(1);
    const int64_t frames = static_cast<int64_t>(s->samples.size()) / s->channels;
    const int64_t n = std::max<int64_t>(0, std::min<int64_t>({count, frames - position, buffer_size / (2 * s->channels)}));
    if (n > 0)
        std::memcpy(buffer, s->samples.data() + position * s->channels, static_cast<size_t>(n) * 2 * s->channels);
    *out_bytes = static_cast<int32_t>(n * 2 * s->channels);
    return 0;
}

std::vector<int16_t> test_samples(size_t count)
{
    std::vector<int16_t> v(count);
    uint32_t x = 99;
    for (auto& s : v) {
        x = x * 1664525u + 1013904223u;
        s = static_cast<int16_t>(x >> 16);
    }
    return v;
}

pcm_export_request request_for(const std::string& path, bool aiff, memory_source& source, int32_t rate)
{
    pcm_export_request q{};
    q.path = path.c_str();
    q.aiff = aiff;
    q.channels = source.channels;
    q.rate = rate;
    q.read = read_memory;
    q.context = &source;
    q.data_limit = aiff ? tam::aiff_data_limit : tam::wav_data_limit;
    return q;
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint32_t be32(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

TEST(PcmExport, FilesEqualFfmpegsOverTheSameSamples)
{
    struct format_case {
        int32_t channels, rate;
        size_t frames;
    };
    // Stereo at 48 kHz over several blocks; mono at 44.1 kHz with an odd number of samples in
    // the last block; 32 kHz.
    const format_case cases[] = {{2, 48000, 5000}, {1, 44100, 3001}, {2, 32000, 1024}};
    for (const format_case& c : cases) {
        memory_source source;
        source.channels = c.channels;
        source.samples = test_samples(c.frames * c.channels);
        test_tools::temp_path raw("export.raw");
        std::vector<uint8_t> raw_bytes(source.samples.size() * 2);
        std::memcpy(raw_bytes.data(), source.samples.data(), raw_bytes.size());
        test_files::write_file(raw.path, raw_bytes);
        for (const bool aiff : {false, true}) {
            const char* ext = aiff ? "aiff" : "wav";
            test_tools::temp_path ours(std::string("ours.") + ext);
            test_tools::temp_path theirs(std::string("theirs.") + ext);
            char errbuf[2048] = {};
            ASSERT_EQ(pcm_export_write(request_for(ours.path, aiff, source, c.rate), errbuf), 0) << errbuf;
            const std::string command = "ffmpeg -nostdin -v error -y -f s16le -ar " + std::to_string(c.rate) + " -ac " +
                                        std::to_string(c.channels) + " -i '" + raw.path +
                                        "' -fflags +bitexact -flags +bitexact -c:a " + (aiff ? "pcm_s16be" : "pcm_s16le") +
                                        " '" + theirs.path + "' 2>&1";
            bool ok = false;
            const auto said = test_tools::command_output(command, &ok);
            ASSERT_TRUE(ok && said.empty()) << std::string(said.begin(), said.end());
            const auto a = test_files::read_file(ours.path);
            const auto b = test_files::read_file(theirs.path);
            EXPECT_EQ(a.size(), b.size()) << ext << " " << c.rate;
            EXPECT_TRUE(a == b) << ext << " " << c.rate;
        }
    }
}

TEST(PcmExport, HeaderFigures)
{
    uint8_t h[tam::aiff_header_size];
    tam::wav_header(h, 2, 48000, 19238400);
    const std::vector<uint8_t> wav(h, h + tam::wav_header_size);
    EXPECT_EQ(le32(wav, 4), 19238436u);
    EXPECT_EQ(le32(wav, 40), 19238400u);
    EXPECT_EQ(le32(wav, 28), 192000u);

    tam::aiff_header(h, 400, 2, 48000);
    const std::vector<uint8_t> aiff(h, h + tam::aiff_header_size);
    EXPECT_EQ(be32(aiff, 4), 446u);
    EXPECT_EQ(be32(aiff, 22), 100u);
    EXPECT_EQ(be32(aiff, 42), 408u);
    struct rate_case {
        int32_t rate;
        uint8_t bytes[10];
    };
    const rate_case rates[] = {{48000, {0x40, 0x0E, 0xBB, 0x80}},
                               {44100, {0x40, 0x0E, 0xAC, 0x44}},
                               {32000, {0x40, 0x0D, 0xFA, 0x00}}};
    for (const rate_case& r : rates) {
        tam::aiff_header(h, 0, 1, r.rate);
        EXPECT_EQ(0, std::memcmp(h + 28, r.bytes, 10)) << r.rate;
    }

    // 3,003 stereo frames of 48 kHz at 29.97 frames a second: a bar of 293 steps.
    encode_job* job = job_alloc();
    job->job_frames = 3003;
    job->video.frame_rate_idx2 = 4;
    job->audio.output_format.nChannels = 2;
    job->audio.output_format.nSamplesPerSec = 48000;
    EXPECT_EQ(output_progress_range(job), 293);
    job_free(job);
}

// A progress window that records what it was shown.
class recorded_progress final : public output_progress {
public:
    void open(const char* path, int32_t range) override
    {
        shown_path = path;
        shown_range = range;
    }
    void set_position(int32_t p) override { positions.push_back(p); }
    void pump() override { ++pumps; }
    void close() override { closed = true; }
    std::string shown_path;
    int32_t shown_range = -1;
    std::vector<int32_t> positions;
    int32_t pumps = 0;
    bool closed = false;
};

TEST(PcmExport, EndsLeaveAHeaderForWhatWasWritten)
{
    struct end_case {
        const char* what;
        bool aiff;
        int64_t fail_at;
        int32_t abort_after;
        uint32_t limit;
        int32_t result;       // 0 or nonzero
        uint32_t data_bytes;  // in the header and the file
        size_t frames = 10000;
    };
    const end_case cases[] = {
        {"cancel after two blocks", false, -1, 2, tam::wav_data_limit, 0, 2 * 1024 * 4},
        {"cancel, AIFF", true, -1, 1, tam::aiff_data_limit, 0, 1024 * 4},
        {"a read fails in the third block", false, 2048, -1, tam::wav_data_limit, 1, 2 * 1024 * 4},
        {"the size limit cuts a block", false, -1, -1, 5000, 1, 4 * 1250},
        {"the size limit, AIFF", true, -1, -1, 4099, 1, 4 * 1024},
        {"a read fails at once", true, 0, -1, tam::aiff_data_limit, 1, 0},
        {"an empty source", false, -1, -1, tam::wav_data_limit, 0, 0, 0},
    };
    for (const end_case& c : cases) {
        memory_source source;
        source.samples = test_samples(c.frames * 2);
        source.fail_at = c.fail_at;
        source.abort_after = c.abort_after;
        test_tools::temp_path path(c.aiff ? "end.aiff" : "end.wav");
        pcm_export_request q = request_for(path.path, c.aiff, source, 48000);
        q.data_limit = c.limit;
        recorded_progress progress;
        q.progress = &progress;
        q.progress_range = 7;
        char errbuf[2048] = {};
        const int32_t r = pcm_export_write(q, errbuf);
        EXPECT_EQ(r != 0, c.result != 0) << c.what << ": " << errbuf;
        if (c.result) {
            EXPECT_NE(errbuf[0], '\0') << c.what;
        }
        const auto bytes = test_files::read_file(path.path);
        const size_t header = c.aiff ? tam::aiff_header_size : tam::wav_header_size;
        ASSERT_EQ(bytes.size(), header + c.data_bytes) << c.what;
        EXPECT_EQ(c.aiff ? be32(bytes, 42) - 8 : le32(bytes, 40), c.data_bytes) << c.what;
        EXPECT_TRUE(progress.closed);
        EXPECT_EQ(progress.shown_range, 7);
        EXPECT_EQ(progress.shown_path, path.path);
        // ffmpeg reads what was written, every sample, without a word.
        bool ok = false;
        const auto decoded = test_tools::command_output(
            "ffmpeg -nostdin -v error -i '" + path.path + "' -f s16le - 2>/dev/null", &ok);
        EXPECT_TRUE(ok) << c.what;
        ASSERT_EQ(decoded.size(), c.data_bytes) << c.what;
        if (c.data_bytes > 0) {
            EXPECT_EQ(0, std::memcmp(decoded.data(), source.samples.data(), c.data_bytes)) << c.what;
        }
    }
    output_abort.store(0);

    // A file that cannot be made, and a device, which is no file to write (a full one would
    // refuse the samples): the message names the file, and a device named as the output stays.
    memory_source source;
    source.samples = test_samples(10000 * 2);  // 40,000 bytes
    char errbuf[2048] = {};
    EXPECT_EQ(pcm_export_write(request_for("/nonexistent/folder/x.wav", false, source, 48000), errbuf), -1);
    EXPECT_STREQ(errbuf, "CreateFile(\"/nonexistent/folder/x.wav\") : No such file or directory (2)");
    log_capture log;
    EXPECT_EQ(pcm_export_write(request_for("/dev/full", false, source, 48000), errbuf), -1);
    EXPECT_STREQ(errbuf, "CreateFile(\"/dev/full\") : a character device, not a regular file");
    EXPECT_TRUE(std::filesystem::exists("/dev/full"));
    EXPECT_EQ(log.text().find("removed"), std::string::npos) << log.text();

    // A file whose writing fails part of the way (here at a size limit of 16 KB, as a full disk
    // does) is removed: it held samples without the header that counts them.
    struct rlimit was {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    for (const bool aiff : {false, true}) {
        test_tools::temp_path path(aiff ? "full.aiff" : "full.wav");
        struct rlimit small = was;
        small.rlim_cur = 16384;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const int32_t r = pcm_export_write(request_for(path.path, aiff, source, 48000), errbuf);
        ::setrlimit(RLIMIT_FSIZE, &was);
        EXPECT_EQ(r, -1);
        EXPECT_EQ(std::string(errbuf), "WriteFile(\"" + path.path + "\") : File too large (27)");
        EXPECT_FALSE(std::filesystem::exists(path.path));
        EXPECT_NE(log.text().find("The unfinished file " + path.path + " was removed.\n"), std::string::npos)
            << log.text();
    }
    std::signal(SIGXFSZ, old_handler);
}

// A file moved away while it is written, another file taking its name: the export fails
// saying so (it ended with 0, the sound under a name the job does not know), and the file that
// has the name now is left alone.
TEST(PcmExport, AFileMovedAwayWhileItIsWrittenFailsTheExport)
{
    memory_source source;
    source.samples = test_samples(10000 * 2);
    test_tools::temp_path path("moved.wav");
    test_tools::temp_path moved("moved.wav.elsewhere");
    struct moving_progress final : public output_progress {
        std::string path, elsewhere;
        void open(const char*, int32_t) override {}
        void set_position(int32_t) override {}
        void pump() override
        {
            if (!std::filesystem::exists(elsewhere)) {
                std::filesystem::rename(path, elsewhere);
                std::ofstream(path) << "another file";
            }
        }
        void close() override {}
    } progress;
    progress.path = path.path;
    progress.elsewhere = moved.path;
    pcm_export_request q = request_for(path.path, false, source, 48000);
    q.progress = &progress;
    char errbuf[2048] = {};
    log_capture log;
    EXPECT_EQ(pcm_export_write(q, errbuf), -1);
    EXPECT_EQ(std::string(errbuf), path.path + ": the file was moved while it was written; another file has its name now.");
    EXPECT_EQ(test_files::read_text(path.path), "another file");
    EXPECT_EQ(log.text().find("removed"), std::string::npos) << log.text();
}

TEST(PcmExport, JobExportHoldsTheSourcesAudio)
{
    static const test_tools::made_file file(
        "export_job.avi", "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=32x32:rate=25 -f lavfi -i "
                          "\"aevalsrc=0.5*sin(2*PI*440*t)|0.4*sin(2*PI*660*t):s=44100\" -frames:v 50 -t 2 "
                          "-c:v rawvideo -pix_fmt yuyv422 -c:a pcm_s16le -f avi");
    ASSERT_TRUE(file.made);
    bool ok = false;
    const auto want = test_tools::command_output("ffmpeg -nostdin -v error -i '" + file.path + "' -f s16le -ac 2 -", &ok);
    ASSERT_TRUE(ok);
    for (const bool aiff : {false, true}) {
        encode_job* job = job_alloc();
        std::snprintf(job->source.video_path, sizeof job->source.video_path, "%s", file.path.c_str());
        test_tools::temp_path out(aiff ? "job.aiff" : "job.wav");
        std::snprintf(job->aud_file, sizeof job->aud_file, "%s", out.path.c_str());
        job->source.fps = 25;
        job->source.encode_first = 0;
        job->source.encode_last = 40;  // the range ends before the file's audio does
        job->job_frames = 40;
        job->video.frame_rate_idx2 = 3;
        job->video.video_type = video_type_es_cbr;
        job->audio.aud_mode = aiff ? aud_mode_aiff : aud_mode_wave;
        job->audio.output_format.nSamplesPerSec = 44100;
        job->audio.output_format.nChannels = 2;
        job->audio.output_format.nBlockAlign = 4;
        job->audio.feed_end_sample = 12345;  // left by an earlier run
        current_job = job;
        char errbuf[2048] = {};
        recorded_progress progress;
        // The AIFF through the routine the encoding run installs, with the installed progress.
        set_output_progress(&progress);
        testing::internal::CaptureStderr();
        const int32_t exported = aiff ? export_audio_file(job, errbuf) : export_wav(&progress, job, errbuf);
        // An export that goes well says nothing on the terminal.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_EQ(exported, 0) << errbuf;
        set_output_progress(nullptr);
        EXPECT_EQ(progress.shown_range, static_cast<int32_t>((40 * 2 * 44100 * 2 / 25) >> 16));
        const auto got = test_tools::command_output("ffmpeg -nostdin -v error -i '" + out.path + "' -f s16le -ac 2 - 2>/dev/null", &ok);
        EXPECT_TRUE(ok);
        ASSERT_EQ(got.size(), size_t{40 * 44100 / 25 * 4});
        EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()));
        current_job = nullptr;
        job_free(job);
    }
}

}  // namespace
