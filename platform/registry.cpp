#include "platform/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/folder_levels.h"
#include "platform/registry_store.h"

namespace plat {

namespace registry_detail {

std::atomic<unsigned long> g_store_saves{0};
std::atomic<unsigned long> g_lock_waits{0};

unsigned long store_saves() { return g_store_saves.load(std::memory_order_relaxed); }
unsigned long lock_waits() { return g_lock_waits.load(std::memory_order_acquire); }

}  // namespace registry_detail

using registry_detail::fold;
using registry_detail::reg_node;
using registry_detail::reg_value_entry;

namespace {

enum class hive { classes_root, current_user, local_machine };

// Entries of the classes root that the readers look up: the file types whose frames the
// system's own AVI layer reads, and the movie types of the movie reader.
constexpr const char* classes_seed =
    "tamvista registry 1\n"
    "[.dif]\n\"\" sz \"QuickTime.dif%00\"\n"
    "[.dv]\n\"\" sz \"QuickTime.dv%00\"\n"
    "[.mov]\n\"\" sz \"QuickTime.mov%00\"\n"
    "[.qt]\n\"\" sz \"QuickTime.qt%00\"\n"
    "[AVIFile\\Extensions\\AU]\n\"\" sz \"{00020003-0000-0000-C000-000000000046}%00\"\n"
    "[AVIFile\\Extensions\\AVI]\n\"\" sz \"{00020000-0000-0000-C000-000000000046}%00\"\n"
    "[AVIFile\\Extensions\\WAV]\n\"\" sz \"{00020003-0000-0000-C000-000000000046}%00\"\n";

constexpr off_t max_store_file = 64 << 20;

struct file_identity {
    bool present = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{}, ctime{};

    bool operator==(const file_identity& o) const
    {
        return present == o.present && dev == o.dev && ino == o.ino && size == o.size &&
               mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
               ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

file_identity identity_of(const struct stat& st)
{
    return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// One store: the file it lives in, and the last parsed contents of that file.
struct store {
    std::mutex lock;
    std::string cached_path;
    file_identity cached_id;
    int cached_result = -1;  // -1: nothing cached; else 0 or the parse failure
    reg_node tree;
    // What the file was when it was refused for being no regular file ("a FIFO").
    const char* refused_kind = "";
    // The last damage found and not yet reported.
    bool damage_pending = false;
    std::string damaged_file, damaged_copy;
    size_t damaged_line = 0;
    // A write group (reg_write_group): held by its thread from its start to its commit, so
    // other threads' writes wait for it; under `lock`, the thread, the file lock it holds
    // (-1 when none could be had: `group_error` says why) and whether the tree has changes
    // that the file has not.
    std::mutex group_mutex;
    std::thread::id group_owner;
    int group_lock_fd = -1;
    int group_error = 0;
    bool dirty = false;
};

store g_stores[3];

store& store_of(hive h) { return g_stores[static_cast<int>(h)]; }

std::string home_folder()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    struct passwd pw, *found = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

// $NAME when it is an absolute path, else the home folder followed by `fallback`.
std::string xdg_folder(const char* name, const char* fallback)
{
    if (const char* dir = std::getenv(name); dir && dir[0] == '/')
        return dir;
    const std::string home = home_folder();
    return home.empty() ? std::string() : home + fallback;
}

const char* const system_machine_folder = "/var/lib/tamvista";

// The store file of a hive; empty when there is none (no home folder; the built-in seed).
std::string store_path(hive h)
{
    const char* file = h == hive::current_user ? "user.reg" : h == hive::local_machine ? "machine.reg" : "classes.reg";
    if (const char* dir = std::getenv("TAM_REGISTRY_DIR"); dir && *dir)
        return std::string(dir) + '/' + file;
    switch (h) {
    case hive::current_user: {
        const std::string base = xdg_folder("XDG_CONFIG_HOME", "/.config");
        return base.empty() ? base : base + "/tamvista/" + file;
    }
    case hive::local_machine: {
        struct stat st;
        if (::stat(system_machine_folder, &st) == 0 && S_ISDIR(st.st_mode))
            return std::string(system_machine_folder) + '/' + file;
        const std::string base = xdg_folder("XDG_DATA_HOME", "/.local/share");
        return base.empty() ? base : base + "/tamvista/" + file;
    }
    case hive::classes_root:
        break;
    }
    return {};
}

// Reads the whole of an open file of `size` bytes.
int read_whole(int fd, off_t size, std::string* text)
{
    text->assign(static_cast<size_t>(size), '\0');
    size_t done = 0;
    while (done < text->size()) {
        const ssize_t n = ::read(fd, text->data() + done, text->size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    text->resize(done);
    return 0;
}

int write_all(int fd, const std::string& text);

// A store read only up to a damaged line is rewritten without the rest at its next write, so
// the text as it was read is kept beside it for the user to look into.
void keep_damaged_file(hive h, store& s, const std::string& path, const std::string& text, size_t line)
{
    s.damage_pending = true;
    s.damaged_file = path;
    s.damaged_line = line;
    s.damaged_copy.clear();
    if (h == hive::classes_root)
        return;
    const std::string copy = path + ".damaged";
    std::string temp = copy + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return;
    const bool written = write_all(fd, text) == 0;
    if (::close(fd) != 0 || !written || ::rename(temp.c_str(), copy.c_str()) != 0) {
        ::unlink(temp.c_str());
        return;
    }
    s.damaged_copy = copy;
}

// Brings the store's cached tree up to date with its file; 0 or the failure. The caller
// holds the store's lock.
int load(hive h, store& s)
{
    const std::string path = store_path(h);
    if (h == hive::classes_root && (path.empty() || ::access(path.c_str(), F_OK) != 0)) {
        if (s.cached_path != "<seed>") {
            s.cached_path = "<seed>";
            s.cached_id = {};
            s.cached_result = registry_detail::store_parse(classes_seed, &s.tree).is_store ? 0 : EBADMSG;
        }
        return s.cached_result;
    }
    if (path.empty())
        return ENOENT;
    // The file is read through one descriptor, so its identity and its text belong together
    // even while another process renames a new store over it.
    // Only a regular file is read, and the open never waits: a FIFO or a device in the store's
    // place is refused (and, since every write reads the store first, never replaced).
    struct stat st;
    file_identity id;
    const int fd = plat::open_regular_file(path.c_str(), &s.refused_kind);
    if (fd >= 0) {
        if (::fstat(fd, &st) != 0) {
            const int rc = errno;
            ::close(fd);
            return rc;
        }
        id = identity_of(st);
    } else if (errno != ENOENT) {
        return errno;
    }
    if (s.cached_result >= 0 && s.cached_path == path && s.cached_id == id) {
        if (fd >= 0)
            ::close(fd);
        return s.cached_result;
    }
    std::string text;
    if (id.present) {
        int rc = st.st_size > max_store_file ? EFBIG : read_whole(fd, st.st_size, &text);
        ::close(fd);
        if (rc)
            return rc;
    }
    s.cached_path = path;
    s.cached_id = id;
    const registry_detail::parse_result parsed = registry_detail::store_parse(text, &s.tree);
    s.cached_result = parsed.is_store ? 0 : EBADMSG;
    if (!parsed.is_store) {
        // Left alone: nothing is written over it.
        s.damage_pending = true;
        s.damaged_file = path;
        s.damaged_line = 1;
        s.damaged_copy.clear();
    } else if (parsed.damaged_line != 0) {
        keep_damaged_file(h, s, path, text, parsed.damaged_line);
    }
    return s.cached_result;
}

// Whether a store file lies in a per-user folder of its own, which goes with the empty store:
// not the folder TAM_REGISTRY_DIR names, nor the system-wide one, whose presence says where the
// machine's store is.
bool in_own_folder(const std::string& path)
{
    const char* moved = std::getenv("TAM_REGISTRY_DIR");
    return !(moved && *moved) && path.rfind(std::string(system_machine_folder) + '/', 0) != 0;
}


int write_all(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        done += static_cast<size_t>(n);
    }
    return 0;
}

// Replaces the store file with the tree's text: a temporary file beside it, flushed, then
// renamed over it, so a reader sees either the old or the new store whole.
int save(hive h, store& s, const std::string& path, const reg_node& tree)
{
    const std::string text = registry_detail::store_format(tree);
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return errno;
    int rc = ::fchmod(fd, h == hive::local_machine ? 0644 : 0600) == 0 ? 0 : errno;
    if (!rc)
        rc = write_all(fd, text);
    if (!rc && ::fsync(fd) != 0)
        rc = errno;
    if (::close(fd) != 0 && !rc)
        rc = errno;
    if (!rc && ::rename(temp.c_str(), path.c_str()) != 0)
        rc = errno;
    if (!rc)
        registry_detail::g_store_saves.fetch_add(1, std::memory_order_relaxed);
    if (rc) {
        ::unlink(temp.c_str());
        s.cached_result = -1;
        return rc;
    }
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        s.cached_id = identity_of(st);
        s.cached_path = path;
        s.cached_result = 0;
    } else {
        s.cached_result = -1;
    }
    return 0;
}

// Makes the store's folder and takes the store's file lock: its descriptor in *lock_fd (closing
// it releases the lock), or the failure. The caller holds the store's mutex.
int lock_store(hive h, const std::string& path, int* lock_fd)
{
    *lock_fd = -1;
    if (path.empty())
        return ENOENT;
    const std::string folder = path.substr(0, path.rfind('/'));
    std::vector<std::string> made;
    if (const int rc = make_folder_levels(folder, h == hive::local_machine ? 0755 : 0700, &made))
        return rc;
    if (in_own_folder(path))
        note_made_levels(folder, made);
    const std::string lock_path = path + ".lock";
    for (;;) {
        const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
        if (fd < 0)
            return errno;
        // Held by another process, or by a write group of this one on its own descriptor: wait.
        bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (!locked && errno == EWOULDBLOCK)
            registry_detail::g_lock_waits.fetch_add(1, std::memory_order_release);
        while (!locked && ::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                const int rc = errno;
                ::close(fd);
                return rc;
            }
        }
        // The lock counts only while its file is still the one of that name: an empty store is
        // removed with its lock file (reg_remove_empty_store), and whoever waited on that file
        // takes the lock again on the name's new file.
        struct stat held, named;
        if (::fstat(fd, &held) == 0 && ::stat(lock_path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            *lock_fd = fd;
            return 0;
        }
        ::close(fd);
    }
}

// Runs `change` on the current contents in place. A change that fails has changed nothing
// (every change checks before it changes); should one fail after changing, the tree is read
// from the file again. The caller holds the store's mutex and its file lock.
int change_tree(hive h, store& s, const std::function<int(reg_node&, bool&)>& change, bool* changed)
{
    *changed = false;
    if (const int rc = load(h, s))
        return rc;
    const int rc = change(s.tree, *changed);
    if (rc && *changed) {
        s.cached_result = -1;
        *changed = false;
    }
    return rc;
}

// Runs `change` on the current contents under the store's file lock and writes the result
// back when it returns 0 and `changed` was set; inside this thread's write group, the file is
// written when the group commits.
int transact(hive h, const std::function<int(reg_node&, bool&)>& change)
{
    if (h == hive::classes_root)
        return EACCES;
    store& s = store_of(h);
    {
        std::lock_guard guard(s.lock);
        if (s.group_owner == std::this_thread::get_id()) {
            if (s.group_error)
                return s.group_error;
            bool changed = false;
            const int rc = change_tree(h, s, change, &changed);
            if (changed && !rc) {
                s.dirty = true;
            } else if (rc && s.cached_result < 0 && s.dirty) {
                // The group's earlier changes went with the tree: its commit says so.
                s.dirty = false;
                s.group_error = rc;
            }
            return rc;
        }
    }
    // Another thread's group ends first.
    if (!s.group_mutex.try_lock()) {
        registry_detail::g_lock_waits.fetch_add(1, std::memory_order_release);
        s.group_mutex.lock();
    }
    std::lock_guard group_wait(s.group_mutex, std::adopt_lock);
    std::lock_guard guard(s.lock);
    const std::string path = store_path(h);
    int lock_fd;
    if (const int rc = lock_store(h, path, &lock_fd))
        return rc;
    bool changed = false;
    int rc = change_tree(h, s, change, &changed);
    if (!rc && changed)
        rc = save(h, s, path, s.tree);  // a failed save has dropped the cache: the file is read again
    ::close(lock_fd);  // releases the lock
    return rc;
}

// Runs `look` on the current contents (no file lock: the store file is only ever replaced whole).
int inspect(hive h, const std::function<int(reg_node&)>& look)
{
    store& s = store_of(h);
    std::lock_guard guard(s.lock);
    if (const int rc = load(h, s))
        return rc;
    return look(s.tree);
}

}  // namespace

struct reg_key_handle {
    hive where;
    std::vector<std::string> path;  // folded names from the store's root
    uint32_t access;
    bool predefined;
};

namespace {

reg_key_handle g_classes_root{hive::classes_root, {}, key_all_access, true};
reg_key_handle g_current_user{hive::current_user, {}, key_all_access, true};
reg_key_handle g_local_machine{hive::local_machine, {}, key_all_access, true};

reg_node* find_node(reg_node& root, const std::vector<std::string>& path)
{
    reg_node* node = &root;
    for (const std::string& name : path) {
        node = node->find_subkey(name);
        if (!node)
            return nullptr;
    }
    return node;
}

// Splits a subkey path into its names; one trailing '\' is allowed, empty names are not.
bool split_path(const char* subkey, std::vector<std::string>* names)
{
    names->clear();
    std::string_view rest = subkey ? subkey : "";
    if (!rest.empty() && rest.back() == '\\')
        rest.remove_suffix(1);
    while (!rest.empty()) {
        const size_t cut = rest.find('\\');
        const std::string_view name = rest.substr(0, cut);
        if (!registry_detail::key_name_valid(name))
            return false;
        names->emplace_back(name);
        if (cut == std::string_view::npos)
            break;
        rest.remove_prefix(cut + 1);
        if (rest.empty())
            return false;
    }
    return true;
}

bool is_text_type(uint32_t type) { return type == reg_sz || type == reg_expand_sz || type == reg_multi_sz; }

const char* value_name(const char* name) { return name ? name : ""; }

int new_handle(reg_key parent, const std::vector<std::string>& names, uint32_t access, reg_key* result)
{
    auto* key = new (std::nothrow) reg_key_handle{parent->where, parent->path, access, false};
    if (!key)
        return ENOMEM;
    for (const std::string& name : names)
        key->path.push_back(fold(name));
    *result = key;
    return 0;
}

// Runs `look` on the node a key stands for, once the key's access allows `need`.
int inspect_key(reg_key key, uint32_t need, const std::function<int(reg_node&)>& look)
{
    if (!(key->access & need))
        return EACCES;
    return inspect(key->where, [&](reg_node& root) {
        reg_node* node = find_node(root, key->path);
        return node ? look(*node) : ENOENT;
    });
}

// Changes the node a key stands for, once the key's access allows setting values.
int change_key(reg_key key, const std::function<int(reg_node&, bool&)>& change)
{
    if (!(key->access & key_set_value))
        return EACCES;
    return transact(key->where, [&](reg_node& root, bool& changed) {
        reg_node* node = find_node(root, key->path);
        return node ? change(*node, changed) : ENOENT;
    });
}

}  // namespace

const reg_key hkey_classes_root = &g_classes_root;
const reg_key hkey_current_user = &g_current_user;
const reg_key hkey_local_machine = &g_local_machine;

int reg_create_key(reg_key parent, const char* subkey, uint32_t access, reg_key* result, uint32_t* disposition)
{
    std::vector<std::string> names;
    if (!parent || !result)
        return EINVAL;
    *result = nullptr;
    if (!split_path(subkey, &names))
        return EINVAL;
    // Keys deeper than the store keeps are refused, so none costs more to keep or write.
    size_t path_bytes = 0;
    for (const std::string& name : parent->path)
        path_bytes += name.size() + 1;
    for (const std::string& name : names)
        path_bytes += name.size() + 1;
    if (parent->path.size() + names.size() > registry_detail::max_key_depth ||
        (path_bytes > 0 && path_bytes - 1 > registry_detail::max_key_path))
        return EINVAL;
    bool exists = false, created = false;
    int rc = inspect(parent->where, [&](reg_node& root) {
        reg_node* node = find_node(root, parent->path);
        if (!node)
            return ENOENT;
        for (const std::string& name : names) {
            node = node->find_subkey(name);
            if (!node)
                return 0;
        }
        exists = true;
        return 0;
    });
    if (rc)
        return rc;
    if (!exists) {
        if (!(parent->access & key_create_sub_key))
            return EACCES;
        rc = transact(parent->where, [&](reg_node& root, bool& changed) {
            reg_node* node = find_node(root, parent->path);
            if (!node)
                return ENOENT;
            for (const std::string& name : names) {
                auto& slot = node->subkeys[fold(name)];
                if (!slot) {
                    slot = std::make_unique<reg_node>();
                    slot->name = name;
                    changed = true;
                }
                node = slot.get();
            }
            created = changed;
            return 0;
        });
        if (rc)
            return rc;
    }
    if (disposition)
        *disposition = created ? reg_created_new_key : reg_opened_existing_key;
    return new_handle(parent, names, access, result);
}

int reg_open_key(reg_key parent, const char* subkey, uint32_t access, reg_key* result)
{
    std::vector<std::string> names;
    if (!parent || !result)
        return EINVAL;
    *result = nullptr;
    if (!split_path(subkey, &names))
        return EINVAL;
    const int rc = inspect(parent->where, [&](reg_node& root) {
        reg_node* node = find_node(root, parent->path);
        for (size_t i = 0; node && i < names.size(); ++i)
            node = node->find_subkey(names[i]);
        return node ? 0 : ENOENT;
    });
    return rc ? rc : new_handle(parent, names, access, result);
}

int reg_close_key(reg_key key)
{
    if (!key)
        return EINVAL;
    if (!key->predefined)
        delete key;
    return 0;
}

int reg_query_value(reg_key key, const char* name, uint32_t* type, void* data, uint32_t* size)
{
    if (!key || (data && !size))
        return EINVAL;
    return inspect_key(key, key_query_value, [&](reg_node& node) {
        const reg_value_entry* v = node.find_value(value_name(name));
        if (!v)
            return ENOENT;
        // Text without its terminating zero is handed out with one, and counts it.
        const bool add_zero = is_text_type(v->type) && (v->data.empty() || v->data.back() != '\0');
        const size_t needed = v->data.size() + (add_zero ? 1 : 0);
        if (type)
            *type = v->type;
        if (!size)
            return 0;
        const uint32_t room = *size;
        *size = static_cast<uint32_t>(needed);
        if (!data)
            return 0;
        if (room < needed)
            return reg_more_data;
        std::memcpy(data, v->data.data(), v->data.size());
        if (add_zero)
            static_cast<char*>(data)[v->data.size()] = '\0';
        return 0;
    });
}

int reg_set_value(reg_key key, const char* name, uint32_t type, const void* data, uint32_t size)
{
    if (!key || (!data && size))
        return EINVAL;
    const std::string_view value = value_name(name);
    if (value.size() > registry_detail::max_value_name || size > registry_detail::max_value_data)
        return EINVAL;
    const std::string bytes(static_cast<const char*>(data), data ? size : 0);
    return change_key(key, [&](reg_node& node, bool& changed) {
        if (reg_value_entry* v = node.find_value(value)) {
            changed = v->type != type || v->data != bytes;
            v->type = type;
            v->data = bytes;
        } else {
            node.values.push_back({std::string(value), type, bytes});
            changed = true;
        }
        return 0;
    });
}

int reg_delete_value(reg_key key, const char* name)
{
    if (!key)
        return EINVAL;
    const std::string_view value = value_name(name);
    return change_key(key, [&](reg_node& node, bool& changed) {
        for (auto it = node.values.begin(); it != node.values.end(); ++it) {
            if (registry_detail::names_equal(it->name, value)) {
                node.values.erase(it);
                changed = true;
                return 0;
            }
        }
        return ENOENT;
    });
}

int reg_set_sz(reg_key key, const char* name, const char* text)
{
    if (!text)
        return EINVAL;
    return reg_set_value(key, name, reg_sz, text, static_cast<uint32_t>(std::strlen(text) + 1));
}

int reg_set_dword(reg_key key, const char* name, uint32_t value)
{
    unsigned char bytes[4];
    for (int b = 0; b < 4; ++b)
        bytes[b] = static_cast<unsigned char>(value >> (8 * b));
    return reg_set_value(key, name, reg_dword, bytes, sizeof bytes);
}

int reg_query_dword(reg_key key, const char* name, uint32_t* value)
{
    unsigned char bytes[4] = {};
    uint32_t size = sizeof bytes;
    if (!value)
        return EINVAL;
    const int rc = reg_query_value(key, name, nullptr, bytes, &size);
    if (rc)
        return rc;
    *value = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return 0;
}

int reg_enum_key(reg_key key, uint32_t index, char* name, uint32_t* name_size)
{
    if (!key || !name || !name_size)
        return EINVAL;
    return inspect_key(key, key_enumerate_sub_keys, [&](reg_node& node) {
        if (index >= node.subkeys.size())
            return reg_no_more_items;
        auto it = node.subkeys.begin();
        std::advance(it, index);
        const std::string& found = it->second->name;
        if (found.size() + 1 > *name_size)
            return reg_more_data;
        std::memcpy(name, found.c_str(), found.size() + 1);
        *name_size = static_cast<uint32_t>(found.size());
        return 0;
    });
}

int reg_query_info_key(reg_key key, uint32_t* subkeys, uint32_t* values)
{
    if (!key)
        return EINVAL;
    return inspect_key(key, key_query_value, [&](reg_node& node) {
        if (subkeys)
            *subkeys = static_cast<uint32_t>(node.subkeys.size());
        if (values)
            *values = static_cast<uint32_t>(node.values.size());
        return 0;
    });
}

int reg_delete_key(reg_key parent, const char* subkey)
{
    std::vector<std::string> names;
    if (!parent || !subkey || !split_path(subkey, &names) || names.empty())
        return EINVAL;
    return transact(parent->where, [&](reg_node& root, bool& changed) {
        reg_node* node = find_node(root, parent->path);
        for (size_t i = 0; node && i + 1 < names.size(); ++i)
            node = node->find_subkey(names[i]);
        if (!node)
            return ENOENT;
        const auto it = node->subkeys.find(fold(names.back()));
        if (it == node->subkeys.end())
            return ENOENT;
        if (!it->second->subkeys.empty())
            return ENOTEMPTY;
        node->subkeys.erase(it);
        changed = true;
        return 0;
    });
}

std::string reg_store_file(reg_key key)
{
    return key ? store_path(key->where) : std::string();
}

bool reg_store_damage(reg_key key, reg_damage* damage)
{
    if (!key || !damage)
        return false;
    store& s = store_of(key->where);
    std::lock_guard guard(s.lock);
    load(key->where, s);
    if (!s.damage_pending)
        return false;
    s.damage_pending = false;
    std::snprintf(damage->file, sizeof damage->file, "%s", s.damaged_file.c_str());
    damage->line = s.damaged_line;
    std::snprintf(damage->kept_as, sizeof damage->kept_as, "%s", s.damaged_copy.c_str());
    return true;
}

int reg_remove_empty_store(reg_key key)
{
    if (!key || key->where == hive::classes_root)
        return EINVAL;
    const hive h = key->where;
    store& s = store_of(h);
    std::lock_guard group_wait(s.group_mutex);
    std::lock_guard guard(s.lock);
    const std::string path = store_path(h);
    const std::string lock_path = path + ".lock";
    if (path.empty() || (::access(path.c_str(), F_OK) != 0 && ::access(lock_path.c_str(), F_OK) != 0))
        return 0;
    int lock_fd;
    if (const int rc = lock_store(h, path, &lock_fd))
        return rc;
    int rc = load(h, s);
    if (!rc && (!s.tree.values.empty() || !s.tree.subkeys.empty()))
        rc = ENOTEMPTY;
    if (!rc && ::unlink(path.c_str()) != 0 && errno != ENOENT)
        rc = errno;
    if (!rc) {
        s.cached_result = -1;
        ::unlink(lock_path.c_str());  // while it is held: see lock_store
    }
    ::close(lock_fd);
    // The per-user store's own folder ("tamvista" in the user's configuration or data folder)
    // and the levels made for it.
    if (!rc && in_own_folder(path))
        remove_folder_and_made_levels(path.substr(0, path.rfind('/')));
    return rc;
}

reg_write_group::reg_write_group(reg_key key)
{
    if (!key || key->where == hive::classes_root)
        return;
    hive_ = static_cast<int>(key->where);
    store& s = g_stores[hive_];
    s.group_mutex.lock();
    std::lock_guard guard(s.lock);
    s.group_owner = std::this_thread::get_id();
    s.group_error = lock_store(key->where, store_path(key->where), &s.group_lock_fd);
    s.dirty = false;
}

reg_write_group::~reg_write_group() { commit(); }

int reg_write_group::commit()
{
    if (hive_ < 0)
        return 0;
    const hive h = static_cast<hive>(hive_);
    hive_ = -1;
    store& s = store_of(h);
    int rc = 0;
    {
        std::lock_guard guard(s.lock);
        rc = s.group_lock_fd >= 0 ? s.group_error : 0;
        if (!rc && s.dirty)
            rc = save(h, s, store_path(h), s.tree);
        if (s.group_lock_fd >= 0)
            ::close(s.group_lock_fd);
        s.group_lock_fd = -1;
        s.group_error = 0;
        s.dirty = false;
        s.group_owner = std::thread::id();
    }
    s.group_mutex.unlock();
    return rc;
}

void reg_store_failure(reg_key key, int code, char* text, size_t size)
{
    if (!text || size == 0)
        return;
    text[0] = '\0';
    if (!key)
        return;
    const hive h = key->where;
    const std::string path = store_path(h);
    std::string why;
    if (const char* dir = std::getenv("TAM_REGISTRY_DIR"); dir && *dir && code == ENOTDIR) {
        struct stat st;
        if (::stat(dir, &st) == 0 && !S_ISDIR(st.st_mode))
            why = std::string("TAM_REGISTRY_DIR names ") + dir + ", which is not a folder";
    }
    if (why.empty() && (code == EISDIR || code == not_regular_file)) {
        std::lock_guard guard(store_of(h).lock);
        why = path + " is " + store_of(h).refused_kind + ", not a regular file";
    }
    if (why.empty())
        why = (path.empty() ? std::string("the store has no file") : path) + ": " + error_description(code);
    std::snprintf(text, size, "%s", why.c_str());
}

}  // namespace plat
