// The video information file: a round trip through create, append, open, validate and the
// final-pass calls, the failure texts, and write failures made real by a full device and a
// file size limit.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/setup.h"
#include "engine/ratecontrol/vinfo.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_folder.h"

namespace {

using test_files::read_file;

using tam::vinfo_header;
using tam::vinfo_record;

// Each test starts from one set of encoder settings that passes encoding_setup, and the module's
// state is reset before and after each test, so no file stays open from one test to the next.
struct vinfo_fixture : ::testing::Test {
    temp_folder folder{"vinfo"};
    std::unique_ptr<tam_params> host = std::make_unique<tam_params>();
    // Every call is passed msg.start(prefix), so a failure text reads as the prefix followed by
    // the module's own text, as the expected strings below show.
    tam_errbuf msg;
    std::string source = "clip.avi";

    void SetUp() override
    {
        // Clears whatever an earlier test left open, so that a failed test cannot leak an open
        // file into this one.
        tam::vinfo_reset();
        tam_params_default(host.get());
        host->ve_w = 352;
        host->ve_h = 288;
        host->ve_frame_rate_code = 3;
        host->ve_aspect_ratio = 3;
        host->ve_gop_p_count = 3;
        host->ve_gop_b_count = 1;
        host->ve_gop_length = 16;
        host->ve_seq_hdr_gops = 2;
        // With an end time code set, the settings loaded back from the file report ve_tc_end_on as
        // 1.
        host->ve_tc_begin = 0x00010203;
        host->ve_tc_end = 0x00020000;
        // The weights are 8 + k, so position 63 holds 71; the round trip checks that value in the
        // file and in the reloaded engine settings.
        host->ve_user_intra_matrix = 1;
        for (int k = 0; k < 64; ++k)
            host->ve_intra_matrix[k] = uint8_t(8 + k);
        // Entry 0's time code has 0x10 as its low byte, and that byte is what the header's
        // keyed-list copy is checked for.
        host->ve_key_frames[0].timecode = 0x00010210;
        host->ve_key_frames[1023].timecode = 0x00011000;
        // The pointer refers to the fixture's own string, which lives as long as the test.
        host->xe_source_name_ptr = source.c_str();
        // The whole fixture depends on these settings being accepted; msg.text explains a refusal.
        ASSERT_EQ(tam::encoding_setup(msg.start(""), host.get()), 0) << msg.text;
    }
    void TearDown() override { tam::vinfo_reset(); }

    // A file of this test's own folder.
    std::string tmp_path(const std::string& name) const { return folder.path + name; }

    // Builds record k as an analysis pass would. Its fields follow simple patterns of k, so tests
    // can recompute any expected value from k alone.
    static vinfo_record analysis_record(int k)
    {
        vinfo_record r{};
        r.coded_index = k;
        // Frame numbers run 0, 2, 3, 3, 5, 6, 6, ..., so neighbouring records can share a frame;
        // the look-ups by frame depend on this.
        r.frame_number = k % 3 == 0 ? k : k + 1;  // some reordering
        r.field_position = 2 * k;
        r.time_code = 0x00010203u + uint32_t(k);
        r.fields = k % 5 == 4 ? 3 : 2;
        // Type 1 every 16 records, type 2 at other multiples of 3, otherwise type 3: records 0 and
        // 48 are type 1, and 3 and 6 are type 2.
        r.picture_type = int8_t(k % 16 == 0 ? 1 : (k % 3 == 0 ? 2 : 3));
        r.seq_start = k % 32 == 0;
        r.ratio_row = int8_t(k % 5);
        r.stream_offset = 1000 * k;
        r.alloc.group_size = 16;
        r.alloc.eff_q = float(k);
        // The first two values give the loaded complexity as their product, and the last is the
        // loaded activity: for k = 42 that is 46 × 1042 and 1.5.
        r.sample[2] = {4.0f + k, 1000.0f + k, 3, 4, 1.5f};
        return r;
    }

    // Creates a file of n analysis records; true when every call succeeded.
    bool write_file(const std::string& path, int n)
    {
        // A create must report created == 1; anything else counts as failure.
        int created = 0;
        // Fourth argument 1 asks for a new file, and the last argument 0 skips validation, which a
        // header-only file would fail.
        if (tam::vinfo_open(msg.start(""), nullptr, path.c_str(), 1, &created, 0) != 0 || created != 1)
            return false;
        for (int k = 0; k < n; ++k) {
            vinfo_record* rec = nullptr;
            // The slot for record k comes from the module, is filled in place, and is then handed
            // back to vinfo_append.
            if (tam::vinfo_record_by_index(msg.start(""), k, &rec) != 0)
                return false;
            *rec = analysis_record(k);
            if (tam::vinfo_append(msg.start(""), k, rec) != 0)
                return false;
        }
        return tam::vinfo_close(msg.start("")) == 0;
    }

    int open_existing(const std::string& path, tam_params* out = nullptr)
    {
        // Starts at 1 so the check below proves that vinfo_open writes 0 for an existing file.
        int created = 1;
        // Opens for a final pass: no create, with validation. On failure msg reads "vinfo_open()
        // failed: " followed by the module's text.
        const int rc = tam::vinfo_open(msg.start("vinfo_open() failed: "), out, path.c_str(), 0, &created, 1);
        EXPECT_EQ(created, 0);
        return rc;
    }
};

TEST_F(vinfo_fixture, RoundTrip)
{
    const std::string path = tmp_path("round.vaf");
    ASSERT_TRUE(write_file(path, 100)) << msg.text;

    // The header as stored: magic, padding, settings, keyed frames twice.
    const std::vector<uint8_t> bytes = read_file(path);
    // The header takes 65,536 bytes and each record 256, so 100 records give 65,536 + 25,600
    // bytes.
    ASSERT_EQ(bytes.size(), 65536u + 100 * 256);
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes.data()), tam::vinfo_magic);
    // The byte just after the magic's terminator and byte 255 hold 0x1A in the padding.
    EXPECT_EQ(bytes[sizeof tam::vinfo_magic], 0x1A);
    EXPECT_EQ(bytes[255], 0x1A);
    const auto* h = reinterpret_cast<const vinfo_header*>(bytes.data());
    EXPECT_STREQ(h->source_name, "clip.avi");
    EXPECT_EQ(h->width, 352);
    EXPECT_EQ(h->gop_length, 16);
    EXPECT_EQ(h->reserved_230, -1);
    // The count on disk stays 0 after a create; it is 100 in memory after loading and on disk only
    // after a final pass closes the file.
    EXPECT_EQ(h->record_count, 0);
    EXPECT_EQ(h->alloc_scale_first, -1.0f);
    EXPECT_EQ(h->intra_matrix[63], 71);
    EXPECT_EQ(h->frame_keyed_list_copy[0], 0x10);  // entry 0's time code, low byte
    EXPECT_EQ(reinterpret_cast<const vinfo_record*>(bytes.data() + 65536 + 99 * 256)->coded_index, 99);

    // A final pass starts from other settings; opening the file brings the stored ones back.
    tam_params_default(host.get());
    // Resets the engine to default settings, so every value checked below must come from the file.
    ASSERT_EQ(tam::encoding_setup(msg.start(""), host.get()), 0);
    auto out = std::make_unique<tam_params>();
    tam_params_default(out.get());
    // Loading the file overwrites both the engine's own settings and the caller's out structure.
    ASSERT_EQ(open_existing(path, out.get()), 0) << msg.text;
    const tam_params& own = tam::engine_params();
    for (const tam_params* p : {&own, static_cast<const tam_params*>(out.get())}) {
        EXPECT_EQ(p->ve_w, 352);
        EXPECT_EQ(p->ve_h, 288);
        EXPECT_EQ(p->ve_frame_rate_code, 3);
        EXPECT_EQ(p->ve_aspect_ratio, 3);
        EXPECT_EQ(p->ve_gop_b_count, 1);
        EXPECT_EQ(p->ve_gop_length, 16);
        EXPECT_EQ(p->ve_tc_begin, 0x00010203u);
        EXPECT_EQ(p->ve_tc_end_on, 1);
        EXPECT_EQ(p->ve_key_frames[1023].timecode, 0x00011000u);
    }
    EXPECT_EQ(own.ve_intra_matrix[63], 71);
    // out keeps the matrix that tam_params_default put there, while the engine's copy has the
    // file's weight of 71.
    EXPECT_EQ(out->ve_intra_matrix[63], 83) << "the caller's matrices are not copied";

    // Load fields.
    vinfo_header* head = tam::vinfo_header_ptr();
    ASSERT_NE(head, nullptr);
    // These totals are worked out from the records at load time: the first and highest time codes
    // are those of records 0 and 99.
    EXPECT_EQ(head->record_count, 100);
    EXPECT_EQ(head->first_record_time_code, 0x00010203u);
    EXPECT_EQ(head->max_time_code, 0x00010203u + 99);
    int types[3] = {}, fields = 0;
    for (int k = 0; k < 100; ++k) {
        const vinfo_record r = analysis_record(k);
        ++types[r.picture_type - 1];
        fields += r.fields;
    }
    EXPECT_EQ(head->type_count[0], types[0]);
    EXPECT_EQ(head->type_count[2], types[2]);
    EXPECT_EQ(head->total_fields, fields);

    // Look-ups.
    vinfo_record* rec = nullptr;
    ASSERT_EQ(tam::vinfo_record_by_index(msg.start(""), 42, &rec), 0);
    EXPECT_EQ(rec->coded_index, 42);
    // Complexity is the product of the sample's first two values; activity is its last value.
    EXPECT_EQ(rec->complexity, (4.0f + 42) * (1000.0f + 42));
    EXPECT_EQ(rec->activity, 1.5f);
    // A failed look-up returns -1 and writes a null pointer to the output.
    EXPECT_EQ(tam::vinfo_record_by_index(msg.start(""), 100, &rec), -1);
    EXPECT_EQ(rec, nullptr);
    // Frame 2 is shown first by record 1 (k = 1 → frame 2); the search start, clamped to record 0,
    // still finds it.
    ASSERT_EQ(tam::vinfo_record_by_frame(msg.start(""), 2, &rec), 0);  // start clamped to record 0
    EXPECT_EQ(rec->coded_index, 1);
    // Records 98 (98 + 1) and 99 (99 % 3 == 0) both carry frame 99; the first of them is returned.
    ASSERT_EQ(tam::vinfo_record_by_frame(msg.start(""), 99, &rec), 0);  // records 98 and 99 show it
    EXPECT_EQ(rec->coded_index, 98);
    // No record carries a frame above 99.
    EXPECT_EQ(tam::vinfo_record_by_frame(msg.start(""), 150, &rec), -1);  // starts at the last record

    // Final-pass preparation.
    const std::string long_source(300, 's');
    // A 300-character name is accepted but cut to the 255 characters that fit before the
    // terminator.
    EXPECT_EQ(tam::vinfo_set_source(msg.start(""), long_source.c_str()), 0);
    EXPECT_EQ(std::strlen(head->source_name), 255u);
    // Fills in the final-pass fields of every record; records 32 (which starts a sequence and is
    // type 1) and 33 show two different outcomes.
    EXPECT_EQ(tam::vinfo_prepare_pass2(msg.start("")), 0);
    ASSERT_EQ(tam::vinfo_record_by_index(msg.start(""), 32, &rec), 0);
    EXPECT_EQ(rec->gop_class, 2);
    EXPECT_EQ(rec->stream_offset, 0);
    EXPECT_EQ(rec->work.group_size, 16);
    // work is copied from alloc: group size 16 and eff_q float(32).
    EXPECT_EQ(rec->work.eff_q, 32.0f);
    ASSERT_EQ(tam::vinfo_record_by_index(msg.start(""), 33, &rec), 0);
    EXPECT_EQ(rec->gop_class, -1);
    // In place: appending in a final pass writes nothing.
    EXPECT_EQ(tam::vinfo_append(msg.start(""), 33, rec), 0);
    // Closing writes the header and the changed records back in place; afterwards no header is
    // available.
    EXPECT_EQ(tam::vinfo_close(msg.start("")), 0) << msg.text;
    EXPECT_EQ(tam::vinfo_header_ptr(), nullptr);

    const std::vector<uint8_t> after = read_file(path);
    ASSERT_EQ(after.size(), bytes.size());
    // The file keeps its size, but its record count and record 32's class now hold the final
    // pass's values.
    EXPECT_EQ(reinterpret_cast<const vinfo_header*>(after.data())->record_count, 100);
    EXPECT_EQ(reinterpret_cast<const vinfo_record*>(after.data() + 65536 + 32 * 256)->gop_class, 2);
    std::remove(path.c_str());
}

TEST_F(vinfo_fixture, NothingOpen)
{
    // Closing with nothing open succeeds, even without a message buffer, and leaves msg empty.
    EXPECT_EQ(tam::vinfo_close(nullptr), 0);
    EXPECT_EQ(tam::vinfo_close(msg.start("")), 0);
    EXPECT_STREQ(msg.text, "");
    // rec starts as a non-null pointer so the test proves the failed look-up resets it to null.
    vinfo_record* rec = reinterpret_cast<vinfo_record*>(&msg);
    EXPECT_EQ(tam::vinfo_record_by_index(msg.start(""), 0, &rec), -1);
    EXPECT_EQ(rec, nullptr);
    EXPECT_EQ(tam::vinfo_record_by_frame(msg.start(""), 0, &rec), -1);
    EXPECT_EQ(tam::vinfo_flush(msg.start("")), 0);
    EXPECT_EQ(tam::vinfo_header_ptr(), nullptr);
    // Setting the source needs an open file.
    EXPECT_NE(tam::vinfo_set_source(msg.start(""), "x"), 0);
}

TEST_F(vinfo_fixture, CreatedWithoutRecordsKeepsItsHeader)
{
    const std::string path = tmp_path("empty.vaf");
    ASSERT_TRUE(write_file(path, 0));
    // Only the header is on disk; a final pass refuses it because it finds no records.
    EXPECT_EQ(read_file(path).size(), 65536u);
    EXPECT_EQ(open_existing(path), -1);
    EXPECT_EQ(std::string(msg.text), "vinfo_open() failed: Bad data frames=0<" + path + ">\n");
    std::remove(path.c_str());
}

// Files that are refused when a final pass opens them, with their texts.
struct refusal {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* text;  // %s: the file name
};

vinfo_record& record_in(std::vector<uint8_t>& file, int k)
{
    // Record k begins after the 65,536-byte header at 256 bytes per record.
    return *reinterpret_cast<vinfo_record*>(file.data() + 65536 + 256 * k);
}

vinfo_header& header_in(std::vector<uint8_t>& file)
{
    return *reinterpret_cast<vinfo_header*>(file.data());
}

// Each entry damages a copy of a valid 20-record file. The refusals cover the magic, a truncated
// header, a file without a whole record, a record's sample and fields, and stored settings that
// the encoder's own checks reject.
const refusal refusals[] = {
    {"Magic", [](std::vector<uint8_t>& f) { f[10] = 'x'; }, "Invalid video information file or version mismatch"},
    {"ShorterThanHeader", [](std::vector<uint8_t>& f) { f.resize(4096); },
     "Invalid video information file or version mismatch"},
    {"OnlyHeader", [](std::vector<uint8_t>& f) { f.resize(65536 + 255); }, "Bad data frames=0<%s>\n"},
    {"Activity", [](std::vector<uint8_t>& f) { record_in(f, 7).sample[2].activity = 0.0f; }, "Bad data <%s> act\n"},
    {"Quantiser", [](std::vector<uint8_t>& f) { record_in(f, 7).sample[2].q = -1.0f; }, "Bad data <%s> qsv\n"},
    {"NoSample", [](std::vector<uint8_t>& f) { record_in(f, 7).sample[2].size = 0.0f; }, "Bad data <%s>\n"},
    {"PictureType", [](std::vector<uint8_t>& f) { record_in(f, 7).picture_type = 4; }, "Bad data <%s>\n"},
    {"RatioRow", [](std::vector<uint8_t>& f) { record_in(f, 7).ratio_row = 5; }, "Bad data <%s>\n"},
    {"Fields", [](std::vector<uint8_t>& f) { record_in(f, 7).fields = 1; }, "Bad data <%s>\n"},
    {"PictureSize", [](std::vector<uint8_t>& f) { header_in(f).width = 1000; },
     "Bad settings in the video information file <%s>: Picture size 1000x288 is not supported: width and height "
     "must be multiples of 16, at most 720x576"},
    {"FrameRate", [](std::vector<uint8_t>& f) { header_in(f).frame_rate_index = 9; },
     "Bad settings in the video information file <%s>: ve_frame_rate_code[=9] is not a frame rate: use 1 (23.976) "
     "to 8 (60)"},
    {"GopShape", [](std::vector<uint8_t>& f) { header_in(f).gop_b_run = 3; },
     "Bad settings in the video information file <%s>: ve_gop_b_count[=3] is not supported: at most 2 B pictures "
     "in a row"},
    {"Aspect", [](std::vector<uint8_t>& f) { header_in(f).aspect_ratio_code = 0; },
     "Bad settings in the video information file <%s>: aspect_ratio_code[=0] is not 1 to 4"},
    {"Matrix", [](std::vector<uint8_t>& f) { header_in(f).intra_matrix[9] = 0; },
     "Bad settings in the video information file <%s>: a quantiser matrix has a zero weight at position 9"},
};

TEST_F(vinfo_fixture, RefusedFiles)
{
    const std::string path = tmp_path("damaged.vaf");
    ASSERT_TRUE(write_file(path, 20));
    const std::vector<uint8_t> good = read_file(path);
    // Every damaged copy is written over the same path and opened afresh; a refused open must
    // leave nothing open.
    for (const refusal& r : refusals) {
        std::vector<uint8_t> file = good;
        r.damage(file);
        test_files::write_file(path, file);
        EXPECT_EQ(open_existing(path), -1) << r.name;
        char expected[1024];
        std::snprintf(expected, sizeof expected, r.text, path.c_str());
        EXPECT_EQ(std::string(msg.text), "vinfo_open() failed: " + std::string(expected)) << r.name;
        EXPECT_EQ(tam::vinfo_header_ptr(), nullptr) << r.name << ": nothing stays open";
    }
    // Trailing bytes after the last whole record are ignored; a record whose newest sample is
    // empty takes the oldest valid one.
    std::vector<uint8_t> file = good;
    // 100 extra bytes are less than one 256-byte record, so the count stays 20.
    file.resize(file.size() + 100);
    // Sample 0 is given a zero size and activity 9; record 3 still loads activity 1.5, so this
    // empty sample is not used.
    record_in(file, 3).sample[0] = {2.0f, 0.0f, 0, 0, 9.0f};
    test_files::write_file(path, file);
    ASSERT_EQ(open_existing(path), 0) << msg.text;
    EXPECT_EQ(tam::vinfo_header_ptr()->record_count, 20);
    vinfo_record* rec = nullptr;
    ASSERT_EQ(tam::vinfo_record_by_index(msg.start(""), 3, &rec), 0);
    EXPECT_EQ(rec->activity, 1.5f);
    tam::vinfo_close(nullptr);

    // The first bytes after the magic's terminator are free.
    file = good;
    // Only the bytes up to the magic's terminator are compared, so changing the next one is
    // accepted.
    file[sizeof tam::vinfo_magic] = 'z';
    test_files::write_file(path, file);
    EXPECT_EQ(open_existing(path), 0) << msg.text;
    tam::vinfo_close(nullptr);
    std::remove(path.c_str());
}

// An MPEG-1 final pass works out its buffer size from the stored picture size before the
// size is checked: the largest size a file can hold is refused without overflowing on the way
// (the area times 20 did not fit in 64 bits).
TEST_F(vinfo_fixture, HugePictureSizeInAnMpeg1Pass)
{
    const std::string path = tmp_path("huge.vaf");
    // Both dimensions are set to INT32_MAX, which is no multiple of 16 and above 720x576; the
    // MPEG-1 setup makes the open take the buffer-size path first.
    ASSERT_TRUE(write_file(path, 4));
    std::vector<uint8_t> file = read_file(path);
    header_in(file).width = INT32_MAX;
    header_in(file).height = INT32_MAX;
    test_files::write_file(path, file);
    host->ve_mpeg1 = 1;
    ASSERT_EQ(tam::encoding_setup(msg.start(""), host.get()), 0) << msg.text;
    EXPECT_EQ(open_existing(path), -1);
    char expected[512];
    std::snprintf(expected, sizeof expected,
                  "vinfo_open() failed: Bad settings in the video information file <%s>: Picture size "
                  "2147483647x2147483647 is not supported: width and height must be multiples of 16, at most 720x576",
                  path.c_str());
    EXPECT_EQ(std::string(msg.text), expected);
    EXPECT_EQ(tam::vinfo_header_ptr(), nullptr);
    std::remove(path.c_str());
}

TEST_F(vinfo_fixture, FilesThatCannotBeOpened)
{
    const std::string missing = tmp_path("missing.vaf");
    // Ensures the file really is absent, so the expected error is ENOENT (2).
    std::remove(missing.c_str());
    EXPECT_EQ(open_existing(missing), -1);
    EXPECT_EQ(std::string(msg.text), "vinfo_open() failed: *** Could not open the file <" + missing +
                                         "> ***\nNo such file or directory\n[error code:\t0x2 2]");

    int created = 0;
    const std::string nowhere = tmp_path("no/such/folder.vaf");
    EXPECT_EQ(tam::vinfo_open(msg.start(""), nullptr, nowhere.c_str(), 1, &created, 0), -1);
    // A failed create leaves created at 0.
    EXPECT_EQ(created, 0);
    EXPECT_EQ(std::string(msg.text), "*** Could not create or open the file <" + nowhere +
                                         "> ***\nNo such file or directory\n[error code:\t0x2 2]");

    const std::string empty = tmp_path("zero.vaf");
    // A zero-length file exists but opens with EINVAL (22), and this text carries no file name.
    test_files::write_file(empty, {});
    EXPECT_EQ(open_existing(empty), -1);
    EXPECT_EQ(std::string(msg.text),
              "vinfo_open() failed: *** Could not open or create the file ***\nInvalid argument\n"
              "[error code:\t0x16 22]");
    std::remove(empty.c_str());

    // The folder path plus 260 characters is over 255, so the name is refused before any file is
    // touched.
    const std::string long_name = tmp_path(std::string(260, 'n'));
    EXPECT_EQ(tam::vinfo_open(msg.start(""), nullptr, long_name.c_str(), 1, &created, 0), -1);
    EXPECT_EQ(std::string(msg.text).rfind("The file name is too long (more than 255 characters)", 0), 0u) << msg.text;
}

TEST_F(vinfo_fixture, WriteFailuresAreReported)
{
    // A device is no file to write (a full one would refuse the header): refused at the open.
    int created = 0;
    // Opening the device for create fails with ENODEV (19), and nothing stays open.
    EXPECT_EQ(tam::vinfo_open(msg.start(""), nullptr, "/dev/full", 1, &created, 0), -1);
    EXPECT_EQ(std::string(msg.text), "*** Could not create or open the file </dev/full> ***\nNo such device\n"
                                     "[error code:\t0x13 19]");
    EXPECT_EQ(tam::vinfo_header_ptr(), nullptr);

    // A file size limit below the header refuses the header.
    const std::string path = tmp_path("limit.vaf");
    // Without this, going past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default;
    // ignored, the write fails with EFBIG (27) instead.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit lim = old;
    // 16,384 bytes is below the 65,536-byte header, so writing the header itself fails.
    lim.rlim_cur = 16384;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    EXPECT_EQ(tam::vinfo_open(msg.start(""), nullptr, path.c_str(), 1, &created, 0), -1);
    EXPECT_EQ(std::string(msg.text), "*** Could not write information-file ***\nFile too large\n"
                                     "[error code:\t0x1b 27]");
    EXPECT_EQ(tam::vinfo_header_ptr(), nullptr);

    // One a little larger lets the header and one buffer of records through, then refuses.
    lim.rlim_cur = 65536 + 16384;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    ASSERT_EQ(tam::vinfo_open(msg.start(""), nullptr, path.c_str(), 1, &created, 0), 0);
    int failed_at = -1;
    // Stops at the first failing append; 200 is well beyond the expected failure.
    for (int k = 0; k < 200 && failed_at < 0; ++k) {
        vinfo_record* rec = nullptr;
        tam::vinfo_record_by_index(msg.start(""), k, &rec);
        *rec = vinfo_fixture::analysis_record(k);
        if (tam::vinfo_append(msg.start(""), k, rec) != 0)
            failed_at = k;
    }
    // Records 0–63 fit under the limit, and the write that carries records up to 127 crosses it,
    // so append 127 is the one that fails.
    EXPECT_EQ(failed_at, 127);
    EXPECT_EQ(std::string(msg.text), "*** Could not write information-file ***\nFile too large\n"
                                     "[error code:\t0x1b 27]");
    // Closing cannot write the buffered records either, and says so; the file stays open.
    EXPECT_EQ(tam::vinfo_close(msg.start("")), -1);
    EXPECT_NE(std::string(msg.text).find("Could not write information-file"), std::string::npos);
    // A failed close leaves the file open, so a later close can still try to write.
    EXPECT_NE(tam::vinfo_header_ptr(), nullptr);
    // With the old limit back, the next close can write what the failed writes left.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    EXPECT_EQ(tam::vinfo_close(msg.start("")), 0) << msg.text;
    // All 128 records appended, including record 127 whose append failed, reach the file.
    EXPECT_EQ(read_file(path).size(), 65536u + 128 * 256);
    std::remove(path.c_str());
}

}  // namespace
