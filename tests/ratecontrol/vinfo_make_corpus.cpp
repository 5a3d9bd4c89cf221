// Writes the seeds of the video information file fuzzer's corpus (tests/ratecontrol/
// fuzz_corpus): vinfo_make_corpus <directory>. Each seed is an input of vinfo_fuzz.cpp
// (vinfo_fuzz_input.h): header edits and records as an analysis pass leaves them.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/ratecontrol/vinfo.h"
#include "tests/ratecontrol/vinfo_fuzz_input.h"

namespace fz = vinfo_fuzz;

namespace {

// n records in coding order of a GOP I B B P B B ..., as an analysis pass appends them.
std::vector<uint8_t> records(int n)
{
    std::vector<uint8_t> out(size_t(n) * sizeof(tam::vinfo_record));
    for (int k = 0; k < n; ++k) {
        tam::vinfo_record r{};
        r.coded_index = k;
        const int in_gop = k % 15;
        r.picture_type = int8_t(in_gop == 0 ? 1 : in_gop % 3 == 0 ? 2 : 3);
        r.frame_number = r.picture_type == 3 ? k - 1 : k + 2;
        r.field_position = 2 * r.frame_number;
        r.time_code = 0x00010000u + uint32_t(r.frame_number);
        r.gop_index = uint16_t(k / 15);
        r.fields = k % 7 == 3 ? 3 : 2;
        r.seq_start = in_gop == 0;
        r.group_break = in_gop == 0;
        r.ratio_row = int8_t(k % 5);
        r.coded_bytes = 5000 + 100 * k;
        r.stream_offset = 5000LL * k;
        r.alloc.group_size = 15;
        r.alloc.eff_q = 6.0f;
        r.sample[2] = {5.0f + k % 4, 4000.0f + 50 * k, 0, 0, 2.0f};
        std::memcpy(out.data() + size_t(k) * sizeof r, &r, sizeof r);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vinfo_make_corpus <directory>\n");
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    bool ok = true;
    auto emit = [&](const char* name, const fz::input& in) {
        const std::vector<uint8_t> bytes = fz::encode(in);
        std::FILE* f = std::fopen((dir + name).c_str(), "wb");
        ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && ok;
        ok = f && std::fclose(f) == 0 && ok;
    };

    fz::input plain;
    plain.records = records(30);
    plain.index = 12;
    plain.frame = 20;
    emit("plain.bin", plain);

    fz::input many = plain;
    many.records = records(100);
    many.index = 99;
    many.frame = 101;
    emit("hundred.bin", many);

    fz::input one = plain;
    one.records = records(1);
    one.records.resize(one.records.size() + 100);  // a partial record after the whole one
    one.flags = fz::name_terminated | fz::open_again;
    emit("one_and_a_part.bin", one);

    fz::input settings = plain;
    // Name unterminated; a DVD job, whose rules the stored settings meet.
    settings.flags = fz::validate_later | fz::fit_records | fz::long_source | fz::dvd_job << fz::job_shift;
    settings.edits = {{fz::width, 0, 720},
                      {fz::height, 0, 576},
                      {fz::frame_rate_index, 0, 4},
                      {fz::gop_b_run, 0, 1},
                      {fz::gop_length, 0, 12},
                      {fz::intra_matrix_on, 0, 1},
                      {fz::intra_matrix, 10, 40},
                      {fz::keyed_word, 8, 0x00010020},
                      {fz::first_time_code, 0, 0x00010005},
                      {fz::header_byte, sizeof tam::vinfo_magic, 'z'}};
    emit("settings.bin", settings);

    fz::input vcd = plain;
    vcd.flags = fz::name_terminated | fz::open_again | fz::vcd_job << fz::job_shift;
    vcd.edits = {{fz::height, 0, 240}, {fz::frame_rate_index, 0, 4}};
    emit("vcd.bin", vcd);

    fz::input mpeg1 = vcd;
    mpeg1.flags = fz::name_terminated | fz::mpeg1_job << fz::job_shift;
    emit("mpeg1.bin", mpeg1);

    fz::input cut = plain;
    cut.flags = fz::cut_short;
    cut.index = 300;
    cut.records.clear();
    emit("cut_short.bin", cut);

    fz::input bad = plain;
    bad.records = records(3);
    bad.records[sizeof(tam::vinfo_record) + 0x1D] = 4;  // record 1: picture type 4
    emit("bad_type.bin", bad);

    // A DVD job with inverse 3:2 whose stored GOP has more P pictures than a count can hold:
    // the rules take them down to the 12-picture GOP at once.
    fz::input pulldown = plain;
    pulldown.flags = fz::name_terminated | fz::dvd_job << fz::job_shift;
    pulldown.edits = {{fz::width, 0, 720},
                      {fz::height, 0, 480},
                      {fz::frame_rate_index, 0, 4},
                      {fz::i32_pulldown, 0, 1},
                      {fz::gop_anchors_minus1, 0, 0x7FFFFFFF}};
    emit("dvd_pulldown_huge_gop.bin", pulldown);

    fz::input none;
    emit("header_only.bin", none);
    return ok ? 0 : 1;
}
