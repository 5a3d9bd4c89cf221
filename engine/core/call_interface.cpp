// The calls through which a host drives the engine and reads what a pass did.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "engine/audio/audio_service.h"
#include "engine/mux/au_queue.h"
#include "engine/core/engine.h"
#include "engine/core/frame_loop.h"
#include "engine/core/log.h"
#include "engine/core/params.h"
#include "engine/core/setup.h"
#include "engine/core/threads.h"
#include "engine/coder/coder.h"
#include "engine/mux/mux_service.h"
#include "engine/ratecontrol/rc_service.h"
#include "engine/ratecontrol/vinfo.h"
#include "engine/tam.h"
#include "platform/cpu.h"

namespace tam {

int32_t thread_count = 1;
int32_t nt_platform = 0;
std::atomic<int32_t> run_flag{0};
std::atomic<int32_t> quit_flag{0};
void* host_ctx = nullptr;
fexp_writer* video_device = nullptr;
fexp_writer* audio_device = nullptr;
fexp_writer* mux_device = nullptr;
pulldown_entry applied_pulldown[tam_pulldown_count];

namespace {
const engine_dsp* chosen_dsp = &engine_dsp_scalar();

// A multiplexed pass's audio frames go into the audio access-unit queue that the multiplexer
// drains.
const audio_au_ops audio_queue{audio_au_queue_init, audio_au_reserve, audio_au_commit, audio_au_end};
}

const engine_dsp& dsp()
{
    return *chosen_dsp;
}

tam_params& engine_params()
{
    static tam_params own;
    return own;
}

namespace {

// Between a successful tam_create and tam_terminate. The call interface runs on the host's
// thread; the atomic only keeps a stray call from another thread well defined.
std::atomic<bool> created{false};

constexpr char no_sse[] = "This program uses SSE. So it runs only on Intel Pentium III or compatibles.";
constexpr char not_created[] = "The engine is not created";

}  // namespace

}  // namespace tam

using namespace tam;

int32_t tam_create(char* errbuf, int32_t max_threads, int32_t allow_sse2, int32_t video_priority,
                   int32_t audio_priority)
{
    if (created.load()) {
        errbuf_set(errbuf, "The engine is already created");
        return -1;
    }
    engine_log_open();

    const plat::cpu_facts cpu = plat::cpu_query();
    if (!cpu.sse) {
        // The log stays open: the host shows the text and leaves the engine alone.
        errbuf_set(errbuf, "%s", no_sse);
        engine_log_error_text(no_sse);
        return -1;
    }
    chosen_dsp = &engine_dsp_for(allow_sse2 && cpu.sse2);

    // Two pinned workers need the NT family's thread services and two processors.
    nt_platform = cpu.nt_family ? 1 : 0;
    const int processors = nt_platform ? std::max(cpu.processors, 1) : 1;
    thread_count = std::min(processors, std::clamp<int32_t>(max_threads, 1, 2));

    if (threads_create(errbuf, video_priority, audio_priority) != 0) {
        engine_log_error_text(errbuf);
        return -1;
    }
    created.store(true);
    return 0;
}

int32_t tam_terminate(char* errbuf)
{
    if (!created.load())
        return 0;
    threads_destroy(errbuf);
    engine_log_close();
    created.store(false);
    return 0;
}

int32_t tam_encoding_init(char* errbuf, const tam_params* params, void* ctx, fexp_writer* stream_device,
                          fexp_writer* audio_out_device)
{
    if (!created.load()) {
        errbuf_set(errbuf, "%s", not_created);
        return -1;
    }
    tam_params& p = engine_params();
    pass_fixed_quant = engine_test_fixed_quant_value();
    const bool vinfo_was_on = p.xe_vinfo_on != 0;
    const int setup = encoding_setup(errbuf, params);
    if (vinfo_was_on)
        vinfo_reset();
    if (setup != 0)
        return -1;

    // What the engine cannot do yet is refused here, before a pass is prepared.
    if (rc_job_check(errbuf, rate_control_config(p)) != 0 || mux_job_check(errbuf, p) != 0)
        return -1;

    host_ctx = ctx;
    if (p.xe_exec_mode == 0) {
        video_device = p.xe_video_out ? stream_device : nullptr;
        audio_device = p.xe_audio_out ? audio_out_device : nullptr;
        mux_device = nullptr;
    } else {
        mux_device = p.xe_video_out ? stream_device : nullptr;
        video_device = nullptr;
        audio_device = nullptr;
    }
    if (p.xe_exec_mode != 0 || p.xe_audio_out)
        audio_run_reset(errbuf, audio_device, p.xe_exec_mode != 0 ? &audio_queue : nullptr);

    // The final pass of a two-pass job reads its analysis back and plans its bits.
    if (p.ve_exec_mode == VE_EXEC_MODE_VBR || p.ve_exec_mode == VE_EXEC_MODE_MPC) {
        int created_flag = 0;
        int rc = vinfo_open(errbuf, &p, p.xe_vinfo_name, 0, &created_flag, 1);
        // The pass codes with the analysis pass's picture size, rate, GOP, matrices and keyed
        // frames: everything built from the host's record is built again from them.
        if (rc >= 0)
            rc = encoding_setup_rebuild(errbuf);
        if (rc >= 0) {
            const rc_alloc_config alloc{p.ve_h, p.ve_fix_gop_length, p.ve_DVD};
            int32_t vbv_size = p.ve_VBV_buffer_size_idx;
            rc = p.ve_exec_mode == VE_EXEC_MODE_VBR
                     ? alloc_2pass_vbr(errbuf, bits_per_second(p.ve_VBR_brate_avg_idx),
                                       bits_per_second(p.ve_VBR_brate_min_idx),
                                       bits_per_second(p.ve_VBR_brate_max_idx), p.ve_VBR_alloc_param, alloc, &vbv_size)
                     : alloc_2pass_cbr(errbuf, bits_per_second(p.ve_CBR_brate_avg_idx), alloc, &vbv_size);
            p.ve_VBV_buffer_size_idx = vbv_size;
        }
        if (rc >= 0)
            rc = vinfo_prepare_pass2(errbuf);
        if (rc >= 0)
            rc = vinfo_flush(errbuf);
        if (rc < 0) {
            // Closed without a text of its own, so the failing call's text stays.
            vinfo_close(nullptr);
            return rc;
        }
    }
    return 0;
}

int32_t tam_encoding_start(char* errbuf)
{
    if (!created.load()) {
        errbuf_set(errbuf, "%s", not_created);
        return -1;
    }
    quit_flag.store(0);
    engine_error_reset();
    run_events_reset();
    run_flag.store(1);
    if (pass_start(errbuf) != 0) {
        engine_error("thri", __LINE__, -1, errbuf);
        return -1;
    }
    if (workers_release(errbuf) != 0) {
        engine_error("thri", __LINE__, -1, errbuf);
        return -1;
    }
    return 0;
}

int32_t tam_encoding_stop(char*)
{
    run_flag.store(0);
    return 0;
}

int32_t tam_encoding_stop_sync(char*)
{
    if (created.load())
        workers_wait_done();
    else
        run_flag.store(0);
    return 0;
}

int32_t tam_error_count()
{
    return error_count.load(std::memory_order_acquire);
}

int32_t tam_error_text(char* buf, size_t capacity)
{
    return engine_error_text(buf, capacity);
}

int32_t tam_error_overflow(tam_overflow* out)
{
    return out && engine_error_figures(out) ? 1 : 0;
}

namespace tam {

namespace {

// The stored settings a host reads back: the settings that make the stream's shape.
void copy_stored_settings(tam_params& out, const tam_params& own)
{
    out.ve_tc_begin_on = own.ve_tc_begin_on;
    out.ve_tc_begin = own.ve_tc_begin;
    out.ve_tc_end_on = own.ve_tc_end_on;
    out.ve_tc_end = own.ve_tc_end;
    out.ve_gop_p_count = own.ve_gop_p_count;
    out.ve_gop_b_count = own.ve_gop_b_count;
    out.ve_gop_length = own.ve_gop_length;
    out.ve_seq_hdr_gops = own.ve_seq_hdr_gops;
    out.ve_VBV_buffer_size_idx = own.ve_VBV_buffer_size_idx;
    out.ve_aspect_ratio = own.ve_aspect_ratio;
    out.ve_w = own.ve_w;
    out.ve_h = own.ve_h;
    out.ve_frame_rate_code = own.ve_frame_rate_code;
    std::memcpy(out.ve_key_frames, own.ve_key_frames, sizeof out.ve_key_frames);
}

}  // namespace

int vinfo_open(char* errbuf, tam_params* out, const char* name, int32_t create, int32_t* created, int32_t validate)
{
    tam_params& own = engine_params();
    if (vinfo_file_open(errbuf, &own, name, create, created, validate) != 0)
        return -1;
    if (create)
        return 0;
    // The stored settings on top of the engine's record, checked as a host's record is: a file
    // whose settings the engine cannot code fails here instead of reaching the pass.
    static tam_params loaded;
    loaded = own;
    char reason[tam_errbuf_room];
    bool bad = vinfo_stored_settings(&loaded, reason) != 0;
    if (!bad) {
        tam_params_check(&loaded);
        bad = tam_params_limits(reason, loaded) != 0;
    }
    if (bad) {
        errbuf_set(errbuf, "Bad settings in the video information file <%s>: %s", vinfo_name(), reason);
        vinfo_close(nullptr);
        return -1;
    }
    own = loaded;
    if (out)
        copy_stored_settings(*out, own);
    return 0;
}

}  // namespace tam

int32_t tam_pass_summary(tam_pass_figures* out)
{
    const tam_params& p = engine_params();
    const rc_config c = rate_control_config(p);
    out->bytes = loop.bytes_total;
    out->pictures = loop.coded_count;
    out->fields = loop.coded_fields;
    out->mean_quantiser = loop.coded_count > 0 ? loop.pass_q_sum / loop.coded_count : 0.0;
    out->finest_quantiser = c.q_min;
    out->coarsest_quantiser = c.q_max;
    out->beyond_coarsest = loop.pass_beyond;
    out->vbv_bytes = p.ve_VBV_buffer_size_idx * 2048;
    return 0;
}

int32_t tam_pulldown_list(pulldown_entry* dst)
{
    int i = 0;
    for (; i < tam_pulldown_count - 1 && applied_pulldown[i].timecode != 0; ++i)
        dst[i] = applied_pulldown[i];
    dst[i].timecode = 0;
    return 0;
}
