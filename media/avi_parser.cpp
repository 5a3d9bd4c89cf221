#include "media/avi_parser.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/log.h"
#include "platform/error.h"
#include "platform/file.h"

namespace media {

namespace {

constexpr uint32_t fcc_riff = make_fourcc("RIFF");
constexpr uint32_t fcc_list = make_fourcc("LIST");
constexpr uint32_t fcc_avi = make_fourcc("AVI ");
constexpr uint32_t fcc_hdrl = make_fourcc("hdrl");
constexpr uint32_t fcc_avih = make_fourcc("avih");
constexpr uint32_t fcc_strl = make_fourcc("strl");
constexpr uint32_t fcc_strh = make_fourcc("strh");
constexpr uint32_t fcc_strf = make_fourcc("strf");
constexpr uint32_t fcc_indx = make_fourcc("indx");
constexpr uint32_t fcc_odml = make_fourcc("odml");
constexpr uint32_t fcc_dmlh = make_fourcc("dmlh");
constexpr uint32_t fcc_movi = make_fourcc("movi");
constexpr uint32_t fcc_idx1 = make_fourcc("idx1");
constexpr uint32_t fcc_vids = make_fourcc("vids");
constexpr uint32_t fcc_auds = make_fourcc("auds");
constexpr uint32_t fcc_iavs = make_fourcc("iavs");
constexpr uint32_t fcc_dvsd = make_fourcc("dvsd");
constexpr uint32_t fcc_dsvd = make_fourcc("dsvd");
constexpr uint32_t fcc_cdvc_upper = make_fourcc("CDVC");
constexpr uint32_t fcc_cdvc_lower = make_fourcc("cdvc");

constexpr uint16_t stream_00 = 0x3030;  // "00"
constexpr uint16_t stream_01 = 0x3130;  // "01"

constexpr int V = avi_video_handle;
constexpr int A = avi_audio_handle;

int fail(avi_parser* p, const char* format, ...) __attribute__((format(printf, 2, 3)));
int fail(avi_parser* p, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(p->error_text, sizeof p->error_text, format, ap);
    va_end(ap);
    return -1;
}

// Copies a text, cut to the destination's size.
void copy_text(char* destination, size_t size, const char* text)
{
    const size_t n = std::min(std::strlen(text), size - 1);
    std::memcpy(destination, text, n);
    destination[n] = '\0';
}

unsigned long ul(uint64_t v) { return static_cast<unsigned long>(v); }

int fail_index(avi_parser* p, uint64_t n) { return fail(p, "index (%lu) out of range.", ul(n)); }
int fail_offset(avi_parser* p, int64_t position)
{
    return fail(p, "offset (%" PRId64 ") out of range.", position);
}

plat::file* handle(avi_parser* p, int which) { return which == V ? p->video_file : p->audio_file; }

// Reads what is there of count bytes at the current position; false on a failed read.
bool read_some(avi_parser* p, int which, size_t count, void* buffer, size_t* got)
{
    *got = 0;
    if (!plat::file_read(handle(p, which), buffer, count, got)) {
        char sys[error_text_size];
        fail(p, "ReadFile: %s", format_last_error(sys));
        return false;
    }
    return true;
}

int read_at(avi_parser* p, int which, int64_t position, size_t count, void* buffer)
{
    if (set_file_pos(p, which, position, avi_seek_method::begin))
        return -1;
    return avi_parser_read(p, which, count, buffer) == 0 ? 0 : -1;
}

// True when [position, position + size) lies within the file.
bool in_file(const avi_parser* p, uint64_t position, uint64_t size)
{
    const auto file_size = static_cast<uint64_t>(p->file_size);
    return position <= file_size && size <= file_size - position;
}

// A chunk header: id, size, and the file position of the chunk's data.
struct chunk_header {
    uint32_t id;
    uint32_t size;
    int64_t data;
};

// Chunks of odd size are followed by one pad byte.
int64_t chunk_end(const chunk_header& c) { return c.data + c.size + (c.size & 1); }

int read_header_at(avi_parser* p, int which, int64_t position, chunk_header* c)
{
    uint8_t b[8];
    if (read_at(p, which, position, 8, b))
        return -1;
    *c = {load_le32(b), load_le32(b + 4), position + 8};
    return 0;
}

// A header read where the end of the file is the normal end of a walk: no message.
bool peek_header(avi_parser* p, int which, int64_t position, chunk_header* c)
{
    uint8_t b[8];
    size_t got = 0;
    if (!plat::file_read_at(handle(p, which), b, 8, position, &got) || got != 8)
        return false;
    *c = {load_le32(b), load_le32(b + 4), position + 8};
    return true;
}

// Reads a chunk's data into a fixed record: at most the record's size, the rest of a
// shorter chunk left zero, so a short chunk never pulls in the bytes that follow it.
int read_record(avi_parser* p, const chunk_header& c, void* record, size_t record_size)
{
    std::memset(record, 0, record_size);
    return read_at(p, V, c.data, std::min<size_t>(c.size, record_size), record);
}

avi_chunk_table* table_of(avi_stream_part* part) { return reinterpret_cast<avi_chunk_table*>(part->index); }

avi_chunk_entry table_entry(const avi_stream_part* part, uint32_t k)
{
    avi_chunk_entry e;
    std::memcpy(&e, part->index + sizeof(avi_chunk_table) + sizeof(avi_chunk_entry) * size_t{k}, sizeof e);
    return e;
}

bool stream_matches(uint32_t id, uint16_t stream_number) { return (id & 0xFFFF) == stream_number; }

void free_index(avi_stream_part* part)
{
    std::free(part->index);
    part->index = nullptr;
    part->index_capacity = 0;
    part->index_bytes = 0;
    part->loaded_chunk = -1;
}

// Makes the index buffer hold at least size bytes; its contents are not kept.
int reserve_index(avi_parser* p, avi_stream_part* part, size_t size)
{
    if (part->index_capacity >= size && part->index)
        return 0;
    free_index(part);
    part->index = static_cast<uint8_t*>(std::malloc(std::max<size_t>(size, 1)));
    if (!part->index)
        return fail(p, "malloc(%lu) failed.", ul(size));
    part->index_capacity = size;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Video

// Reads the stored data of one frame into the buffer; a dropped frame (size 0) right after
// a frame with data delivers that data again when repeat_dropped is set.
int deliver_frame(avi_parser* p, uint32_t frame, int64_t position, uint32_t size, uint32_t flags,
                  bool repeat_dropped, uint8_t* buffer, size_t capacity, uint32_t* bytes, uint32_t* out_flags)
{
    uint32_t delivered = 0;
    if (size == 0 && repeat_dropped && frame > 0 && p->last_data_frame == int64_t{frame} - 1) {
        position = p->last_data_position;
        size = p->last_data_size;
    }
    if (size > 0) {
        if (size > capacity)
            return fail(p, "Frame %lu needs %lu bytes, more than the buffer's %lu.", ul(frame), ul(size),
                        ul(capacity));
        if (read_at(p, V, position, size, buffer))
            return -1;
        p->last_data_frame = frame;
        p->last_data_position = position;
        p->last_data_size = size;
        delivered = size;
    }
    p->last_frame_read = frame;
    *bytes = delivered;
    *out_flags = flags;
    p->frame_hook(p, buffer, delivered);
    return 0;
}

// Reads the frames from key to frame - 1 through the installed video_read and lets the
// decoder see each one, so that frame can be decoded next.
int preroll_from(avi_parser* p, uint32_t key, uint32_t frame, avi_decoder* decoder, const bitmap_info* out_format,
                 uint8_t* buffer, size_t capacity, void* destination)
{
    for (uint32_t f = key; f < frame; ++f) {
        uint32_t n = 0;
        uint32_t flags = 0;
        const int r = p->video_read(p, f, buffer, capacity, &n, &flags);
        if (r < 0)
            return -1;
        if (r > 0)
            return 0;
        if (n > 0 && decoder) {
            p->video_format.header.biSizeImage = n;
            decoder->decompress(decoder, decompress_preroll, &p->video_format, buffer, out_format, destination);
        }
    }
    return 0;
}

// Super index: the first entry whose range reaches past x, or -1.
int find_super_entry(const avi_stream_part* part, int64_t x)
{
    const int n = static_cast<int>(part->super_header.nEntriesInUse);
    for (int i = 0; i < n; ++i)
        if (x < part->super_start[i + 1])
            return i;
    return -1;
}

// Loads 'ix##' chunk i of a super index into the stream's index buffer. The chunk is read
// from past its 8-byte header for the size the super index gives, which counts that header,
// so a read that falls short by up to 8 bytes at the end of the file is whole. A chunk that
// the end of a cut file shortens by more keeps the entries the file holds whole; index_bytes
// counts only the bytes read, so no entry is made up of the zeros behind them.
int load_ix_chunk(avi_parser* p, avi_stream_part* part, int which, int i)
{
    if (part->loaded_chunk == i && part->index)
        return 0;
    const avi_super_index_entry& e = part->super_entries[i];
    if (!in_file(p, e.qwOffset, 8))
        return fail_index(p, static_cast<uint64_t>(i));
    if (e.dwSize > static_cast<uint64_t>(p->file_size))
        return fail(p, "Index size too big (%lu)", ul(e.dwSize));
    part->loaded_chunk = -1;
    part->index_bytes = 0;
    if (reserve_index(p, part, e.dwSize))
        return -1;
    if (set_file_pos(p, which, static_cast<int64_t>(e.qwOffset) + 8, avi_seek_method::begin))
        return -1;
    size_t got = 0;
    if (!read_some(p, which, e.dwSize, part->index, &got))
        return -1;
    if (got + 8 < e.dwSize && !part->index_cut)
        return fail(p, "Read only %lu bytes, while expecting %lu bytes", ul(got), ul(e.dwSize));
    part->index_bytes = got;
    part->loaded_chunk = i;
    return 0;
}

constexpr size_t ix_header_size = 24;

// Entries of the loaded 'ix##' chunk that it holds whole.
uint64_t ix_entry_count(const avi_stream_part* part)
{
    if (!part->index || part->index_bytes < ix_header_size)
        return 0;
    const uint8_t* h = part->index;
    const uint64_t longs = load_le16(h);
    const uint64_t size_index = h[2] == avi_index_2field ? 2 : 1;
    if (longs <= size_index)
        return 0;
    return std::min<uint64_t>(load_le32(h + 4), (part->index_bytes - ix_header_size) / (longs * 4));
}

// Entry k of the loaded 'ix##' chunk: its data position (past the data chunk's header) and
// its size word (bit 31: not a key frame). False when the chunk does not hold that entry.
bool ix_entry(const avi_stream_part* part, uint64_t k, uint64_t* position, uint32_t* size_word)
{
    if (k >= ix_entry_count(part))
        return false;
    const uint8_t* h = part->index;
    const uint32_t longs = load_le16(h);
    const uint32_t size_index = h[2] == avi_index_2field ? 2 : 1;
    const uint64_t base = load_le64(h + 12);
    if (base > static_cast<uint64_t>(INT64_MAX))
        return false;
    const uint64_t at = ix_header_size + k * longs * 4;
    *position = base + load_le32(h + at);
    *size_word = load_le32(h + at + size_index * 4);
    return true;
}

int video_seek_superindex(avi_parser* p, uint32_t frame)
{
    const int i = find_super_entry(&p->video, frame);
    if (i < 0)
        return fail_index(p, frame);
    return load_ix_chunk(p, &p->video, V, i);
}

// The loaded chunk's entry of a frame.
int video_super_entry(avi_parser* p, uint32_t frame, uint64_t* position, uint32_t* size_word)
{
    avi_stream_part* v = &p->video;
    const int64_t k = int64_t{frame} - v->super_start[v->loaded_chunk];
    if (k < 0 || !ix_entry(v, static_cast<uint64_t>(k), position, size_word))
        return fail_index(p, frame);
    return 0;
}

int video_read_superindex(avi_parser* p, uint32_t frame, uint8_t* buffer, size_t capacity, uint32_t* bytes,
                          uint32_t* flags)
{
    if (frame >= p->total_frames)
        return 1;
    avi_stream_part* v = &p->video;
    const int loaded = v->loaded_chunk;
    if (loaded < 0 || !v->index || frame < v->super_start[loaded] || frame >= v->super_start[loaded + 1]) {
        if (frame >= v->super_start[v->super_header.nEntriesInUse]) {
            fail(p, "no more data.");
            return 1;
        }
        if (video_seek_superindex(p, frame))
            return -1;
    }
    uint64_t position = 0;
    uint32_t size_word = 0;
    if (video_super_entry(p, frame, &position, &size_word))
        return -1;
    const uint32_t size = size_word & 0x7FFFFFFF;
    if (size > 0 && !in_file(p, position, size))
        return fail_index(p, frame);
    return deliver_frame(p, frame, static_cast<int64_t>(position), size,
                         (size_word & 0x80000000u) ? decompress_notkeyframe : 0, true, buffer, capacity, bytes, flags);
}

int video_preroll_superindex(avi_parser* p, uint32_t frame, avi_decoder* decoder, const bitmap_info* out_format,
                             uint8_t* buffer, size_t capacity, void* destination)
{
    if (frame == 0)
        return 0;
    uint32_t key = frame;
    for (;;) {
        uint64_t position = 0;
        uint32_t size_word = 0;
        if (video_seek_superindex(p, key) || video_super_entry(p, key, &position, &size_word))
            return -1;
        if (!(size_word & 0x80000000u) || key == 0)
            break;
        --key;
    }
    return preroll_from(p, key, frame, decoder, out_format, buffer, capacity, destination);
}

// Chunk tables (idx1, or a scan of the data chunks): entry k of the video table is frame k.
int video_seek_table(avi_parser* p, uint32_t frame)
{
    avi_chunk_table* t = table_of(&p->video);
    if (!t || frame >= t->count)
        return fail_index(p, frame);
    t->current_video = frame;
    return 0;
}

// Reads the current entry; the frame argument only numbers the frame delivered.
int video_read_table(avi_parser* p, uint32_t frame, uint8_t* buffer, size_t capacity, uint32_t* bytes,
                     uint32_t* flags)
{
    if (frame >= p->total_frames)
        return 1;
    avi_chunk_table* t = table_of(&p->video);
    if (!t || t->current_video >= t->count)
        return fail_index(p, t ? t->current_video : frame);
    const uint32_t k = t->current_video;
    const avi_chunk_entry e = table_entry(&p->video, k);
    if (e.size > 0 && !in_file(p, static_cast<uint64_t>(e.position), e.size))
        return fail_index(p, k);
    t->current_video = k + 1;
    return deliver_frame(p, frame, e.position, e.size, (e.flags & aviif_keyframe) ? 0 : decompress_notkeyframe,
                         t->repeat_dropped != 0, buffer, capacity, bytes, flags);
}

int video_preroll_table(avi_parser* p, uint32_t frame, avi_decoder* decoder, const bitmap_info* out_format,
                        uint8_t* buffer, size_t capacity, void* destination)
{
    avi_chunk_table* t = table_of(&p->video);
    if (!t || frame >= t->count)
        return fail_index(p, frame);
    uint32_t key = frame;
    while (key > 0 && !(table_entry(&p->video, key).flags & aviif_keyframe))
        --key;
    t->current_video = key;
    const int r = preroll_from(p, key, frame, decoder, out_format, buffer, capacity, destination);
    t->current_video = frame;
    return r;
}

// ---------------------------------------------------------------------------------------
// Audio: every index kind yields the stream's data chunks in order as entries; seeking and
// reading over them is shared.

struct audio_entry {
    int64_t position;
    uint32_t size;
};

// 1 with the next entry, 0 at the end of the stream, -1 on failure.
using audio_next_fn = int (*)(avi_parser* p, audio_entry* e);
// Starts the entries at one that begins at or before block `position`; *first receives the
// block at which it begins.
using audio_rewind_fn = int (*)(avi_parser* p, int64_t position, int64_t* first);

int check_audio(avi_parser* p)
{
    if (p->audio.header.fccType != fcc_auds || p->audio_format.format.nBlockAlign == 0)
        return fail(p, "couldn't find audio data.");
    return 0;
}

// Appends an entry's data from byte `skip` on to the data not yet delivered.
int buffer_entry(avi_parser* p, const audio_entry& e, uint32_t skip)
{
    if (p->audio_data_start > 0) {
        std::memmove(p->audio_data, p->audio_data + p->audio_data_start, p->audio_data_bytes);
        p->audio_data_start = 0;
    }
    const size_t add = e.size - skip;
    // A chunk that runs past the end of the file fails as its read would, before its size
    // is trusted for an allocation.
    if (!in_file(p, static_cast<uint64_t>(e.position) + skip, add)) {
        const int64_t there = std::max<int64_t>(p->file_size - e.position - skip, 0);
        return fail(p, "Read only %lu bytes, while expecting %lu bytes", ul(static_cast<uint64_t>(there)), ul(add));
    }
    const size_t need = p->audio_data_bytes + add;
    if (need > p->audio_data_capacity) {
        auto* grown = static_cast<uint8_t*>(std::realloc(p->audio_data, need));
        if (!grown)
            return fail(p, "malloc(%lu) failed.", ul(need));
        p->audio_data = grown;
        p->audio_data_capacity = need;
    }
    if (add > 0 && read_at(p, A, e.position + skip, add, p->audio_data + p->audio_data_bytes))
        return -1;
    p->audio_data_bytes += add;
    return 0;
}

int audio_seek_entries(avi_parser* p, int64_t position, audio_rewind_fn rewind, audio_next_fn next)
{
    if (check_audio(p))
        return -1;
    const int64_t align = p->audio_format.format.nBlockAlign;
    p->audio_data_start = 0;
    p->audio_data_bytes = 0;
    p->audio_failed = false;
    if (position < 0 || position > INT64_MAX / align)
        return fail_offset(p, position);
    int64_t first = 0;
    if (rewind(p, position, &first))
        return -1;
    const int64_t target = position * align;
    int64_t at = first * align;
    for (;;) {
        audio_entry e;
        const int r = next(p, &e);
        if (r < 0)
            return -1;
        if (r == 0)
            return fail_offset(p, position);
        if (target < at + e.size)
            return buffer_entry(p, e, static_cast<uint32_t>(std::max<int64_t>(target - at, 0)));
        at += e.size;
    }
}

int audio_read_entries(avi_parser* p, uint32_t count, uint8_t* buffer, size_t size, uint32_t* bytes,
                       uint32_t* blocks, audio_next_fn next)
{
    *bytes = 0;
    *blocks = 0;
    if (check_audio(p))
        return -1;
    if (p->audio_failed) {
        copy_text(p->error_text, sizeof p->error_text, p->audio_failure);
        return -2;
    }
    const size_t align = p->audio_format.format.nBlockAlign;
    const size_t want = std::min<size_t>({count, size / align, UINT32_MAX / align});
    size_t done = 0;
    size_t tail = 0;  // bytes of a last short block
    for (;;) {
        const size_t take = std::min(want - done, p->audio_data_bytes / align);
        if (take > 0) {
            std::memcpy(buffer + done * align, p->audio_data + p->audio_data_start, take * align);
            p->audio_data_start += take * align;
            p->audio_data_bytes -= take * align;
            done += take;
        }
        if (p->audio_data_bytes == 0)
            p->audio_data_start = 0;
        if (done == want)
            break;
        audio_entry e;
        const int r = next(p, &e);
        if (r == 0) {
            // The end of a stream whose chunks are not whole blocks: what is left of its last
            // block is the stream's end, not something to drop.
            if (p->audio_data_bytes > 0) {
                tail = p->audio_data_bytes;
                std::memcpy(buffer + done * align, p->audio_data + p->audio_data_start, tail);
                p->audio_data_start = 0;
                p->audio_data_bytes = 0;
            }
            break;
        }
        if (r < 0 || buffer_entry(p, e, 0)) {
            if (done == 0)
                return -2;
            p->audio_failed = true;
            copy_text(p->audio_failure, sizeof p->audio_failure, p->error_text);
            break;
        }
    }
    *bytes = static_cast<uint32_t>(done * align + tail);
    *blocks = static_cast<uint32_t>(done + (tail > 0));
    return 0;
}

int audio_rewind_superindex(avi_parser* p, int64_t position, int64_t* first)
{
    const int i = find_super_entry(&p->audio, position);
    if (i < 0)
        return fail_offset(p, position);
    if (load_ix_chunk(p, &p->audio, A, i))
        return -1;
    p->audio_next_entry = 0;
    *first = p->audio.super_start[i];
    return 0;
}

int audio_next_superindex(avi_parser* p, audio_entry* e)
{
    avi_stream_part* a = &p->audio;
    for (;;) {
        const uint64_t in_chunk = a->loaded_chunk >= 0 ? ix_entry_count(a) : 0;
        if (a->loaded_chunk >= 0 && p->audio_next_entry < in_chunk)
            break;
        // What the chunk says it holds beyond what it holds whole is damage, unless the file
        // ends there.
        if (a->loaded_chunk >= 0 && a->index_bytes >= 8 && p->audio_next_entry < load_le32(a->index + 4) &&
            !a->index_cut)
            return fail_index(p, p->audio_next_entry);
        const int following = a->loaded_chunk + 1;
        if (following >= static_cast<int>(a->super_header.nEntriesInUse))
            return 0;
        if (load_ix_chunk(p, a, A, following))
            return -1;
        p->audio_next_entry = 0;
    }
    const uint32_t k = p->audio_next_entry;
    uint64_t position = 0;
    uint32_t size_word = 0;
    if (!ix_entry(a, k, &position, &size_word))
        return fail_index(p, k);
    const uint32_t size = size_word & 0x7FFFFFFF;
    if (size > 0 && !in_file(p, position, size))
        return fail_index(p, k);
    p->audio_next_entry = k + 1;
    *e = {static_cast<int64_t>(position), size};
    return 1;
}

int audio_rewind_table(avi_parser* p, int64_t position, int64_t* first)
{
    avi_chunk_table* t = table_of(&p->audio);
    if (!t)
        return fail_offset(p, position);
    t->current_audio = 0;
    *first = 0;
    return 0;
}

int audio_next_table(avi_parser* p, audio_entry* e)
{
    avi_chunk_table* t = table_of(&p->audio);
    if (!t || t->current_audio >= t->count)
        return 0;
    const uint32_t k = t->current_audio;
    const avi_chunk_entry entry = table_entry(&p->audio, k);
    if (entry.size > 0 && !in_file(p, static_cast<uint64_t>(entry.position), entry.size))
        return fail_index(p, k);
    t->current_audio = k + 1;
    *e = {entry.position, entry.size};
    return 1;
}

int audio_seek_superindex(avi_parser* p, int64_t position)
{
    return audio_seek_entries(p, position, audio_rewind_superindex, audio_next_superindex);
}
int audio_read_superindex(avi_parser* p, int64_t, uint32_t count, uint8_t* buffer, size_t size, uint32_t* bytes,
                          uint32_t* blocks)
{
    return audio_read_entries(p, count, buffer, size, bytes, blocks, audio_next_superindex);
}
int audio_seek_table(avi_parser* p, int64_t position)
{
    return audio_seek_entries(p, position, audio_rewind_table, audio_next_table);
}
int audio_read_table(avi_parser* p, int64_t, uint32_t count, uint8_t* buffer, size_t size, uint32_t* bytes,
                     uint32_t* blocks)
{
    return audio_read_entries(p, count, buffer, size, bytes, blocks, audio_next_table);
}

// ---------------------------------------------------------------------------------------
// Chunk tables

void install_table_routines(avi_parser* p, bool video, bool audio)
{
    if (video) {
        p->video_seek = video_seek_table;
        p->video_preroll = video_preroll_table;
        p->video_read = video_read_table;
    }
    if (audio) {
        p->audio_seek = audio_seek_table;
        p->audio_read = audio_read_table;
    }
}

// Makes room for `more` entries behind those a table has (a new table when it has none).
int table_reserve(avi_parser* p, avi_stream_part* part, size_t more, bool repeat_dropped)
{
    const avi_chunk_table* t = table_of(part);
    const size_t count = t ? t->count : 0;
    const size_t need = sizeof(avi_chunk_table) + sizeof(avi_chunk_entry) * (count + more);
    if (t && need <= part->index_capacity)
        return 0;
    if (count + more > UINT32_MAX)
        return fail(p, "malloc(%lu) failed.", ul(need));
    const size_t capacity = std::max(need, part->index_capacity * 2);
    auto* grown = static_cast<uint8_t*>(std::realloc(part->index, capacity));
    if (!grown)
        return fail(p, "malloc(%lu) failed.", ul(capacity));
    if (!t)
        std::memset(grown, 0, sizeof(avi_chunk_table));
    part->index = grown;
    part->index_capacity = capacity;
    if (!t)
        table_of(part)->repeat_dropped = repeat_dropped;
    return 0;
}

int table_append(avi_parser* p, avi_stream_part* part, const avi_chunk_entry& e)
{
    if (table_reserve(p, part, 1, false))
        return -1;
    avi_chunk_table* t = table_of(part);
    std::memcpy(part->index + sizeof(avi_chunk_table) + sizeof(avi_chunk_entry) * size_t{t->count}, &e, sizeof e);
    ++t->count;
    return 0;
}

// Chunk ids a scan expects: a stream's data ("00dc", "01wb"), a list, an index, padding.
bool expected_chunk_id(uint32_t id)
{
    const auto c = [id](int i) { return static_cast<char>(id >> (8 * i)); };
    const auto digit = [](char x) { return x >= '0' && x <= '9'; };
    const auto alnum = [&](char x) { return digit(x) || (x >= 'a' && x <= 'z') || (x >= 'A' && x <= 'Z'); };
    if (digit(c(0)) && digit(c(1)) && alnum(c(2)) && alnum(c(3)))
        return true;
    if (c(0) == 'i' && c(1) == 'x' && alnum(c(2)) && alnum(c(3)))
        return true;
    return id == fcc_list || id == fcc_riff || id == fcc_idx1 || id == make_fourcc("JUNK");
}

// A header that may start a chunk: four printable characters.
bool sound_chunk_id(uint32_t id)
{
    for (int i = 0; i < 4; ++i) {
        const auto x = static_cast<uint8_t>(id >> (8 * i));
        if (x < 0x20 || x > 0x7E)
            return false;
    }
    return true;
}

// After damaged data at `position`: the next position before `end` where an expected chunk
// starts whose data lies within the file, or -1.
int64_t resync(avi_parser* p, int64_t position, int64_t end)
{
    std::vector<uint8_t> block(1 << 16);
    for (int64_t at = position + 1; at + 8 <= end;) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(block.size()), end - at));
        size_t got = 0;
        if (!plat::file_read_at(p->video_file, block.data(), want, at, &got) || got < 8)
            return -1;
        for (size_t i = 0; i + 8 <= got; ++i) {
            const uint32_t id = load_le32(&block[i]);
            const uint32_t size = load_le32(&block[i + 4]);
            if (expected_chunk_id(id) && in_file(p, static_cast<uint64_t>(at) + i + 8, size))
                return at + static_cast<int64_t>(i);
        }
        at += static_cast<int64_t>(got) - 7;
    }
    return -1;
}

// Walks the data chunks from `position` to the end of the file's RIFF chunks, entering every
// list and the extension RIFF chunks of OpenDML files, and adds the chunks of the video and
// the audio stream to their tables (null: that stream is not wanted). Damage is stepped over
// to the next expected chunk; a chunk that the end of the file cuts ends the walk, an audio
// chunk with the bytes that are there. Both are said on the log.
int scan_chunks(avi_parser* p, int64_t position, int64_t region_end, avi_stream_part* video, avi_stream_part* audio)
{
    for (;;) {
        if (position + 8 > region_end) {
            // The end of one RIFF chunk; OpenDML files go on in another.
            chunk_header next;
            uint8_t type[4];
            size_t got = 0;
            const int64_t at = region_end;
            if (!peek_header(p, V, at, &next) || next.id != fcc_riff ||
                !plat::file_read_at(p->video_file, type, 4, next.data, &got) || got != 4) {
                if (position < region_end && region_end == p->file_size)
                    log_printf("The file ends at byte %" PRId64 ", inside a chunk header at byte %" PRId64 ".\n",
                               p->file_size, position);
                break;
            }
            position = next.data + 4;
            region_end = std::min<int64_t>(next.data + next.size + (next.size & 1), p->file_size);
            continue;
        }
        chunk_header c;
        if (!peek_header(p, V, position, &c))
            break;
        if (!sound_chunk_id(c.id)) {
            const int64_t found = resync(p, position, region_end);
            if (found < 0) {
                log_printf("AVI data damaged at byte %" PRId64 ": nothing readable follows.\n", position);
                break;
            }
            log_printf("AVI data damaged at byte %" PRId64 ": reading goes on at byte %" PRId64 ".\n", position,
                       found);
            position = found;
            continue;
        }
        if (c.id == fcc_list || c.id == fcc_riff) {
            position = c.data + 4;
            continue;
        }
        const bool cut = !in_file(p, static_cast<uint64_t>(c.data), c.size);
        avi_stream_part* part = video && stream_matches(c.id, video->stream_number)   ? video
                                : audio && stream_matches(c.id, audio->stream_number) ? audio
                                                                                      : nullptr;
        // A video frame that the file cuts is no frame; audio bytes are samples.
        if (part && !(cut && part == video)) {
            const uint32_t size = cut ? static_cast<uint32_t>(std::max<int64_t>(p->file_size - c.data, 0)) : c.size;
            if (table_append(p, part, {c.data, size, aviif_keyframe}))
                return -1;
        }
        if (cut) {
            if (c.id != fcc_idx1)  // a cut index has been said already
                log_printf("The file ends at byte %" PRId64 ", inside a chunk of %lu bytes at byte %" PRId64 ".\n",
                       p->file_size, ul(c.size), position);
            break;
        }
        position = chunk_end(c);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Headers

void install_scan_routines(avi_parser* p)
{
    install_table_routines(p, true, true);
    p->frame_hook = count_frame;
}

int read_super_index(avi_parser* p, avi_stream_part* part, const chunk_header& c)
{
    avi_super_index_header h;
    if (read_record(p, c, &h, sizeof h))
        return -1;
    // The entries must fit the table and lie within the chunk.
    if (h.nEntriesInUse > avi_max_super_entries ||
        uint64_t{h.nEntriesInUse} * sizeof(avi_super_index_entry) + sizeof h > c.size)
        return fail(p, "Index size too big (%lu)", ul(h.nEntriesInUse));
    if (h.nEntriesInUse > 0 &&
        read_at(p, V, c.data + static_cast<int64_t>(sizeof h), h.nEntriesInUse * sizeof(avi_super_index_entry),
                part->super_entries))
        return -1;
    part->super_header = h;
    part->super_start[0] = 0;
    for (uint32_t i = 0; i < h.nEntriesInUse; ++i)
        part->super_start[i + 1] = part->super_start[i] + part->super_entries[i].dwDuration;
    part->has_super_index = true;
    part->loaded_chunk = -1;
    return 0;
}

// The part of a super index that a cut file still holds: the 'ix##' chunks from the first
// one whose header lies past the end of the file are dropped, and a chunk that the end cuts
// keeps the entries it holds whole. A video stream ends with the frames they cover. A super
// index left without any chunk is no index: the stream is read another way.
void fit_super_index(avi_parser* p, avi_stream_part* part, int which, bool video)
{
    const uint32_t n = part->super_header.nEntriesInUse;
    uint32_t usable = 0;
    bool cut = false;
    for (; usable < n; ++usable) {
        const avi_super_index_entry& e = part->super_entries[usable];
        if (!in_file(p, e.qwOffset, 8 + ix_header_size))
            break;
        if (!in_file(p, e.qwOffset, e.dwSize)) {
            cut = true;
            ++usable;
            break;
        }
    }
    if (usable == n && !cut)
        return;
    part->index_cut = true;
    int64_t covered = part->super_start[usable];
    // The frames of the last chunk, up to the first whose data the file does not hold; a
    // last chunk that cannot be read at all is dropped too.
    if (video && usable > 0) {
        if (load_ix_chunk(p, part, which, static_cast<int>(usable - 1)) == 0) {
            const uint64_t entries = ix_entry_count(part);
            uint64_t k = 0;
            uint64_t position = 0;
            uint32_t size_word = 0;
            while (k < entries && ix_entry(part, k, &position, &size_word) &&
                   in_file(p, position, size_word & 0x7FFFFFFF))
                ++k;
            covered = std::min<int64_t>(covered, part->super_start[usable - 1] + static_cast<int64_t>(k));
        } else {
            covered = part->super_start[--usable];
        }
    }
    log_printf("The file ends at byte %" PRId64 ", inside its index: %lu of %lu index chunks of stream %.2s are read.\n",
               p->file_size, ul(usable), ul(n), reinterpret_cast<const char*>(&part->stream_number));
    part->super_header.nEntriesInUse = usable;
    part->has_super_index = usable > 0;
    if (video && usable > 0 && covered < p->total_frames)
        p->total_frames = static_cast<uint32_t>(covered);
}

// DV type 1: the video format is not stored, only implied by the frame size.
void synthesise_dv_format(avi_parser* p)
{
    const uint32_t buffer_size = p->video.header.dwSuggestedBufferSize;
    std::memset(&p->video_format, 0, sizeof p->video_format);
    bitmap_info_header& h = p->video_format.header;
    h.biSize = 40;
    h.biWidth = 720;
    h.biHeight = buffer_size >= 144000 ? 576 : 480;
    h.biPlanes = 1;
    h.biBitCount = 24;
    h.biCompression = fcc_dvsd;
    // A suggested size below the 8-byte chunk header would wrap.
    h.biSizeImage = buffer_size >= 8 ? buffer_size - 8 : 0;
}

// Walks one stream list from `position` until the next LIST, whose header (with its type)
// is returned. Only the first video stream and the first audio stream are taken; the
// format and index of another stream list are passed over with it.
int read_strl(avi_parser* p, uint16_t stream_number, int64_t position, chunk_header* list, uint32_t* list_type)
{
    uint32_t type = 0;
    for (;;) {
        chunk_header c;
        if (read_header_at(p, V, position, &c))
            return -1;
        if (c.id == fcc_list) {
            uint8_t t[4];
            if (read_at(p, V, c.data, 4, t))
                return -1;
            *list = c;
            *list_type = load_le32(t);
            return 0;
        }
        if (c.id == fcc_strh) {
            avi_stream_header h;
            if (read_record(p, c, &h, sizeof h))
                return -1;
            type = h.fccType;
            if ((type == fcc_vids || type == fcc_iavs) && p->video.header.fccType == 0) {
                p->video.header = h;
                p->video.stream_number = stream_number;
                if (type == fcc_iavs)
                    synthesise_dv_format(p);
            } else if (type == fcc_auds && p->audio.header.fccType == 0) {
                p->audio.header = h;
                p->audio.stream_number = stream_number;
            } else {
                type = 0;  // not a stream this parser takes
            }
        } else if (c.id == fcc_strf) {
            if (type == fcc_vids) {
                if (read_record(p, c, &p->video_format, sizeof p->video_format))
                    return -1;
                bitmap_info_header& h = p->video_format.header;
                if ((h.biCompression == fcc_cdvc_upper || h.biCompression == fcc_cdvc_lower) &&
                    (h.biWidth == 856 || h.biWidth == 1024)) {
                    h.biWidth = 720;
                    p->main_header.dwWidth = 720;
                }
            } else if (type == fcc_auds) {
                if (read_record(p, c, &p->audio_format, sizeof p->audio_format))
                    return -1;
                if (p->audio_format.format.wFormatTag == wave_format_mpeg_layer3)
                    p->audio_format.format.nBlockAlign = 1;
            } else if (type == fcc_iavs && c.size <= 32) {
                if (read_record(p, c, &p->audio_format, 32))
                    return -1;
                std::memcpy(&p->dv.aaux_source, &p->audio_format, 4);
                p->audio_seek = dv_audio_seek;
                p->audio_read = dv_audio_read;
            }
        } else if (c.id == fcc_indx) {
            if (type == fcc_vids || type == fcc_iavs) {
                if (read_super_index(p, &p->video, c))
                    return -1;
                p->video_seek = video_seek_superindex;
                p->video_preroll = video_preroll_superindex;
                p->video_read = video_read_superindex;
            } else if (type == fcc_auds) {
                if (read_super_index(p, &p->audio, c))
                    return -1;
                p->audio_seek = audio_seek_superindex;
                p->audio_read = audio_read_superindex;
            }
        }
        position = chunk_end(c);
    }
}

// The offsets of an idx1 count from the 'movi' list type or, in some writers' files, from
// the start of the file: the first entries must point at a chunk of their own stream.
int64_t idx1_base(avi_parser* p, const uint8_t* raw, uint32_t n, int64_t movi)
{
    for (uint32_t k = 0; k < 3 && k < n && k < p->total_frames; ++k) {
        const uint32_t ckid = load_le32(raw + 16 * size_t{k});
        const uint32_t offset = load_le32(raw + 16 * size_t{k} + 8);
        chunk_header c;
        if (!peek_header(p, V, movi + offset, &c) || (c.id != fcc_list && (c.id & 0xFF) != (ckid & 0xFF)))
            return 0;
    }
    return movi;
}

// The idx1 entries of one stream, in file order, as a chunk table.
int make_idx1_table(avi_parser* p, avi_stream_part* part, const uint8_t* raw, uint32_t n, int64_t base)
{
    uint32_t count = 0;
    for (uint32_t k = 0; k < n; ++k)
        count += stream_matches(load_le32(raw + 16 * size_t{k}), part->stream_number);
    free_index(part);
    if (table_reserve(p, part, count, true))
        return -1;
    avi_chunk_table* t = table_of(part);
    uint8_t* out = part->index + sizeof(avi_chunk_table);
    for (uint32_t k = 0; k < n; ++k) {
        avi_idx1_entry e;
        std::memcpy(&e, raw + 16 * size_t{k}, sizeof e);
        if (!stream_matches(e.ckid, part->stream_number))
            continue;
        const avi_chunk_entry entry{base + e.dwChunkOffset + 8, e.dwChunkLength, e.dwFlags};
        std::memcpy(out, &entry, sizeof entry);
        out += sizeof entry;
    }
    t->count = count;
    return 0;
}

// Reads the idx1 into the tables of the streams that need it. An idx1 that the end of a cut
// file shortens gives its complete entries, and the chunks behind the last one it indexes are
// found by scanning.
int read_idx1(avi_parser* p, const chunk_header& idx, int64_t movi, bool video, bool audio)
{
    uint32_t size = idx.size;
    const bool cut = !in_file(p, static_cast<uint64_t>(idx.data), size);
    if (cut)
        size = static_cast<uint32_t>(std::max<int64_t>(p->file_size - idx.data, 0));
    size -= size % sizeof(avi_idx1_entry);
    const size_t alloc = size_t{size} + sizeof(avi_chunk_table);
    auto* raw = static_cast<uint8_t*>(std::malloc(alloc));
    if (!raw)
        return fail(p, "malloc(%lu) failed.", ul(alloc));
    int r = size > 0 ? read_at(p, V, idx.data, size, raw) : 0;
    const uint32_t n = size / sizeof(avi_idx1_entry);
    const int64_t base = r == 0 ? idx1_base(p, raw, n, movi) : 0;
    if (r == 0 && video)
        r = make_idx1_table(p, &p->video, raw, n, base);
    if (r == 0 && audio)
        r = make_idx1_table(p, &p->audio, raw, n, base);
    // Where the indexed chunks end.
    int64_t after = movi + 4;
    for (uint32_t k = 0; k < n && r == 0; ++k) {
        avi_idx1_entry e;
        std::memcpy(&e, raw + 16 * size_t{k}, sizeof e);
        after = std::max<int64_t>(after, base + e.dwChunkOffset + 8 + e.dwChunkLength + (e.dwChunkLength & 1));
    }
    std::free(raw);
    if (r != 0)
        return r;
    install_table_routines(p, video, audio);
    if (!cut)
        return 0;
    log_printf("The file ends at byte %" PRId64 ", inside its index: %lu complete entries are read, and the chunks "
               "after byte %" PRId64 " are found by a scan.\n",
               p->file_size, ul(n), after);
    return scan_chunks(p, std::min(after, p->riff_end), p->riff_end, video ? &p->video : nullptr,
                       audio ? &p->audio : nullptr);
}

int read_headers(avi_parser* p)
{
    install_scan_routines(p);
    uint8_t b[12];
    if (read_at(p, V, 0, 12, b))
        return -1;
    if (load_le32(b) != fcc_riff || load_le32(b + 8) != fcc_avi)
        return fail(p, "This is not an AVI file.");
    // Where the data of the first RIFF chunk ends. Writers that cannot go back (to a pipe)
    // leave its size at 0xFFFFFFFF, and a file of 4 GB or more outgrows the field: their data
    // ends with the file.
    const uint32_t riff_size = load_le32(b + 4);
    p->riff_end = riff_size == 0xFFFFFFFF || p->file_size >= (int64_t{1} << 32)
                      ? p->file_size
                      : std::min<int64_t>(8 + int64_t{riff_size} + (riff_size & 1), p->file_size);
    if (avi_parser_read(p, V, 12, b))
        return -1;
    if (load_le32(b) != fcc_list || load_le32(b + 8) != fcc_hdrl)
        return fail(p, "Can't find header list.");
    chunk_header c;
    if (read_header_at(p, V, 24, &c))
        return -1;
    if (c.id != fcc_avih)
        return fail(p, "Can't find AVI header.");
    if (read_record(p, c, &p->main_header, sizeof p->main_header))
        return -1;

    // The first two stream lists; later ones are not examined.
    chunk_header list;
    uint32_t list_type = 0;
    if (read_header_at(p, V, chunk_end(c), &list))
        return -1;
    if (list.id == fcc_list) {
        if (read_at(p, V, list.data, 4, b))
            return -1;
        list_type = load_le32(b);
    }
    if (list.id == fcc_list && list_type == fcc_strl) {
        if (read_strl(p, stream_00, list.data + 4, &list, &list_type))
            return -1;
        if (list_type == fcc_strl && read_strl(p, stream_01, list.data + 4, &list, &list_type))
            return -1;
    }
    p->total_frames = p->video.header.dwLength;
    if (p->total_frames == 0)
        return fail(p, "couldn't find video data.");

    // An audio stream without a block size cannot be positioned or read.
    if (p->audio.header.fccType == fcc_auds && p->audio_format.format.nBlockAlign == 0) {
        log_printf("Audio stream ignored: nBlockAlign is 0.\n");
        std::memset(&p->audio.header, 0, sizeof p->audio.header);
        std::memset(&p->audio_format, 0, sizeof p->audio_format);
        p->audio.has_super_index = false;
        p->audio.super_header.nEntriesInUse = 0;
        p->audio_seek = audio_seek_table;
        p->audio_read = audio_read_table;
    }

    // The OpenDML total frame count.
    chunk_header current = list;
    if (list.id == fcc_list && list_type == fcc_odml) {
        chunk_header d;
        if (read_header_at(p, V, list.data + 4, &d))
            return -1;
        if (d.id == fcc_dmlh) {
            uint32_t total = 0;
            if (read_record(p, d, &total, sizeof total))
                return -1;
            p->total_frames = total;
        }
        if (read_header_at(p, V, chunk_end(list), &current))
            return -1;
    }

    const bool audio_stream = p->audio.header.fccType == fcc_auds;
    if (p->video.has_super_index)
        fit_super_index(p, &p->video, V, true);
    if (audio_stream && p->audio.has_super_index)
        fit_super_index(p, &p->audio, A, false);
    const bool video_index = !p->video.has_super_index;
    const bool audio_index = audio_stream && !p->audio.has_super_index;
    if (!video_index && !audio_index) {
        p->video.header.dwLength = p->total_frames;
        return 0;
    }

    // Find 'idx1' among the top-level chunks, remembering where each list's type lies; a
    // file of 4 GB or more is always scanned and only its 'movi' list is looked for.
    const bool big = p->file_size >= (int64_t{1} << 32);
    int64_t remembered = 0;
    int64_t movi = -1;
    bool found = false;
    for (;;) {
        if (current.id == fcc_list) {
            remembered = current.data;
            uint8_t t[4];
            size_t got = 0;
            if (!plat::file_read_at(p->video_file, t, 4, current.data, &got) || got != 4)
                break;
            if (load_le32(t) == fcc_movi && movi < 0) {
                movi = current.data;
                if (big)
                    break;
            }
        } else if (!big && current.id == fcc_idx1) {
            found = true;
            break;
        }
        if (!peek_header(p, V, chunk_end(current), &current))
            break;
    }
    if (movi < 0)
        movi = remembered;
    if (found) {
        if (read_idx1(p, current, remembered, video_index, audio_index))
            return -1;
    } else {
        // No index: every chunk of the two streams is found now, so that the frame count is
        // what the file holds and a seek needs no walk.
        if (video_index && table_reserve(p, &p->video, 0, false))
            return -1;
        if (audio_index && table_reserve(p, &p->audio, 0, false))
            return -1;
        install_table_routines(p, video_index, audio_index);
        if (scan_chunks(p, movi + 4, p->riff_end, video_index ? &p->video : nullptr,
                        audio_index ? &p->audio : nullptr))
            return -1;
        if (video_index)
            p->total_frames = table_of(&p->video)->count;
    }
    if (video_index)
        p->total_frames = std::min(p->total_frames, table_of(&p->video)->count);
    p->video.header.dwLength = p->total_frames;
    return 0;
}

}  // namespace

void avi_parser_init(avi_parser* p)
{
    std::memset(p, 0, sizeof *p);
    p->video.loaded_chunk = -1;
    p->audio.loaded_chunk = -1;
    p->audio_next_entry = 0xFFFF;
    p->last_data_frame = -1;
    install_scan_routines(p);
}

int avi_parser_open(avi_parser* p, const char* path)
{
    avi_parser_destroy(p);
    avi_parser_init(p);
    const unsigned flags = plat::open_read | plat::open_existing | plat::open_sequential | plat::open_regular;
    p->video_file = plat::file_open(path, flags);
    if (p->video_file)
        p->audio_file = plat::file_open(path, flags);
    if (!p->video_file || !p->audio_file || !plat::file_size(p->video_file, &p->file_size)) {
        char sys[error_text_size];
        fail(p, "CreateFile(\"%s\") : %s", path, format_open_failure(sys, path));
        avi_parser_destroy(p);
        return -1;
    }
    if (read_headers(p)) {
        avi_parser_destroy(p);
        return -1;
    }
    if (p->video_format.header.biCompression == fcc_dvsd && p->video.header.fccHandler == fcc_dsvd)
        p->video.header.fccHandler = fcc_dvsd;
    return 0;
}

namespace {

// Closes one side's handle, and the other side's too when it has taken over the same one.
void close_handle(plat::file*& mine, plat::file*& other)
{
    if (!mine)
        return;
    if (other == mine)
        other = nullptr;
    plat::file_close(mine);
    mine = nullptr;
}

}  // namespace

int avi_parser_close_video(avi_parser* p)
{
    close_handle(p->video_file, p->audio_file);
    free_index(&p->video);
    return 0;
}

int avi_parser_close_audio(avi_parser* p)
{
    close_handle(p->audio_file, p->video_file);
    free_index(&p->audio);
    std::free(p->audio_data);
    p->audio_data = nullptr;
    p->audio_data_capacity = 0;
    p->audio_data_start = 0;
    p->audio_data_bytes = 0;
    dv_audio_release(p);
    p->frame_hook = count_frame;
    return 0;
}

void avi_parser_destroy(avi_parser* p)
{
    avi_parser_close_video(p);
    avi_parser_close_audio(p);
}

int avi_parser_read(avi_parser* p, int which, size_t count, void* buffer)
{
    size_t got = 0;
    if (!read_some(p, which, count, buffer, &got))
        return -1;
    if (got == count)
        return 0;
    fail(p, "Read only %lu bytes, while expecting %lu bytes", ul(got), ul(count));
    // Nothing read at all is a failure too, never a success.
    return got > 0 && got <= INT_MAX ? static_cast<int>(got) : -1;
}

int set_file_pos(avi_parser* p, int which, int64_t distance, avi_seek_method method)
{
    const auto from = method == avi_seek_method::begin ? plat::seek_from::begin : plat::seek_from::current;
    if (!plat::file_seek(handle(p, which), distance, from, nullptr)) {
        char sys[error_text_size];
        return fail(p, "set_file_pos(%" PRId64 ", %lu): %s", distance, static_cast<unsigned long>(method),
                    format_last_error(sys));
    }
    return 0;
}

int get_current_file_pos(avi_parser* p, int64_t* position)
{
    if (!plat::file_seek(p->video_file, 0, plat::seek_from::current, position)) {
        *position = 0;
        char sys[error_text_size];
        return fail(p, "get_current_file_pos: %s", format_last_error(sys));
    }
    return 0;
}

}  // namespace media
