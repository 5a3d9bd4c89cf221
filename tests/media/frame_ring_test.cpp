/*
 * Tests the frame ring and the host hooks built on it, using a fake encode job whose fields the
 * ring reads through the lambdas of a frame_ring_job_link. SetUp allocates the ring, resets and
 * links the global job, sets the running timecode and timecode mode, and resets the ring last;
 * TearDown unlinks the job. Picture tests either fill slots by hand or run a producer thread
 * (wait_free, publish, finish, unblock) against a consumer thread (host_get_frame,
 * host_release_frame). Audio tests drive the stereo and mono hooks over a fake reader whose read
 * size, end of data and failure each test sets.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "media/frame_ring.h"
#include "media/host_hooks.h"
#include "media/log.h"
#include "platform/event.h"
#include "platform/thread.h"

using namespace media;

// The test's own job: only what the ring reads of a job.
struct encode_job {
    // SetUp assigns a fresh encode_job before every test, so these initialisers are each test's
    // defaults.
    int32_t out_width = 720, out_height = 576;
    int32_t output_rate = 48000;
    int32_t audio_start = 0;
    // The link hands out this array by pointer, so the ring can store the last stereo sample it
    // gave out here.
    int16_t last[2] = {0, 0};
    bool audio_open = true;
    int channels = 2;
    int32_t chunk = 0;       // samples per read whatever is asked (0: as many as asked)
    int64_t dry_at = -1;     // the source has no samples from here on
    int32_t fail_code = 0;   // the reader fails with this code
    // Counts every call of fake_audio, failing ones included, so a test can prove the source was
    // never read.
    int reads = 0;
};

namespace {

encode_job g_job;
// The link's first lambda returns this pointer; a test sets it to null to model having no job.
encode_job* g_current = &g_job;

// Source samples: left and right of every position are distinct and known.
int16_t source_left(int64_t p) { return static_cast<int16_t>(p * 7 + 1); }
// Each position gives a different left and right value, e.g. position 2 gives 15 and -8, so any
// sample that is out of place or swapped is caught.
int16_t source_right(int64_t p) { return static_cast<int16_t>(-p * 3 - 2); }

// Writes n interleaved samples from position on, where n is chunk if set (whatever count is) or
// else count, cut off at dry_at. For example, dry_at 1500 with position 1152 gives n = 348, and
// any position from 1500 on gives 0. A nonzero fail_code writes the text and returns that code
// before any sample is written.
int32_t fake_audio(encode_job* job, char* errbuf, int64_t position, int32_t count, void* buffer, int32_t size,
                   int32_t* out_bytes, int32_t* out_samples)
{
    ++job->reads;
    if (job->fail_code) {
        std::snprintf(errbuf, 64, "AVIStreamRead failed");
        return job->fail_code;
    }
    int32_t n = job->chunk ? job->chunk : count;
    if (job->dry_at >= 0)
        n = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(n, job->dry_at - position)));
    auto* out = static_cast<int16_t*>(buffer);
    // Checks that the buffer the ring offers holds what is written: a 3000-sample stereo read
    // needs 12000 bytes.
    EXPECT_LE(n * job->channels * 2, size);
    for (int32_t i = 0; i < n; ++i) {
        out[i * job->channels] = source_left(position + i);
        if (job->channels == 2)
            out[i * 2 + 1] = source_right(position + i);
    }
    *out_samples = n;
    *out_bytes = n * job->channels * 2;
    return 0;
}

// In order, the lambdas give the current job, the output size, the rate, the audio start, the
// last-sample array and the reader. The reader is null when audio_open is false.
const frame_ring_job_link fake_link{
    [] { return g_current; },
    [](const encode_job* j, int32_t* w, int32_t* h) {
        *w = j->out_width;
        *h = j->out_height;
    },
    [](const encode_job* j) { return j->output_rate; },
    [](const encode_job* j) { return j->audio_start; },
    [](encode_job* j) { return j->last; },
    [](const encode_job* j) { return j->audio_open ? fake_audio : job_audio_routine{nullptr}; },
};

// Compares against the four-byte black_yuy2 pattern by offset modulo 4, so p must point at the
// start of a pattern.
bool all_black(const uint8_t* p, size_t bytes)
{
    for (size_t i = 0; i < bytes; ++i)
        if (p[i] != black_yuy2[i % 4])
            return false;
    return true;
}

class FrameRing : public ::testing::Test {
protected:
    // The ring reset comes after the job is linked and the timecode chosen, so each test starts
    // from a ring reset with these in place.
    void SetUp() override
    {
        ASSERT_EQ(frame_ring_alloc(), 0);
        g_job = encode_job{};
        g_current = &g_job;
        frame_ring_link_job(&fake_link);
        media_ring.running_timecode = timecode_pack(1, 0, 0, 0);
        char err[256];
        ASSERT_EQ(timecode_select(err, 1, 4), 0);
        ASSERT_EQ(frame_ring_reset(), 0);
    }
    void TearDown() override { frame_ring_link_job(nullptr); }
};

// Pins where the slot buffers and the work buffers sit in the single allocated block. Frame 65
// lands on slots[1], so frame numbers index slots modulo 64.
TEST_F(FrameRing, LayoutOfTheBlock)
{
    EXPECT_EQ(frame_ring_alloc(), 0);  // a second call keeps the block
    for (int i = 0; i < frame_slot_count; ++i)
        EXPECT_EQ(frame_ring_buffer(i), media_ring.block + 2944 + 835328 * size_t(i));
    EXPECT_EQ(compressed_buffer, media_ring.block + 53462432);
    EXPECT_EQ(decode_buffer, compressed_buffer + work_buffer_bytes);
    EXPECT_EQ(scratch_buffer + work_buffer_bytes, media_ring.block + frame_block_bytes);
    EXPECT_EQ(&frame_ring_slot(65), &media_ring.slots[1]);
}

TEST_F(FrameRing, AFrameIsBlackenedOverThePictureSizeAndOneLineMoreWhenFirstGiven)
{
    // With 240 lines rounded up to 256 plus one, blackening covers 257 × 352 × 2 = 180928 bytes.
    g_job.out_width = 352;
    g_job.out_height = 240;  // rounded up to 256 lines, plus one
    uint8_t* first = frame_ring_buffer(0);
    // Sentinel bytes on both sides of buffer 0 show that blackening stays inside its bounds.
    std::memset(first - 16, 0xEE, frame_bytes + 32);
    ASSERT_EQ(frame_ring_reset(), 0);
    // Every slot starts free and unfilled, without a frame.
    EXPECT_EQ(media_ring.slots[0].picture, nullptr);
    EXPECT_EQ(first[0], 0xEE);
    EXPECT_EQ(plat::event_wait(media_ring.slots[0].filled_event, 0), plat::wait_result::timeout);

    plat::event* stop = plat::event_create(true, false);
    // Waiting for slot 0 to be free is the step that attaches buffer 0 and blackens it; the reset
    // before it left the buffer untouched.
    ASSERT_EQ(frame_ring_wait_free(stop, 0), 0);
    EXPECT_EQ(media_ring.slots[0].picture, first);
    const size_t filled = 257 * 352 * 2;  // already a multiple of 32
    EXPECT_TRUE(all_black(first, filled));
    EXPECT_EQ(first[filled], 0xEE);
    EXPECT_EQ(first[-1], 0xEE);
    plat::event_destroy(stop);
}

TEST_F(FrameRing, SlotWithoutPictureGivesABlackFrame)
{
    frame_slot& slot = frame_ring_slot(3);
    // Filling the buffer with 0x55 first means all_black can only pass if host_get_frame blackened
    // it.
    std::memset(frame_ring_buffer(0), 0x55, frame_bytes);
    slot.status = 1;
    slot.flags = 6;
    plat::event_set(slot.filled_event);
    char err[256] = {};
    void* picture = nullptr;
    uint32_t t = 0;
    int32_t flags = 0;
    // Slot 3 has no picture, so the call hands out buffer 0 in black and passes flags 6 through.
    // The timecode returned is the running one, which then advances by one frame.
    ASSERT_EQ(host_get_frame(err, nullptr, 3, &picture, &t, &flags), 0);
    EXPECT_EQ(picture, slot.picture);
    EXPECT_EQ(picture, frame_ring_buffer(0));
    EXPECT_EQ(flags, 6);
    EXPECT_EQ(t, timecode_pack(1, 0, 0, 0));
    EXPECT_TRUE(all_black(slot.picture, frame_bytes));
    EXPECT_EQ(media_ring.running_timecode.load(), timecode_pack(1, 0, 0, 1));
}

TEST_F(FrameRing, SourceErrorReachesTheEngineWithItsText)
{
    // Frame 70 maps to slot 6. The slot's status becomes the return value, and its text is cut to
    // frame_slot_text_size - 1 characters.
    frame_slot& slot = frame_ring_slot(70);
    slot.status = -3;
    frame_slot_set_error(slot, std::string(1000, 'e').c_str());  // cut to the slot's room
    plat::event_set(slot.filled_event);
    // Prefilling with 'x' makes the string comparison also prove that a terminator was written.
    std::vector<char> err(4096, 'x');
    void* picture = nullptr;
    uint32_t t = 0;
    int32_t flags = 0;
    EXPECT_EQ(host_get_frame(err.data(), nullptr, 70, &picture, &t, &flags), -3);
    EXPECT_EQ(std::string(err.data()), std::string(frame_slot_text_size - 1, 'e'));
}

// The reader loop's side of the protocol on its own thread, against an engine-like consumer
// that keeps its last three frames before releasing them.
constexpr int32_t run_frames = 300;

struct producer_args {
    plat::event* stop;
    int32_t frames;
};

// For each frame g it waits for a free slot (nonzero means stopped), stamps g into the first and
// last four bytes, and publishes the slot. At g == frames it calls finish instead. On either exit
// it unblocks from g on; with g = 0, slots 0 to 19 become signalled and slot 20 does not.
unsigned producer(void* arg)
{
    auto* a = static_cast<producer_args*>(arg);
    int32_t g = 0;
    for (;; ++g) {
        if (frame_ring_wait_free(a->stop, g) != 0)
            break;
        if (g == a->frames) {
            frame_ring_finish(g);
            break;
        }
        frame_slot& slot = frame_ring_slot(g);
        std::memcpy(slot.picture, &g, sizeof g);
        std::memcpy(slot.picture + frame_bytes - sizeof g, &g, sizeof g);
        slot.status.store(0);
        slot.flags.store(0);
        frame_ring_publish(g);
    }
    frame_ring_unblock(g);
    return 0;
}

struct consumer_result {
    int32_t bad_pictures = 0;
    int32_t bad_timecodes = 0;
    int32_t end_result = -99;
    bool end_black = false;
    std::set<void*> buffers;  // every frame buffer the consumer was given
};

// Asks for frames 0 to run_frames in order. Each timecode must follow timecode_step_30df from
// 1:00:00:00, and each frame before the last must return 0 with its own number at both ends. The
// frame after the finish must come back black with result 0.
unsigned consumer(void* arg)
{
    auto* r = static_cast<consumer_result*>(arg);
    char err[4096];
    uint32_t expect = timecode_pack(1, 0, 0, 0);
    std::vector<void*> held;
    for (int32_t n = 0; n <= run_frames; ++n) {
        void* picture = nullptr;
        uint32_t t = 0;
        int32_t flags = 0;
        const int32_t rc = host_get_frame(err, nullptr, n, &picture, &t, &flags);
        if (t != expect)
            ++r->bad_timecodes;
        expect = timecode_step_30df(expect);
        auto* p = static_cast<const uint8_t*>(picture);
        r->buffers.insert(picture);
        if (n == run_frames) {
            r->end_result = rc;
            r->end_black = all_black(p, frame_bytes);
            break;
        }
        int32_t head = -1, tail = -1;
        std::memcpy(&head, p, sizeof head);
        std::memcpy(&tail, p + frame_bytes - sizeof tail, sizeof tail);
        if (rc != 0 || head != n || tail != n)
            ++r->bad_pictures;
        held.push_back(picture);
        // Frame n - 3 is released only after frame n is received, so three frames are held while
        // the next is asked for.
        if (n >= 3)
            host_release_frame(err, n - 3, held[n - 3]);
    }
    return 0;
}

TEST_F(FrameRing, ProducerAndConsumerRunFramesThroughTheRing)
{
    plat::event* stop = plat::event_create(true, false);
    producer_args pa{stop, run_frames};
    consumer_result cr;
    plat::thread* p = plat::thread_create_held(producer, &pa);
    plat::thread* c = plat::thread_create_held(consumer, &cr);
    ASSERT_TRUE(p && c);
    // Both threads start held, so neither runs before both handles exist; each is given 20 seconds
    // to end.
    plat::thread_resume(c);
    plat::thread_resume(p);
    EXPECT_EQ(plat::thread_wait(c, 20000), plat::wait_result::signalled);
    EXPECT_EQ(plat::thread_wait(p, 20000), plat::wait_result::signalled);
    plat::thread_close(p);
    plat::thread_close(c);
    EXPECT_EQ(cr.bad_pictures, 0);
    EXPECT_EQ(cr.bad_timecodes, 0);
    EXPECT_EQ(cr.end_result, 0);
    EXPECT_TRUE(cr.end_black);
    // The producer stays within its lead of the consumer, which holds three frames and asks for
    // the next: the buffers the frames went round in are those and the lead's, not 64.
    EXPECT_LE(cr.buffers.size(), size_t(3 + 1 + frame_lead));
    // After the stop the host empties every slot, so no worker can wait on one.
    frame_ring_mark_all_empty();
    for (const frame_slot& s : media_ring.slots) {
        EXPECT_EQ(s.status.load(), 1);
        EXPECT_EQ(plat::event_wait(s.filled_event, 0), plat::wait_result::signalled);
    }
    plat::event_destroy(stop);
}

TEST_F(FrameRing, StoppedProducerUnblocksTheSlotsAhead)
{
    // The stop event starts set, so the producer's first wait returns nonzero before frame 0.
    plat::event* stop = plat::event_create(true, true);
    producer_args pa{stop, run_frames};
    producer(&pa);  // stops before frame 0
    for (int32_t n = 0; n < 20; ++n)
        EXPECT_EQ(plat::event_wait(frame_ring_slot(n).filled_event, 0), plat::wait_result::signalled) << n;
    EXPECT_EQ(plat::event_wait(frame_ring_slot(20).filled_event, 0), plat::wait_result::timeout);
    plat::event_destroy(stop);
}

// ---- Audio hooks

std::vector<int16_t> stereo_request(int64_t position, int32_t count, int32_t* rc, char* err)
{
    // Prefilling with 0x7777 exposes any position the hook leaves unwritten.
    std::vector<int16_t> left(count, 0x7777), right(count, 0x7777), both;
    *rc = host_get_audio_stereo(err, position, count, left.data(), right.data());
    for (int32_t i = 0; i < count; ++i) {
        both.push_back(left[i]);
        both.push_back(right[i]);
    }
    return both;
}

// Gives zeros silent samples, then the source from `from` on. For example, expected(0, 1152, 848)
// is 848 silent samples followed by source positions 0 to 303.
std::vector<int16_t> expected(int64_t from, int32_t count, int32_t zeros = 0)
{
    std::vector<int16_t> out;
    for (int32_t i = 0; i < count; ++i) {
        const bool z = i < zeros;
        out.push_back(z ? 0 : source_left(from + i - zeros));
        out.push_back(z ? 0 : source_right(from + i - zeros));
    }
    return out;
}

TEST_F(FrameRing, SilenceBeforeTheSourceAudioStarts)
{
    // The request at 0 ends before sample 2000, so it is pure silence and no read is made. The
    // request at 1152 gets 2000 - 1152 = 848 silent samples, then the source from position 0.
    g_job.audio_start = 2000;
    char err[256] = {};
    int32_t rc = -1;
    EXPECT_EQ(stereo_request(0, 1152, &rc, err), expected(0, 1152, 1152));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(g_job.reads, 0);
    EXPECT_EQ(stereo_request(1152, 1152, &rc, err), expected(0, 1152, 848));
    EXPECT_EQ(rc, 0);
}

TEST_F(FrameRing, SurplusIsCarriedAndShortReadsAreRepeated)
{
    // Reads of 1,000 or 1,500 samples, whatever is asked: requests of 1,152 must still see
    // the source's samples one after the other.
    for (int32_t chunk : {1000, 1500, 3000}) {
        SCOPED_TRACE(chunk);
        // The reset between chunk sizes drops any surplus kept from the previous pass.
        ASSERT_EQ(frame_ring_reset(), 0);
        // Reads of 3000 samples overshoot each 1152-sample request, so the surplus must be kept
        // for the next request. Reads of 1000 samples fall short, so the reader must be called
        // again.
        g_job.chunk = chunk;
        char err[256] = {};
        for (int64_t p = 0; p < 20 * 1152; p += 1152) {
            int32_t rc = -1;
            ASSERT_EQ(stereo_request(p, 1152, &rc, err), expected(p, 1152)) << p;
            ASSERT_EQ(rc, 0);
        }
    }
}

TEST_F(FrameRing, DrySourceIsPaddedWithItsLastSample)
{
    g_job.dry_at = 1500;
    char err[256] = {};
    int32_t rc = -1;
    stereo_request(0, 1152, &rc, err);
    // The first request read up to 1151. This one gets source 1152 to 1499 (348 samples), then
    // repeats sample 1499 for the remaining 804.
    const std::vector<int16_t> got = stereo_request(1152, 1152, &rc, err);
    EXPECT_EQ(rc, 0);
    std::vector<int16_t> want = expected(1152, 348);
    for (int32_t i = 348; i < 1152; ++i) {
        want.push_back(source_left(1499));
        want.push_back(source_right(1499));
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(g_job.last[0], source_left(1499));
    EXPECT_EQ(g_job.last[1], source_right(1499));
    // After the reset of a pass nothing is kept: an empty source gives silence.
    ASSERT_EQ(host_audio_reset(err), 0);
    EXPECT_EQ(stereo_request(5000, 1152, &rc, err), expected(0, 1152, 1152));
}

TEST_F(FrameRing, MonoRequestsFollowTheSource)
{
    g_job.channels = 1;
    // Mono reads of 700 samples must still give unbroken runs of 1152.
    g_job.chunk = 700;
    char err[256] = {};
    for (int64_t p = 0; p < 5 * 1152; p += 1152) {
        std::vector<int16_t> got(1152), want;
        ASSERT_EQ(host_get_audio_mono(err, p, 1152, got.data()), 0);
        for (int32_t i = 0; i < 1152; ++i)
            want.push_back(source_left(p + i));
        ASSERT_EQ(got, want) << p;
    }
}

TEST_F(FrameRing, ReaderFailureIsReturnedAndTheStereoHookWarns)
{
    std::FILE* log = std::tmpfile();
    // The log goes to a temporary file while unattended_mode is set, so the warning text can be
    // read back afterwards.
    std::FILE* saved = log_stream.exchange(log);
    unattended_mode = 1;
    g_job.fail_code = -7;
    char err[256] = {};
    std::vector<int16_t> a(1152), b(1152);
    EXPECT_EQ(host_get_audio_stereo(err, 0, 1152, a.data(), b.data()), -7);
    EXPECT_STREQ(err, "AVIStreamRead failed");
    EXPECT_EQ(host_get_audio_mono(err, 0, 1152, a.data()), -7);
    log_stream.store(saved);
    unattended_mode = 0;
    std::rewind(log);
    char line[128] = {};
    ASSERT_NE(std::fgets(line, sizeof line, log), nullptr);
    EXPECT_STREQ(line, "AVIStreamRead failed\n");
    EXPECT_EQ(std::fgets(line, sizeof line, log), nullptr);  // the mono hook logs nothing
    std::fclose(log);
    // Without a job, or with its audio not open, the hooks fail with a text.
    g_job.fail_code = 0;
    // With audio not open, the link returns a null reader and the hook fails with -1 and some
    // text.
    g_job.audio_open = false;
    err[0] = 0;
    EXPECT_EQ(host_get_audio_mono(err, 0, 1152, a.data()), -1);
    EXPECT_STRNE(err, "");
    // With no job linked, the ring's audio reset fails.
    g_current = nullptr;
    ASSERT_EQ(frame_ring_reset(), 0);
    EXPECT_EQ(host_audio_reset(err), -1);
}

TEST_F(FrameRing, RateIndexAndTheFixedHooks)
{
    // 32000, 44100 and 48000 give indices 0, 1 and 2; any other rate, here 22050 and -1, gives 3.
    const std::pair<int32_t, int32_t> rates[] = {{32000, 0}, {44100, 1}, {48000, 2}, {22050, 3}, {-1, 3}};
    for (auto [rate, index] : rates) {
        g_job.output_rate = rate;
        EXPECT_EQ(host_audio_rate_index(), index) << rate;
    }
    char err[16] = {};
    int16_t buf[4];
    EXPECT_EQ(host_get_audio_pcm(err, 0, 2, buf), -1);
    EXPECT_EQ(host_end_hook(err), 0);
    void* pic = nullptr;
    // Releasing frame 64 sets the free event of slots[0], as frame numbers wrap modulo 64.
    EXPECT_EQ(host_release_frame(err, 64, pic), 0);
    EXPECT_EQ(plat::event_wait(media_ring.slots[0].free_event, 0), plat::wait_result::signalled);
}

}  // namespace
