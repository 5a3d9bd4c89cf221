// The two export selectors: what the host asks for is checked, the settings taken, the output
// files named, then an analysis pass for the two-pass types and the final pass run in the
// engine's call order, with the frames (and audio) pumped from the host on its own thread.
// Every failure is shown in a message box and the selector then returns compile_failed.
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/timecode_conversion.h"
#include "engine/tam.h"
#include "media/file_writer.h"
#include "media/log.h"
#include "media/row_convert.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "premiere/engine_params.h"
#include "premiere/export_run.h"
#include "premiere/frame_pump.h"
#include "premiere/message_box.h"
#include "premiere/pcm_export.h"
#include "premiere/perf_report.h"
#include "premiere/plugin.h"
#include "premiere/plugin_registry.h"
#include "premiere/strings.h"

namespace prem {

namespace {

constexpr const char* suite_names[] = {render_suite_name, audio_suite_name, error_suite_name};
constexpr int suite_count = sizeof suite_names / sizeof suite_names[0];

// The three suites of an export, given back when the export ends however it ends.
class acquired_suites {
public:
    explicit acquired_suites(suite_broker* broker) : broker_(broker)
    {
        for (int i = 0; i < suite_count; ++i) {
            const void* suite = nullptr;
            if (broker_->acquire(suite_names[i], suite_version, &suite) == 0 && suite)
                suites_[i] = suite;
        }
    }
    ~acquired_suites() { release(); }
    acquired_suites(const acquired_suites&) = delete;
    acquired_suites& operator=(const acquired_suites&) = delete;

    void release()
    {
        for (int i = 0; i < suite_count; ++i) {
            if (suites_[i])
                broker_->release(suite_names[i], suite_version);
            suites_[i] = nullptr;
        }
    }
    bool complete() const { return suites_[0] && suites_[1] && suites_[2]; }
    const render_suite* render() const { return static_cast<const render_suite*>(suites_[0]); }
    const audio_suite* audio() const { return static_cast<const audio_suite*>(suites_[1]); }

private:
    suite_broker* broker_;
    const void* suites_[suite_count] = {};
};

// What both selectors' records say, in one shape.
struct export_request {
    const host_interface* host = nullptr;
    const compile_record* record = nullptr;              // selector 8
    const compile_record_suites* suite_record = nullptr;  // selector 13
    const render_suite* render = nullptr;
    const audio_suite* audio = nullptr;
    compile_settings* settings = nullptr;
    bool video = false, audio_present = false, stereo = false;
    int32_t channels = 1;
    double sample_rate = 0;
    uint32_t header_rate = 0;  // of a WAVE or AIFF file
    int32_t width = 0, height = 0, numerator = 0, denominator = 0;
    int32_t first = 0, end = 0;
    const char* output_path = "";
    void* reference = nullptr;
    bool suites() const { return suite_record != nullptr; }
};

// The run's state, kept from one step to the next.
struct export_run_state {
    export_timing timing{};
    media::row_kernel full_row = nullptr, half_row = nullptr;
    frame_audio_routine audio_routine = nullptr;
    bool fdev1_used = false;
    bool failed = false;  // a failure was shown
    bool final_pass_ran = false;
    int32_t out_width = 0, out_height = 0;
    tam_params params;
};
export_run_state run;

void fail_box(const char* text, box_icon icon = box_icon::warning, bool foreground = false)
{
    plugin_message_box(text, icon, foreground);
    run.failed = true;
}

void log_time(const char* format)
{
    char text[128];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    if (std::strftime(text, sizeof text, format, &local) == 0)
        text[0] = '\0';
    media::log_line(text);
}

const char* type_extension(int32_t type)
{
    const extension_settings& e = plugin_extensions;
    switch (type) {
    case video_type_program_cbr:
    case video_type_program_mpc:
        return e.programext;
    case video_type_mpeg1_cbr:
    case video_type_mpeg1_mpc:
        return e.video1ext;
    case video_type_system_cbr:
    case video_type_system_mpc:
        return e.systemext;
    case video_type_svcd_cbr:
    case video_type_svcd_mpc:
        return e.svcdext;
    case video_type_vcd_cbr:
    case video_type_vcd_mpc:
        return e.vcdext;
    default:
        return e.video2ext;
    }
}

// The "." of a path's extension: the last one after the last separator, or null.
const char* extension_dot(const char* path)
{
    const char* dot = std::strrchr(path, '.');
    const char* sep = last_path_separator(path);
    return dot && (!sep || dot > sep) ? dot : nullptr;
}

bool name_too_long()
{
    fail_box("The output file name is too long.", box_icon::error);
    return false;
}

// vid_file from the host's path when it is empty; false (shown) when the name does not fit.
bool complete_video_name(const export_request& r)
{
    compile_settings& s = working_settings;
    if (s.vid_file[0] != '\0')
        return true;
    const int n = extension_dot(r.output_path)
                      ? std::snprintf(s.vid_file, sizeof s.vid_file, "%s", r.output_path)
                      : std::snprintf(s.vid_file, sizeof s.vid_file, "%s.%s", r.output_path, type_extension(s.video_type));
    if (n < 0 || static_cast<size_t>(n) >= sizeof s.vid_file) {
        s.vid_file[0] = '\0';
        return name_too_long();
    }
    return true;
}

// aud_file from the video name (or, without video, the host's path) when it is empty.
bool complete_audio_name(const export_request& r)
{
    compile_settings& s = working_settings;
    if (s.aud_file[0] != '\0')
        return true;
    const char* ext = s.aud_mode == aud_mode_wave ? "wav" : s.aud_mode == aud_mode_aiff ? "aif" : plugin_extensions.audioext;
    char base[compile_path_size];
    std::snprintf(base, sizeof base, "%s", s.vid_file[0] ? s.vid_file : r.output_path);
    if (char* dot = const_cast<char*>(extension_dot(base)))
        *dot = '\0';
    const int n = std::snprintf(s.aud_file, sizeof s.aud_file, "%s.%s", base, ext);
    if (n < 0 || static_cast<size_t>(n) >= sizeof s.aud_file) {
        s.aud_file[0] = '\0';
        return name_too_long();
    }
    return true;
}

// Bytes the export will write.
int64_t bytes_needed(const export_request& r, bool video, bool audio, int32_t video_kbps)
{
    const int32_t a = audio_bit_rates[working_settings.brate_idx];
    if (!video && r.suites()) {
        // The range counts samples: its seconds at the Layer II rate.
        const __int128 f = int64_t{r.end} - r.first;
        const __int128 rate = r.sample_rate >= 1 && r.sample_rate < 1e9 ? static_cast<int64_t>(r.sample_rate) : 0;
        const __int128 need = rate > 0 ? __int128{a} * f * 1000 / 8 / rate + 2048 : 2048;
        return need > INT64_MAX ? INT64_MAX : need < 0 ? 0 : static_cast<int64_t>(need);
    }
    return export_bytes_needed(int64_t{r.end} - r.first, a, video_kbps, video, audio, r.numerator, r.denominator);
}

// Free space in the folder of the file the export writes; false (shown) when it is too little.
bool enough_space(const export_request& r, bool video, bool audio, int32_t video_kbps)
{
    const char* file = video ? working_settings.vid_file : working_settings.aud_file;
    char folder[compile_path_size + 2];
    const char* sep = last_path_separator(file);
    if (!sep)
        std::snprintf(folder, sizeof folder, ".");
    else if (sep == file)
        std::snprintf(folder, sizeof folder, "%c", *sep);
    else
        std::snprintf(folder, sizeof folder, "%.*s", static_cast<int>(sep - file), file);
    struct statvfs st {};
    if (statvfs(folder, &st) != 0) {
        char reason[media::error_text_size];
        char text[sizeof reason + 64];
        std::snprintf(text, sizeof text, "GetDiskFreeSpaceEx() failed : %s",
                      media::format_error_code(reason, static_cast<uint32_t>(errno)));
        fail_box(text, box_icon::error);
        return false;
    }
    const __int128 available = static_cast<__int128>(st.f_bavail) * st.f_frsize;
    const int64_t need = bytes_needed(r, video, audio, video_kbps);
    if (need >= available) {
        char text[256];
        std::snprintf(text, sizeof text, plugin_string(string_disk_space), static_cast<long long>(need / 1048576));
        fail_box(text, box_icon::error);
        return false;
    }
    return true;
}

export_input input_of(const export_request& r)
{
    return export_input{r.audio_present, r.video, r.stereo, r.sample_rate, r.first, r.end, r.width, r.height, r.suites()};
}

capture_setup capture_of(const export_request& r)
{
    const compile_settings& s = working_settings;
    capture_setup c{};
    c.geometry = capture_geometry{r.width, r.height, run.out_width, run.out_height, s.dvd != 0, s.half_width != 0,
                                  s.half_height != 0};
    c.first_frame = r.first;
    c.end_frame = r.end;
    c.export_reference = r.reference;
    c.full_row = run.full_row;
    c.half_row = run.half_row;
    return c;
}

// Rings and time code for a pass; false (shown) when the rings do not exist.
bool prepare_rings()
{
    select_timecode_stepper(run.timing.rate_code, working_settings.drop_frame != 0, run.timing.start_tc);
    if (rings_reset() != 0) {
        fail_box("The plug-in's frame buffers could not be allocated.", box_icon::error);
        return false;
    }
    return true;
}

// Device operations with their message; false after the box.
bool device_open(fexp_writer* device, const char* name)
{
    tam_errbuf m;
    if (media::fexp_table.fexp_open(device, m.start("fexp_open() failed: "), name, 0) != 0) {
        fail_box(m.text);
        return false;
    }
    return true;
}

void device_close(fexp_writer* device)
{
    tam_errbuf m;
    if (media::fexp_table.fexp_close(device, m.start("fexp_close() failed: ")) != 0)
        fail_box(m.text);
}

// tam_encoding_init and tam_encoding_start; false after the box.
bool engine_start(const tam_params& params, fexp_writer* stream, fexp_writer* audio)
{
    tam_errbuf m;
    if (tam_encoding_init(m.start("tam_encoding_init() failed: "), &params, nullptr, stream, audio) != 0) {
        fail_box(m.text);
        return false;
    }
    media::log_printf("encoder initialized.\n");
    if (tam_encoding_start(m.start("tam_encoding_start() failed: ")) != 0) {
        fail_box(m.text);
        return false;
    }
    return true;
}

// After the pump: the end of the pass, every slot released, the engine's errors shown.
void engine_finish()
{
    plat::event_wait(plugin.stop_event.load(), plat::wait_infinite);
    tam_errbuf m;
    if (tam_encoding_stop(m.start("tam_encoding_stop() failed: ")) != 0)
        fail_box(m.text);
    for (media::frame_slot& slot : rings.slots) {
        slot.status.store(1, std::memory_order_release);
        plat::event_set(slot.filled_event);
    }
    if (tam_encoding_stop_sync(m.start("tam_encoding_stop_sync() failed: ")) != 0)
        fail_box(m.text);
    if (tam_error_count() != 0) {
        char text[message_buffer_size];
        const int n = std::snprintf(text, sizeof text, "tam encoding failed: ");
        tam_error_text(text + n, sizeof text - static_cast<size_t>(n));
        std::printf("%s\n", text);
        std::fflush(stdout);
        fail_box(text);
    }
    media::log_printf("sync stopped.\n");
    log_time("encoding stopped at %Y/%m/%d %H:%M:%S.");
}

void pass_started()
{
    log_time("encoding started at %Y/%m/%d %H:%M:%S.");
    perf_reset();
    export_aborted.store(false);
}

// The pulldown commands of the pass into the working settings, as offsets from the run's
// first time code.
void keep_pulldown_list()
{
    compile_settings& s = working_settings;
    tam_pulldown_list(s.pulldown_list);
    s.pulldown_count = 0;
    const uint32_t base = run.timing.to_frames(run.timing.start_tc);
    for (int32_t i = 0; i < compile_pulldown_count && s.pulldown_list[i].timecode != 0; ++i) {
        s.pulldown_frames[i].offset = static_cast<int32_t>(run.timing.to_frames(s.pulldown_list[i].timecode) - base);
        ++s.pulldown_count;
    }
}

// The first-frame call of selector 8, whose results are not used.
void first_frame_call(const export_request& r)
{
    const host_video_table* video = r.host && r.host->callbacks ? r.host->callbacks->video : nullptr;
    if (r.suites() || !r.video || !video || !video->host_frame_video)
        return;
    frame_status status{};
    void* pixels = nullptr;
    int32_t ignored = 0;
    video->host_frame_video(r.first, &pixels, &ignored, &status, 0, r.reference);
}

// The analysis pass of a two-pass type: 0 after a completed pass (its abort flag in *aborted),
// 1 when it could not run.
int32_t analysis_pass(const export_request& r, bool* aborted)
{
    tam_params& p = run.params;
    if (params_from_settings_analysis(&p, run.timing, input_of(r), &run.out_width, &run.out_height) != 0)
        return 1;
    if (!enough_space(r, true, r.audio_present, working_settings.cbr_brate))
        return 1;
    if (run.out_width % 16 != 0) {
        fail_box(plugin_string(string_width_multiple_16), box_icon::error);
        return 1;
    }
    plat::event_reset(plugin.stop_event.load());
    if (!prepare_rings())
        return 1;
    audio_ring_start(r.channels);
    if (!device_open(media::fdev0, working_settings.vid_file))
        return 1;
    if (!engine_start(p, media::fdev0, media::fdev1)) {
        device_close(media::fdev0);
        return 1;
    }
    pass_started();
    first_frame_call(r);

    const capture_setup c = capture_of(r);
    int32_t n = 0;
    int32_t got = r.suites() ? frm_cap_video_buffer_sync_suites(r.render, c, n)
                             : frm_cap_video_buffer_sync(r.host, c, n);
    while (got == 0) {
        ++n;
        dispatch_messages();
        got = r.suites() ? frm_cap_video_buffer_sync_suites(r.render, c, n) : frm_cap_video_buffer_sync(r.host, c, n);
    }
    for (int32_t i = 0; i < 20; ++i)
        plat::event_set(rings.slots[static_cast<uint32_t>(n + i) % plugin_slot_count].filled_event);
    engine_finish();
    device_close(media::fdev0);
    media::log_printf("fdev0 closed.\n");
    *aborted = export_aborted.load();
    if (working_settings.pulldown_detect)
        keep_pulldown_list();
    return 0;
}

void close_audio_file(const export_request& r)
{
    if (!pcm_file_open())
        return;
    const int32_t channels = r.stereo ? 2 : 1;
    const int32_t rc = working_settings.aud_mode == aud_mode_aiff ? aiff_file_finish(channels, r.header_rate)
                                                                   : wav_file_finish(channels, r.header_rate);
    if (rc != 0 || pcm_file_failed()) {
        char text[compile_path_size + 96];
        std::snprintf(text, sizeof text, "The audio file %s could not be written in full.", working_settings.aud_file);
        fail_box(text);
    }
}

// The steps shared by both selectors, from the settings on.
int32_t export_run(export_request& r)
{
    run.failed = false;
    run.final_pass_ran = false;
    run.fdev1_used = false;
    compile_settings& s = working_settings;

    // The host's record first, so that the checks below see this export's settings.
    compile_settings_accept(r.settings, &s);
    if ((!r.video || !r.audio_present) && (s.video_type & multiplexed_types)) {
        fail_box(plugin_string(string_video_or_audio_missing), box_icon::error, true);
        return compile_failed;
    }

    int32_t rate_code = 5;
    if (r.video || !r.suites()) {
        rate_code = r.numerator > 0 && r.denominator > 0 ? frame_rate_code(r.numerator, r.denominator) : 0;
        // 50, 59.94 and 60 frames a second have no time-code counting.
        if (rate_code == 0 || rate_code > 5) {
            char text[128];
            std::snprintf(text, sizeof text, plugin_string(string_frame_rate_unsupported), r.numerator, r.denominator);
            fail_box(text);
            return compile_failed;
        }
    }
    if (r.video && (r.width < 16 || r.height < 16 || r.width > plugin_max_width || r.height > plugin_max_height)) {
        char text[256];
        std::snprintf(text, sizeof text, plugin_string(string_picture_too_large), r.width, r.height);
        fail_box(text, box_icon::error);
        return compile_failed;
    }

    if (s.video_type & mpeg1_types)
        s.dvd = 0;
    timecode_conversions conv{};
    timecode_conversions_for(rate_code, &conv);
    const int drop = s.drop_frame && (rate_code == 1 || rate_code == 4) ? 1 : 0;
    run.timing.rate_code = rate_code;
    run.timing.to_tc = conv.to_tc[drop];
    run.timing.to_frames = conv.to_frames[drop];
    run.timing.start_tc = run.timing.to_tc(run.timing.to_frames(s.tc_ref) - static_cast<uint32_t>(s.tc_ref_frm) +
                                           static_cast<uint32_t>(r.first));
    if (r.video && !complete_video_name(r))
        return compile_failed;
    if (r.video && std::strlen(s.vid_file) + 4 >= sizeof run.params.xe_vinfo_name) {
        name_too_long();
        return compile_failed;
    }
    media::select_row_kernels(s.lum_level);
    run.full_row = media::row_kernels.rgb32_row.load();
    run.half_row = media::row_kernels.rgb32_half_row.load();

    // Two-pass types: the analysis pass, after the final pass's checks have settled the settings.
    const int32_t two_pass_type = s.video_type;
    if (r.video && (two_pass_type & two_pass_types)) {
        int32_t ow = 0, oh = 0;
        if (params_from_settings(&run.params, run.timing, input_of(r), &ow, &oh) != 0)
            return compile_failed;
        s.video_type = analysis_type(two_pass_type);
        bool aborted = false;
        const int32_t pass = analysis_pass(r, &aborted);
        s.video_type = two_pass_type;
        if (pass != 0)
            return compile_failed;
        if (aborted) {
            plat::file_delete(run.params.xe_vinfo_name);
            return compile_failed;
        }
        if (params_from_settings(&run.params, run.timing, input_of(r), &ow, &oh) != 0)
            return compile_failed;
        tam_errbuf m;
        int32_t created = 0;
        if (tam::vinfo_open(m.start("vinfo_open() failed: "), &run.params, run.params.xe_vinfo_name, 0, &created, 1) != 0) {
            fail_box(m.text);
            return compile_failed;
        }
        if (tam::vinfo_close(m.start("vinfo_close() failed: ")) != 0) {
            fail_box(m.text);
            return compile_failed;
        }
    }

    // The final (or only) pass.
    if (params_from_settings(&run.params, run.timing, input_of(r), &run.out_width, &run.out_height) != 0)
        return compile_failed;
    if (run.out_width % 16 != 0) {
        fail_box(plugin_string(string_width_multiple_16), box_icon::error);
        return compile_failed;
    }
    tam_params& p = run.params;
    const bool multiplexed = (s.video_type & multiplexed_types) != 0;

    // Audio output.
    run.audio_routine = frame_audio_none;
    bool layer2_audio = false;
    if (r.audio_present) {
        if (!complete_audio_name(r))
            return compile_failed;
        if (s.aud_mode == aud_mode_layer2) {
            run.audio_routine = frame_audio_to_ring;
            layer2_audio = true;
        } else if (s.aud_mode == aud_mode_wave || s.aud_mode == aud_mode_aiff) {
            const bool aiff = s.aud_mode == aud_mode_aiff;
            if (r.suites()) {
                const int32_t rc = aiff ? frame_audio_to_aiff_suites(r.suite_record, r.audio, s.aud_file)
                                        : frame_audio_to_wav_suites(r.suite_record, r.audio, s.aud_file);
                if (rc != 0) {
                    char text[compile_path_size + 96];
                    std::snprintf(text, sizeof text, "The audio file %s could not be written in full.", s.aud_file);
                    fail_box(text);
                }
                if (!r.video)
                    return run.failed ? compile_failed : compile_ok;
            } else if (!pcm_file_create(s.aud_file, aiff)) {
                char text[compile_path_size + 96];
                std::snprintf(text, sizeof text, "The audio file %s cannot be created.", s.aud_file);
                fail_box(text);
                if (!r.video)
                    return compile_failed;
            } else {
                run.audio_routine = aiff ? frame_audio_to_aiff : frame_audio_to_wav;
                if (!r.video) {
                    for (int32_t n = 0; int64_t{n} < int64_t{r.end} - r.first; ++n) {
                        run.audio_routine(n, r.host, r.record);
                        dispatch_messages();
                    }
                    close_audio_file(r);
                    return run.failed ? compile_failed : compile_ok;
                }
            }
        }
    }

    const int32_t video_kbps = p.ve_exec_mode == VE_EXEC_MODE_VBR ? s.vbr_brate_avg : s.cbr_brate;
    if (!enough_space(r, r.video, r.audio_present, video_kbps)) {
        close_audio_file(r);
        return compile_failed;
    }

    plat::event_reset(plugin.stop_event.load());
    if (!prepare_rings()) {
        close_audio_file(r);
        return compile_failed;
    }
    audio_ring_start(r.channels);
    if (r.suites())
        set_suite_audio(r.audio, r.reference);
    plugin.audio_stereo_callback.store(r.suites() ? suite_audio_stereo : ring_audio_stereo);
    plugin.audio_mono_callback.store(r.suites() ? suite_audio_mono : ring_audio_mono);

    if (r.video && !device_open(media::fdev0, s.vid_file)) {
        close_audio_file(r);
        return compile_failed;
    }
    if (!multiplexed && layer2_audio) {
        if (!device_open(media::fdev1, s.aud_file)) {
            if (r.video)
                device_close(media::fdev0);
            close_audio_file(r);
            return compile_failed;
        }
        run.fdev1_used = true;
    }
    if (!engine_start(p, media::fdev0, media::fdev1)) {
        if (run.fdev1_used)
            device_close(media::fdev1);
        if (r.video)
            device_close(media::fdev0);
        close_audio_file(r);
        return compile_failed;
    }
    pass_started();
    first_frame_call(r);

    const capture_setup c = capture_of(r);
    if (r.suites())
        frame_pump_suites(r.render, r.suite_record, c);
    else
        frame_pump(r.host, r.record, c, run.audio_routine);
    engine_finish();
    run.final_pass_ran = true;
    if (export_aborted.load())
        run.failed = true;

    if (r.video) {
        device_close(media::fdev0);
        media::log_printf("fdev0 closed.\n");
        if (p.xe_exec_mode == XE_EXEC_MODE_SVCD) {
            tam_errbuf m;
            if (tam_SVCD_phase2(m.start("tam_SVCD_phase2() failed: "), s.vid_file) != 0)
                fail_box(m.text);
        }
    }
    if (run.fdev1_used) {
        device_close(media::fdev1);
        media::log_printf("fdev1 closed.\n");
    }
    close_audio_file(r);
    if (s.pulldown_detect)
        keep_pulldown_list();
    return compile_ok;
}

// The last steps after a final pass: the information file removed when asked, the report
// shown.
int32_t export_end(int32_t result)
{
    if (run.final_pass_ran && working_settings.remove_vaf && run.params.xe_vinfo_on)
        plat::file_delete(run.params.xe_vinfo_name);
    if (run.final_pass_ran && read_showperf_setting())
        show_perf_dialog(run.timing.rate_code);
    return result == compile_ok && !run.failed ? compile_ok : compile_failed;
}

constexpr const char* perf_labels[9] = {"Elapsed:", "Frames:", "Video:", "Frame reading:", "Frame reading %:",
                                        "RGB to YUV:", "RGB to YUV %:", "Encoding:", "Encoding %:"};

}  // namespace

void show_perf_dialog(int32_t rate_code)
{
    const int64_t ticks = perf_stamp() - perf.start_stamp;
    const uint32_t elapsed = plat::tick_ms() - perf.start_tick;
    const perf_figures_text texts = perf_report_texts(ticks, elapsed, perf.host_time.load(), perf.conversion_time.load(),
                                                      perf.delivered.load(), rate_code);
    if (const perf_dialog_routine routine = perf_dialog()) {
        if (routine(texts))
            return;
    }
    char text[512];
    int n = std::snprintf(text, sizeof text, "Performance");
    for (int i = 0; i < 9 && n > 0 && static_cast<size_t>(n) < sizeof text; ++i)
        n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "\n%s %s", perf_labels[i], texts.control[i]);
    plugin_message_box(text, box_icon::information);
}


int64_t export_bytes_needed(int64_t frames, int32_t audio_kbps, int32_t video_kbps, bool video, bool audio,
                            int32_t numerator, int32_t denominator)
{
    if (numerator <= 0 || denominator <= 0)
        return 0;
    const __int128 f = frames, a = audio_kbps, v = video_kbps;
    __int128 need = 0;
    if (video && audio)
        need = ((a + v) * f * 1000 / 8 * denominator / numerator) * 116 / 100;
    else if (video)
        need = (v * f * 1000 / 8 * denominator / numerator) * 113 / 100;
    else
        need = a * f * 1000 / 8 * denominator / numerator + 2048;
    return need > INT64_MAX ? INT64_MAX : need < 0 ? 0 : static_cast<int64_t>(need);
}

int32_t compile_run(const host_interface* host, const compile_record* record)
{
    if (!record->has_video && !record->has_audio)
        return compile_ok;
    export_request r;
    r.host = host;
    r.record = record;
    r.settings = record->settings;
    r.video = record->has_video != 0;
    r.audio_present = record->has_audio != 0;
    r.stereo = record->stereo != 0;
    r.channels = r.stereo ? 2 : 1;
    r.sample_rate = record->sample_rate;
    r.header_rate = record->sample_rate;
    r.width = record->width;
    r.height = record->height;
    r.numerator = record->rate_numerator;
    r.denominator = record->rate_denominator;
    r.first = record->first_frame;
    r.end = record->end_frame;
    r.output_path = record->output_path;
    r.reference = record->export_reference;
    run.params.xe_vinfo_on = 0;
    return export_end(export_run(r));
}

int32_t compile_run_suites(const host_interface* host, const compile_record_suites* record)
{
    suite_broker* broker = host_suite_broker(host);
    if (!broker)
        return compile_no_suite_broker;
    acquired_suites suites(broker);
    if (!suites.complete())
        return compile_failed;
    if (!record->has_video && !record->has_audio)
        return compile_ok;
    export_request r;
    r.host = host;
    r.suite_record = record;
    r.render = suites.render();
    r.audio = suites.audio();
    r.settings = record->settings;
    r.video = record->has_video != 0;
    r.audio_present = record->has_audio != 0;
    r.stereo = record->channel_count == 2;
    r.channels = r.stereo ? 2 : 1;
    r.sample_rate = record->sample_rate;
    r.header_rate = record->sample_rate > 0 && record->sample_rate < 4294967296.0 ? static_cast<uint32_t>(record->sample_rate) : 0;
    r.width = record->width;
    r.height = record->height;
    r.numerator = record->rate_numerator;
    r.denominator = record->rate_denominator;
    r.first = record->first_frame;
    r.end = record->end_frame;
    r.output_path = record->output_path;
    r.reference = record->export_reference;
    run.params.xe_vinfo_on = 0;
    const int32_t result = export_run(r);
    set_suite_audio(nullptr, nullptr);
    suites.release();
    return export_end(result);
}

}  // namespace prem
