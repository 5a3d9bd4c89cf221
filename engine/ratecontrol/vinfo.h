// The video information file: what an analysis pass learned about every coded picture, kept
// for the final passes of a two-pass encode. A 65,536-byte header with the pass's main settings
// is followed by one 256-byte record per coded picture in coding order. Little-endian, laid out
// exactly as declared here (the asserts pin every offset a stored file relies on).
//
// An analysis pass creates the file and appends its records through a 16 KB buffer; a final
// pass maps the whole file read/write, checks it, plans its bits into the records, updates
// each record in place as it codes, and flushes the mapping back, so one file serves several
// final passes in a row. One file is open at a time; the module's state is static and is used
// by one thread at a time (pass set-up, the per-picture stages, pass clean-up, or the host
// between passes).
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/tam.h"

namespace tam {

inline constexpr char vinfo_magic[] = "TAM:Video Information file:Ver2682";
inline constexpr size_t vinfo_header_bytes = 65536;
inline constexpr size_t vinfo_record_bytes = 256;

struct vinfo_header {
    char magic[256];        // vinfo_magic, its 0, then 0x1A up to the end of the field
    char source_name[256];  // 0-terminated; every final pass puts its own source here
    int32_t width;
    int32_t height;
    int32_t reserved_208;
    int32_t aspect_ratio_code;
    int32_t frame_rate_index;
    int32_t i32_pulldown;
    int32_t reserved_218[2];
    int32_t gop_b_run;
    int32_t gop_anchors_minus1;
    int32_t gop_length;
    int32_t gops_per_seq_header;
    int32_t reserved_230;  // -1
    uint32_t first_time_code;
    uint32_t end_time_code;
    // Recomputed from the records every time the file is mapped with validation.
    uint32_t first_record_time_code;
    uint32_t last_record_time_code;
    uint32_t min_time_code;
    uint32_t max_time_code;
    int32_t type_count[3];  // I, P, B
    int32_t record_count;
    int32_t reserved_25c[4];
    int32_t type_fields[3];
    int32_t total_fields;
    int32_t reserved_27c[4];
    // The last bit allocation; nothing reads them back.
    float alloc_rate_avg;
    float alloc_rate_min;
    float alloc_rate_max;
    float alloc_exponent;
    float alloc_scale_first;  // -1 at creation and while an allocation runs
    float alloc_scale_final;
    int32_t user_intra_matrix_on;
    int32_t user_non_intra_matrix_on;
    uint8_t intra_matrix[64];
    uint8_t non_intra_matrix[64];
    uint8_t reserved_32c[212];
    uint8_t frame_keyed_list[32768];  // the parameter record's frame-keyed list
    uint8_t frame_keyed_list_copy[31744];  // its first 31,744 bytes again; never read
};
static_assert(sizeof(vinfo_header) == vinfo_header_bytes);
static_assert(offsetof(vinfo_header, source_name) == 0x100);
static_assert(offsetof(vinfo_header, width) == 0x200);
static_assert(offsetof(vinfo_header, aspect_ratio_code) == 0x20C);
static_assert(offsetof(vinfo_header, frame_rate_index) == 0x210);
static_assert(offsetof(vinfo_header, i32_pulldown) == 0x214);
static_assert(offsetof(vinfo_header, gop_b_run) == 0x220);
static_assert(offsetof(vinfo_header, gops_per_seq_header) == 0x22C);
static_assert(offsetof(vinfo_header, reserved_230) == 0x230);
static_assert(offsetof(vinfo_header, first_time_code) == 0x234);
static_assert(offsetof(vinfo_header, first_record_time_code) == 0x23C);
static_assert(offsetof(vinfo_header, type_count) == 0x24C);
static_assert(offsetof(vinfo_header, record_count) == 0x258);
static_assert(offsetof(vinfo_header, type_fields) == 0x26C);
static_assert(offsetof(vinfo_header, total_fields) == 0x278);
static_assert(offsetof(vinfo_header, alloc_rate_avg) == 0x28C);
static_assert(offsetof(vinfo_header, alloc_scale_final) == 0x2A0);
static_assert(offsetof(vinfo_header, user_intra_matrix_on) == 0x2A4);
static_assert(offsetof(vinfo_header, intra_matrix) == 0x2AC);
static_assert(offsetof(vinfo_header, non_intra_matrix) == 0x2EC);
static_assert(offsetof(vinfo_header, frame_keyed_list) == 0x400);
static_assert(offsetof(vinfo_header, frame_keyed_list_copy) == 0x8400);
static_assert(sizeof(vinfo_header::frame_keyed_list) == sizeof(tam_params::ve_key_frames));

// What the allocation plans for a picture. A record holds it twice: the allocation writes
// `alloc`, the pass-2 preparation copies it into `work`, which the final pass reads.
struct vinfo_alloc {
    uint16_t group_size;  // pictures of the allocation group (at most 18)
    uint16_t group_fields;
    uint16_t window_size;  // two-pass CBR: the look-ahead window from this picture
    uint16_t window_fields;
    float rate_lo;  // bytes per field
    float rate_hi;
    float group_rate;
    float base_q;
    float eff_q;
    float est_bytes;
    float group_cum;
    float group_left;
    float cum_target;
    float alloc_bytes;
    float group_mean_q;
    float mean_q_i;
    float mean_q_p;
    float mean_q_b;
};
static_assert(sizeof(vinfo_alloc) == 64);

// One measurement of a coded picture.
struct vinfo_sample {
    float q;     // analysis: mean macroblock quantiser; final pass: its frame quantiser
    float size;  // coded bytes without stuffing; a sample is valid when this is above 0
    int16_t count1;
    int16_t count2;
    float activity;
};
static_assert(sizeof(vinfo_sample) == 16);

struct vinfo_record {
    int32_t coded_index;
    int32_t frame_number;  // from the first frame of the pass
    int32_t field_position;
    int32_t source_word;
    uint32_t time_code;
    uint16_t gop_index;
    int8_t gop_class;  // 2 where a sequence-header span starts, else -1 (pass-2 preparation)
    uint8_t reserved_17;
    int32_t coded_bytes;  // with stuffing
    int8_t fields;        // 2, or 3 with repeat_first_field
    int8_t picture_type;  // 1 I, 2 P, 3 B
    int8_t group_break;
    int8_t seq_start;
    int8_t segment_break;
    int8_t entry_flag;
    int8_t top_field_first;
    int8_t repeat_first_field;
    uint32_t video_checksum;
    int64_t stream_offset;
    float rate_min_override;
    float rate_max_override;
    int32_t rate_lock;
    int8_t progressive_frame;
    int8_t ratio_row;  // 0..4
    uint8_t reserved_3e[2];
    float complexity;  // q x size of the first valid sample (load)
    float weight;
    float inv_weight;
    float activity;  // of the first valid sample (load)
    vinfo_alloc work;
    vinfo_alloc alloc;
    vinfo_sample sample[3];  // sample 0 the newest
};
static_assert(sizeof(vinfo_record) == vinfo_record_bytes);
static_assert(offsetof(vinfo_record, time_code) == 0x10);
static_assert(offsetof(vinfo_record, gop_index) == 0x14);
static_assert(offsetof(vinfo_record, gop_class) == 0x16);
static_assert(offsetof(vinfo_record, coded_bytes) == 0x18);
static_assert(offsetof(vinfo_record, fields) == 0x1C);
static_assert(offsetof(vinfo_record, picture_type) == 0x1D);
static_assert(offsetof(vinfo_record, seq_start) == 0x1F);
static_assert(offsetof(vinfo_record, segment_break) == 0x20);
static_assert(offsetof(vinfo_record, repeat_first_field) == 0x23);
static_assert(offsetof(vinfo_record, video_checksum) == 0x24);
static_assert(offsetof(vinfo_record, stream_offset) == 0x28);
static_assert(offsetof(vinfo_record, rate_min_override) == 0x30);
static_assert(offsetof(vinfo_record, rate_lock) == 0x38);
static_assert(offsetof(vinfo_record, progressive_frame) == 0x3C);
static_assert(offsetof(vinfo_record, ratio_row) == 0x3D);
static_assert(offsetof(vinfo_record, complexity) == 0x40);
static_assert(offsetof(vinfo_record, activity) == 0x4C);
static_assert(offsetof(vinfo_record, work) == 0x50);
static_assert(offsetof(vinfo_record, alloc) == 0x90);
static_assert(offsetof(vinfo_record, sample) == 0xD0);

// ---- Access ------------------------------------------------------------------------------------
// Calls that can fail return 0 or -1 and write their text at errbuf (within tam_errbuf_room).

// Opens `name`. create != 0 creates (or truncates) it for writing and writes its header from
// `record`; *created becomes 1. create == 0 maps an existing file read/write, checks its magic
// and, with validate != 0, every record (`record` is not read). After a failure nothing is
// open. The engine's vinfo_open (engine/tam.h) opens through it and then loads the stored
// settings.
int vinfo_file_open(char* errbuf, const tam_params* record, const char* name, int32_t create, int32_t* created,
                    int32_t validate);
// The settings the open file's header stores, written over `record`; -1 with the reason in
// `reason` (tam_errbuf_room bytes) when the header holds settings no record may have.
int vinfo_stored_settings(tam_params* record, char* reason);
// The name of the open (or last opened) file.
const char* vinfo_name();
// Writes the buffered records and closes a written file, or flushes and unmaps a mapped one.
// errbuf may be null (no text). 0 when nothing was open. A failed write of buffered records
// keeps the file open with its records.
int vinfo_close(char* errbuf);
// Checks every record of the mapped file and recomputes the header's load fields.
int vinfo_validate(char* errbuf);
// Writes the mapped view back to the file; nothing when no view is mapped.
int vinfo_flush(char* errbuf);
// Record `index` of the mapped file; while writing, a scratch record cleared to zero.
int vinfo_record_by_index(char* errbuf, int32_t index, vinfo_record** rec);
// The record of source frame `frame_number` (counted from the first frame of the pass); while
// writing, a second cleared scratch record.
int vinfo_record_by_frame(char* errbuf, int32_t frame_number, vinfo_record** rec);
// Appends one record while writing; does nothing for a mapped file (its records are updated
// in place).
int vinfo_append(char* errbuf, int32_t index, const vinfo_record* rec);
// Final pass: the mapped header takes `source` (cut to 255 characters) and every record's
// stream_offset becomes 0.
int vinfo_set_source(char* errbuf, const char* source);
// After the allocation: every record's plan is copied into its work fields and gop_class set;
// then the view is flushed.
int vinfo_prepare_pass2(char* errbuf);
// The open file's header (the module's own buffer while writing), or null.
vinfo_header* vinfo_header_ptr();
// Returns the module to closed and empty, closing quietly whatever is still open.
void vinfo_reset();

// Writes "*** text ***\n<system text> (NAME)\n[error code:\t0x.. ..]" for a failed system call
// with error code `code` into errbuf; returns errbuf.
char* info_file_error(const char* text, char* errbuf, uint32_t code);

}  // namespace tam
