#include "engine/core/frame_loop.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "engine/audio/audio_service.h"
#include "engine/coder/coder.h"
#include "engine/core/analysis.h"
#include "engine/mux/au_queue.h"
#include "engine/core/coding_order.h"
#include "engine/core/engine.h"
#include "engine/core/input_stage.h"
#include "engine/core/log.h"
#include "engine/core/params.h"
#include "engine/core/picture_coding.h"
#include "engine/core/setup.h"
#include "engine/core/tables.h"
#include "engine/core/threads.h"
#include "engine/kernels/coarse_plan.h"
#include "engine/kernels/f_code.h"
#include "engine/mux/mux_service.h"
#include "engine/ratecontrol/rc_service.h"
#include "engine/ratecontrol/vinfo.h"

namespace tam {

frame_loop_state loop;

namespace {

void report(char* errbuf, int place, int worker)
{
    engine_error("thri", place, worker, errbuf);
}

// A picture that failed after coding: where its buffer check stopped the pass, the latch keeps
// the picture's figures with the check's text, for the host's line in its user's words.
void report_picture(char* errbuf, int place, int worker)
{
    tam_overflow figures;
    if (rc_overflow(&figures))
        engine_error_overflow("thri", place, worker, errbuf, figures);
    else
        engine_error("thri", place, worker, errbuf);
}

// Index into the per-worker values: worker 0 and the single worker share the first.
int slot_of(int worker)
{
    return worker > 0 ? 1 : 0;
}

bool final_pass()
{
    const int32_t mode = engine_params().ve_exec_mode;
    return mode == VE_EXEC_MODE_VBR || mode == VE_EXEC_MODE_MPC;
}

// Pictures the final pass codes: the records of the video information file.
int32_t vinfo_records()
{
    const vinfo_header* h = vinfo_header_ptr();
    return h ? h->record_count : 0;
}

// The smaller of the two workers' values, or worker 0's alone.
int32_t both(const int32_t (&v)[2], bool pair)
{
    return pair ? std::min(v[0], v[1]) : v[0];
}

// Held around the input and every frame release when two workers run.
std::unique_lock<plat::critical_section> input_held(int worker)
{
    std::unique_lock<plat::critical_section> held(input_lock, std::defer_lock);
    if (worker >= 0)
        held.lock();
    return held;
}

// ---- Stages ------------------------------------------------------------------------------------

// Logs an f_code choice that reached for more than the syntax comfortably gives.
void log_large_f_codes(const motion_record& r, const char* name)
{
    const search_grid& grid = tables().grid;
    if (f_code_large_h(r))
        engine_log_error("(%s) f_code X: %d %d\n", name, std::min(f_code_of_extent(r.extent_h), f_code_limit_h(grid)),
                         r.extent_h);
    if (f_code_large_v(r))
        engine_log_error("(%s) f_code Y: %d %d\n", name, std::min(f_code_of_extent(r.extent_v), f_code_limit_v(grid)),
                         r.extent_v);
}

int motion_stage(int worker)
{
    const bool pair = worker >= 0;
    const int w = slot_of(worker);
    const int32_t index = pair ? worker + 2 * loop.motion_taken[w] : loop.motion_taken[w];
    if (index >= loop.motion_queued)
        return 0;
    const motion_group& g = loop.motion_queue[index % motion_queue_size];
    search_picture* pictures[4];
    int count = 0;
    int32_t last = -1;
    for (const int32_t n : g.pictures) {
        if (n < 0)
            continue;
        pictures[count++] = picture_info_find(n);
        last = n;
    }
    coarse_group_prepare(dsp().kernels->coarse, tables().grid, pictures, count);
    if (count > 1) {
        for (int k = 1; k + 1 < count; ++k) {
            log_large_f_codes(pictures[k]->fwd_motion, "B-f");
            log_large_f_codes(pictures[k]->bwd_motion, "B-b");
        }
        log_large_f_codes(pictures[count - 1]->fwd_motion, "P");
    }
    ++loop.motion_taken[w];
    loop.motion_done[w] = last;
    return 1;
}

void neighbour_stage(int worker)
{
    const int32_t n = loop.neighbour_next.fetch_add(1, std::memory_order_acq_rel) + 1;
    picture_info* prev = picture_info_find(n - 1);
    picture_info* cur = picture_info_find(n);
    if (prev && cur)
        coarse_neighbour_search(dsp().kernels->coarse, tables().grid, cur, prev);
    loop.neighbour_done[slot_of(worker)] = n;
}

// The descriptor of a picture past the end of the input: no source, so it is analysed black.
void empty_descriptor(input_picture& d)
{
    d.first_line = d.second_line = nullptr;
    for (uint8_t*& plane : d.dv)
        plane = nullptr;
    d.settings = nullptr;
    d.flags = 0;
    d.tc = 0;
    d.repeat_first = 0;
    d.progressive = 0;
}

// Sets up the audio, the video access-unit queue and the multiplexer at the pass's first
// picture. 0, or -1 reported.
int first_picture_setup(int worker, char* errbuf)
{
    const tam_params& p = engine_params();
    const tam_frame_rate frame_rate = tam_frame_rate_of(p.ve_frame_rate_code);
    if (p.xe_exec_mode != 0 || p.xe_audio_out) {
        const int32_t index = host_audio_rate_index();
        const int rate = index == 0 ? 32000 : index == 2 ? 48000 : 44100;
        if (audio_setup(errbuf, p.ae_exec_mode, p.ae_mpg_mode, p.ae_mpg_brate, rate, p.ae_mpg_crc, frame_rate,
                        loop.first_field) != 0 ||
            pcm_header_reserve(errbuf) != 0) {
            report(errbuf, __LINE__, worker);
            return -1;
        }
    }
    if (p.xe_exec_mode != 0) {
        video_au_queue_init(frame_rate, int32_t(bits_per_second(p.ve_CBR_brate_avg_idx)));
        // How long the video's buffer model holds its first byte before it removes the first
        // picture: the vbv_delay of a picture whose start code were the stream's first bytes
        // (0xffff where the pass keeps no constant-rate model, which the multiplex does not
        // need then).
        const uint16_t first_wait = rc_vbv_delay(0, 0);
        const double first_removal = first_wait == 0xffff ? 0.0 : double(first_wait);
        // A multiplexer that could not be set up ends the pass before its stream is started.
        if (mux_pass_init(errbuf, mux_device, p.xe_exec_mode, p.xe_mux_start_time, p.xe_packet_size,
                          p.xe_packets_per_pack, rc_vbv_bytes(), i_pictures_per_second(p), first_removal) != 0) {
            report(errbuf, __LINE__, worker);
            return -1;
        }
    }
    // Read by the end of the pass, which may run while the other worker is still in a stage
    // after a failure.
    std::unique_lock<plat::critical_section> held = input_held(worker);
    loop.stream_started = 1;
    return 0;
}

// Takes the next source picture, numbers it from the pass's first picture and analyses it.
// The picture, its cadence decision, its frame flags and its display time code are all fixed
// in input order under input_lock, so that they never depend on which worker takes which
// picture; only the pixel work runs outside the lock. 0, or -1 reported.
int input_stage(int worker, char* errbuf)
{
    const tam_params& p = engine_params();
    std::unique_lock<plat::critical_section> held = input_held(worker);
    const int32_t n = loop.input_count++;

    input_picture d{};
    bool have = false;
    if (!loop.input_ended) {
        int mode = input_plain;
        int argument = -1;
        if (p.ve_i32_pulldown) {
            mode = input_inverse_32;
            if (final_pass()) {
                // The final pass replays the analysis pass's cadence.
                int32_t progressive = -1, repeat = 0;
                vinfo_record* rec = nullptr;
                if (vinfo_record_by_frame(errbuf, n - std::max(loop.first_picture, 0), &rec) == 0 && rec) {
                    progressive = rec->progressive_frame;
                    repeat = rec->repeat_first_field;
                }
                mode = repeat ? input_forced_repeat : input_forced_plain;
                argument = repeat ? 1 : progressive;
            }
        }
        const int rc = input_next_picture(errbuf, mode, argument, host_ctx, &d);
        if (rc < 0) {
            report(errbuf, __LINE__, worker);
            if (held.owns_lock())
                held.unlock();
            report(errbuf, __LINE__, worker);
            return -1;
        }
        have = rc == 0;
        const bool known = loop.first_picture >= 0;
        if (final_pass()) {
            // The information file says how many pictures the pass codes; a source that ends
            // before them cannot be the analysed one. Only the record count ends the input.
            const int32_t records = vinfo_records();
            const int32_t taken = known ? n - loop.first_picture : 0;
            if (rc > 0 && taken < records) {
                errbuf_set(errbuf,
                           "The source ended after %d pictures, but the analysis pass recorded %d: the source is "
                           "shorter than in the analysis pass",
                           taken, records);
                report(errbuf, __LINE__, worker);
                return -1;
            }
            if (rc > 0 || (known && taken >= records)) {
                loop.input_ended = 1;
                loop.end_picture = std::min(taken, records);
            }
        } else if (have ? p.ve_tc_end_on && d.tc != 0 && d.tc >= p.ve_tc_end : true) {
            loop.end_picture = known ? n - loop.first_picture : 0;
            loop.input_ended = 1;
        }
    }
    if (!have)
        input_empty_picture(&d);
    else if (loop.input_ended)
        empty_descriptor(d);

    bool first_found = false;
    if (loop.first_picture < 0) {
        if (!p.ve_tc_begin_on || d.tc >= p.ve_tc_begin) {
            loop.first_picture = n;
            loop.first_field = d.first_field;
            first_found = true;
        } else {
            // Before the range: given back at once, neither analysed nor counted.
            if (input_release_frame(errbuf, n) != 0) {
                report(errbuf, __LINE__, worker);
                return -1;
            }
            return 0;
        }
    }
    d.number = d.number_again = n - loop.first_picture;
    d.first_field -= loop.first_field;
    picture_info* pic = picture_analysis_begin(d);
    if (held.owns_lock())
        held.unlock();

    if (first_found)
        host_encoding_started();
    if (n == loop.first_picture)
        host_encoding_started();
    picture_analysis_measure(*pic);
    if (n == loop.first_picture && first_picture_setup(worker, errbuf) != 0)
        return -1;
    loop.input_done[slot_of(worker)] = n;
    return 0;
}

// ---- Scheduling --------------------------------------------------------------------------------

// Whether the picture at coded_count can be coded: it and the pictures it is coded with have
// their motion preparation done.
bool picture_ready(bool pair)
{
    if (loop.recode_count)
        return true;
    if (loop.end_picture >= 0 && loop.coded_count >= loop.end_picture)
        return true;
    const type_decision_counters& t = type_counters;
    if (loop.coded_count >= t.released)
        return false;
    const int32_t m = both(loop.motion_done, pair);
    const int32_t count = final_pass() ? 1 : t.lookahead + 1;
    for (int32_t k = loop.coded_count; k < loop.coded_count + count; ++k) {
        const coding_order_entry& e = coding_entry(k);
        if (k > loop.coded_count && k < t.entries && e.index == k && e.seq_start)
            break;
        if (k >= t.released || e.index != k)
            return false;
        if (e.picture >= m || e.bwd_anchor >= m)
            return false;
    }
    return true;
}

// A sequence start after the picture to code. What lies beyond it may be typed, released and
// prepared sooner or later depending on the other worker's pace, so nothing that depends on it
// may be decided from it yet: the picture waits for the entries up to it, no further.
bool next_sequence(const coding_order_entry& e)
{
    return e.index > loop.coded_count && e.seq_start;
}

bool prepared(const coding_order_entry& e, int32_t m)
{
    return e.picture < m && e.bwd_anchor < m;
}

bool beyond_end(const coding_order_entry& e)
{
    return loop.end_picture >= 0 && e.picture >= loop.end_picture;
}

void take_picture(const coding_order_entry& e)
{
    loop.cur_type = e.type;
    loop.cur_frame = e.picture;
    loop.cur_pts_field = e.pts_field;
    loop.cur_fields = e.fields;
    // Every pacing before this picture has returned by now.
    loop.audio_due = audio_target();
    picture_coding_schedule();
}

// Ends the pass in order: the other worker's barriers do not wait. The other worker arrived at
// this cycle's meeting first and may already be waiting there, where it would notice the abort
// only at its next poll; this worker's arrival lets it go at once, and it then sees the abort.
int end_normally(int worker)
{
    loop.continue_flag = 0;
    engine_abort();
    if (worker >= 0)
        run_barrier_arrive(worker, run_point::stage);
    return 0;
}

// Decides the next cycle: which stages run, and whether (and which) picture is coded. 0, or -1
// reported.
int schedule_step(int worker, char* errbuf)
{
    const bool pair = worker >= 0;
    loop.continue_flag = run_flag.load(std::memory_order_acquire);
    loop.stage_motion = loop.stage_neighbour = loop.stage_input = loop.stage_code = 0;
    if (!loop.continue_flag)
        return 0;

    if (!picture_ready(pair)) {
        if (final_pass() && loop.coded_count >= vinfo_records())
            return end_normally(worker);
        const int32_t a = both(loop.neighbour_done, pair);
        const int32_t i = both(loop.input_done, pair) - loop.first_picture;
        if (picture_type_ready(a, i)) {
            if (picture_type_decide(errbuf, worker) < 0) {
                report(errbuf, __LINE__, worker);
                return -1;
            }
        } else {
            loop.stage_neighbour = a + 2 <= i;
        }
        // The input keeps two pictures ahead of the neighbour search, and far enough ahead for
        // the type decision's look-ahead.
        loop.stage_input = i <= a + 2 || i < type_counters.next_typed + type_lookahead_pictures;
        loop.stage_motion = pair ? 2 * loop.motion_taken[0] < loop.motion_queued &&
                                       2 * loop.motion_taken[1] + 1 < loop.motion_queued
                                 : loop.motion_taken[0] < loop.motion_queued;
        if (!picture_ready(pair))
            return 0;
    }
    loop.stage_code = 1;

    // The normal end of the input range: every picture before it is coded.
    const coding_order_entry& e = coding_entry(loop.coded_count);
    if ((loop.end_picture >= 0 && loop.coded_count >= loop.end_picture) || beyond_end(e))
        return end_normally(worker);

    const int32_t m = both(loop.motion_done, pair);
    const int32_t written = type_counters.entries;
    const bool fixed = pass_fixed_quant > 0;
    if (!final_pass() && !fixed && loop.recode_count == 0 && e.type == PICTURE_TYPE_I && e.seq_start) {
        // A new scene: its first picture due for pre-coding is coded for the rate control
        // first, at the rate control's estimate.
        const int32_t limit = std::min(loop.coded_count + type_counters.lookahead + 1, written);
        for (int32_t k = loop.coded_count; k < limit; ++k) {
            coding_order_entry& x = coding_entry(k);
            if (beyond_end(x) || next_sequence(x))
                break;
            if (x.precode_state != precode_due)
                continue;
            if (!prepared(x, m))
                break;
            loop.precode_mode = 1;
            loop.precode_index = k;
            loop.last_resort = 0;
            x.precode_state = precode_once;
            rc_entry decided;
            loop.frame_quantiser = rc_lookahead_quant(rc_entry_at(k, &decided) ? &decided : nullptr);
            take_picture(x);
            return 0;
        }
    }
    loop.precode_mode = 0;

    // The rate control's view of the picture, then its frame quantiser.
    loop.last_resort = 0;
    if (fixed) {
        loop.frame_quantiser = float(pass_fixed_quant);
    } else {
        const rc_order& order = rc_order_at(loop.coded_count);
        if (rc_picture_context(errbuf, order, loop.bytes_total, loop.end_picture) != 0) {
            report(errbuf, __LINE__, worker);
            return -1;
        }
        loop.frame_quantiser = rc_frame_quant(errbuf, order, loop.recode_count, loop.bytes_total, &loop.matrix_set);
        if (loop.frame_quantiser < 0.0f) {
            report(errbuf, __LINE__, worker);
            return -1;
        }
        loop.last_resort = rc_last_resort();
    }

    if (!final_pass() && !fixed) {
        // A picture pre-coded far from the new quantiser is pre-coded once more with it.
        const int32_t limit = std::min(loop.coded_count + 4, written);
        for (int32_t k = loop.coded_count; k < limit; ++k) {
            coding_order_entry& x = coding_entry(k);
            if (beyond_end(x) || next_sequence(x))
                break;
            if (x.precode_state != precode_once)
                continue;
            if (prepared(x, m) &&
                (x.precode_quant < loop.frame_quantiser * 0.5f || x.precode_quant > loop.frame_quantiser * 2.0f)) {
                loop.precode_mode = 1;
                loop.precode_index = k;
                loop.last_resort = 0;
                x.precode_state = precode_twice;
                take_picture(x);
                return 0;
            }
            break;
        }
    }

    if (e.type == PICTURE_TYPE_I && e.seq_start)
        loop.split_rows4 = loop.split_default;
    if (loop.recode_count == 0 && e.type != PICTURE_TYPE_B) {
        // The forward reference and the reconstruction alternate between stores 0/1 and 2/3.
        const bool first_pair = loop.fwd_planes.luma == frame_stores[0];
        loop.fwd_planes = ref_picture_of(first_pair ? 1 : 0);
        loop.recon_planes = ref_picture_of(first_pair ? 0 : 1);
    }
    take_picture(e);
    return 0;
}

// Codes the scheduled picture, runs its post-coding and paces the audio. 0, or -1 reported.
int coding_stage(int worker, char* errbuf)
{
    const tam_params& p = engine_params();
    const bool audio = p.xe_exec_mode != 0 || p.xe_audio_out;
    const auto pace = [&] {
        if (loop.precode_mode || !audio)
            return 0;
        if (audio_pace(worker, errbuf, loop.cur_pts_field + loop.cur_fields) < 0) {
            report(errbuf, __LINE__, worker);
            return -1;
        }
        return 0;
    };
    if (code_picture(worker, errbuf) != 0) {
        report(errbuf, __LINE__, worker);
        return -1;
    }
    if (worker < 0) {
        if (finish_picture(worker, errbuf) < 0) {
            report_picture(errbuf, __LINE__, worker);
            return -1;
        }
        if (p.xe_yield)
            std::this_thread::yield();
        return pace();
    }
    // The first to finish its share paces the audio and goes on; the second runs the
    // post-coding, so the next scheduling step always follows it.
    if ((loop.finish_parity.fetch_add(1, std::memory_order_acq_rel) + 1) % 2 == 1)
        return pace();
    const int finished = finish_picture(worker, errbuf);
    if (finished == picture_after_failed_audio)
        return -1;
    if (finished < 0) {
        report_picture(errbuf, __LINE__, worker);
        return -1;
    }
    return 0;
}

// The end of the pass, on worker 0 or the single worker after the loop.
void end_of_pass(int worker, char* errbuf)
{
    const tam_params& p = engine_params();
    bool started;
    {
        // After a failure the other worker may still be in its input stage.
        std::unique_lock<plat::critical_section> held = input_held(worker);
        input_append_unapplied_commands();
        started = loop.stream_started != 0;
    }
    // A pass stopped before its first picture never set up the audio stream.
    if (started && (p.xe_exec_mode != 0 || p.xe_audio_out)) {
        if (p.ae_extra_frames > 0 &&
            audio_pace(worker, errbuf, loop.cur_pts_field + 2 * p.ae_extra_frames) < 0)
            report(errbuf, __LINE__, worker);
        audio_finish(errbuf);
    }
    finish_stream(worker, errbuf, started);
}

}  // namespace

bool rc_entry_at(int32_t index, rc_entry* out)
{
    if (index < 0)
        return false;
    const coding_order_entry& e = coding_entry(index);
    // A sequence start is final once it is written, and the scheduling step waits for it when it
    // ends the look-ahead: the rate control sees it then, however far the type decision has got.
    // The one that marks the end of the input is no picture.
    const bool final_entry = index < type_counters.released ||
                             (index < type_counters.entries && e.seq_start && !beyond_end(e));
    if (e.index != index || e.type < PICTURE_TYPE_I || !final_entry)
        return false;
    // The buffer model's times: the picture's removal and the field periods to the next one's;
    // the marks choose the ratio row.
    *out = rc_entry{e.index, e.picture, e.type, e.removal_fields, e.dts_field, e.mark_count, e.gop_start, e.seq_start};
    return true;
}

bool rc_picture_at(int32_t number, rc_picture* out)
{
    const picture_info* p = picture_info_find(number);
    if (!p)
        return false;
    // The intra cost is the sum of the macroblocks' activities, which the analysis keeps.
    *out = rc_picture{p->mean_mult, p->activity_sum, p->inter_cost_sum, p->field_number, p->src_tc};
    return true;
}

const rc_order& rc_order_at(int32_t i)
{
    static rc_order order;
    order.current = i;
    for (int32_t k = 0; k < rc_order::span; ++k) {
        rc_order_item& item = order.items[k];
        const int32_t index = i - rc_order_before + k;
        item.decided = rc_entry_at(index, &item.entry);
        item.analysed = item.decided && rc_picture_at(item.entry.frame_number, &item.picture);
    }
    return order;
}

void motion_queue_push(int kind, const int32_t pictures[4])
{
    motion_group& g = loop.motion_queue[loop.motion_queued % motion_queue_size];
    std::copy(pictures, pictures + 4, g.pictures);
    g.kind = kind;
    ++loop.motion_queued;
}

void frame_loop_reset()
{
    const tam_params& p = engine_params();
    loop.coded_count = loop.coded_fields = 0;
    loop.bytes_total = 0;
    loop.continue_flag = 1;
    loop.stage_motion = loop.stage_neighbour = loop.stage_input = loop.stage_code = 0;
    loop.sched_parity.store(0);
    loop.finish_parity.store(0);
    loop.recode_count = loop.precode_mode = 0;
    loop.precode_index = -1;
    loop.frame_quantiser = 0.0f;
    loop.last_resort = 0;
    loop.split_rows4 = loop.split_default = 2 * tables().geometry.mb_rows;
    loop.fwd_planes = ref_picture_of(0);
    loop.recon_planes = ref_picture{};
    loop.matrix_set = 2;
    loop.intra_dc_precision = -1;
    loop.dc_precision_quant = -1.0f;
    loop.cur_type = loop.cur_frame = loop.cur_pts_field = loop.cur_fields = 0;
    loop.audio_due = 0;
    loop.picture_start_byte = 0;
    loop.end_bits[0] = loop.end_bits[1] = 0;
    loop.seq_header_in_picture = loop.gops_since_seq_header = loop.closed_gop = 0;
    loop.gop_first_index = loop.gop_first_fields = 0;
    loop.gop_first_bytes = 0;
    for (int t = 0; t < 3; ++t) {
        loop.q_sum[t] = 0.0f;
        loop.q_count[t] = 0;
    }
    loop.pass_q_sum = 0.0;
    loop.pass_beyond = 0;
    loop.max_timecode = 0;

    loop.input_count = 0;
    loop.input_ended = 0;
    loop.end_picture = -1;
    loop.first_picture = p.ve_tc_begin_on ? -1 : 0;
    loop.first_field = p.ve_tc_begin_on ? -1 : 0;
    loop.input_done[0] = loop.input_done[1] = -1;
    loop.neighbour_next.store(0);
    loop.neighbour_done[0] = loop.neighbour_done[1] = -1;
    loop.motion_queued = 0;
    loop.motion_taken[0] = loop.motion_taken[1] = 0;
    loop.motion_done[0] = loop.motion_done[1] = -1;
    loop.stream_started = 0;
    coding_order_reset(p);
}

int frame_loop(int worker, char* errbuf)
{
    const bool pair = worker >= 0;
    if (worker <= 0) {
        coding_pass_init();
        // Rate control may lower the VBV size the sequence headers announce.
        tam_params& p = engine_params();
        p.ve_VBV_buffer_size_idx = rate_control_init(rate_control_config(p));
        frame_loop_reset();
        host_loop_hook();
    }

    // Worker 1 starts its cycles once worker 0 has set the pass up.
    if (!pair || run_barrier(worker, run_point::loop_begin) != barrier_result::error) {
        for (;;) {
            if (loop.stage_motion)
                motion_stage(worker);
            if (loop.stage_neighbour)
                neighbour_stage(worker);
            if (loop.stage_input && input_stage(worker, errbuf) != 0)
                break;
            if (pair) {
                // The second worker to arrive schedules; both then meet.
                if ((loop.sched_parity.fetch_add(1, std::memory_order_acq_rel) + 1) % 2 == 0 &&
                    schedule_step(worker, errbuf) != 0)
                    break;
                if (run_barrier(worker, run_point::stage) == barrier_result::error)
                    break;
            } else if (schedule_step(worker, errbuf) != 0) {
                break;
            }
            if (!loop.continue_flag)
                break;
            if (loop.stage_code && coding_stage(worker, errbuf) != 0)
                break;
        }
    }

    // Exit path: worker 0 and the single worker end the pass, worker 0 once worker 1 has left
    // its stages; then the pair meets once more.
    if (worker == 1)
        loop.stages_left_1.store(1, std::memory_order_release);
    if (worker == 0)
        while (!loop.stages_left_1.load(std::memory_order_acquire))
            plat::sleep_ms(1);
    if (worker <= 0)
        end_of_pass(worker, errbuf);
    if (pair)
        run_barrier(worker, run_point::loop_end);
    return 0;
}

}  // namespace tam
