#include "app/console_batch.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "app/console_display.h"
#include "app/ecl.h"
#include "app/encode_run.h"
#include "app/job_outcome.h"
#include "app/job_preflight.h"
#include "app/output_rules.h"
#include "app/pcm_export.h"
#include "app/settings.h"
#include "app/source_probe.h"
#include "app/templates.h"
#include "media/log.h"
#include "media/source_reader.h"
#include "platform/registry.h"

namespace {

const char* file_name_of(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

std::string output_base(const char* source_path)
{
    const char* name = file_name_of(source_path);
    const app_settings& s = current_settings;
    switch (settings_output_place(s)) {
    case output_place::beside_source:
        return source_path;
    case output_place::current_folder:
        return std::string(s.current_folder) + name;
    case output_place::named_folder:
        break;
    }
    std::string folder = s.output;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder + name;
}

// A title of at most 127 bytes, cut before a character rather than inside one.
void set_title(encode_job* job, const char* name)
{
    size_t n = std::strlen(name);
    if (n >= job_title_size) {
        n = job_title_size - 1;
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80)
            --n;
    }
    std::snprintf(job->title, sizeof job->title, "%.*s", static_cast<int>(n), name);
}

bool has_extension(const char* path, const char* extension)
{
    const char* dot = std::strrchr(file_name_of(path), '.');
    return dot && strcasecmp(dot + 1, extension) == 0;
}

}  // namespace

std::string console_item_names(encode_job* job, const char* source_path)
{
    const std::string base = output_base(source_path);
    const char* audio = audio_mode_extension(job->audio.aud_mode);
    const std::pair<char (*)[job_path_size], const char*> names[] = {
        {&job->vid_file, video_type_extension(job->video.video_type)},
        {&job->vaf_file, current_settings.vinfoext},
        {&job->aud_file, audio ? audio : current_settings.audioext},
    };
    for (const auto& [field, extension] : names) {
        char name[2 * job_path_size + 16];
        with_extension(name, sizeof name, base.c_str(), extension);
        if (!job_copy_path(*field, name))
            return job_path_too_long(name);
    }
    set_title(job, file_name_of(source_path));
    return {};
}

void console_load_selected_template()
{
    plat::reg_key store = nullptr;
    if (plat::reg_open_key(plat::hkey_current_user, template_store, plat::key_read, &store) != 0)
        return;
    uint32_t check = 0;
    const bool has_check = plat::reg_query_dword(store, "check", &check) == 0;
    plat::reg_close_key(store);
    const int32_t id = has_check ? static_cast<int32_t>(check) : 0;
    if (id < 0)
        template_load_prev();
    else if (id < template_count_max)
        template_load_index(id, &default_job);
}

console_batch::~console_batch()
{
    for (encode_job* job : rows_)
        job_free(job);
}

bool console_batch::read_list(const char* path)
{
    lists_.emplace_back(path);
    return ecl_read(path, [this](encode_job* job) { rows_.push_back(job); }, console_stop_pending) == 1;
}

void console_batch::add_file(const char* path)
{
    if (has_extension(path, current_settings.eclext)) {
        read_list(path);
        return;
    }
    encode_job* job = job_alloc();
    if (!job)
        return;
    char errbuf[media::reader_error_room] = {};
    bool usable = job_copy_path(job->source.video_path, path);
    if (!usable) {
        std::snprintf(errbuf, sizeof errbuf, "%s", job_path_too_long(path).c_str());
    } else if (probe_source(job, errbuf) != 0) {
        usable = false;
    } else {
        copy_job_settings(job, &default_job);
        const std::string too_long = console_item_names(job, path);
        usable = too_long.empty();
        if (!usable)
            std::snprintf(errbuf, sizeof errbuf, "%s", too_long.c_str());
    }
    if (!usable) {
        media::log_warning_text(errbuf);
        outcome_item_dropped(path, errbuf);
        job_free(job);
        return;
    }
    fit_to_target(job, job->video.video_type);
    job_frame_count(job);
    // As for a control list's items: the run makes the reader again, so that a list of many
    // files does not hold one for each.
    job_release_reader(job);
    rows_.push_back(job);
}

void console_batch::set_last_audio(const char* path)
{
    if (rows_.empty())
        return;
    encode_job* job = rows_.back();
    if (!job_copy_path(job->source.audio_path, path))
        return;  // parse_command_line has refused it already
    job->source.ext_audio = 1;
}

bool console_batch::select_template(const char* name) { return template_select_by_name(name); }

bool console_batch::stop_requested() { return console_stop_pending(); }

int console_batch::encode_all(bool* close_program)
{
    *close_program = false;
    // A WAVE or AIFF export says what it writes; Ctrl-C or a signal ends it and cancels its job
    // (the video is not encoded after it) and the batch, as during the encoding.
    struct console_export final : output_progress {
        void open(const char* path, int32_t) override
        {
            console_printf(stderr, "tamenc: saving %s\n", outcome_shown_name(path).c_str());
        }
        void set_position(int32_t) override {}
        void pump() override
        {
            if (!console_cancel_requested())
                return;
            encode_cancel_job.store(true);
            if (output_abort.exchange(1) == 0)
                console_printf(stderr, "tamenc: cancelling the export\n");
        }
        void close() override {}
    } exporting;
    set_output_progress(&exporting);
    int32_t aborted = 0;
    int finished = 0;
    size_t i = 0;
    // The files that no output may name.
    run_kept_files kept;
    // By index: a hand-over during the run may add items, which this run encodes too.
    for (; i < rows_.size() && aborted == 0; ++i) {
        // Ctrl-C or a signal between jobs (a job refused at once ends before its display can
        // take one) cancels the jobs still to come.
        if (console_cancel_requested()) {
            console_printf(stderr, "tamenc: cancelling the batch\n");
            aborted = 1;
            break;
        }
        const kept_files& kept_now = kept.get(0, rows_.size(), lists_.size(), [this] {
            return kept_files(batch_kept_files({rows_.begin(), rows_.end()}, lists_));
        });
        encode_job* job = rows_[i];
        // A name with a line end or an escape sequence in it stays on its line; an item without
        // a title (one of a control list) is named by its source.
        console_printf(stderr, "tamenc: encoding %s (%zu of %zu)\n",
                     outcome_shown_name(job->title[0] ? job->title : job->source.video_path).c_str(), i + 1,
                     rows_.size());
        encode_job_run(
            job, [](encode_session& session, const encode_job& j) { return run_console_display(session, j); },
            &aborted, kept_now);
        // What it wrote is no later job's to write over.
        kept.add_outputs(0, job, i + 1);
        if (outcome_last_job_end() == job_end::finished)
            ++finished;
    }
    set_output_progress(nullptr);
    for (size_t k = i; k < rows_.size(); ++k)
        outcome_job_not_run(*rows_[k]);
    outcome_batch_summary(finished, static_cast<int>(rows_.size()));
    if (media::unattended_mode.load() != 0) {
        *close_program = media::unattended_mode.load() == 2;
        media::unattended_mode.store(0);
    }
    return aborted ? -1 : 0;
}
