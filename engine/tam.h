// The encoding engine as its hosts see it: the nine calls that drive it, the parameter record
// `tam_params` with its defaults, and the records hosts exchange with it. There is one engine
// per process; it is created once, runs one encoding pass at a time and is terminated at exit.
//
// Calling order of a host: tam_create once; per pass tam_params_default, the host's own fields,
// tam_encoding_init, tam_encoding_start, frames through the host hooks until the engine reports
// the end, tam_encoding_stop, every frame slot released, tam_encoding_stop_sync, tam_error_count
// and tam_error_text; tam_pulldown_list after a pass with inverse 3:2 pulldown; tam_terminate once.
#pragma once
#include <cstddef>
#include <cstdint>

// An output device of the host's file writer. The engine only hands it back to the host's
// fexp_get_buffer and fexp_commit; it never looks inside.
struct fexp_writer;

// ---- Error text buffers ------------------------------------------------------------------
//
// A call that can fail takes `errbuf`: the address where its failure text goes, which is the end
// of the caller's message, behind the "<call>() failed: " the caller wrote first, so that the
// callee's text completes the message. From that address on the callee writes at most
// tam_errbuf_room bytes (text and terminator) and cuts a longer text; a caller must leave that
// much room behind its prefix, which tam_errbuf does.
inline constexpr size_t tam_errbuf_room = 4096;
inline constexpr size_t tam_errbuf_prefix_room = 256;

struct tam_errbuf {
    char text[tam_errbuf_prefix_room + tam_errbuf_room] = {};

    // Starts the message with `prefix` (cut to its room) and returns where the callee's text
    // goes; tam_errbuf_room bytes follow it.
    char* start(const char* prefix)
    {
        size_t n = 0;
        while (prefix && prefix[n] && n < tam_errbuf_prefix_room - 1) {
            text[n] = prefix[n];
            ++n;
        }
        text[n] = '\0';
        return text + n;
    }
};

// ---- Records -------------------------------------------------------------------------------

// One pulldown command: the frame it applies to (packed time code, 0 ends a list), the field
// (0 first, 1 second) and the command. Stored and exchanged as these 8 bytes.
struct pulldown_entry {
    uint32_t timecode;
    int8_t field;
    int8_t command;
    uint8_t unused[2];
};
static_assert(sizeof(pulldown_entry) == 8);
static_assert(offsetof(pulldown_entry, timecode) == 0);
static_assert(offsetof(pulldown_entry, field) == 4);
static_assert(offsetof(pulldown_entry, command) == 5);
// Pulldown commands: back to automatic detection; a 3:2 cadence whose next repeated field lies
// 3, 4, 0, 1 or 2 fields after the command's field (commands 1 to 5; the one repeating at once
// is what the engine records for a repeat); no repeats; progressive frames without repeats.
// Other codes change nothing.
inline constexpr int8_t PULLDOWN_AUTO = 0;
inline constexpr int8_t PULLDOWN_CADENCE_FIRST = 1;
inline constexpr int8_t PULLDOWN_REPEAT_NOW = 3;
inline constexpr int8_t PULLDOWN_CADENCE_LAST = 5;
inline constexpr int8_t PULLDOWN_PLAIN = 6;
inline constexpr int8_t PULLDOWN_PROGRESSIVE = 9;

// Filters, marks, scan and blanking of the pictures from one time code on; 72 bytes as stored.
// Bytes the engine does not read stay 0. The front ends' settings call bytes 8..11 tune_1..tune_4,
// bytes 16 and 17 tune_5 and tune_6, bytes 20..22 tune_7..tune_9, bytes 24 and 25 dc_tune_1 and
// dc_tune_2, and byte 4 qchar.
struct picture_param_set {
    uint32_t start_tc;            // first frame of the set (ignored in ve_pps_default)
    uint8_t aq_strength;          // adaptive quantisation strength, 1..200
    uint8_t progressive;          // code the pictures as progressive frames
    uint8_t scan;                 // 0 zigzag, 1 alternate, 2 alternate unless progressive
    uint8_t letter_box;           // field statistics skip 96 instead of 32 lines top and bottom
    uint8_t prefilter1_on;
    uint8_t prefilter1_strength;  // 2..10
    uint8_t prefilter1_gain;      // percent
    uint8_t prefilter1_variant;
    uint8_t prefilter2_on;
    uint8_t prefilter2_strength;  // 2..10
    uint8_t prefilter2_gain;      // percent
    uint8_t prefilter2_variant;
    uint8_t noise_filter_on;
    uint8_t noise_threshold;      // 1..255
    uint8_t mark;                 // the pictures are marked in their analysis record
    uint8_t unused19;
    uint8_t offset_planes_on;
    uint8_t intra_offset_strength;
    uint8_t non_intra_offset_strength;
    uint8_t unused23;
    uint8_t dc_precision2_below;  // quantisers below it use intra_dc_precision 2
    uint8_t dc_precision1_below;  // quantisers below it (and not below the above) use 1
    uint8_t luma_min;
    uint8_t luma_max;
    uint8_t black;                // code the pictures from the black frame
    uint8_t chroma_clear;         // neutral grey chroma
    uint8_t blank_on;             // fill the lines above blank_top and below blank_bottom
    uint8_t blank_luma;
    uint8_t blank_chroma;
    uint8_t unused33;
    int16_t blank_top;            // lines
    int16_t blank_bottom;         // lines
    uint8_t unused38[34];
};
static_assert(sizeof(picture_param_set) == 72);
static_assert(offsetof(picture_param_set, aq_strength) == 4);
static_assert(offsetof(picture_param_set, letter_box) == 7);
static_assert(offsetof(picture_param_set, prefilter1_on) == 8);
static_assert(offsetof(picture_param_set, prefilter2_variant) == 15);
static_assert(offsetof(picture_param_set, noise_threshold) == 17);
static_assert(offsetof(picture_param_set, mark) == 18);
static_assert(offsetof(picture_param_set, offset_planes_on) == 20);
static_assert(offsetof(picture_param_set, non_intra_offset_strength) == 22);
static_assert(offsetof(picture_param_set, dc_precision2_below) == 24);
static_assert(offsetof(picture_param_set, dc_precision1_below) == 25);
static_assert(offsetof(picture_param_set, luma_max) == 27);
static_assert(offsetof(picture_param_set, black) == 28);
static_assert(offsetof(picture_param_set, blank_chroma) == 32);
static_assert(offsetof(picture_param_set, blank_top) == 34);
static_assert(offsetof(picture_param_set, blank_bottom) == 36);

// One entry of the frame-keyed list: a nonzero time code marks that frame.
struct key_frame_entry {
    uint32_t timecode;
    uint8_t unused[28];
};
static_assert(sizeof(key_frame_entry) == 32);

inline constexpr int tam_pps_count = 1024;
inline constexpr int tam_key_frame_count = 1024;
inline constexpr int tam_pulldown_count = 32768;
inline constexpr int tam_name_size = 256;

// Codes of xe_exec_mode (0: video and audio elementary streams, each to its own device; any other
// nonzero value multiplexes as XE_EXEC_MODE_PS does).
inline constexpr int32_t XE_EXEC_MODE_PS = 1;
inline constexpr int32_t XE_EXEC_MODE_MPEG1_SYSTEM = 3;
inline constexpr int32_t XE_EXEC_MODE_VCD = 4;
inline constexpr int32_t XE_EXEC_MODE_SVCD = 5;
// The exact picture rate of a ve_frame_rate_code, `frames` in `seconds`: 24000/1001, 24, 25,
// 30000/1001, 30, 50, 60000/1001 and 60 frames a second for codes 1 to 8; 0/1 for any other.
// Time stamps, the audio's pace and the buffer model behind vbv_delay count in it: a rounded
// rate such as 29.97 would put a picture a tick off the 1001-based grid every 11 seconds.
struct tam_frame_rate {
    int32_t frames;
    int32_t seconds;
};
inline constexpr tam_frame_rate tam_frame_rate_of(int32_t code)
{
    constexpr tam_frame_rate rates[9] = {{0, 1},  {24000, 1001}, {24, 1},       {25, 1}, {30000, 1001},
                                         {30, 1}, {50, 1},       {60000, 1001}, {60, 1}};
    return code >= 1 && code <= 8 ? rates[code] : tam_frame_rate{0, 1};
}
// Codes of ve_exec_mode.
inline constexpr int32_t VE_EXEC_MODE_OPV = 0;   // one pass, variable rate between two rates
inline constexpr int32_t VE_EXEC_MODE_CBR = 1;   // one pass, constant rate
inline constexpr int32_t VE_EXEC_MODE_VBR = 2;   // final pass of two-pass variable rate
inline constexpr int32_t VE_EXEC_MODE_MPC = 3;   // final pass of two-pass constant rate
inline constexpr int32_t VE_EXEC_MODE_MPVA = 4;  // one pass, variable rate (analysis pass of VBR)
// Picture types: picture_coding_type of the stream's syntax, which the engine's records and the
// video information file keep too.
inline constexpr int32_t PICTURE_TYPE_I = 1;
inline constexpr int32_t PICTURE_TYPE_P = 2;
inline constexpr int32_t PICTURE_TYPE_B = 3;
// "I", "P", "B", or "forbidden" for any other code, as the engine's messages name them.
inline const char* picture_type_name(int32_t type)
{
    return type == PICTURE_TYPE_I ? "I" : type == PICTURE_TYPE_P ? "P" : type == PICTURE_TYPE_B ? "B" : "forbidden";
}
// Codes of ae_exec_mode: Layer II, or the engine's own PCM in a WAVE or an AIFF file (only for
// an audio elementary stream: a multiplexed pass carries Layer II whatever the code).
inline constexpr int32_t AE_EXEC_MODE_MPG = 0;
inline constexpr int32_t AE_EXEC_MODE_WAVE = 2;
inline constexpr int32_t AE_EXEC_MODE_AIFF = 3;
// Codes of ae_mpg_mode (0 mono, 2 joint stereo, 3 dual channel).
inline constexpr int32_t AE_MPG_MODE_STEREO = 1;

// A pass that stopped because a picture did not fit the video buffer even at the coarsest coding
// the encoder has (the rate control's "VBV ovf" line) tells of that picture in these figures:
// its place in coding order from the pass's first picture, its type, what it took at that coding
// and what the buffer held for it, in bytes.
struct tam_overflow {
    int32_t picture;
    int32_t picture_type;  // PICTURE_TYPE_I, _P or _B
    int32_t bytes;
    double room;
};

// The parameter record. Scalars are signed 32-bit unless noted; a flag is on when nonzero; rates
// ending in idx are in units of 400 bit/s; time codes are packed (hours << 24 | minutes << 16 |
// seconds << 8 | frames). Host and engine are built from this one declaration; the engine keeps
// its own corrected copy for each pass.
struct tam_params {
    // Input range and time codes.
    int32_t ve_tc_begin_on;
    uint32_t ve_tc_begin;          // first frame to code
    int32_t ve_tc_end_on;
    uint32_t ve_tc_end;            // first frame not to code
    int32_t ve_drop_frame;
    int32_t ve_gop_tc_counted;     // GOP headers carry the engine's running time code
    uint32_t ve_gop_tc_start;

    // System layer.
    int32_t xe_exec_mode;
    int64_t xe_mux_start_time;     // 90 kHz ticks
    int32_t xe_packet_size;        // program and system streams: 64 to 2,048 bytes
    int32_t xe_packets_per_pack;

    // Picture geometry and source layout.
    int32_t ve_w;
    int32_t ve_h;
    int32_t ve_src_offset;         // bytes from the host frame to the picture's first line
    int32_t ve_src_pitch;          // 0 or less: 2 x ve_w
    int32_t ve_offset_line;        // 0 or 1: line of the first coded field
    int32_t ve_top_first;
    int32_t ve_dv_source;

    // Rate control and GOP structure.
    int32_t ve_exec_mode;
    int32_t ve_reserved0;          // 0
    int32_t ve_CBR_brate_avg_idx;
    int32_t ve_OPV_brate_min_idx;
    int32_t ve_OPV_brate_max_idx;
    int32_t ve_OPV_factor;
    int32_t ve_VBR_brate_avg_idx;
    int32_t ve_VBR_brate_min_idx;
    int32_t ve_VBR_brate_max_idx;
    int32_t ve_VBR_alloc_param;
    int32_t ve_gop_p_count;        // anchor pictures per GOP minus one
    int32_t ve_gop_b_count;        // B pictures between two anchors
    int32_t ve_gop_length;
    int32_t ve_seq_hdr_gops;
    int32_t ve_gop_option;
    int32_t ve_VBV_buffer_size_idx;  // units of 16,384 bits
    // Nonzero: every picture header carries vbv_delay 0xFFFF, also in modes CBR and MPC, whose
    // constant-rate buffer model otherwise gives it; the rate control itself does not read it.
    // Both hosts leave 0.
    int32_t ve_rc_option;
    int32_t ve_seq_end_code;
    int32_t ve_aspect_ratio;
    int32_t ve_DVD;
    int32_t ve_q_scale_type;
    // Changes nothing in the stream: the final pass of two passes takes its weighting-matrix set
    // from the information file's records, which always give the matrices themselves (set 2),
    // whatever this flag says. The parameter check clears it for MPEG-1, saying so in the log.
    // Both hosts pass 0.
    int32_t ve_adjust_q_matrix;
    int32_t ve_all_closed_gop;
    int32_t ve_fix_gop_length;
    int32_t ve_fix_vbv_delay;
    int32_t ve_frame_rate_code;    // 1 23.976, 2 24, 3 25, 4 29.97, 5 30, 6 50, 7 59.94, 8 60
    int32_t ve_i32_pulldown;
    int32_t ve_i32_ratio_a;        // percent
    int32_t ve_i32_noise;
    int32_t ve_mpeg1;
    int32_t ve_mpeg1_cpf;

    // Quantiser matrices (raster order) and the sequence display extension.
    int32_t ve_user_intra_matrix;
    int32_t ve_user_non_intra_matrix;
    uint8_t ve_intra_matrix[64];
    uint8_t ve_non_intra_matrix[64];
    int32_t ve_seq_display_ext;
    int32_t ve_video_format;
    int32_t ve_colour_description;
    int32_t ve_colour_primaries;
    int32_t ve_transfer_characteristics;
    int32_t ve_matrix_coefficients;
    int32_t ve_display_w;
    int32_t ve_display_h;
    int32_t ve_check_checksum;
    int32_t ve_gop_stuffing;

    // Audio.
    int32_t ae_exec_mode;
    int32_t ae_extra_frames;
    int32_t ae_mpg_mode;
    int32_t ae_mpg_brate;          // kbit/s
    int32_t ae_mpg_crc;

    // Picture parameter sets and lists.
    picture_param_set ve_pps_default;
    picture_param_set ve_pps[tam_pps_count];         // start_tc 0: empty
    key_frame_entry ve_key_frames[tam_key_frame_count];
    pulldown_entry ve_pulldown_list[tam_pulldown_count];  // ended by time code 0

    // Output files and switches.
    int32_t xe_vinfo_on;
    int32_t xe_video_out;
    int32_t xe_i32info_on;
    int32_t xe_audio_out;
    const char* xe_source_name_ptr;  // the source name the video information file records
    char xe_vinfo_name[tam_name_size];
    char xe_i32info_name[tam_name_size];
    char xe_source_name[tam_name_size];
    int32_t xe_yield;
};

// ---- Calls ---------------------------------------------------------------------------------
// Each returns 0 on success and a negative value with its text in errbuf on failure, unless
// said otherwise.

// Fills the record with the engine's defaults: 720 x 480 MPEG-2 at 29.97 frames per second, CBR
// 6,000,000 bit/s, DVD, GOP 15 with two B pictures, no audio, no input range. Cannot fail.
void tam_params_default(tam_params* params);

// Creates the engine: opens its log, probes the processor (fails without SSE), chooses the
// kernel set (SSE2 when allowed and present) and the number of video workers (1 or 2, at most
// max_threads and the processors), and creates its threads with the given priorities.
int32_t tam_create(char* errbuf, int32_t max_threads, int32_t allow_sse2, int32_t video_priority,
                   int32_t audio_priority);

// Ends the threads and closes the log. Never while a pass runs.
int32_t tam_terminate(char* errbuf);

// Prepares one pass from a copy of `params` that the engine corrects by its consistency rules.
// `stream_device` takes the video elementary stream or the multiplexed stream, `audio_device` the
// audio elementary stream; host_ctx is handed unchanged to host_get_frame. Fails for a record the
// engine cannot encode.
int32_t tam_encoding_init(char* errbuf, const tam_params* params, void* host_ctx, fexp_writer* stream_device,
                          fexp_writer* audio_device);

// Starts the prepared pass and returns while it runs; clears the error latch first.
int32_t tam_encoding_start(char* errbuf);

// Asks the running pass to end after the picture it is on; returns at once.
int32_t tam_encoding_stop(char* errbuf);

// Asks the pass to end and waits until the workers have finished it.
int32_t tam_encoding_stop_sync(char* errbuf);

// Errors reported since the last tam_encoding_start (every report counts). Any thread, any time.
int32_t tam_error_count();

// Writes the first error text of the pass into buf, cut to `capacity` bytes with its terminator
// (an empty text when there is none), and returns the error count.
int32_t tam_error_text(char* buf, size_t capacity);

// Whether the first error of the last pass (the text tam_error_text gives) was a picture too
// large for the buffer at the coarsest coding: 1 with its figures in *out, else 0 and *out left
// as it was.
int32_t tam_error_overflow(tam_overflow* out);

// Copies the pulldown commands applied in the last pass into dst, ended by an entry whose time
// code is 0. dst needs room for tam_pulldown_count entries.
int32_t tam_pulldown_list(pulldown_entry* dst);

// What the last pass coded, for a host that tells how its rate came out (read after
// tam_encoding_stop_sync): its video and how coarsely it was coded.
struct tam_pass_figures {
    int64_t bytes;            // of the video elementary stream, stuffing and end code included
    int32_t pictures;         // coded
    int32_t fields;           // field periods they are shown
    double mean_quantiser;    // quantiser_scale of the coded macroblocks, the mean over the pictures
    float finest_quantiser;   // the smallest and the largest quantiser_scale the stream's scale gives
    float coarsest_quantiser;
    int32_t beyond_coarsest;  // pictures the buffer made the pass code beyond the largest quantiser
    int32_t vbv_bytes;        // the VBV size its sequence headers announce
};
int32_t tam_pass_summary(tam_pass_figures* out);

// The video rate, in units of 400 bit/s, at which a pass of the record codes its video: the
// record's ve_CBR_brate_avg_idx, except for a Super Video CD stream (xe_exec_mode 5) whose
// video, sound (ae_mpg_brate) and packs need more than the largest mux_rate of 6,972 with an I
// picture every (ve_gop_p_count + 1) x (ve_gop_b_count + 1) pictures, each of which may cost a
// whole pack: then the highest rate that fits, which the engine codes at. Cannot fail.
int32_t tam_video_rate_units(const tam_params* params);

// The GOPs of a Super Video CD stream: only an I picture that begins with a sequence header and
// a GOP header is an entry, which players and the scan-information patch find. Makes the
// record's GOPs one I-picture period long ((ve_gop_p_count + 1) x (ve_gop_b_count + 1)
// pictures) with a sequence header before each, and returns 1 when that changed the record,
// else 0; counts that give no period, or a longer one than a GOP may be, are left for the
// engine's checks. The engine applies it to every Super Video CD pass; a host applies it to
// the passes the engine does not know as one (the analysis pass of a two-pass job).
int32_t tam_svcd_entry_gops(tam_params* params);

// The least video rate, in bit/s, at which a pass of the record keeps its buffer whatever its
// pictures show: with every picture the smallest the engine codes (an I picture of its DC
// levels alone, each equal to its prediction, and P and B pictures that copy their reference,
// as the buffer's last resort makes them), the first picture must fit the buffer's start and
// every I-picture period the bytes the rate brings in its time. The final pass of two passes
// counts its analysis pass at the same rate too. Busier pictures need more: a rate above this
// one may still run the buffer dry, which the pass then reports. 0 for a mode that keeps no
// rate (OPV). Reads the record as the engine corrects it, without logging the corrections.
double tam_least_video_rate(const tam_params* params);

// The second phase of a Super Video CD pass, on its closed stream file: fills in the scan
// information of every I picture (the sector addresses of the previous and next I pictures and
// of those about 150 pictures away). 0, or -1 with the text in errbuf.
int32_t tam_SVCD_phase2(char* errbuf, const char* file_name);

namespace tam {

// Opens the video information file `name`. create != 0 creates (or truncates) it for writing and
// writes its header from the engine's own parameter record; *created becomes 1. create == 0
// maps an existing file read/write, checks its magic and, with validate != 0, every record;
// its stored settings, checked as a host's record is, are loaded into the engine's own record
// and, when `out` is given, a subset into *out. After a failure nothing is open.
int vinfo_open(char* errbuf, tam_params* out, const char* name, int32_t create, int32_t* created,
               int32_t validate);
// Writes the buffered records and closes a written file, or flushes and unmaps a mapped one.
// errbuf may be null (no text). 0 when nothing was open.
int vinfo_close(char* errbuf);

}  // namespace tam

// ---- Host hooks ----------------------------------------------------------------------------
// Functions the engine calls by name; every host links one implementation of each. They run
// on the engine's threads (host_audio_reset alone on the caller of tam_encoding_start). With
// two workers, host_get_frame and host_release_frame come from either worker, one call at a
// time; the audio hooks run on the audio thread meanwhile, and the writer hooks of different
// devices may run at the same time. A hook that fails writes its reason into errbuf.

// Frame `frame` of the pass (counted from 0) in packed 4:2:2, with its packed time code and
// flag word. 0: a frame; greater than 0: the source has ended; negative: failure.
int32_t host_get_frame(char* errbuf, void* host_ctx, int32_t frame, void** picture, uint32_t* timecode,
                       int32_t* flags);
// Gives a frame that host_get_frame handed out back to the host.
int32_t host_release_frame(char* errbuf, int32_t frame, void* picture);
// Sampling rate of the host's audio: 0 32,000 Hz, 1 44,100 Hz, 2 48,000 Hz; anything else is
// taken as 44,100 Hz.
int32_t host_audio_rate_index();
// Called by tam_encoding_start before the workers are released; nonzero fails the start.
int32_t host_audio_reset(char* errbuf);
// `count` samples per channel from the 64-bit sample position. 0, or -1 on failure.
int32_t host_get_audio_stereo(char* errbuf, int64_t position, int32_t count, int16_t* left, int16_t* right);
int32_t host_get_audio_mono(char* errbuf, int64_t position, int32_t count, int16_t* samples);
// The engine's own PCM output (ae_exec_mode AE_EXEC_MODE_WAVE or AE_EXEC_MODE_AIFF without
// multiplexing): `count` sample frames, at most 2,048, from the 64-bit sample position, as
// 16-bit samples in the machine's byte order, the channels of a frame side by side (one
// channel when ae_mpg_mode is 0, else two). 0, or -1 on failure.
int32_t host_get_audio_pcm(char* errbuf, int64_t position, int32_t count, void* buffer);
// The first picture of the pass has arrived (twice in a row when the pass has a begin time code).
void host_encoding_started();
// Before the headers of every GOP but the first, and once at the end of the pass.
void host_progress(int32_t pictures, int32_t fields, int64_t bytes, double current_mbps, double average_mbps,
                   uint32_t timecode, uint32_t source_timecode, double quant_i, double quant_p, double quant_b,
                   int32_t closed_gop);
// The last step of every pass that the workers took: the pass has ended.
void host_encoding_stopped();
// Once per pass, when the frame loop has set itself up.
void host_loop_hook();
// Once per pass after the information files are closed, when host_audio_reset succeeded for the
// pass; nonzero is an error of the pass.
int32_t host_end_hook(char* errbuf);
// Room for `bytes` bytes of the stream on `device`, or null with the reason in errbuf.
uint8_t* fexp_get_buffer(fexp_writer* device, char* errbuf, int bytes);
// The `bytes` bytes filled after fexp_get_buffer become the next bytes of the device's file.
// 0, or negative with the reason in errbuf.
int fexp_commit(fexp_writer* device, char* errbuf, int bytes);
// Puts `bytes` bytes from `data` over bytes the device's file was given before, at `offset`:
// the header of the engine's own PCM output, which only the end of the pass knows. Called
// after the device's last commit of the pass; the file holds them when the host closes it.
// 0, or negative with the reason in errbuf.
int fexp_rewrite(fexp_writer* device, char* errbuf, int64_t offset, const void* data, int bytes);
