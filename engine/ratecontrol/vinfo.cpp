#include "engine/ratecontrol/vinfo.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/core/log.h"
#include "platform/error.h"
#include "platform/file.h"

namespace tam {

namespace {

constexpr size_t write_buffer_bytes = 16384;  // 64 records per write
constexpr size_t name_room = tam_name_size;   // names up to 255 characters

struct vinfo_module {
    plat::file* write_file = nullptr;
    bool writing = false;  // the open created a new file
    bool open = false;
    vinfo_header* header = nullptr;  // own buffer while writing, the mapped file while reading
    vinfo_record* records = nullptr;
    char name[name_room] = {};
    size_t buffered = 0;  // bytes in write_buffer
    plat::mapping view;
};

vinfo_module state;
alignas(64) unsigned char write_buffer[write_buffer_bytes];
alignas(64) vinfo_header header_buffer;
vinfo_record index_scratch;
vinfo_record frame_scratch;

int32_t mapped_record_count()
{
    if (state.view.size < vinfo_header_bytes)
        return 0;
    return static_cast<int32_t>((state.view.size - vinfo_header_bytes) / vinfo_record_bytes);
}

// Writes all of buf to the write handle; false with the code in plat::last_error().
bool write_all(const void* buf, size_t size)
{
    size_t done = 0;
    if (!plat::file_write(state.write_file, buf, size, &done))
        return false;
    if (done != size) {
        plat::set_last_error(EIO);
        return false;
    }
    return true;
}

uint32_t code_of_last_error()
{
    return static_cast<uint32_t>(plat::last_error());
}

// Maps the whole file read/write. The file handle is closed once the view exists. The view
// writes the file as the final pass goes, so it takes the hold of the other writers: the hold
// stays with the open file while the view is there, and another program's writer (another
// instance's analysis pass of the same file) is refused rather than emptying it under the view.
int vinfo_map(const char* name)
{
    plat::file* f =
        plat::file_open(name, plat::open_read | plat::open_write | plat::open_existing | plat::open_share_read);
    if (!f)
        return -1;
    int64_t size = 0;
    bool ok = plat::file_size(f, &size);
    // The size is a signed 32-bit count: empty files and files of 2 GiB or more are refused.
    if (ok && (size <= 0 || size > INT32_MAX)) {
        plat::set_last_error(size <= 0 ? EINVAL : EFBIG);
        ok = false;
    }
    if (ok)
        ok = plat::file_map(f, &state.view);
    const int code = plat::last_error();
    plat::file_close(f);
    if (!ok) {
        state.view = {};
        plat::set_last_error(code);
        return -1;
    }
    return 0;
}

// Flushes and unmaps the view. False (code in plat::last_error()) when either step failed;
// the view is gone either way.
bool vinfo_unmap()
{
    if (!state.view.base)
        return true;
    bool ok = plat::mapping_flush(&state.view);
    int code = ok ? 0 : plat::last_error();
    if (!plat::mapping_unmap(&state.view)) {
        if (ok)
            code = plat::last_error();
        ok = false;
    }
    state.view = {};
    state.header = nullptr;
    state.records = nullptr;
    if (!ok)
        plat::set_last_error(code);
    return ok;
}

void build_header(vinfo_header& h, const tam_params& p)
{
    std::memset(&h, 0, sizeof h);
    std::memset(h.magic, 0x1A, sizeof h.magic);
    std::memcpy(h.magic, vinfo_magic, sizeof vinfo_magic);
    if (p.xe_source_name_ptr) {
        const size_t n = strnlen(p.xe_source_name_ptr, sizeof h.source_name - 1);
        std::memcpy(h.source_name, p.xe_source_name_ptr, n);
    }
    h.width = p.ve_w;
    h.height = p.ve_h;
    h.aspect_ratio_code = p.ve_aspect_ratio;
    h.frame_rate_index = p.ve_frame_rate_code;
    h.i32_pulldown = p.ve_i32_pulldown;
    h.gop_b_run = p.ve_gop_b_count;
    h.gop_anchors_minus1 = p.ve_gop_p_count;
    h.gop_length = p.ve_gop_length;
    h.gops_per_seq_header = p.ve_seq_hdr_gops;
    h.reserved_230 = -1;
    h.first_time_code = p.ve_tc_begin;
    h.end_time_code = p.ve_tc_end;
    h.alloc_scale_first = -1.0f;
    h.alloc_scale_final = -1.0f;
    h.user_intra_matrix_on = p.ve_user_intra_matrix;
    h.user_non_intra_matrix_on = p.ve_user_non_intra_matrix;
    std::memcpy(h.intra_matrix, p.ve_intra_matrix, 64);
    std::memcpy(h.non_intra_matrix, p.ve_non_intra_matrix, 64);
    std::memcpy(h.frame_keyed_list, p.ve_key_frames, sizeof h.frame_keyed_list);
    std::memcpy(h.frame_keyed_list_copy, p.ve_key_frames, sizeof h.frame_keyed_list_copy);
}

}  // namespace

int vinfo_stored_settings(tam_params* record, char* reason)
{
    if (!state.header)
        return -1;
    const vinfo_header& h = *state.header;
    tam_params& loaded = *record;
    loaded.ve_w = h.width;
    loaded.ve_h = h.height;
    loaded.ve_aspect_ratio = h.aspect_ratio_code;
    loaded.ve_frame_rate_code = h.frame_rate_index;
    loaded.ve_i32_pulldown = h.i32_pulldown;
    loaded.ve_gop_p_count = h.gop_anchors_minus1;
    loaded.ve_gop_b_count = h.gop_b_run;
    loaded.ve_gop_length = h.gop_length;
    loaded.ve_seq_hdr_gops = h.gops_per_seq_header;
    std::memcpy(loaded.ve_key_frames, h.frame_keyed_list, sizeof loaded.ve_key_frames);
    loaded.ve_tc_begin = h.first_time_code;
    loaded.ve_tc_end = h.end_time_code;
    loaded.ve_tc_begin_on = 1;
    // An end of 00:00:00:00 would end the pass before its first frame: the analysis pass had no
    // end, and neither has the final pass.
    loaded.ve_tc_end_on = h.end_time_code != 0 ? 1 : 0;
    loaded.ve_user_intra_matrix = h.user_intra_matrix_on;
    std::memcpy(loaded.ve_intra_matrix, h.intra_matrix, 64);
    loaded.ve_user_non_intra_matrix = h.user_non_intra_matrix_on;
    std::memcpy(loaded.ve_non_intra_matrix, h.non_intra_matrix, 64);

    reason[0] = '\0';
    // MPEG-1 streams store their pel aspect ratio code (1 to 14), MPEG-2 streams their
    // aspect ratio information (1 to 4).
    const int32_t aspect_max = loaded.ve_mpeg1 ? 14 : 4;
    if (loaded.ve_aspect_ratio < 1 || loaded.ve_aspect_ratio > aspect_max) {
        std::snprintf(reason, tam_errbuf_room, "aspect_ratio_code[=%d] is not 1 to %d", loaded.ve_aspect_ratio,
                      aspect_max);
        return -1;
    }
    for (int k = 0; k < 64; ++k) {
        if (loaded.ve_intra_matrix[k] == 0 || loaded.ve_non_intra_matrix[k] == 0) {
            std::snprintf(reason, tam_errbuf_room, "a quantiser matrix has a zero weight at position %d", k);
            return -1;
        }
    }
    return 0;
}

const char* vinfo_name()
{
    return state.name;
}


char* info_file_error(const char* text, char* errbuf, uint32_t code)
{
    errbuf_set(errbuf, "*** %s ***\n%s", text, plat::error_lines(static_cast<int>(code), 255).c_str());
    return errbuf;
}

int vinfo_file_open(char* errbuf, const tam_params* record, const char* name, int32_t create, int32_t* created,
                    int32_t validate)
{
    state.writing = false;
    state.open = false;
    *created = 0;
    if (!name)
        name = "";
    // The name fields hold 255 characters; a longer name would open another file than the
    // one the caller named.
    const size_t length = strnlen(name, name_room);
    if (length >= name_room) {
        state.name[0] = '\0';
        errbuf_set(errbuf, "The file name is too long (more than %d characters): <%.64s...>",
                   static_cast<int>(name_room - 1), name);
        return -1;
    }
    std::memcpy(state.name, name, length + 1);

    if (create) {
        // Read sharing only, as the stream writers open their files: another writer's file is
        // refused, not emptied.
        state.write_file = plat::file_open(name, plat::open_write | plat::open_create_always | plat::open_share_read);
        if (!state.write_file) {
            const uint32_t code = code_of_last_error();
            char text[name_room + 64];
            std::snprintf(text, sizeof text, "Could not create or open the file <%s>", name);
            info_file_error(text, errbuf, code);
            return -1;
        }
        *created = 1;
        state.buffered = 0;
        state.writing = true;
        build_header(header_buffer, *record);
        if (!write_all(&header_buffer, sizeof header_buffer)) {
            const uint32_t code = code_of_last_error();
            info_file_error("Could not write information-file", errbuf, code);
            plat::file_close(state.write_file);
            state.write_file = nullptr;
            state.writing = false;
            return -1;
        }
        state.header = &header_buffer;
        state.records = nullptr;
        state.open = true;
        return 0;
    }

    plat::file* probe = plat::file_open(name, plat::open_read | plat::open_write | plat::open_existing);
    if (!probe) {
        const uint32_t code = code_of_last_error();
        char text[name_room + 64];
        std::snprintf(text, sizeof text, "Could not open the file <%s>", name);
        info_file_error(text, errbuf, code);
        return -1;
    }
    plat::file_close(probe);
    if (vinfo_map(name) != 0) {
        info_file_error("Could not open or create the file", errbuf, code_of_last_error());
        vinfo_close(nullptr);
        return -1;
    }
    // A file shorter than its header cannot be one of ours: the magic check and every header
    // field stay inside what was mapped.
    const auto* bytes = static_cast<const unsigned char*>(state.view.base);
    bool magic_ok = state.view.size >= vinfo_header_bytes;
    for (size_t k = 0; magic_ok && k < sizeof vinfo_magic; ++k)
        magic_ok = bytes[k] == static_cast<unsigned char>(vinfo_magic[k]);
    if (!magic_ok) {
        vinfo_unmap();
        errbuf_set(errbuf, "Invalid video information file or version mismatch");
        return -1;
    }
    state.header = static_cast<vinfo_header*>(state.view.base);
    state.records = reinterpret_cast<vinfo_record*>(static_cast<unsigned char*>(state.view.base) + vinfo_header_bytes);
    state.open = true;
    if (validate && vinfo_validate(errbuf) != 0) {
        vinfo_close(nullptr);
        return -1;
    }
    return 0;
}

int vinfo_validate(char* errbuf)
{
    if (!state.view.base || !state.header) {
        errbuf_set(errbuf, "Bad data frames=0<%s>\n", state.name);
        return -1;
    }
    const int32_t n = mapped_record_count();
    if (n == 0) {
        errbuf_set(errbuf, "Bad data frames=0<%s>\n", state.name);
        return -1;
    }
    uint32_t min_tc = UINT32_MAX;
    uint32_t max_tc = 0;
    int32_t type_count[3] = {};
    int32_t type_fields[3] = {};
    int32_t total_fields = 0;
    for (int32_t k = 0; k < n; ++k) {
        vinfo_record& r = state.records[k];
        min_tc = std::min(min_tc, r.time_code);
        max_tc = std::max(max_tc, r.time_code);
        // These fields index tables of the final pass: a record outside them is refused.
        if (r.picture_type < PICTURE_TYPE_I || r.picture_type > PICTURE_TYPE_B || r.ratio_row < 0 || r.ratio_row > 4 ||
            (r.fields != 2 && r.fields != 3)) {
            errbuf_set(errbuf, "Bad data <%s>\n", state.name);
            return -1;
        }
        const vinfo_sample* first = nullptr;
        for (const vinfo_sample& s : r.sample) {
            if (!(s.size > 0))
                continue;
            if (!(s.activity > 0)) {
                errbuf_set(errbuf, "Bad data <%s> act\n", state.name);
                return -1;
            }
            if (!(s.q > 0)) {
                errbuf_set(errbuf, "Bad data <%s> qsv\n", state.name);
                return -1;
            }
            if (!first)
                first = &s;
        }
        if (!first) {
            errbuf_set(errbuf, "Bad data <%s>\n", state.name);
            return -1;
        }
        r.complexity = first->q * first->size;
        r.activity = first->activity;
        ++type_count[r.picture_type - 1];
        type_fields[r.picture_type - 1] += r.fields;
        total_fields += r.fields;
    }
    vinfo_header& h = *state.header;
    h.first_record_time_code = state.records[0].time_code;
    h.last_record_time_code = state.records[n - 1].time_code;
    h.min_time_code = min_tc;
    h.max_time_code = max_tc;
    std::memcpy(h.type_count, type_count, sizeof type_count);
    h.record_count = n;
    std::memset(h.reserved_25c, 0, sizeof h.reserved_25c);
    std::memcpy(h.type_fields, type_fields, sizeof type_fields);
    h.total_fields = total_fields;
    std::memset(h.reserved_27c, 0, sizeof h.reserved_27c);
    return 0;
}

int vinfo_close(char* errbuf)
{
    int result = 0;
    if (state.view.base) {
        // A mapped file's records are the final pass's results: losing them is a failure.
        if (!vinfo_unmap()) {
            if (errbuf)
                info_file_error("Could not write information-file", errbuf, code_of_last_error());
            result = -1;
        }
    } else if (state.buffered > 0) {
        if (!write_all(write_buffer, state.buffered)) {
            if (errbuf)
                info_file_error("Could not write information-file", errbuf, code_of_last_error());
            return -1;
        }
        state.buffered = 0;
    }
    if (state.write_file) {
        if (!plat::file_close(state.write_file)) {
            if (errbuf)
                info_file_error("Could not close the file", errbuf, code_of_last_error());
            result = -1;
        }
        state.write_file = nullptr;
    }
    state.open = false;
    state.writing = false;
    state.header = nullptr;
    state.records = nullptr;
    return result;
}

int vinfo_flush(char* errbuf)
{
    if (!state.view.base)
        return 0;
    if (!plat::mapping_flush(&state.view)) {
        info_file_error("Could not write information-file", errbuf, code_of_last_error());
        return -1;
    }
    return 0;
}

int vinfo_record_by_index(char*, int32_t index, vinfo_record** rec)
{
    *rec = nullptr;
    if (!state.open)
        return -1;
    if (state.writing) {
        std::memset(&index_scratch, 0, sizeof index_scratch);
        *rec = &index_scratch;
        return 0;
    }
    if (index < 0 || index >= mapped_record_count())
        return -1;
    *rec = &state.records[index];
    return 0;
}

int vinfo_record_by_frame(char*, int32_t frame_number, vinfo_record** rec)
{
    *rec = nullptr;
    if (!state.open)
        return -1;
    if (state.writing) {
        std::memset(&frame_scratch, 0, sizeof frame_scratch);
        *rec = &frame_scratch;
        return 0;
    }
    const int32_t n = mapped_record_count();
    if (n == 0)
        return -1;
    // Coding order runs at most a few pictures behind display order.
    int32_t k = frame_number > 6 ? frame_number - 6 : 0;
    if (k > n - 1)
        k = n - 1;
    for (; k < n; ++k) {
        if (state.records[k].frame_number == frame_number) {
            *rec = &state.records[k];
            return 0;
        }
    }
    return -1;
}

int vinfo_append(char* errbuf, int32_t, const vinfo_record* rec)
{
    if (!state.writing)
        return 0;
    auto write_buffer_out = [errbuf] {
        if (!write_all(write_buffer, state.buffered)) {
            info_file_error("Could not write information-file", errbuf, code_of_last_error());
            return false;
        }
        state.buffered = 0;
        return true;
    };
    // A full buffer is left by a failed write: it goes out first, so nothing is ever copied
    // past its end.
    if (state.buffered == write_buffer_bytes && !write_buffer_out())
        return -1;
    std::memcpy(write_buffer + state.buffered, rec, vinfo_record_bytes);
    state.buffered += vinfo_record_bytes;
    if (state.buffered == write_buffer_bytes && !write_buffer_out())
        return -1;
    return 0;
}

int vinfo_set_source(char* errbuf, const char* source)
{
    if (!state.view.base) {
        errbuf_set(errbuf, "The video information file is not open");
        return -1;
    }
    vinfo_header& h = *state.header;
    std::memset(h.source_name, 0, sizeof h.source_name);
    if (source)
        std::memcpy(h.source_name, source, strnlen(source, sizeof h.source_name - 1));
    const int32_t n = mapped_record_count();
    for (int32_t k = 0; k < n; ++k)
        state.records[k].stream_offset = 0;
    return 0;
}

int vinfo_prepare_pass2(char* errbuf)
{
    const int32_t n = state.view.base ? mapped_record_count() : 0;
    for (int32_t k = 0; k < n; ++k) {
        vinfo_record& r = state.records[k];
        r.work = r.alloc;
        r.gop_class = r.seq_start ? 2 : -1;
    }
    return vinfo_flush(errbuf);
}

vinfo_header* vinfo_header_ptr()
{
    return state.open ? state.header : nullptr;
}

void vinfo_reset()
{
    vinfo_close(nullptr);
    if (state.write_file)
        plat::file_close(state.write_file);  // records that could not be written are dropped
    state = vinfo_module{};
}

}  // namespace tam
