#include "setup/cabinet.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "media/log.h"
#include "setup/removal.h"
#include "setup/strings.h"

namespace setup {

namespace {

// Cabinet file attributes that mean something here.
constexpr int attribute_read_only = 0x01;
constexpr int attribute_executable = 0x40;

// Pieces in which "-detach" copies the program.
constexpr size_t detach_piece = 65500;

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Writes all of `size` bytes or fails.
bool write_all(int fd, const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

ssize_t read_some(int fd, void* data, size_t size)
{
    ssize_t n;
    do
        n = ::read(fd, data, size);
    while (n < 0 && errno == EINTR);
    return n;
}

// Bytes of a file in order through a buffer: 1 for a byte, 0 at the end, -1 on a failure.
class byte_reader {
public:
    explicit byte_reader(int fd) : fd_(fd) {}
    int next(uint8_t* b)
    {
        if (pos_ == len_) {
            const ssize_t n = read_some(fd_, buf_.data(), buf_.size());
            if (n <= 0)
                return n < 0 ? -1 : 0;
            pos_ = 0;
            len_ = static_cast<size_t>(n);
        }
        *b = buf_[pos_++];
        return 1;
    }

private:
    int fd_;
    std::vector<uint8_t> buf_ = std::vector<uint8_t>(size_t(1) << 16);
    size_t pos_ = 0, len_ = 0;
};

void error_box(setup_ui& ui, const std::string& text, box_owner owner = box_owner::none)
{
    ui.message_box(text, "", box_icon::error, owner);
}

// The folder of a path with its trailing separator, and the name after it.
void split_path(const std::string& path, std::string* folder, std::string* name)
{
    const size_t slash = path.rfind('/');
    *folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A language folder at the head of `rest`: two characters and "\".
bool has_language_folder(std::string_view rest) { return rest.size() >= 3 && rest[2] == '\\'; }

bool is_help_file(std::string_view name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return false;
    const std::string_view ext = name.substr(dot + 1);
    return ext.size() == 3 && (ext[0] | 0x20) == 'h' && (ext[1] | 0x20) == 'l' && (ext[2] | 0x20) == 'p';
}

// Local time of a file's header as seconds since the epoch; false for fields that are no date.
bool file_time(const fdi_file_info& f, time_t* t)
{
    if (f.year < 1980 || f.year > 2107 || f.month < 1 || f.month > 12 || f.day < 1 || f.day > 31 || f.hour < 0 ||
        f.hour > 23 || f.minute < 0 || f.minute > 59 || f.second < 0 || f.second > 59)
        return false;
    std::tm tm{};
    tm.tm_year = f.year - 1900;
    tm.tm_mon = f.month - 1;
    tm.tm_mday = f.day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_sec = f.second;
    tm.tm_isdst = -1;
    *t = std::mktime(&tm);
    return *t != static_cast<time_t>(-1);
}

// Creates a new file beside `destination`, named after it and hidden (".name.<process>-<n>"),
// with the mode the destination itself would be created with; its descriptor, or -1 with errno.
int create_beside(const std::string& destination, std::string* temporary)
{
    std::string folder, name;
    split_path(destination, &folder, &name);
    for (int n = 0; n < 100; ++n) {
        *temporary = folder + staged_name(name, ::getpid(), n);
        const int fd = ::open(temporary->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// A hidden name beside `destination` that nothing has (".name.<process>-<n>"); false when
// none of the hundred is free.
bool free_name_beside(const std::string& destination, std::string* name)
{
    std::string folder, file;
    split_path(destination, &folder, &file);
    for (int n = 100; n < 200; ++n) {
        *name = folder + staged_name(file, ::getpid(), n);
        struct stat st;
        if (::lstat(name->c_str(), &st) != 0 && errno == ENOENT)
            return true;
    }
    return false;
}

// "CreateFile(<destination>): <error>", the line that tells a destination setup could not write.
std::string create_failed_text(const std::string& destination, int error)
{
    return format_text("CreateFile(%s): %s", destination.c_str(), system_error_text(error).c_str());
}

// The licence of the run's language into memory, and nothing else: the pass ends at the file
// after it.
class agreement_notification final : public fdi_notification {
public:
    agreement_notification(const std::string& language, overlay_file_ops& ops) : wanted_(language + "\\license.txt"), ops_(ops) {}

    fdi_handle copy_file(const fdi_file_info& file) override
    {
        if (copied_)
            return -1;
        if (file.name != wanted_)
            return 0;
        if (file.size > agreement_text_limit) {
            too_large_ = true;
            return -1;
        }
        copied_ = true;
        text_.reserve(file.size);
        ops_.write_to_memory(&text_, file.size);
        return overlay_file_ops::memory_handle;
    }
    bool close_file_info(fdi_handle, const fdi_file_info&) override { return true; }

    bool copied_ = false;
    bool too_large_ = false;
    std::string text_;

private:
    std::string wanted_;
    overlay_file_ops& ops_;
};

// Routes every name before anything is written, and stops at the first that would leave its
// folder.
class name_check_notification final : public fdi_notification {
public:
    explicit name_check_notification(const setup_state& s) : state_(s) {}
    fdi_handle copy_file(const fdi_file_info& file) override
    {
        const cabinet_route route = route_cabinet_file(file.name, state_.language, state_.plugin);
        if (!is_cabinet_relative_name(file.name) ||
            (route.folder != destination_folder::none && !is_plain_file_name(route.name))) {
            unsafe_name_ = file.name;
            return -1;
        }
        if (route.folder != destination_folder::none) {
            ++files_;
            const std::string& folder =
                route.folder == destination_folder::install ? state_.install_folder : state_.plugin_folder;
            names_[route.folder == destination_folder::install ? 0 : 1].push_back(route.name);
            if (const int refused = destination_refused(folder + route.name))
                refused_.push_back(create_failed_text(folder + route.name, refused));
        }
        return 0;
    }
    bool close_file_info(fdi_handle, const fdi_file_info&) override { return true; }

    std::optional<std::string> unsafe_name_;
    int files_ = 0;  // the files this run writes
    std::vector<std::string> names_[2];  // their names in the install and the plug-in folder
    std::vector<std::string> refused_;   // a line for each destination that cannot be replaced

private:
    const setup_state& state_;
};

class install_notification final : public fdi_notification {
public:
    // The dialog is asked after each piece of a file's data too: a cancel while a large file
    // is written (the last one among them) ends the copy there.
    install_notification(setup_state& s, setup_ui& ui, overlay_file_ops& ops) : state_(s), ui_(ui)
    {
        ops.check_after_write([this] { return go_on(); });
    }

    // Handles the progress dialog's waiting events; false, and noted, once the user cancelled.
    bool go_on() { return look(&setup_ui::pump); }
    // The same once every file is written, before any is put in place.
    bool go_on_to_commit() { return look(&setup_ui::pump_before_commit); }

    // Each file is written beside its destination under a name of its own and put in place only
    // once the whole copy has succeeded, so a cancel, a failure or a full disk leaves every file
    // of an earlier install as it was.
    fdi_handle copy_file(const fdi_file_info& file) override
    {
        const cabinet_route route = route_cabinet_file(file.name, state_.language, state_.plugin);
        if (route.folder == destination_folder::none || !is_plain_file_name(route.name))
            return 0;
        const std::string destination =
            (route.folder == destination_folder::install ? state_.install_folder : state_.plugin_folder) + route.name;
        std::string temporary;
        int fd = -1;
        if (const int refused = destination_refused(destination))
            errno = refused;
        else
            fd = create_beside(destination, &temporary);
        if (fd < 0) {
            // Nothing is put in place then (the run fails whole); the copy goes on so that every
            // such file is told at once.
            error_box(ui_, create_failed_text(destination, errno));
            state_.cabinet.extraction_ok = false;
            return 0;
        }
        state_.cabinet.staged_files.push_back({temporary, destination});
        // The user finds the file under its own name in the folder, not under the cabinet's.
        ui_.progress_file(route.name);
        if (!go_on()) {
            ::close(fd);
            return -1;
        }
        return overlay_file_ops::handle_of(fd);
    }

    bool close_file_info(fdi_handle h, const fdi_file_info& file) override
    {
        const int fd = overlay_file_ops::fd_of(h);
        time_t t;
        if (file_time(file, &t)) {
            const timespec times[2] = {{0, UTIME_OMIT}, {t, 0}};
            ::futimens(fd, times);
        }
        struct stat st;
        if ((file.attributes & (attribute_read_only | attribute_executable)) && ::fstat(fd, &st) == 0) {
            mode_t mode = st.st_mode & 07777;
            if (file.attributes & attribute_executable)
                mode |= (mode & 0444) >> 2;  // executable by whoever may read it
            if (file.attributes & attribute_read_only)
                mode &= ~mode_t(0222);
            ::fchmod(fd, mode);
        }
        // On the disk before it replaces an earlier file.
        ::fsync(fd);
        ::close(fd);
        return true;
    }

    bool cancelled_ = false;

private:
    bool look(bool (setup_ui::*pump)())
    {
        if (!cancelled_ && !(ui_.*pump)())
            cancelled_ = true;
        return !cancelled_;
    }

    setup_state& state_;
    setup_ui& ui_;
};

void discard_staged(const setup_state& state)
{
    for (const cabinet_state::staged_file& f : state.cabinet.staged_files)
        ::unlink(f.temporary.c_str());
}

// FDI's create, copy and destroy around one notification, with the boxes both passes show.
// Returns the copy's error code, or -1 when the context could not be made or ended.
int run_pass(overlay_file_ops& ops, const setup_state& state, fdi_notification& notify, setup_ui& ui, bool* copy_failed)
{
    *copy_failed = false;
    int error = 0;
    fdi_context* context = fdi_create(ops, &error);
    if (!context) {
        error_box(ui, format_text("FDICreate() failed: code %d [%s]", error, fdi_error_text(error)), box_owner::progress);
        return -1;
    }
    int copy_error = 0;
    if (!fdi_copy(context, state.cabinet.name, state.cabinet.folder, notify, &copy_error))
        *copy_failed = true;
    if (!fdi_destroy(context)) {
        error_box(ui, format_text("FDIDestroy() failed: code %d [%s]\n", 0, fdi_error_text(0)), box_owner::progress);
        return -1;
    }
    return copy_error;
}

void copy_failed_box(setup_ui& ui, int code)
{
    error_box(ui, format_text("FDICopy() failed: code %d [%s]\n", code, fdi_error_text(code)), box_owner::progress);
}

}  // namespace

std::string last_error_text() { return system_error_text(errno); }

void overlay_file_ops::write_to_memory(std::string* text, size_t capacity)
{
    memory_ = text;
    capacity_ = capacity;
}

fdi_handle overlay_file_ops::open(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error_box(ui_, format_text("CreateFile(%s) : %s", path.c_str(), last_error_text().c_str()));
        return -1;
    }
    if (::lseek(fd, static_cast<off_t>(offset_), SEEK_SET) != static_cast<off_t>(offset_)) {
        error_box(ui_, format_text("SetFilePointer : %s", last_error_text().c_str()));
        ::close(fd);
        return -1;
    }
    return handle_of(fd);
}

int overlay_file_ops::read(fdi_handle h, void* buffer, unsigned size)
{
    return static_cast<int>(read_some(fd_of(h), buffer, size));
}

int overlay_file_ops::write(fdi_handle h, const void* buffer, unsigned size)
{
    if (memory_) {
        if (size > capacity_ - memory_->size())
            return -1;  // more than the file's header announced
        memory_->append(static_cast<const char*>(buffer), size);
        return static_cast<int>(size);
    }
    if (!write_all(fd_of(h), buffer, size))
        return -1;
    return !go_on_ || go_on_() ? static_cast<int>(size) : -1;
}

int overlay_file_ops::close(fdi_handle h)
{
    if (h == memory_handle)
        return 0;
    return ::close(fd_of(h)) == 0 ? 0 : -1;
}

int64_t overlay_file_ops::seek(fdi_handle h, int64_t distance, int origin)
{
    if (origin == SEEK_SET)
        distance += static_cast<int64_t>(offset_);
    const off_t position = ::lseek(fd_of(h), static_cast<off_t>(distance), origin);
    return position < 0 ? -1 : position - static_cast<int64_t>(offset_);
}

std::optional<cabinet_location> search_cab_hdr(const std::string& path, setup_ui& ui)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    const uint64_t file_size = static_cast<uint64_t>(st.st_size);

    byte_reader in(fd);
    uint32_t window = 0;
    uint64_t next_offset = 0;  // of the byte about to be read
    std::optional<cabinet_location> found;
    bool read_failed = false;
    for (;;) {
        uint8_t b;
        int r = in.next(&b);
        if (r <= 0) {
            read_failed = r < 0;
            break;
        }
        window = window >> 8 | uint32_t(b) << 24;
        ++next_offset;
        if (window != cabinet_signature)
            continue;
        // The rest of the header; these bytes are not searched for a signature themselves.
        uint8_t header[28];
        for (uint8_t& h : header) {
            r = in.next(&h);
            if (r <= 0)
                break;
        }
        if (r <= 0) {
            read_failed = r < 0;
            break;
        }
        const uint64_t signature_offset = next_offset - 4;
        next_offset += sizeof header;
        const uint32_t cabinet_size = le32(header + 4);
        if (signature_offset + cabinet_size == file_size) {
            found = cabinet_location{signature_offset, le16(header + 24)};
            break;
        }
    }
    ::close(fd);
    if (read_failed)
        error_box(ui, "Couldn't find the cabinet.");
    return found;
}

int progress_high(int file_count) { return file_count > 5 ? file_count - 5 : 0; }

std::string companion_path(const std::string& path, const char* extension)
{
    // Only a dot of the last component starts the extension: a dot in a folder's name (such
    // as "/home/me/.local/bin/install") must not send the files elsewhere.
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (has_extension ? path.substr(0, dot) : path) + extension;
}

int detach_cabinet(const std::string& path, setup_ui& ui)
{
    const auto box = [&ui](const std::string& text, box_icon icon) { ui.message_box(text, "", icon, box_owner::none); };
    const auto location = search_cab_hdr(path, ui);
    if (!location) {
        box("search_cab_hdr() failed.", box_icon::warning);
        return -1;
    }
    const std::string stub_path = companion_path(path, ".com");
    const std::string cab_path = companion_path(path, ".cab");

    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        box(format_text("CreateFile(\"%s\") : %s", path.c_str(), last_error_text().c_str()), box_icon::error);
        return -1;
    }
    struct stat in_stat;
    ::fstat(in, &in_stat);

    // Creates one of the two parts. A part that is the program itself (a program named
    // "x.com") is refused rather than emptied before it is read.
    const auto create = [&](const std::string& part) {
        struct stat st;
        if (::stat(part.c_str(), &st) == 0 && st.st_dev == in_stat.st_dev && st.st_ino == in_stat.st_ino) {
            errno = ETXTBSY;
            return -1;
        }
        return ::open(part.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    };
    // Copies up to `limit` bytes (all when there is no limit) until a read gives nothing.
    const auto copy = [&](int out, std::optional<uint64_t> limit) {
        std::vector<uint8_t> piece(detach_piece);
        uint64_t left = limit.value_or(UINT64_MAX);
        while (left > 0) {
            const size_t want = left < piece.size() ? static_cast<size_t>(left) : piece.size();
            const ssize_t n = read_some(in, piece.data(), want);
            if (n <= 0)
                break;
            if (!write_all(out, piece.data(), static_cast<size_t>(n))) {
                box(format_text("WriteFile : %s", last_error_text().c_str()), box_icon::warning);
                return false;
            }
            left -= static_cast<uint64_t>(n);
        }
        return true;
    };

    const int stub = create(stub_path);
    if (stub < 0) {
        box(format_text("CreateFile(\"%s\") : %s", stub_path.c_str(), last_error_text().c_str()), box_icon::error);
        ::close(in);
        return -1;
    }
    const bool stub_ok = copy(stub, location->offset);
    ::close(stub);
    if (!stub_ok) {
        ::close(in);
        return -1;
    }
    if (::lseek(in, static_cast<off_t>(location->offset), SEEK_SET) != static_cast<off_t>(location->offset)) {
        box(format_text("SetFilePointer : %s", last_error_text().c_str()), box_icon::error);
        ::close(in);
        return -1;
    }
    const int cab = create(cab_path);
    if (cab < 0) {
        box(format_text("CreateFile(\"%s\") : %s", cab_path.c_str(), last_error_text().c_str()), box_icon::error);
        ::close(in);
        return -1;
    }
    const bool cab_ok = copy(cab, std::nullopt);
    ::close(cab);
    ::close(in);
    return cab_ok ? 0 : -1;
}

cabinet_route route_cabinet_file(std::string_view name, std::string_view language, bool plugin)
{
    const auto to = [](destination_folder folder, std::string_view rest) { return cabinet_route{folder, std::string(rest)}; };
    const cabinet_route skip;

    // A top folder of two letters holds one language's documents.
    if (has_language_folder(name))
        return name.substr(0, 2) == language ? to(destination_folder::install, name.substr(3)) : skip;

    if (starts_with(name, "tamapp\\")) {
        const std::string_view rest = name.substr(7);
        if (has_language_folder(rest))
            return rest.substr(0, 2) == language ? to(destination_folder::install, rest.substr(3)) : skip;
        return to(destination_folder::install, rest);
    }

    if (starts_with(name, "prm\\")) {
        if (!plugin)
            return skip;
        const std::string_view rest = name.substr(4);
        if (has_language_folder(rest)) {
            if (rest.substr(0, 2) != language)
                return skip;
            const std::string_view file = rest.substr(3);
            return to(is_help_file(file) ? destination_folder::plugin : destination_folder::install, file);
        }
        // The plug-in's uninstaller lives with the standalone program's.
        return to(rest == "remover2.exe" ? destination_folder::install : destination_folder::plugin, rest);
    }
    return skip;
}

bool is_plain_file_name(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("\\/") == std::string_view::npos;
}

bool is_cabinet_relative_name(std::string_view name)
{
    if (name.empty())
        return false;
    for (size_t start = 0;;) {
        const size_t end = name.find_first_of("\\/", start);
        const std::string_view part = name.substr(start, end == std::string_view::npos ? end : end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        // "C:" first is a drive, so the name is absolute.
        if (start == 0 && part.find(':') != std::string_view::npos)
            return false;
        if (end == std::string_view::npos)
            return true;
        start = end + 1;
    }
}

int read_agreement_text(const std::string& program_path, setup_state& state, setup_ui& ui)
{
    const auto location = search_cab_hdr(program_path, ui);
    if (!location)
        return 0;
    ui.set_progress_range(progress_high(location->file_count));
    state.cabinet.offset = location->offset;
    split_path(program_path, &state.cabinet.folder, &state.cabinet.name);

    overlay_file_ops ops(state.cabinet.offset, ui);
    agreement_notification notify(state.language, ops);
    bool copy_failed;
    const int error = run_pass(ops, state, notify, ui, &copy_failed);
    if (error < 0)
        return 0;
    if (notify.too_large_) {
        error_box(ui, format_text(setup_string(str_licence_too_large, state.language), agreement_text_limit),
                  box_owner::progress);
        state.cabinet.extraction_ok = false;
        return 0;
    }
    // The pass ends itself at the file after the licence: that end is no failure.
    if (copy_failed && error != fdi_user_abort) {
        copy_failed_box(ui, error);
        state.cabinet.extraction_ok = false;
        return 0;
    }
    if (notify.copied_)
        state.cabinet.agreement_text = std::move(notify.text_);
    return 1;
}

int destination_refused(const std::string& destination)
{
    // The new file is written beside its destination and renamed there: a folder this user may
    // not write (or on a disk mounted read-only) refuses every file that goes into it.
    std::string folder, name;
    split_path(destination, &folder, &name);
    if (::access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) != 0)
        return errno;
    struct stat st;
    if (::stat(destination.c_str(), &st) != 0)
        return 0;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if (::access(destination.c_str(), W_OK) != 0)
        return errno;
    // Read-only for everyone, as a file marked read-only is: refused for an administrator too.
    return (st.st_mode & 0222) == 0 ? EACCES : 0;
}

int put_in_place(const cabinet_state::staged_file& file, std::string* replaced)
{
    replaced->clear();
    const char* staged = file.temporary.c_str();
    const char* destination = file.destination.c_str();
    struct stat st;
    if (::lstat(destination, &st) != 0) {
        if (errno != ENOENT)
            return errno;
        return ::rename(staged, destination) == 0 ? 0 : errno;
    }
    // A folder is never replaced (the swap below would take it away).
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    // The two names swap their files in one step: the destination is never missing, and the
    // staged file's hidden name keeps what was there.
    if (::renameat2(AT_FDCWD, staged, AT_FDCWD, destination, RENAME_EXCHANGE) == 0) {
        *replaced = file.temporary;
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return errno;
    // A file system that cannot swap two names: what was there moves aside first.
    std::string aside;
    if (!free_name_beside(file.destination, &aside))
        return EEXIST;
    if (::rename(destination, aside.c_str()) != 0)
        return errno;
    if (::rename(staged, destination) != 0) {
        const int error = errno;
        ::rename(aside.c_str(), destination);
        return error;
    }
    *replaced = aside;
    return 0;
}

bool commit_staged(const std::vector<cabinet_state::staged_file>& files, std::string* failed, int* error,
                   const place_operation& place)
{
    struct placed {
        const cabinet_state::staged_file* file;
        std::string replaced;
    };
    std::vector<placed> done;
    for (const cabinet_state::staged_file& f : files) {
        std::string replaced;
        if (const int rc = place(f, &replaced)) {
            *failed = f.destination;
            *error = rc;
            // The files placed so far go again, the last first, and what they replaced comes back.
            for (auto it = done.rbegin(); it != done.rend(); ++it) {
                if (it->replaced.empty())
                    ::unlink(it->file->destination.c_str());
                else
                    ::rename(it->replaced.c_str(), it->file->destination.c_str());
            }
            return false;
        }
        done.push_back({&f, replaced});
    }
    for (const placed& p : done)
        if (!p.replaced.empty())
            ::unlink(p.replaced.c_str());
    return true;
}

extract_result extract_files(setup_state& state, setup_ui& ui)
{
    overlay_file_ops ops(state.cabinet.offset, ui);
    bool copy_failed;

    name_check_notification check(state);
    int error = run_pass(ops, state, check, ui, &copy_failed);
    if (error >= 0 && check.unsafe_name_) {
        error_box(ui, format_text(setup_string(str_unsafe_name, state.language), check.unsafe_name_->c_str()),
                  box_owner::progress);
    } else if (error >= 0 && copy_failed) {
        copy_failed_box(ui, error);
    } else if (error >= 0 && !check.refused_.empty()) {
        // Every destination that cannot be replaced, in one box, before anything is written.
        std::string text;
        for (const std::string& line : check.refused_)
            text += (text.empty() ? "" : "\n") + line;
        error_box(ui, text);
    } else if (error >= 0) {
        // What an earlier setup that was killed or crashed left beside the files.
        remove_setup_leftovers(state.install_folder, check.names_[0]);
        if (state.plugin)
            remove_setup_leftovers(state.plugin_folder, check.names_[1]);
        // The bar ends full when the last file of this run is written, whatever the language
        // and the plug-in choice left out of the cabinet.
        ui.set_progress_range(check.files_);
        install_notification install(state, ui, ops);
        error = run_pass(ops, state, install, ui, &copy_failed);
        // A cancel that came while the last file was finished counts as well: the dialog is
        // asked once more before anything is put in place.
        if (error >= 0 && (install.cancelled_ || (!copy_failed && !install.go_on_to_commit()))) {
            discard_staged(state);
            state.cabinet.extraction_ok = false;
            return extract_result::cancelled;
        }
        if (error >= 0 && copy_failed) {
            copy_failed_box(ui, error);
        } else if (error >= 0 && state.cabinet.extraction_ok) {
            std::string failed;
            int place_error = 0;
            if (commit_staged(state.cabinet.staged_files, &failed, &place_error))
                return extract_result::done;
            error_box(ui, create_failed_text(failed, place_error));
        }
    }
    discard_staged(state);
    state.cabinet.extraction_ok = false;
    return extract_result::failed;
}

}  // namespace setup
