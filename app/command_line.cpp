#include "app/command_line.h"

#include <strings.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/encode_run.h"
#include "app/job.h"
#include "app/job_outcome.h"
#include "media/log.h"

namespace {

bool is_switch(const std::string& arg)
{
    if (arg.size() < 2)
        return false;
    if (arg[0] == '-')
        return true;
    if (arg[0] != '/' || arg.find('/', 1) != std::string::npos)
        return false;
    struct stat info;
    return ::stat(arg.c_str(), &info) != 0;
}

bool word_is(const std::string& word, const char* name) { return strcasecmp(word.c_str(), name) == 0; }

// A switch the rules pass over goes with a line, so that nothing on the line is dropped in
// silence.
void ignored(const std::string& arg, const char* why)
{
    media::log_printf("%s: %s; it is ignored.\n", arg.c_str(), why);
}

}  // namespace

std::string command_line_full_path(const std::string& argument)
{
    std::error_code ec;
    std::string path = std::filesystem::absolute(argument, ec).lexically_normal().string();
    if (ec)
        path = argument;
    return path;
}

namespace {

// A file of the command line that a job cannot keep whole is refused, not cut.
bool fits(const std::string& path)
{
    if (path.size() < job_path_size)
        return true;
    const std::string reason = job_path_too_long(path.c_str());
    media::log_warning("%s; it is not used.", reason.c_str());
    outcome_item_dropped(path, reason);
    return false;
}

}  // namespace

namespace {

// An absolute path in the current folder, not cut: the receiver applies its own limits.
std::string absolute_path(const std::string& argument)
{
    if (argument.empty() || argument[0] == '/')
        return argument;
    std::error_code ec;
    const std::string path = std::filesystem::absolute(argument, ec).lexically_normal().string();
    return ec ? argument : path;
}

}  // namespace

std::vector<std::string> command_line_for_hand_over(const std::vector<std::string>& args)
{
    std::vector<std::string> out(args);
    // The switches that take a file, as parse_command_line reads them.
    for (size_t i = 1; i < out.size(); ++i) {
        const std::string& arg = out[i];
        if (!is_switch(arg)) {
            out[i] = absolute_path(arg);
            continue;
        }
        const std::string word = arg.substr(1);
        const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(word[0])));
        const bool has_next = i + 1 < out.size();
        if (word_is(word, "auto") || word_is(word, "batch") || word_is(word, "verbose"))
            continue;
        if (letter == 'e' && word_is(word, "ecl")) {
            if (has_next) {
                ++i;
                out[i] = absolute_path(out[i]);
            }
        } else if (letter == 't') {
            if (word.size() == 1 && has_next)
                ++i;  // a template's name
        } else if (letter == 'a') {
            if (word.size() > 1) {
                out[i] = arg.substr(0, 2) + absolute_path(word.substr(1));
            } else if (has_next) {
                ++i;
                out[i] = absolute_path(out[i]);
            }
        }
    }
    return out;
}

void parse_command_line(const std::vector<std::string>& args, command_line_target& target)
{
    bool encode_posted = false;
    bool list_loaded = false;
    auto post_encode = [&] {
        if (!encode_posted)
            target.post_encode();
        encode_posted = true;
    };
    // A template name that no template has leaves the settings as they were, with a line: the
    // files after it would otherwise get settings their user did not ask for in silence.
    auto select_template = [&target](const std::string& arg, const std::string& name) {
        if (!target.select_template(name.c_str()))
            media::log_printf("%s: no template is named \"%s\"; the files after it take the settings selected "
                              "before it.\n", arg.c_str(), name.c_str());
    };
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A signal to stop (one that came while a list was read, say): nothing more is added.
        if (target.stop_requested()) {
            outcome_item_dropped(arg, "a signal stopped the command line before it, so neither it nor what follows "
                                      "it is applied");
            break;
        }
        if (!is_switch(arg)) {
            const std::string path = command_line_full_path(arg);
            if (fits(path))
                target.add_file(path.c_str());
            continue;
        }
        const std::string word = arg.substr(1);
        const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(word[0])));
        const bool has_next = i + 1 < args.size();
        if (word_is(word, "auto")) {
            post_encode();
            if (media::unattended_mode.load() == 0)
                media::unattended_mode.store(1);
        } else if (word_is(word, "batch")) {
            post_encode();
            media::unattended_mode.store(2);
        } else if (word_is(word, "verbose")) {
            encode_verbose.store(1);
        } else if (letter == 'e') {
            if (list_loaded) {
                ignored(arg, "a control list has been read already");
                // Its list file goes with it, not into the list as an input file.
                if (word_is(word, "ecl") && has_next)
                    ++i;
                continue;
            }
            if (word_is(word, "ecl")) {
                if (!has_next) {
                    ignored(arg, "no file follows it");
                    continue;
                }
                const std::string path = command_line_full_path(args[++i]);
                list_loaded = fits(path) && target.read_list(path.c_str());
            } else {
                select_template(arg, word.substr(1));
            }
        } else if (letter == 't') {
            if (word.size() > 1) {
                select_template(arg, word.substr(1));
            } else if (has_next) {
                ++i;
                select_template(arg + " " + args[i], args[i]);
            } else {
                ignored(arg, "no template name follows it");
            }
        } else if (letter == 'a') {
            std::string file;
            if (word.size() > 1) {
                file = word.substr(1);
            } else if (has_next) {
                file = args[++i];
            } else {
                ignored(arg, "no file follows it");
                continue;
            }
            const std::string path = command_line_full_path(file);
            if (!fits(path))
                continue;
            // The file goes with the row whatever it is: one that is missing or holds no sound
            // fails that job with a line naming it, where passing over it would encode the
            // source's own sound in its place.
            if (target.row_count() > 0) {
                target.set_last_audio(path.c_str());
            } else {
                const std::string reason = "no source file comes before it on the command line";
                media::log_warning("-a %s: %s; it is not used.", path.c_str(), reason.c_str());
                outcome_item_dropped(path, reason);
            }
        } else {
            // A file named like a switch ("-x.avi") is the usual case.
            ignored(arg, arg[0] == '-' ? ("no such switch (a file of that name is given as ./" + arg + ")").c_str()
                                       : "no such switch");
        }
    }
}
