#include "app/job_preflight.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/job.h"
#include "app/job_params.h"
#include "app/named_file.h"
#include "app/output_rules.h"
#include "app/settings.h"
#include "app/timecode_conversion.h"
#include "media/frame_ring.h"
#include "media/source_reader.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/registry.h"

namespace {

// A file the run writes, or deletes afterwards, with the key that names it in control lists.
struct output_file {
    const char* path;
    const char* key;
    bool written;  // false: only deleted after the run (remove_vaf)
};

std::vector<output_file> outputs_of(const encode_job* job)
{
    const int32_t type = job->video.video_type;
    std::vector<output_file> outputs;
    outputs.push_back({job->vid_file, "vid_file", true});
    const bool audio_file = job->aud_out && ((type & video_type_separate_audio_mask) != 0 ||
                                             job->audio.aud_mode == aud_mode_wave ||
                                             job->audio.aud_mode == aud_mode_aiff);
    if (audio_file)
        outputs.push_back({job->aud_file, "aud_file", true});
    const bool two_pass = (type & video_type_two_pass_mask) != 0;
    if (two_pass || (job->video.remove_vaf && job->vaf_file[0] != '\0'))
        outputs.push_back({job->vaf_file, "vaf_file", two_pass});
    return outputs;
}

std::string normalised(const char* path)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    if (ec)
        return fs::path(path).lexically_normal().string();
    const fs::path resolved = fs::weakly_canonical(p, ec);
    return (ec ? p.lexically_normal() : resolved).string();
}

int32_t refuse(char* errbuf, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int32_t refuse(char* errbuf, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(errbuf, size, format, args);
    va_end(args);
    return -1;
}

// A file the job reads or writes that is there but is no regular file: a FIFO or a device would
// hold the run in its open or its first read or write until another program came along (for
// ever, with none), and a folder is no file at all.
int32_t refuse_irregular(char* errbuf, size_t size, const char* path, const char* key, const char* kind)
{
    return refuse(errbuf, size, "%s (%s) is %s, not a regular file: the job is refused.", path, key, kind);
}

// The fastest source a job takes: no camera or editing system stores more pictures a second.
constexpr double max_source_fps = 1000;

// A rate no source has, or one that makes the output longer than the 24 hours a time code
// counts (a frame every few years in a damaged header would have the run fill the disk with
// one picture): -1 with a message naming the source and its rate. A slow but real rate, a
// slide every 30 seconds, passes.
int32_t rate_check(const encode_job* job, char* errbuf, size_t size)
{
    const job_source& src = job->source;
    const auto rate = static_cast<uint32_t>(src.rate), scale = static_cast<uint32_t>(src.scale);
    if (!(src.fps > 0) || !std::isfinite(src.fps) || src.fps > max_source_fps)
        return refuse(errbuf, size,
                      "%s: a frame rate of %u/%u (%.6g frames a second) is no video's: sources have more than 0 "
                      "and at most %g frames a second.",
                      src.video_path, rate, scale, src.fps, max_source_fps);
    timecode_conversions counts;
    if (!timecode_conversions_for(job->video.frame_rate_idx2, &counts))
        return 0;  // job_check refuses the output rate
    constexpr uint32_t a_day = 24u << 24;  // 24:00:00:00
    const uint32_t day_frames = counts.to_frames[job->video.drop_frame != 0 ? 1 : 0](a_day);
    if (static_cast<uint32_t>(job->job_frames) > day_frames) {
        const double output_rate = frame_rate_of_code(job->video.frame_rate_idx2);
        return refuse(errbuf, size,
                      "%s: at its frame rate of %u/%u (%.6g frames a second) the output would last %.1f hours (%d "
                      "frames at %.3f a second): longer than the 24 hours (%u frames) a time code counts.",
                      src.video_path, rate, scale, src.fps, job->job_frames / output_rate / 3600, job->job_frames,
                      output_rate, day_frames);
    }
    return 0;
}

}  // namespace

namespace {

// What a path names: the file's device and inode when it exists, else the normalised path
// (worked out when first asked for).
class file_identity {
public:
    explicit file_identity(const char* path) : path_(path) { exists_ = ::stat(path, &info_) == 0; }
    bool same_as(file_identity& other)
    {
        if (exists_ && other.exists_)
            return info_.st_dev == other.info_.st_dev && info_.st_ino == other.info_.st_ino;
        if (exists_ != other.exists_)
            return false;
        return normal() == other.normal();
    }

private:
    const std::string& normal()
    {
        if (normal_.empty())
            normal_ = normalised(path_);
        return normal_;
    }
    const char* path_;
    bool exists_ = false;
    struct stat info_ {};
    std::string normal_;
};

}  // namespace

bool same_file(const char* a, const char* b)
{
    file_identity ia(a), ib(b);
    return ia.same_as(ib);
}

namespace {

std::atomic<uint64_t> kept_look_ups{0};

}  // namespace

uint64_t kept_files_look_ups() { return kept_look_ups.load(std::memory_order_relaxed); }

struct kept_files::index {
    std::vector<kept_file> files;
    std::once_flag made;
    // The files that existed when the index was made, by device and inode: the first of each.
    std::map<std::pair<dev_t, ino_t>, size_t> existing;
    // The others, in their order: looked at again by every check.
    std::vector<size_t> missing;

    void make()
    {
        kept_look_ups.fetch_add(1, std::memory_order_relaxed);
        for (size_t i = 0; i < files.size(); ++i) {
            const std::string& path = files[i].path;
            if (path.empty())
                continue;
            struct stat info;
            if (::stat(path.c_str(), &info) == 0)
                existing.emplace(std::make_pair(info.st_dev, info.st_ino), i);
            else
                missing.push_back(i);
        }
    }
};

kept_files::kept_files(std::vector<kept_file> files) : index_(std::make_shared<index>())
{
    index_->files = std::move(files);
}

void kept_files::add(const std::vector<kept_file>& files)
{
    if (files.empty())
        return;
    if (!index_)
        index_ = std::make_shared<index>();
    index& x = *index_;
    const size_t first = x.files.size();
    x.files.insert(x.files.end(), files.begin(), files.end());
    // An index made already takes the new files as make() would have; one not made yet takes
    // them when it is.
    bool made_now = false;
    std::call_once(x.made, [&x, &made_now] {
        x.make();
        made_now = true;
    });
    if (made_now)
        return;
    for (size_t i = first; i < x.files.size(); ++i) {
        struct stat info;
        if (x.files[i].path.empty())
            continue;
        if (::stat(x.files[i].path.c_str(), &info) == 0)
            x.existing.emplace(std::make_pair(info.st_dev, info.st_ino), i);
        else
            x.missing.push_back(i);
    }
}

const kept_file* kept_files::find(const char* path) const
{
    if (!index_ || index_->files.empty())
        return nullptr;
    index& x = *index_;
    std::call_once(x.made, [&x] { x.make(); });
    size_t first = x.files.size();
    struct stat info;
    if (::stat(path, &info) == 0) {
        const auto hit = x.existing.find(std::make_pair(info.st_dev, info.st_ino));
        if (hit != x.existing.end())
            first = hit->second;
    }
    file_identity wanted(path);
    for (const size_t i : x.missing) {
        if (i >= first)
            break;
        file_identity other(x.files[i].path.c_str());
        if (wanted.same_as(other)) {
            first = i;
            break;
        }
    }
    return first < x.files.size() ? &x.files[first] : nullptr;
}

std::vector<kept_file> batch_kept_files(const std::vector<const encode_job*>& jobs,
                                        const std::vector<std::string>& lists)
{
    std::vector<kept_file> kept;
    kept.reserve(2 * jobs.size() + lists.size());
    for (const encode_job* job : jobs) {
        const std::string name = job->title[0] ? std::string("job \"") + job->title + "\"" : std::string("a job");
        if (job->source.video_path[0] != '\0')
            kept.push_back({job->source.video_path, "the source of " + name});
        if (job->source.ext_audio && job->source.audio_path[0] != '\0')
            kept.push_back({job->source.audio_path, "the external audio of " + name});
    }
    for (const std::string& list : lists)
        kept.push_back({list, "the control list of the batch"});
    return kept;
}

namespace {

// What the last job run wrote, by device and inode, noted when its holds were let go.
struct written_files {
    std::mutex lock;
    const encode_job* job = nullptr;
    std::vector<std::pair<dev_t, ino_t>> files;
};
written_files last_run_written;

}  // namespace

output_holds::~output_holds()
{
    for (auto& [path, hold] : held_)
        plat::file_hold_release(hold);
}

int output_holds::take(const char* path, const char** kind)
{
    for (const auto& held : held_) {
        if (held.first == path)
            return 0;
    }
    plat::file_hold* hold = plat::file_hold_take(path, kind);
    if (!hold)
        return plat::last_error();
    held_.emplace_back(path, hold);
    return 0;
}

void output_holds::release(const encode_job* job)
{
    std::vector<std::pair<dev_t, ino_t>> written;
    for (auto& [path, hold] : held_) {
        struct stat info;
        if (plat::file_hold_written(hold) && ::stat(path.c_str(), &info) == 0)
            written.emplace_back(info.st_dev, info.st_ino);
        plat::file_hold_release(hold);
    }
    held_.clear();
    std::lock_guard<std::mutex> guard(last_run_written.lock);
    last_run_written.job = job;
    last_run_written.files = std::move(written);
}

std::vector<kept_file> job_run_outputs(const encode_job* job, size_t item)
{
    const std::string name = (job->title[0] ? std::string("job \"") + job->title + "\"" : std::string("the job")) +
                             " (item " + std::to_string(item) + ")";
    std::vector<kept_file> written;
    std::lock_guard<std::mutex> guard(last_run_written.lock);
    if (last_run_written.job != job)
        return written;
    for (const output_file& out : outputs_of(job)) {
        // Only what the job wrote and left: a video information file it removed when it was done
        // (a scratch file that each two-pass item of a list names) or a stream a failure removed
        // holds nothing for a later job to write over, and a file the job named but never
        // wrote (it was refused) is still whatever it was before.
        struct stat info;
        if (!out.written || out.path[0] == '\0' || ::stat(out.path, &info) != 0)
            continue;
        for (const auto& [device, inode] : last_run_written.files) {
            if (device == info.st_dev && inode == info.st_ino) {
                written.push_back({out.path, std::string("the ") + out.key + " of " + name, true});
                break;
            }
        }
    }
    return written;
}

const kept_files& run_kept_files::get(int run, size_t rows, size_t lists, const std::function<kept_files()>& look_up)
{
    if (!made_ || run != run_ || rows != rows_ || lists != lists_) {
        if (made_ && run != run_)
            outputs_.clear();
        kept_ = look_up();
        kept_.add(outputs_);
        made_ = true;
        run_ = run;
        rows_ = rows;
        lists_ = lists;
    }
    return kept_;
}

void run_kept_files::add_outputs(int run, const encode_job* job, size_t item)
{
    if (!made_ || run != run_)
        return;
    const std::vector<kept_file> written = job_run_outputs(job, item);
    outputs_.insert(outputs_.end(), written.begin(), written.end());
    kept_.add(written);
}

void job_default_vaf_file(encode_job* job)
{
    if ((job->video.video_type & video_type_two_pass_mask) == 0 || job->vaf_file[0] != '\0' ||
        job->vid_file[0] == '\0')
        return;
    char name[2 * job_path_size];
    with_extension(name, sizeof name, job->vid_file, current_settings.vinfoext);
    if (std::strlen(name) < sizeof job->vaf_file)
        std::memcpy(job->vaf_file, name, std::strlen(name) + 1);
}

int32_t job_preflight(const encode_job* job, char* errbuf, size_t size, const kept_files& kept, output_holds* holds)
{
    if (rate_check(job, errbuf, size) != 0)
        return -1;
    char check[job_error_size] = {};
    if (job_check(job, check) != 0 || job_rate_check(job, check) != 0)
        return refuse(errbuf, size, "%s: %s", job->vid_file[0] ? job->vid_file : job->title, check);
    const job_source& src = job->source;
    if (job->job_frames <= 0)
        return refuse(errbuf, size,
                      "%s: nothing to encode: source frames %d to %d at a frame rate of %u/%u give no output frame.",
                      src.video_path, src.encode_first, src.encode_last, static_cast<uint32_t>(src.rate),
                      static_cast<uint32_t>(src.scale));

    // What the job reads must be a regular file, and so must what it writes (or not be there
    // yet): looked at before anything is opened.
    const std::pair<const char*, const char*> inputs[] = {
        {src.video_path, "name"}, {job->source.ext_audio ? src.audio_path : "", "audio"}};
    for (const auto& [path, key] : inputs) {
        if (path[0] == '\0')
            continue;
        if (const char* kind = named_file_irregular_kind(path))
            return refuse_irregular(errbuf, size, path, key, kind);
    }

    const std::vector<output_file> outputs = outputs_of(job);
    for (const output_file& out : outputs) {
        if (out.path[0] == '\0')
            return refuse(errbuf, size, "%s: the job has no %s name, so it has nowhere to write.",
                          job->title[0] ? job->title : src.video_path, out.key);
    }
    for (const output_file& out : outputs) {
        if (!out.written)
            continue;
        if (const char* kind = named_file_irregular_kind(out.path))
            return refuse_irregular(errbuf, size, out.path, out.key, kind);
    }

    // No output may be what the job reads, nor what another of its outputs writes.
    const char* source = job->source.video_path;
    const char* audio = job->source.ext_audio ? job->source.audio_path : "";
    for (size_t i = 0; i < outputs.size(); ++i) {
        const output_file& out = outputs[i];
        if (same_file(out.path, source))
            return refuse(errbuf, size, "%s (%s) is the job's source %s: the job is refused so that the source stays.",
                          out.path, out.key, source);
        if (audio[0] != '\0' && same_file(out.path, audio))
            return refuse(errbuf, size,
                          "%s (%s) is the job's external audio %s: the job is refused so that the audio stays.",
                          out.path, out.key, audio);
        for (size_t k = 0; k < i; ++k) {
            if (same_file(out.path, outputs[k].path))
                return refuse(errbuf, size, "%s (%s) and %s (%s) are the same file: the job is refused.", out.path,
                              out.key, outputs[k].path, outputs[k].key);
        }
    }

    // Nor may it be another file of the run: what other jobs read, the list they came from
    // (the first of them that an output is), the settings and the log.
    const auto refuse_kept = [&](const output_file& out, const kept_file& other) {
        if (other.earlier_output)
            return refuse(errbuf, size,
                          "%s (%s) is also %s, an earlier job of this run: the job is refused so that that file stays "
                          "whole.",
                          out.path, out.key, other.what.c_str());
        return refuse(errbuf, size, "%s (%s) is %s (%s): the job is refused so that it stays as it is.", out.path,
                      out.key, other.what.c_str(), other.path.c_str());
    };
    const kept_file* first_kept = nullptr;
    const output_file* first_output = nullptr;
    for (const output_file& out : outputs) {
        const kept_file* other = kept.find(out.path);
        if (other && (!first_kept || other < first_kept)) {
            first_kept = other;
            first_output = &out;
        }
    }
    if (first_kept)
        return refuse_kept(*first_output, *first_kept);
    std::vector<kept_file> others;
    for (const plat::reg_key store : {plat::hkey_current_user, plat::hkey_local_machine}) {
        const std::string file = plat::reg_store_file(store);
        if (!file.empty())
            others.push_back({file, "the settings store"});
    }
    if (const char* log = settings_log_file())
        others.push_back({log, "the log file"});
    // The log on standard output and the lines on standard error, when the shell sent them to a
    // file ("tamenc -batch ... > log.txt"): a stream there is written over by the next line.
    for (const auto& [fd, what] : {std::pair<int, const char*>{STDOUT_FILENO, "the file standard output goes to"},
                                   std::pair<int, const char*>{STDERR_FILENO, "the file standard error goes to"}}) {
        struct stat info;
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(link, error);
        others.push_back({error ? link : target.string(), what});
    }
    std::vector<file_identity> output_ids;
    output_ids.reserve(outputs.size());
    for (const output_file& out : outputs)
        output_ids.emplace_back(out.path);
    for (const kept_file& other : others) {
        file_identity id(other.path.c_str());
        for (size_t i = 0; i < outputs.size(); ++i) {
            if (output_ids[i].same_as(id))
                return refuse_kept(outputs[i], other);
        }
    }

    // Whether the run can write each file is known from here on, and no other writer can take
    // it before the job's end: the hold opens an existing file for writing without changing it,
    // and makes a missing one (so that what the system refuses, a folder that is not there or not
    // writable, a read-only file, is known before anything is written).
    output_holds check_only;
    output_holds& held = holds ? *holds : check_only;
    for (const output_file& out : outputs) {
        if (!out.written)
            continue;
        const char* kind = nullptr;
        if (const int code = held.take(out.path, &kind)) {
            if (code == plat::file_in_use)
                return refuse(errbuf, size, "%s (%s) cannot be written: %s; the job is refused so that it stays whole.",
                              out.path, out.key, plat::file_in_use_text);
            if (kind)
                return refuse_irregular(errbuf, size, out.path, out.key, kind);
            return refuse(errbuf, size, "%s (%s) cannot be written: %s", out.path, out.key,
                          plat::error_description(code).c_str());
        }
    }
    return 0;
}

int32_t job_picture_check(const encode_job* job, const tam_params& params, char* errbuf, size_t size)
{
    const int32_t w = params.ve_w, h = params.ve_h;
    if (w >= 16 && h >= 16 && w <= media::frame_width && h <= media::frame_height)
        return 0;
    const video_setting& v = job->video;
    char coded[96] = "";
    if (job->pre.resize_enable)
        std::snprintf(coded, sizeof coded, " resized to %d x %d", job->pre.resize_width, job->pre.resize_height);
    else if ((v.half_width || v.half_height) && !v.dvd)
        std::snprintf(coded, sizeof coded, " halved to %d x %d", v.half_width ? v.width / 2 : v.width,
                      v.half_height ? v.height / 2 : v.height);
    return refuse(errbuf, size,
                  "%s: a picture of %d x %d%s cannot be encoded: the encoder takes pictures of 16 x 16 to %d x %d.",
                  job->source.video_path, v.width, v.height, coded, media::frame_width, media::frame_height);
}

void job_name_failure(const encode_job* job, const char* text, char* out, size_t size)
{
    const char* video = job->source.video_path;
    const char* audio = job->source.ext_audio ? job->source.audio_path : "";
    if ((video[0] != '\0' && std::strstr(text, video)) || (audio[0] != '\0' && std::strstr(text, audio))) {
        std::snprintf(out, size, "%s", text);
        return;
    }
    // The video opens first: with it open, an external audio file is what failed.
    const media::CAV* reader = job->source.reader;
    const bool audio_failed = audio[0] != '\0' && reader && reader->is_video_open();
    std::snprintf(out, size, "%s: %s", audio_failed ? audio : video, text);
}
