// libFuzzer target over the video information file. A random file would almost never get past
// the 65,536-byte header and its magic, so the target starts from a valid header (written by
// the module itself), lets the input change chosen fields and supply the records
// (vinfo_fuzz_input.h), writes the file and opens it the way a final pass does: validation,
// look-ups by coded index and frame number (values from the input and the edges), the new
// source name, the pass-2 preparation, flush, close, and on request a second final pass.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/setup.h"
#include "engine/ratecontrol/vinfo.h"
#include "tests/ratecontrol/vinfo_fuzz_input.h"
#include "tests/support/fuzz_file.h"

namespace {

namespace fz = vinfo_fuzz;
using tam::vinfo_header;
using tam::vinfo_record;

const std::string& path() { return fuzz_file("vinfo_fuzz.vaf"); }

bool write_input(const std::vector<uint8_t>& header, size_t header_size, const std::vector<uint8_t>& records)
{
    std::FILE* f = std::fopen(path().c_str(), "wb");
    if (!f)
        return false;
    bool ok = header_size == 0 || std::fwrite(header.data(), 1, header_size, f) == header_size;
    ok = ok && (records.empty() || std::fwrite(records.data(), 1, records.size(), f) == records.size());
    return std::fclose(f) == 0 && ok;
}

// The engine's settings before every input, one record a job kind (opening a file loads its
// settings over them), and the header an analysis pass with those settings writes.
struct baseline {
    tam_params* params[fz::job_count] = {};
    std::vector<uint8_t> header;
};

const baseline& base()
{
    static const baseline b = [] {
        baseline out;
        tam_errbuf msg;
        for (int job = 0; job < fz::job_count; ++job) {
            auto* p = new tam_params;
            tam_params_default(p);
            p->ve_w = 352;
            p->ve_h = 288;
            p->ve_frame_rate_code = 3;
            p->ve_aspect_ratio = 2;
            p->ve_gop_p_count = 4;
            p->ve_gop_b_count = 2;
            p->ve_gop_length = 15;
            p->ve_tc_begin = 0x00010000;
            p->ve_tc_end = 0x00020000;
            p->ve_key_frames[0].timecode = 0x00010010;
            p->xe_source_name_ptr = "clip.avi";
            p->ve_exec_mode = VE_EXEC_MODE_VBR;
            p->ve_mpeg1 = job == fz::mpeg1_job;
            p->ve_DVD = job == fz::dvd_job;
            if (job == fz::dvd_job)
                p->xe_exec_mode = XE_EXEC_MODE_PS;
            if (job == fz::vcd_job)
                p->xe_exec_mode = XE_EXEC_MODE_VCD;
            if (tam::encoding_setup(msg.start(""), p) != 0) {
                std::fprintf(stderr, "vinfo_fuzz: job %d is refused: %s\n", job, msg.text);
                std::abort();
            }
            *p = tam::engine_params();
            out.params[job] = p;
        }
        int created = 0;
        tam::engine_params() = *out.params[fz::mpeg2_job];
        if (tam::vinfo_open(msg.start(""), nullptr, path().c_str(), 1, &created, 0) != 0 ||
            tam::vinfo_close(msg.start("")) != 0) {
            std::fprintf(stderr, "vinfo_fuzz: cannot write the base header: %s\n", msg.text);
            std::abort();
        }
        std::FILE* f = std::fopen(path().c_str(), "rb");
        out.header.resize(tam::vinfo_header_bytes);
        if (!f || std::fread(out.header.data(), 1, out.header.size(), f) != out.header.size())
            std::abort();
        std::fclose(f);
        return out;
    }();
    return b;
}

const tam_params& job_params(const fz::input& in)
{
    return *base().params[(in.flags >> fz::job_shift) % fz::job_count];
}

void apply(vinfo_header& h, const fz::edit& e)
{
    const auto v = static_cast<int32_t>(e.value);
    switch (e.field) {
    case fz::width: h.width = v; break;
    case fz::height: h.height = v; break;
    case fz::aspect_ratio_code: h.aspect_ratio_code = v; break;
    case fz::frame_rate_index: h.frame_rate_index = v; break;
    case fz::i32_pulldown: h.i32_pulldown = v; break;
    case fz::gop_b_run: h.gop_b_run = v; break;
    case fz::gop_anchors_minus1: h.gop_anchors_minus1 = v; break;
    case fz::gop_length: h.gop_length = v; break;
    case fz::gops_per_seq_header: h.gops_per_seq_header = v; break;
    case fz::first_time_code: h.first_time_code = e.value; break;
    case fz::end_time_code: h.end_time_code = e.value; break;
    case fz::intra_matrix_on: h.user_intra_matrix_on = v; break;
    case fz::non_intra_matrix_on: h.user_non_intra_matrix_on = v; break;
    case fz::intra_matrix: h.intra_matrix[e.argument % 64] = uint8_t(e.value); break;
    case fz::non_intra_matrix: h.non_intra_matrix[e.argument % 64] = uint8_t(e.value); break;
    case fz::keyed_word:
        std::memcpy(h.frame_keyed_list + 4 * (e.argument % (sizeof h.frame_keyed_list / 4)), &e.value, 4);
        break;
    case fz::name_byte: h.source_name[e.argument % sizeof h.source_name] = char(e.value); break;
    case fz::header_byte: reinterpret_cast<uint8_t*>(&h)[e.argument] = uint8_t(e.value); break;
    default: break;
    }
}

// Brings each whole record into the ranges validation accepts, so that inputs reach the
// look-ups and the preparation with many records.
void fit(std::vector<uint8_t>& records)
{
    for (size_t at = 0; at + sizeof(vinfo_record) <= records.size(); at += sizeof(vinfo_record)) {
        vinfo_record r;
        std::memcpy(&r, records.data() + at, sizeof r);
        r.picture_type = int8_t(1 + uint8_t(r.picture_type) % 3);
        r.fields = int8_t(2 + (r.fields & 1));
        r.ratio_row = int8_t(uint8_t(r.ratio_row) % 5);
        bool any = false;
        for (tam::vinfo_sample& s : r.sample) {
            if (!(s.size > 0))
                continue;
            any = true;
            if (!(s.activity > 0))
                s.activity = 1.0f;
            if (!(s.q > 0))
                s.q = 1.0f;
        }
        if (!any)
            r.sample[2] = {4.0f, 1000.0f, 0, 0, 1.0f};
        std::memcpy(records.data() + at, &r, sizeof r);
    }
}

// Reads and rewrites a record the way the final pass does: checks, then the sample shift with
// a new measurement in sample 0.
void touch(vinfo_record* rec)
{
    if (!rec)
        return;
    volatile uint32_t sink = uint32_t(rec->coded_index) ^ uint32_t(rec->frame_number) ^ uint32_t(rec->fields);
    (void)sink;
    const tam::vinfo_sample newest = rec->sample[2];
    rec->sample[2] = rec->sample[1];
    rec->sample[1] = rec->sample[0];
    rec->sample[0] = newest;
}

void final_pass(const fz::input& in, bool first)
{
    static tam_params* out = new tam_params;
    *out = job_params(in);
    tam_errbuf msg;
    int created = 1;
    const bool later = first && (in.flags & fz::validate_later);
    if (tam::vinfo_open(msg.start("vinfo_open() failed: "), out, path().c_str(), 0, &created, later ? 0 : 1) != 0) {
        // A refused file leaves nothing open.
        if (tam::vinfo_header_ptr() || created != 0)
            std::abort();
        tam::vinfo_close(msg.start("vinfo_close() failed: "));
        return;
    }
    if (later)
        tam::vinfo_validate(msg.start(""));
    const vinfo_header* h = tam::vinfo_header_ptr();
    if (!h)
        std::abort();
    const int32_t n = h->record_count;  // the file's own count when validation failed
    auto plus = [](int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); };

    vinfo_record* rec = nullptr;
    for (int32_t index : {in.index, 0, plus(n, -1), n, -1, INT_MIN, INT_MAX}) {
        if (tam::vinfo_record_by_index(msg.start(""), index, &rec) == 0)
            touch(rec);
    }
    std::vector<int32_t> frames = {in.frame, plus(in.frame, 1), 0, 6, 7, -1, INT_MIN, INT_MAX, plus(n, -1), n};
    for (int32_t k : {int32_t(0), int32_t(1), plus(n, -1)}) {
        if (tam::vinfo_record_by_index(msg.start(""), k, &rec) == 0)
            frames.push_back(rec->frame_number);
    }
    for (int32_t frame : frames) {
        if (tam::vinfo_record_by_frame(msg.start(""), frame, &rec) == 0)
            touch(rec);
    }

    static const std::string long_name(300, 's');
    tam::vinfo_set_source(msg.start(""), (in.flags & fz::long_source) ? long_name.c_str() : "final.avi");
    tam::vinfo_prepare_pass2(msg.start(""));
    tam::vinfo_flush(msg.start(""));
    tam::vinfo_close(msg.start("vinfo_close() failed: "));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fz::input in = fz::decode(data, size);
    std::vector<uint8_t> header = base().header;
    auto& h = *reinterpret_cast<vinfo_header*>(header.data());
    if (!(in.flags & fz::name_terminated))
        std::memset(h.source_name, 'n', sizeof h.source_name);
    for (const fz::edit& e : in.edits)
        apply(h, e);
    std::vector<uint8_t> records = in.records;
    if (in.flags & fz::fit_records)
        fit(records);
    size_t header_size = header.size();
    if (in.flags & fz::cut_short) {
        header_size = uint16_t(in.index);
        records.clear();
    }
    if (!write_input(header, header_size, records))
        std::abort();

    tam::engine_params() = job_params(in);
    final_pass(in, true);
    if (in.flags & fz::open_again)
        final_pass(in, false);
    tam::vinfo_reset();
    return 0;
}
