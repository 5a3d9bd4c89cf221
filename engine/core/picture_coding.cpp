/*
 * Codes one scheduled picture into MPEG macroblock data and hands it on. picture_coding_schedule
 * picks the picture's intra DC precision, scan and banded multipliers. code_picture then fills one
 * of two jobs (worker 0's rows with the headers, worker 1's rows, or the whole picture) and runs
 * the type's macroblock loop into that job's bit buffer. finish_picture checks the vectors, asks
 * the buffer check whether to recode, then releases the source frame, delivers the bytes, records
 * the picture and advances the counters. finish_stream writes the end of the stream and the last
 * progress report. The steps share `loop`, the two jobs and their buffers.
 */
#include "engine/core/picture_coding.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "engine/audio/audio_service.h"
#include "engine/coder/coder.h"
#include "engine/mux/au_queue.h"
#include "engine/core/coding_order.h"
#include "engine/core/engine.h"
#include "engine/core/frame_loop.h"
#include "engine/core/headers.h"
#include "engine/core/input_stage.h"
#include "engine/core/log.h"
#include "engine/core/params.h"
#include "engine/core/picture.h"
#include "engine/core/settings.h"
#include "engine/core/tables.h"
#include "engine/core/threads.h"
#include "engine/mux/mux_service.h"
#include "engine/ratecontrol/rc_service.h"
#include "engine/ratecontrol/vinfo.h"
#include "platform/thread.h"

namespace tam {

namespace {

// Worker 0's buffer takes the headers before its rows: a sequence header with both matrices
// and its extensions, a GOP header with its stuffing, a picture header with its extension and
// the Super Video CD block take about 100 words.
constexpr uint32_t header_words = 1024;
// Sized so that one buffer can take a whole picture's macroblocks plus the headers, since a single
// worker may code every row into buffer 0.
constexpr uint32_t buffer_words = coder_buffer_words(max_mb_count, max_mb_rows) + header_words;

// One bit buffer per worker, indexed like `jobs` and `loop.end_bits`; deliver sends buffer 0's
// words before buffer 1's.
alignas(64) uint32_t bit_buffers[2][buffer_words];
// The two workers' macroblock jobs; code_picture refills most fields for each picture, while
// coding_pass_init resets the counts, vector maxima and f_codes for a pass.
alignas(64) mb_job jobs[2];

// The scan of the scheduled picture (the loop's other picture values live in `loop`).
int32_t alternate_scan = 0;

// The forward multipliers of a picture coded at a step of the last resort that drops
// coefficients, made by the scheduling step for the picture's set, DC precision and band.
fdct_quant_matrix banded_intra[32], banded_inter[32];

// A quantiser factor that puts every macroblock at the largest quantiser_scale_code.
constexpr float coarsest_factor = 1.0e30f;

// Vector bounds that leave every macroblock the zero vector alone.
const mb_mv_range still_ranges[max_mb_count] = {};

// Read with acquire on every delivered picture, so picture_coding_set_observer may replace it
// while pictures are being coded.
std::atomic<void (*)(const coded_picture_view&)> observer{nullptr};

// Passes the message in errbuf on to engine_error, together with the call site and the worker.
void report(char* errbuf, int place, int worker)
{
    engine_error("thri", place, worker, errbuf);
}

// The passes whose pictures are compared with, and added as samples to, the analysis pass's
// information records.
bool final_pass(const tam_params& p)
{
    return p.ve_exec_mode == VE_EXEC_MODE_VBR || p.ve_exec_mode == VE_EXEC_MODE_MPC;
}

// Zero or a negative pass_fixed_quant means the rate control and the buffer check decide the
// quantiser.
bool fixed_quantiser(const tam_params&)
{
    return pass_fixed_quant > 0;
}

// Pictures from one anchor to the next as the GOP settings give it: 4 P and 2 B per GOP make (4 +
// 1) * (2 + 1) = 15, and 0 P and 0 B make 1, which code_picture takes as needing no
// reconstruction.
int32_t anchor_distance(const tam_params& p)
{
    return (p.ve_gop_p_count + 1) * (p.ve_gop_b_count + 1);
}

mb_coder_fn loop_for(const tam_params& p, int32_t type)
{
    const mb_coder_set& set = dsp().coders;
    switch (type) {
    case PICTURE_TYPE_I: return p.ve_mpeg1 ? set.i_mpeg1 : set.i;
    case PICTURE_TYPE_P: return p.ve_mpeg1 ? set.p_mpeg1 : set.p;
    default: return p.ve_mpeg1 ? set.b_mpeg1 : set.b;
    }
}

// Splits a packed time code one byte per field, hours in the top byte: 0x01020304 gives
// 1:02:03:04.
void unpack_timecode(uint32_t tc, int* h, int* m, int* s, int* f)
{
    *h = int(tc >> 24);
    *m = int((tc >> 16) & 0xff);
    *s = int((tc >> 8) & 0xff);
    *f = int(tc & 0xff);
}

// ---- Progress ------------------------------------------------------------------------------------

// A progress report over the pictures coded so far; a report with no coded field gives rates
// of 0.
void progress_report(uint32_t source_timecode)
{
    // Frames per second come from the frame rate code, for example 30000/1001 for the NTSC rate
    // code.
    const tam_frame_rate rate = tam_frame_rate_of(engine_params().ve_frame_rate_code);
    const double fps = double(rate.frames) / rate.seconds;
    const int32_t gop_fields = loop.coded_fields - loop.gop_first_fields;
    // The current rate covers the GOP so far and the average covers the whole pass, both per coded
    // field: 1,000,000 bytes over 60 fields at 30 fps gives 1e6 * 1.6e-05 * 30 / 60 = 8.0.
    const double current =
        gop_fields > 0 ? double(loop.bytes_total - loop.gop_first_bytes) * 1.6e-05 * fps / gop_fields : 0.0;
    const double average = loop.coded_fields > 0 ? double(loop.bytes_total) * 1.6e-05 * fps / loop.coded_fields : 0.0;
    const uint32_t t = uint32_t(loop.coded_fields / 2);
    // Packs coded_fields / 2 as a counted time code in unpack_timecode's layout, always at 30
    // frames per second: t = 1,850 gives 0 h, 1 min (1,850 / 1800 = 1), 1 s (61 mod 60) and frame
    // 20.
    const uint32_t count_tc = (t / 108000) << 24 | ((t / 1800) % 60) << 16 | ((t / 30) % 60) << 8 | t % 30;
    double q[3];
    for (int k = 0; k < 3; ++k)
        q[k] = loop.q_count[k] ? double(loop.q_sum[k] / float(loop.q_count[k])) : 0.0;
    host_progress(loop.coded_count, loop.coded_fields, loop.bytes_total, current, average, count_tc, source_timecode,
                  q[0], q[1], q[2], loop.closed_gop);
}

// ---- Headers ---------------------------------------------------------------------------------------

// The sequence, GOP and picture headers of the scheduled picture into worker 0's buffer from
// bit 0; returns the position after them.
uint32_t write_headers(const tam_params& p, const coding_order_entry& e, const picture_info& pic, uint32_t* buffer)
{
    // A picture that does not open a GOP writes no sequence or GOP header and starts its picture
    // header at bit 0.
    uint32_t position = 0;
    if (!e.gop_start) {
        loop.seq_header_in_picture = 0;
    } else {
        // A picture sent back by the buffer check is coded again with the same headers: the
        // GOP that ended was reported, and its sequence header decided, at the first attempt.
        if (loop.recode_count == 0 && loop.coded_count != 0)
            progress_report(pic.src_tc);
        // The per-type quantiser sums and the GOP's start marks restart with every GOP, including
        // each recode attempt, so a picture coded again sees the same starting values.
        for (int k = 0; k < 3; ++k) {
            loop.q_sum[k] = 0.0f;
            loop.q_count[k] = 0;
        }
        loop.gop_first_bytes = loop.bytes_total;
        loop.gop_first_index = loop.coded_count;
        loop.gop_first_fields = loop.coded_fields;
        if (loop.recode_count == 0) {
            ++loop.gops_since_seq_header;
            // With ve_seq_hdr_gops at 2 the counter reaches 2 on every second GOP, which then gets
            // a sequence header; a sequence start in the coding order forces one at once.
            loop.seq_header_in_picture = loop.gops_since_seq_header >= p.ve_seq_hdr_gops || e.seq_start;
            if (loop.seq_header_in_picture)
                loop.gops_since_seq_header = 0;
        }
        if (loop.seq_header_in_picture)
            position = put_sequence_header(p, buffer, position, tables().quant.intra_weights[loop.matrix_set],
                                           tables().quant.inter_weights[loop.matrix_set]);
        loop.closed_gop = e.closed;
        // The time code of the GOP's first picture in display order, which is picture
        // coded_count: every picture before it is coded.
        const picture_info* first = picture_info_find(loop.coded_count);
        // Falls back to the picture being coded when the slot of picture coded_count no longer
        // holds that picture.
        if (!first)
            first = &pic;
        int h, m, s, f;
        unpack_timecode(p.ve_gop_tc_counted ? first->count_tc : first->src_tc, &h, &m, &s, &f);
        position = put_gop_header(p, buffer, position, loop.closed_gop, h, m, s, f, p.ve_drop_frame);
    }
    // Byte offset of the picture header within this picture's bytes; deliver passes it with the
    // access unit and the vbv_delay below counts from it.
    loop.picture_start_byte = int32_t(position / 8);

    picture_header_values v{};
    v.number = loop.cur_frame;
    v.gop_number = loop.gop_first_index;
    v.coding_type = loop.cur_type;
    // The buffer's delay is that of the picture start code, after any sequence and GOP header.
    const int64_t through_start_code = loop.bytes_total + loop.picture_start_byte + 4;
    v.vbv_delay = fixed_quantiser(p) || p.ve_rc_option != 0 ? uint16_t(0xffff)
                                                            : rc_vbv_delay(through_start_code, e.dts_field);
    // The f_codes come from worker 0's job, which code_picture has filled before calling this.
    std::copy_n(jobs[0].f_code, 4, v.f_code);
    v.intra_dc_precision = std::max(loop.intra_dc_precision, 0);
    v.top_field_first = pic.top_first;
    v.frame_pred_frame_dct = pic.progressive_coded;
    v.alternate_scan = alternate_scan;
    v.repeat_first_field = pic.repeat_first;
    v.progressive_frame = pic.progressive;
    return put_picture_header(p, buffer, position, v);
}

// ---- Delivery --------------------------------------------------------------------------------------

// The stream bytes of `bits` bits of a bit buffer: its words, most significant byte first.
uint8_t* put_words(uint8_t* out, const uint32_t* words, int32_t bits)
{
    // Only whole words are copied: 1,024 bits give 32 words, 128 bytes; the byte swap puts each
    // word's most significant byte first in memory on a little-endian host.
    const int32_t count = bits / 32;
    for (int32_t k = 0; k < count; ++k) {
        const uint32_t w = __builtin_bswap32(words[k]);
        std::memcpy(out + 4 * size_t(k), &w, 4);
    }
    return out + 4 * size_t(count);
}

// The coded picture (worker 0's words, then worker 1's) and `stuffing` zero bytes to the video
// device, or into the access-unit queue followed by one multiplexer step, stamped with the
// times of the video buffer model (entry `e`): removed at its dts_field, shown from its
// display_field. 0, or -1 with the text.
int deliver(const tam_params& p, char* errbuf, const coding_order_entry& e, int32_t total, int32_t stuffing)
{
    uint8_t* out;
    // Execution mode 0 writes to the video device, where no device means the picture is silently
    // dropped with success; other modes queue access units for the multiplexer.
    if (p.xe_exec_mode == 0) {
        if (!video_device)
            return 0;
        out = fexp_get_buffer(video_device, errbuf, total);
    } else {
        out = video_au_reserve(errbuf, total);
    }
    if (!out)
        return -1;
    // Worker 1's bytes follow worker 0's, which is the row order, since worker 0 codes the rows
    // above the split.
    uint8_t* at = put_words(out, bit_buffers[0], loop.end_bits[0]);
    at = put_words(at, bit_buffers[1], loop.end_bits[1]);
    std::memset(at, 0, size_t(stuffing));
    if (p.xe_exec_mode == 0)
        return fexp_commit(video_device, errbuf, total) < 0 ? -1 : 0;
    if (video_au_commit(errbuf, total, e.display_field, e.dts_field, loop.cur_type, loop.picture_start_byte) < 0)
        return -1;
    // The multiplexer gets one step per delivered picture, so the queue is drained as it fills.
    return mux_pass_step(errbuf, 0) < 0 ? -1 : 0;
}

// ---- The video information file -------------------------------------------------------------------

// Final pass: the picture must be the one the analysis pass recorded. 0, or -1 with the text.
int compare_with_analysis(const tam_params& p, char* errbuf, const vinfo_record& r, const picture_info& pic)
{
    int h, m, s, f;
    unpack_timecode(pic.src_tc, &h, &m, &s, &f);
    const char* intro = " Source video data or time code may be different\n"
                        " Please check video tape or the information file\n\n--- information ----\n";
    // The checks run in a fixed order and stop at the first mismatch, so only one difference is
    // reported per failure.
    if (r.time_code != pic.src_tc) {
        int ph, pm, ps, pf;
        unpack_timecode(r.time_code, &ph, &pm, &ps, &pf);
        errbuf_set(errbuf,
                   "Error:\n Timecode is different from that of previous pass.\n%s"
                   "Timecode:      prv %02d:%02d:%02d:%02d\nTimecode:      cur %02d:%02d:%02d:%02d\n",
                   intro, ph, pm, ps, pf, h, m, s, f);
        return -1;
    }
    if (r.repeat_first_field != pic.repeat_first || r.top_field_first != pic.top_first) {
        errbuf_set(errbuf,
                   "Error:\n The result of inverse 3:2 pulldown detection\n is different from that of previous "
                   "pass.\n%sTimecode:      %02d:%02d:%02d:%02d\nCurrent:       repeat field = %d, top field first = "
                   "%d\nPrevious       repeat field = %d, top field first = %d\n",
                   intro, h, m, s, f, pic.repeat_first, pic.top_first, r.repeat_first_field, r.top_field_first);
        return -1;
    }
    if (r.progressive_frame != pic.progressive) {
        errbuf_set(errbuf,
                   "Error:\n The result of progressive/interace processing\n is different from that of previous "
                   "pass.\n%sTimecode:      %02d:%02d:%02d:%02d\nCurrent:       progressive_frame = %d\nPrevious     "
                   "  progressive_frame = %d\n",
                   intro, h, m, s, f, pic.progressive, r.progressive_frame);
        return -1;
    }
    // The luma checksum is compared only when ve_check_checksum is set; the other checks always
    // run.
    if (p.ve_check_checksum && r.video_checksum != pic.luma_checksum) {
        errbuf_set(errbuf,
                   "Error:\n Video check-sum is different from that of previous pass.\n%sTimecode:      "
                   "%02d:%02d:%02d:%02d\nCurrent:       check sum = %08lx\nPrevious:      check sum = %08lx\n",
                   intro, h, m, s, f, static_cast<unsigned long>(pic.luma_checksum),
                   static_cast<unsigned long>(r.video_checksum));
        return -1;
    }
    if (r.picture_type != loop.cur_type) {
        errbuf_set(errbuf,
                   "Error:\n The result of picture type\n is different from that of previous pass.\n%s"
                   "Timecode:      %02d:%02d:%02d:%02d\nCurrent:       pic_type = %s\nPrevious       pic_type = %s\n",
                   intro, h, m, s, f, picture_type_name(loop.cur_type), picture_type_name(r.picture_type));
        return -1;
    }
    return 0;
}

// The totals of one coded picture summed over the jobs that coded it, used by the rate control,
// the statistics and the information record.
struct picture_counts {
    float mean_quantiser;
    int32_t bytes;  // without stuffing
    int32_t intra, uncoded;
};

// Fills the picture's record and appends it. 0, or -1 with the text.
int record_picture(const tam_params& p, char* errbuf, const coding_order_entry& e, const picture_info& pic,
                   const picture_counts& c, int32_t total)
{
    vinfo_record* r = nullptr;
    // Each record is addressed by the picture's coding position, not by its display number.
    if (vinfo_record_by_index(errbuf, loop.coded_count, &r) != 0 || !r)
        return -1;
    vinfo_sample sample{};
    sample.size = float(c.bytes);
    sample.count1 = int16_t(c.intra);
    sample.count2 = int16_t(c.uncoded);
    sample.activity = pic.mean_mult_copy;
    if (final_pass(p)) {
        if (compare_with_analysis(p, errbuf, *r, pic) != 0)
            return -1;
        sample.q = loop.frame_quantiser;
        // The final pass keeps the last three samples newest first: slot 0 moves to 1, 1 to 2, and
        // the new one goes into 0.
        std::memmove(&r->sample[1], &r->sample[0], 2 * sizeof(vinfo_sample));
        r->sample[0] = sample;
    } else {
        sample.q = c.mean_quantiser;
        // The analysis pass starts the history afresh with its own sample in slot 2 and empty
        // slots 0 and 1.
        r->sample[0] = r->sample[1] = vinfo_sample{};
        r->sample[2] = sample;
    }
    r->coded_index = loop.coded_count;
    r->frame_number = loop.cur_frame;
    r->field_position = e.dts_field;
    r->source_word = e.pts_field;
    r->time_code = pic.src_tc;
    // Position in the current GOP: coded_count 17 in a GOP that began at 15 gives 2.
    r->gop_index = uint16_t(loop.coded_count - loop.gop_first_index);
    r->coded_bytes = total;
    r->fields = int8_t(loop.cur_fields);
    r->picture_type = int8_t(loop.cur_type);
    r->group_break = e.gop_start;
    r->seq_start = int8_t(loop.seq_header_in_picture);
    r->segment_break = e.seq_start;
    r->entry_flag = e.closed;
    r->top_field_first = int8_t(pic.top_first);
    r->repeat_first_field = int8_t(pic.repeat_first);
    r->video_checksum = pic.luma_checksum;
    // bytes_total already includes this picture when this runs, so subtracting its total gives the
    // offset where the picture starts.
    r->stream_offset = loop.bytes_total - total;
    r->progressive_frame = int8_t(pic.progressive);
    r->ratio_row = e.mark_count;
    return vinfo_append(errbuf, loop.coded_count, r);
}

// ---- Post-coding checks ---------------------------------------------------------------------------

// The vectors the picture codes must fit its f_codes. 0, or -1 with the text.
int vector_check(const tam_params& p, char* errbuf, bool pair)
{
    const mb_job& a = jobs[0];
    const int32_t* f = a.f_code;
    // Largest vector components from worker 0, merged below with worker 1's when both coded the
    // picture, in the order forward h, forward v, backward h, backward v.
    int32_t largest[4] = {a.max_fwd_h, a.max_fwd_v, a.max_bwd_h, a.max_bwd_v};
    if (pair) {
        const mb_job& b = jobs[1];
        const int32_t other[4] = {b.max_fwd_h, b.max_fwd_v, b.max_bwd_h, b.max_bwd_v};
        for (int k = 0; k < 4; ++k)
            largest[k] = std::max(largest[k], other[k]);
    }
    bool bad;
    // The f_code bounds are 4 for every component with MPEG-1 constrained parameters, and 7
    // horizontal and 5 vertical otherwise.
    if (p.ve_mpeg1 && p.ve_mpeg1_cpf)
        bad = std::max({f[0], f[1], f[2], f[3]}) > 4;
    else
        bad = f[0] > 7 || f[2] > 7 || f[1] > 5 || f[3] > 5;
    for (int k = 0; k < 4; ++k)
        bad = bad || (f[k] > 0 && largest[k] > (8 << f[k]));
    if (!bad)
        return 0;
    errbuf_set(errbuf, "Internal error: bad MV detected %3d:%3d %3d:%3d / %3d:%3d %3d:%3d\n", f[0], largest[0], f[1],
               largest[1], f[2], largest[2], f[3], largest[3]);
    return -1;
}

}  // namespace

void coding_pass_init()
{
    // f_code -1 marks the jobs as not yet holding any picture's vector ranges.
    for (mb_job& job : jobs) {
        job.bit_buffer = nullptr;
        job.qscale_sum = job.intra_count = job.uncoded_count = 0;
        job.max_fwd_h = job.max_fwd_v = job.max_bwd_h = job.max_bwd_v = 0;
        std::fill_n(job.f_code, 4, -1);
    }
    jobs[0].bit_buffer = bit_buffers[0];
    jobs[1].bit_buffer = bit_buffers[1];
    alternate_scan = 0;
}

// Must run before code_picture for each picture, because code_picture reads the DC precision, the
// scan and the banded multipliers it sets.
void picture_coding_schedule()
{
    const picture_info* pic = picture_info_find(loop.cur_frame);
    if (!pic)
        return;  // code_picture reports it
    const bool starts = coding_entry(loop.precode_mode ? loop.precode_index : loop.coded_count).seq_start;
    const float q = loop.frame_quantiser;
    if (loop.cur_type != PICTURE_TYPE_B &&
        (starts || loop.dc_precision_quant < 0.0f || std::fabs(q - loop.dc_precision_quant) > 2.0f)) {
        // Pre-coding may change the precision but not the quantiser it was chosen at, so the real
        // coding compares against the last real choice.
        if (!loop.precode_mode)
            loop.dc_precision_quant = q;
        // Rounds and clamps the quantiser to index the settings' 128-entry table: q 130.4 uses
        // entry 127.
        const long index = std::clamp(std::lrint(q), 0L, 127L);
        loop.intra_dc_precision = pic->settings->dc_precision[index];
    }
    const int32_t scan = pic->settings->scan;
    // A settings scan of 0 or 1 is used as given; any other value picks by the picture:
    // progressive frames get scan 0, interlaced ones scan 1.
    alternate_scan = scan == 0 || scan == 1 ? scan : pic->progressive ? 0 : 1;
    const int band = rc_last_resort_band(loop.last_resort);
    if (!loop.precode_mode && band < rc_band_all) {
        const tam_params& p = engine_params();
        const int32_t precision = p.ve_mpeg1 ? 0 : std::clamp(loop.intra_dc_precision, 0, 2);
        banded_multipliers(banded_intra, banded_inter, loop.matrix_set, precision, band);
    }
}

int code_picture(int worker, char* errbuf)
{
    const tam_params& p = engine_params();
    // A negative worker codes the whole picture alone into job 0 and clears worker 1's bit count,
    // so deliver adds nothing from buffer 1.
    const int w = worker > 0 ? 1 : 0;
    const bool precode = loop.precode_mode != 0;
    const coding_order_entry& e = coding_entry(precode ? loop.precode_index : loop.coded_count);
    loop.end_bits[w] = 0;
    if (worker < 0)
        loop.end_bits[1] = 0;
    picture_info* pic = picture_info_find(loop.cur_frame);
    if (!pic) {
        errbuf_set(errbuf, "Internal error: picture %d is scheduled for coding but not analysed", loop.cur_frame);
        return -1;
    }

    mb_job& job = jobs[w];
    const int32_t type = loop.cur_type;
    std::fill_n(job.f_code, 4, -1);
    if (type != PICTURE_TYPE_I) {
        job.f_code[0] = pic->fwd_motion.f_code_h;
        job.f_code[1] = pic->fwd_motion.f_code_v;
    }
    if (type == PICTURE_TYPE_B) {
        job.f_code[2] = pic->bwd_motion.f_code_h;
        job.f_code[3] = pic->bwd_motion.f_code_v;
    }

    uint32_t start = 0;
    // Only the first or single worker writes headers, and pre-coding writes none since its bits
    // are only counted.
    if (worker <= 0 && !precode)
        start = write_headers(p, e, *pic, bit_buffers[0]);

    const pass_tables& t = tables();
    const picture_geometry& geometry = t.geometry;
    const int32_t cols = geometry.mb_cols;
    // The split, divided by four, is the first macroblock row of worker 1: 72 gives row 18, and
    // with 45 columns worker 1 starts at macroblock 810.
    const int32_t split = (precode ? loop.split_default : loop.split_rows4) >> 2;
    job.bit_buffer = bit_buffers[w];
    job.start_bit = start;
    const int32_t set = loop.matrix_set;
    const int32_t precision = p.ve_mpeg1 ? 0 : std::clamp(loop.intra_dc_precision, 0, 2);
    job.intra_dc_precision = precision;
    job.first_mb = worker == 1 ? split * cols : 0;
    job.end_mb = worker == 0 ? split * cols : geometry.mb_count;
    job.intra_bit_limit = job.inter_bit_limit = mb_bit_limit;
    // The frame quantiser scaled down by the picture's activity multiplier: q 8 with mean_mult 2
    // and a matrix set factor of 1 gives 4.
    job.quant_factor = loop.frame_quantiser / pic->mean_mult * matrix_set_factor[set];
    const int32_t last_resort = precode ? 0 : loop.last_resort;
    if (last_resort > 0)
        job.quant_factor = coarsest_factor;

    mb_source& src = job.source;
    src = mb_source{};
    src.top = pic->field_planes[0];
    src.bottom = pic->field_planes[1];
    src.pitch = geometry.src_pitch;
    if (pic->below_row) {
        src.below = pic->below_row;
        src.below_pitch = geometry.line_bytes;
        // Byte offset in the source of the first line below the last whole macroblock row: a
        // height of 486 reads lines from 480 on from below_row.
        src.below_from = geometry.height / 16 * 16 * geometry.src_pitch;
    }
    // The DV planes are used only when the source is DV and the analysis set the picture's DV luma
    // line.
    if (p.ve_dv_source && pic->field_planes[2]) {
        src.dv = 1;
        for (int f = 0; f < 2; ++f) {
            src.dv_luma[f] = pic->field_planes[2 + f];
            src.dv_cb[f] = pic->field_planes[4 + f];
            src.dv_cr[f] = pic->field_planes[6 + f];
        }
        src.dv_luma_pitch = geometry.dv_luma_pitch;
        src.dv_chroma_pitch = geometry.dv_chroma_pitch;
    }
    job.mb_infos = t.mb_infos;
    job.mb_stats = pic->mb_stat;
    job.progressive_frame = pic->progressive;
    job.frame_pred_frame_dct = pic->progressive_coded;
    job.alternate_scan = alternate_scan;
    // The low three bits of the noise entry pick one of eight offset planes for intra and for
    // non-intra blocks.
    job.intra_offsets = pic->settings->intra_planes[pic->noise & 7];
    job.inter_offsets = pic->settings->non_intra_planes[pic->noise & 7];
    job.reconstruct = anchor_distance(p) > 1;
    job.yield = p.xe_yield ? plat::yield : nullptr;

    // Pre-coding reconstructs into the spare stores 4 to 7, so the references stay untouched.
    const ref_picture spare_fwd = ref_picture_of(2), spare_recon = ref_picture_of(3);
    ref_picture recon{}, fwd{}, bwd{};
    if (type == PICTURE_TYPE_I) {
        recon = precode ? spare_fwd : loop.recon_planes;
    } else if (type == PICTURE_TYPE_P) {
        recon = precode ? spare_recon : loop.recon_planes;
        fwd = precode ? spare_fwd : loop.fwd_planes;
    } else {
        fwd = precode ? spare_fwd : loop.fwd_planes;
        bwd = precode ? spare_recon : loop.recon_planes;
    }
    job.recon_luma = recon.luma;
    job.recon_chroma = recon.chroma;
    job.fwd_luma = fwd.luma;
    job.fwd_chroma = fwd.chroma;
    job.bwd_luma = bwd.luma;
    job.bwd_chroma = bwd.chroma;
    job.fwd_number = e.fwd_anchor;
    job.bwd_number = e.bwd_anchor;
    job.cur_number = loop.cur_frame;
    job.fwd_candidates = pic->fwd_motion.candidates;
    job.bwd_candidates = pic->bwd_motion.candidates;
    job.mv_ranges = t.grid.mb_ranges;
    // The last step of the last resort copies the reference.
    job.first_reference_only = last_resort >= rc_last_resort_steps ? 1 : 0;
    if (job.first_reference_only)
        job.mv_ranges = still_ranges;

    const quantiser_tables& q = t.quant;
    job.qscale_to_code = q.qscale_to_code;
    job.code_to_qscale = q.code_to_qscale;
    job.intra_matrices = q.intra_matrices[set][precision];
    job.inter_matrices = q.inter_matrices[set];
    if (rc_last_resort_band(last_resort) < rc_band_all) {
        job.intra_matrices = banded_intra;
        job.inter_matrices = banded_inter;
    }
    job.intra_dequant = q.intra_dequant[set];
    job.inter_dequant = q.inter_dequant[set];

    // The loop returns the bit position it ended at, which finish_picture divides by 8 for the
    // byte count.
    loop.end_bits[w] = int32_t(loop_for(p, type)(&job));
    return 0;
}

int finish_picture(int worker, char* errbuf)
{
    const tam_params& p = engine_params();
    // Only a non-negative worker means both jobs coded part of this picture and their counts and
    // vectors are merged.
    const bool pair = worker >= 0;
    if (vector_check(p, errbuf, pair) != 0)
        return -1;

    const mb_job& a = jobs[0];
    const mb_job* b = pair ? &jobs[1] : nullptr;
    picture_counts counts;
    const int32_t qsum = a.qscale_sum + (b ? b->qscale_sum : 0);
    // Mean quantiser over all macroblocks: a sum of 13,500 over 1,350 macroblocks with a scale of
    // 1 gives 10.
    counts.mean_quantiser = matrix_set_scale[loop.matrix_set] * tables().geometry.inv_mb_count * float(qsum);
    counts.bytes = (loop.end_bits[0] + loop.end_bits[1]) / 8;
    counts.intra = a.intra_count + (b ? b->intra_count : 0);
    counts.uncoded = a.uncoded_count + (b ? b->uncoded_count : 0);
    const picture_info* pic = picture_info_find(loop.cur_frame);
    rc_picture rp{};
    if (pic)
        rc_picture_at(loop.cur_frame, &rp);

    // A pre-coded picture only feeds the quantiser memory and its coding entry; nothing is
    // delivered, released or counted.
    if (loop.precode_mode) {
        coding_order_entry& e = coding_entry(loop.precode_index);
        e.precode_quant = counts.mean_quantiser;
        rc_entry re{};
        rc_entry_at(loop.precode_index, &re);
        quant_memory_update(errbuf, re, rp, counts.mean_quantiser, counts.bytes);
        return 0;
    }

    // The single worker codes the sound inline when it paces, and stops there when it fails.
    if (pair && (p.xe_exec_mode != 0 || p.xe_audio_out) && audio_wait_coded(loop.audio_due) != 0)
        return picture_after_failed_audio;

    const coding_order_entry& e = coding_entry(loop.coded_count);
    if (pic)
        loop.max_timecode = std::max(loop.max_timecode, pic->src_tc);
    int32_t stuffing = 0;
    if (!fixed_quantiser(p)) {
        rc_entry re{};
        rc_entry_at(loop.coded_count, &re);
        // The buffer check answers -1 for a recode, another negative value for an error, or the
        // stuffing bytes to append.
        const int32_t r = vbv_check(errbuf, loop.recode_count, re, rp, counts.mean_quantiser, counts.bytes);
        if (r == -1) {
            // Nothing is delivered; write_headers sees the raised recode count and keeps the first
            // attempt's headers and GOP report.
            ++loop.recode_count;
            return 0;
        }
        if (r < 0)
            return -1;
        stuffing = r;
    }
    // The number of codings of this picture, handed to the observer, before the count restarts for
    // the next picture.
    const int32_t attempts = loop.recode_count + 1;
    loop.recode_count = 0;
    const int32_t total = counts.bytes + stuffing;

    {
        // The other worker's input stage may run meanwhile.
        std::unique_lock<plat::critical_section> held(input_lock, std::defer_lock);
        if (pair)
            held.lock();
        // A negative end_picture means no last picture, so every coded frame's source is released.
        if ((loop.end_picture < 0 || loop.cur_frame < loop.end_picture) &&
            input_release_frame(errbuf, loop.first_picture + loop.cur_frame) != 0)
            return -1;
    }

    // The type indexes the per-type quantiser sums kept for the progress report.
    const int t = std::clamp(loop.cur_type, PICTURE_TYPE_I, PICTURE_TYPE_B) - PICTURE_TYPE_I;
    loop.q_sum[t] += counts.mean_quantiser;
    ++loop.q_count[t];
    loop.pass_q_sum += counts.mean_quantiser;
    if (loop.last_resort > 0)
        ++loop.pass_beyond;

    if (deliver(p, errbuf, e, total, stuffing) != 0)
        return -1;
    // Counted only after a successful delivery, and before record_picture, which derives the
    // picture's start offset from it.
    loop.bytes_total += total;

    if (p.xe_vinfo_on && pic && record_picture(p, errbuf, e, *pic, counts, total) != 0)
        return -1;

    if (auto* tell = observer.load(std::memory_order_acquire)) {
        const bool anchor = loop.cur_type != PICTURE_TYPE_B;
        tell({loop.coded_count, loop.cur_frame, loop.cur_type, attempts, anchor ? loop.recon_planes.luma : nullptr,
              anchor ? loop.recon_planes.chroma : nullptr});
    }

    // Advanced last, so any failure above leaves the picture as the next one to code.
    ++loop.coded_count;
    loop.coded_fields += loop.cur_fields;
    return 0;
}

void finish_stream(int worker, char* errbuf, bool stream_started)
{
    const tam_params& p = engine_params();
    if (p.xe_video_out) {
        if (p.xe_exec_mode != 0) {
            // The access-unit queue is closed and the multiplexer makes its final step only when a
            // stream was started; errors are reported and the remaining steps still run.
            if (stream_started) {
                if (video_au_end(p.ve_seq_end_code) < 0)
                    report(errbuf, __LINE__, worker);
                if (mux_pass_step(errbuf, 1) < 0)
                    report(errbuf, __LINE__, worker);
            }
        } else if (video_device && p.ve_seq_end_code) {
            // Also after a pass that coded no picture: the file then holds the end code alone,
            // which readers of elementary streams take as an empty sequence.
            static constexpr uint8_t end_code[4] = {0x00, 0x00, 0x01, 0xB7};
            uint8_t* out = fexp_get_buffer(video_device, errbuf, 4);
            if (!out) {
                report(errbuf, __LINE__, worker);
            } else {
                std::memcpy(out, end_code, 4);
                if (fexp_commit(video_device, errbuf, 4) < 0)
                    report(errbuf, __LINE__, worker);
                else
                    loop.bytes_total += 4;
            }
        }
    }
    // The last report covers the pictures since the last GOP start and is stamped with the largest
    // source time code seen.
    progress_report(loop.max_timecode);
}

// Passing null stops the reports; the pointer read for a picture is the one that picture's report
// uses.
void picture_coding_set_observer(void (*tell)(const coded_picture_view&))
{
    observer.store(tell, std::memory_order_release);
}

}  // namespace tam
