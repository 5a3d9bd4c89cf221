#include "setup/fdi.h"

#include <mspack.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace setup {

const char* fdi_error_text(int code)
{
    switch (code) {
    case fdi_ok: return "No error";
    case fdi_cabinet_not_found: return "Cabinet not found";
    case fdi_not_a_cabinet: return "Not a cabinet";
    case fdi_unknown_version: return "Unknown cabinet version";
    case fdi_corrupt_cabinet: return "Corrupt cabinet";
    case fdi_alloc_fail: return "Memory allocation failed";
    case fdi_bad_compression_type: return "Unknown compression type";
    case fdi_decompress_fail: return "Failure decompressing data";
    case fdi_target_file: return "Failure writing to target file";
    case fdi_reserve_mismatch: return "Cabinets in set have different RESERVE sizes";
    case fdi_wrong_cabinet: return "Cabinet returned on fdintNEXT_CABINET is incorrect";
    case fdi_user_abort: return "User aborted";
    default: return "Unknown error";
    }
}

// libmspack reaches files through a table of operations whose first argument is the table
// itself; the context begins with that table so the operations find their way back to it.
struct fdi_context {
    mspack_system system;
    fdi_file_ops* ops = nullptr;
    mscab_decompressor* cab = nullptr;
    // The handle the file being extracted goes to, set around each extraction.
    fdi_handle output = 0;
};

namespace {

struct fdi_file {
    fdi_context* context;
    fdi_handle handle;
    bool output;
};

fdi_context* context_of(mspack_system* system) { return reinterpret_cast<fdi_context*>(system); }
fdi_file* file_of(mspack_file* f) { return reinterpret_cast<fdi_file*>(f); }

mspack_file* sys_open(mspack_system* system, const char* name, int mode)
{
    fdi_context* c = context_of(system);
    fdi_handle h;
    bool output = false;
    if (mode == MSPACK_SYS_OPEN_READ) {
        h = c->ops->open(name);
        if (h == -1)
            return nullptr;
    } else if (mode == MSPACK_SYS_OPEN_WRITE && c->output != 0) {
        h = c->output;
        output = true;
    } else {
        return nullptr;
    }
    auto* f = new (std::nothrow) fdi_file{c, h, output};
    if (!f && !output)
        c->ops->close(h);
    return reinterpret_cast<mspack_file*>(f);
}

// The output handle belongs to the notification, which closes it after the file's data.
void sys_close(mspack_file* file)
{
    fdi_file* f = file_of(file);
    if (!f->output)
        f->context->ops->close(f->handle);
    delete f;
}

int sys_read(mspack_file* file, void* buffer, int bytes)
{
    fdi_file* f = file_of(file);
    return bytes < 0 ? -1 : f->context->ops->read(f->handle, buffer, static_cast<unsigned>(bytes));
}

int sys_write(mspack_file* file, void* buffer, int bytes)
{
    fdi_file* f = file_of(file);
    if (!f->output || bytes < 0)
        return -1;
    return f->context->ops->write(f->handle, buffer, static_cast<unsigned>(bytes));
}

int sys_seek(mspack_file* file, off_t offset, int mode)
{
    fdi_file* f = file_of(file);
    const int origin = mode == MSPACK_SYS_SEEK_START ? SEEK_SET : mode == MSPACK_SYS_SEEK_CUR ? SEEK_CUR : SEEK_END;
    return f->context->ops->seek(f->handle, offset, origin) == -1 ? 1 : 0;
}

off_t sys_tell(mspack_file* file)
{
    fdi_file* f = file_of(file);
    return static_cast<off_t>(f->context->ops->seek(f->handle, 0, SEEK_CUR));
}

void sys_message(mspack_file*, const char*, ...) {}
void* sys_alloc(mspack_system*, size_t bytes) { return std::malloc(bytes); }
void sys_free(void* p) { std::free(p); }
void sys_copy(void* src, void* dest, size_t bytes) { std::memmove(dest, src, bytes); }

int error_code(int mspack_error)
{
    switch (mspack_error) {
    case MSPACK_ERR_OK: return fdi_ok;
    case MSPACK_ERR_OPEN: return fdi_cabinet_not_found;
    case MSPACK_ERR_SIGNATURE: return fdi_not_a_cabinet;
    case MSPACK_ERR_NOMEMORY: return fdi_alloc_fail;
    case MSPACK_ERR_WRITE: return fdi_target_file;
    case MSPACK_ERR_DECRUNCH: return fdi_decompress_fail;
    default: return fdi_corrupt_cabinet;  // short reads, failed seeks, bad headers and checksums
    }
}

}  // namespace

fdi_context* fdi_create(fdi_file_ops& ops, int* error)
{
    auto* c = new (std::nothrow) fdi_context;
    if (!c) {
        *error = fdi_alloc_fail;
        return nullptr;
    }
    c->system = mspack_system{sys_open, sys_close, sys_read, sys_write, sys_seek, sys_tell,
                              sys_message, sys_alloc, sys_free, sys_copy, nullptr};
    c->ops = &ops;
    c->cab = mspack_create_cab_decompressor(&c->system);
    if (!c->cab) {
        delete c;
        *error = fdi_alloc_fail;
        return nullptr;
    }
    *error = fdi_ok;
    return c;
}

bool fdi_copy(fdi_context* c, const std::string& name, const std::string& folder, fdi_notification& notify,
              int* error)
{
    const std::string path = folder + name;
    mscabd_cabinet* cab = c->cab->open(c->cab, path.c_str());
    if (!cab) {
        *error = error_code(c->cab->last_error(c->cab));
        return false;
    }
    *error = fdi_ok;
    for (mscabd_file* f = cab->files; f; f = f->next) {
        fdi_file_info info;
        info.name = f->filename ? f->filename : "";
        info.size = f->length;
        info.attributes = f->attribs;
        info.year = f->date_y;
        info.month = f->date_m;
        info.day = f->date_d;
        info.hour = f->time_h;
        info.minute = f->time_m;
        info.second = f->time_s;

        const fdi_handle h = notify.copy_file(info);
        if (h == -1) {
            *error = fdi_user_abort;
            break;
        }
        if (h == 0)
            continue;
        c->output = h;
        const int result = c->cab->extract(c->cab, f, "");
        c->output = 0;
        if (result != MSPACK_ERR_OK) {
            c->ops->close(h);
            *error = error_code(result);
            break;
        }
        if (!notify.close_file_info(h, info)) {
            *error = fdi_user_abort;
            break;
        }
    }
    c->cab->close(c->cab, cab);
    return *error == fdi_ok;
}

bool fdi_destroy(fdi_context* c)
{
    if (!c)
        return false;
    mspack_destroy_cab_decompressor(c->cab);
    delete c;
    return true;
}

}  // namespace setup
