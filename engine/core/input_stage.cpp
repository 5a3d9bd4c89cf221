#include "engine/core/input_stage.h"


#include <algorithm>
#include <cstring>

#include "engine/coder/coder.h"
#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/core/settings.h"
#include "engine/core/tables.h"
#include "engine/ratecontrol/rc_service.h"

namespace tam {

display_clock display_timecode;

namespace {

constexpr int ring = 64;

// Which fields of its frame and the next one a picture uses.
enum field_use {
    use_frame = 0,          // both fields of its frame
    use_second_next = 1,    // its frame's second field and the next frame's first
    use_frame_next = 2,     // both fields and the next frame's first (a repeated first field)
    use_second_both = 3,    // its frame's second field and both of the next (repeated)
    use_none = 4,           // no source: nothing to give back
};

struct picture_snapshot {
    int32_t picture = -1;  // -1 once given back
    int32_t frame = 0;
    int32_t use = use_none;
};

// Statistics of one band kept for the next frames: this frame's S1 to S6 with their maxima,
// and S6 of the frame before.
struct band_history {
    uint32_t s[6];
    uint32_t max[6];
    uint32_t s6_before;
};
// Bands are 4 lines apart from line 32 on: at most 128 in a 576-line picture.
constexpr int max_bands = 144;

struct stage_state {
    int32_t frames_fetched;
    int32_t fields_fetched;
    int32_t pictures_out;
    int32_t fields_out;
    bool source_ended;  // the host has reported the end; it is not asked again

    // Cadence state of the host commands and the recorder.
    int32_t pattern_on;
    int32_t plain_on;
    int32_t next_repeat;
    int32_t progressive_on;
    int32_t progressive_from;
    int32_t last_change;
    const pulldown_entry* host_commands;  // null: no list
    int32_t host_next;
    int32_t applied_next;

    // The fields of the range as far as they are known: the first field of its first frame
    // (-1 until a frame in the range has come), and the first field past it (the first frame
    // at or after the range's end, or the end of the source; INT32_MAX until one has come).
    // The detector's window stops at both.
    int32_t range_first;
    int32_t range_end;

    int32_t key_next;
    int32_t settings_next;
    float ratio;        // ve_i32_ratio_a / 100
    float noise_level;  // ve_i32_noise squared
};

stage_state st;
source_frame frames[ring];
picture_snapshot snapshots[ring];
band_history bands[max_bands];

source_frame* frame_record(int32_t number)
{
    if (number < 0)
        return nullptr;
    source_frame& f = frames[number % ring];
    return f.number == number && number < st.frames_fetched ? &f : nullptr;
}

// The statistics half of `field`, when its frame is in the ring.
uint8_t* half_of(int32_t field)
{
    source_frame* f = frame_record(field >> 1);
    return f ? f->field_stats + (field & 1) * field_stats_at::half : nullptr;
}

float float_at(const uint8_t* half, int offset)
{
    float v;
    std::memcpy(&v, half + offset, 4);
    return v;
}

void put_float(uint8_t* half, int offset, float v)
{
    std::memcpy(half + offset, &v, 4);
}

bool in_range(uint32_t tc)
{
    const tam_params& p = engine_params();
    return !(p.ve_tc_begin_on && tc < p.ve_tc_begin) && !(p.ve_tc_end_on && tc >= p.ve_tc_end);
}

// ---- Field statistics ------------------------------------------------------------------------

// What a measure holds until it is computed (a repeat metric far above any noise level).
constexpr float unmeasured = 65536.0f;

void clear_stats(source_frame& f)
{
    std::memset(f.field_stats, 0, sizeof f.field_stats);
    for (int h = 0; h < 2; ++h) {
        uint8_t* half = f.field_stats + h * field_stats_at::half;
        const int32_t field = 2 * f.number + h;
        std::memcpy(half + field_stats_at::field_number, &field, 4);
        std::memcpy(half + field_stats_at::timecode, &f.tc, 4);
        for (int i = 0; i < 16; ++i)
            put_float(half, field_stats_at::measures + 4 * i, unmeasured);
        half[field_stats_at::decision] = 255;
        half[field_stats_at::progressive_flag] = 255;
    }
}

void set_validity(uint8_t* half)
{
    half[field_stats_at::valid_first] = float_at(half, field_stats_at::fractions) >= st.ratio ? 1 : 0;
    half[field_stats_at::valid_second] = float_at(half, field_stats_at::progressive) >= st.ratio ? 1 : 0;
}

// Averages of band sums: u x ((sum >> 6) as an unsigned 32-bit integer).
float band_average(uint64_t sum, float u)
{
    return u * float(uint32_t(sum >> 6));
}

// Statistics of frame `cur` against `prev`, the frame before it (null for the first frame of a
// pass, which only enters its own two sums into the band history). Written: the previous
// frame's band fractions and validity bytes, the new frame's repeat metrics, and averages and
// maxima of the sums that only the information file carries.
void field_statistics(source_frame& cur, source_frame* prev)
{
    const tam_params& p = engine_params();
    const int pitch = tables().geometry.src_pitch;
    const int h = p.ve_h;
    const int blocks = (pitch - 128) >> 6;  // B: a line is read over 64 B bytes
    const int margin = cur.settings->letter_box ? 96 : 32;
    if (blocks <= 0 || margin >= h - margin)
        return;
    const int pieces = 2 * blocks;
    const line_measure_ops& measures = dsp().kernels->line_measure;
    const uint32_t t_low = 1024u * uint32_t(blocks);
    const ptrdiff_t next = 2 * ptrdiff_t(pitch);

    int count = 0;
    int n_a = 0, n_b = 0, n_c = 0, n_e = 0, n_f = 0, n_a_not_b = 0, n_b_not_a = 0, n_c_not_a = 0, n_a_not_c = 0;
    uint64_t sums[6] = {};
    uint32_t maxima[6] = {};
    uint64_t dev_sums[8] = {};
    uint32_t dev_max[8] = {};
    for (int y = margin; y < h - margin && count < max_bands; y += 4, ++count) {
        band_history& hist = bands[count];
        const ptrdiff_t offset = ptrdiff_t(y) * pitch + 64;
        const uint8_t* c1 = cur.first_line + offset;
        const uint8_t* c2 = cur.second_line + offset;
        if (!prev) {
            const line_sad_sums own = measures.line_sad_pair(c1 + next, c1, c2, pieces);
            hist.s[2] = own.a_squares;
            hist.max[2] = own.a_max;
            hist.s[5] = own.b_squares;
            hist.max[5] = own.b_max;
            continue;
        }
        const uint8_t* p1 = prev->first_line + offset;
        const uint8_t* p2 = prev->second_line + offset;
        const line_sad_sums x = measures.line_sad_pair(p2, p2 + next, c2, pieces);          // S1 within P2, S2 P2-C2
        const line_sad_sums y34 = measures.line_sad_pair(c1 + next, c1, p1 + next, pieces);  // S3 within C1, S4 C1-P1
        const line_sad_sums z = measures.line_sad_pair(c1 + next, p2, c2, pieces);          // S5 P2-C1, S6 C1-C2
        const uint32_t s[6] = {x.a_squares, x.b_squares, y34.a_squares, y34.b_squares, z.a_squares, z.b_squares};
        const uint32_t m[6] = {x.a_max, x.b_max, y34.a_max, y34.b_max, z.a_max, z.b_max};
        const uint32_t* hs = hist.s;
        const uint32_t s1 = s[0], s2 = s[1], s3 = s[2], s4 = s[3], s5 = s[4], s6 = s[5];
        const uint32_t h1 = hs[0], h2 = hs[1], h3 = hs[2], h4 = hs[3], h5 = hs[4], h6 = hs[5];
        const uint32_t hh6 = hist.s6_before;

        // A: the previous frame's two fields differ no more than each field's own lines.
        const bool a = h6 < t_low || (h6 <= s1 && h6 <= h3);
        // B: P2 and C1 differ no more than their own lines.
        const bool b = s5 < t_low || (s5 <= s1 && s5 <= s3);
        const bool c = h5 < t_low || (h5 <= h3 && h5 <= h1);
        const bool e = h2 < t_low || (h2 <= hh6 && h2 <= h1 && h2 <= h5 && h2 <= h6 && h2 <= s1 && h2 <= s5 && h2 <= s2);
        const bool f = s4 < t_low || (s4 <= s5 && s4 <= s3 && s4 <= s6 && s4 <= h5 && s4 <= h3 && s4 <= h6 && s4 <= h4);
        n_a += a;
        n_b += b;
        n_c += c;
        n_e += e;
        n_f += f;
        n_a_not_b += a && !b;
        n_b_not_a += b && !a;
        n_c_not_a += c && !a;
        n_a_not_c += a && !c;

        const uint8_t* triples[8][3] = {
            {c1, c2, c1 + next}, {p1, p2, p1 + next}, {c1, p2, c1 + next}, {p2, c1 + next, p2 + next},
            {p1, c1, p1},        {p2, c2, p2},        {p2, c2, c1 + next}, {c1, p2 + next, c1 + next},
        };
        for (int i = 0; i < 8; ++i) {
            const line_deviation d = measures.line_median_deviation(triples[i][0], triples[i][1], triples[i][2], pieces);
            dev_sums[i] += d.squares;
            dev_max[i] = std::max(dev_max[i], d.max);
        }
        for (int i = 0; i < 6; ++i) {
            sums[i] += s[i];
            maxima[i] = std::max(maxima[i], m[i]);
        }
        hist.s6_before = hist.s[5];
        std::memcpy(hist.s, s, sizeof s);
        std::memcpy(hist.max, m, sizeof m);
    }
    if (!prev || count == 0)
        return;

    const float t = 1.0f / float(count);
    const float u = 1.0f / float(count * blocks);
    uint8_t* prev_first = prev->field_stats;
    uint8_t* prev_second = prev->field_stats + field_stats_at::half;
    uint8_t* new_first = cur.field_stats;
    uint8_t* new_second = cur.field_stats + field_stats_at::half;
    const int f = field_stats_at::fractions;
    put_float(prev_first, f, float(n_c) * t);
    put_float(prev_first, f + 4, float(n_a) * t);
    put_float(prev_first, f + 8, float(n_c_not_a) * t);
    put_float(prev_first, f + 12, float(n_a_not_c) * t);
    set_validity(prev_first);
    put_float(prev_second, f, float(n_a) * t);
    put_float(prev_second, f + 4, float(n_b) * t);
    put_float(prev_second, f + 8, float(n_a_not_b) * t);
    put_float(prev_second, f + 12, float(n_b_not_a) * t);
    put_float(prev_second, f + 16, float(n_e) * t);
    set_validity(prev_second);
    put_float(new_first, f + 16, float(n_f) * t);
    put_float(new_first, field_stats_at::repeat_metric, band_average(sums[3], u));
    put_float(new_second, field_stats_at::repeat_metric, band_average(sums[1], u));

    // The other measures: the new frame's first half holds the sums about its first field
    // (S3, S5, S6 averages, the maxima of S3 to S6 and four median deviations), the second
    // half the sums about the previous frame's second field and the rest.
    const int m = field_stats_at::measures;
    const float to_max = 1.0f / 32.0f;
    const float first_values[15] = {band_average(sums[2], u), band_average(sums[4], u), band_average(sums[5], u),
                                    float(maxima[2]) * to_max, float(maxima[3]) * to_max, float(maxima[4]) * to_max,
                                    float(maxima[5]) * to_max, band_average(dev_sums[0], u),
                                    band_average(dev_sums[2], u), band_average(dev_sums[4], u),
                                    band_average(dev_sums[6], u), float(dev_max[0]) * to_max,
                                    float(dev_max[2]) * to_max, float(dev_max[4]) * to_max,
                                    float(dev_max[6]) * to_max};
    const float second_values[15] = {band_average(sums[0], u), float(maxima[0]) * to_max,
                                     float(maxima[1]) * to_max, band_average(dev_sums[1], u),
                                     band_average(dev_sums[3], u), band_average(dev_sums[5], u),
                                     band_average(dev_sums[7], u), float(dev_max[1]) * to_max,
                                     float(dev_max[3]) * to_max, float(dev_max[5]) * to_max,
                                     float(dev_max[7]) * to_max, unmeasured, unmeasured, unmeasured, unmeasured};
    for (int i = 0, slot = 0; i < 16; ++i) {
        if (m + 4 * i == field_stats_at::repeat_metric)
            continue;
        put_float(new_first, m + 4 * i, first_values[slot]);
        put_float(new_second, m + 4 * i, second_values[slot]);
        ++slot;
    }
}

// ---- Inverse 3:2 decisions -------------------------------------------------------------------

// The test on the fields p .. p + 6 as far as they lie in the range, when all of their
// statistics are final (the validity bytes of a frame are written when the frame after it is
// fetched), else 0. The test reads nothing from outside the range: a field outside it passes
// its validity checks and never counts as a repeat, and so do the statistics of the range's
// fields that compare them with a field outside it (the repeat metric of the range's first
// two fields, the first frame's share of bands that match the frame before, and the last
// frame's share that match the frame after). A test that reaches before the first field or
// past the last thus rests on the fields it has.
int test_at(int32_t p)
{
    const int32_t last = std::min(p + 6, st.range_end - 1);
    const int32_t last_frame = (st.range_end >> 1) - 1;
    if (p + 6 < st.range_first || last < p)
        return 0;
    if ((last >> 1) != last_frame && (last >> 1) + 1 >= st.frames_fetched)
        return 0;
    const bool source_ends_range = st.source_ended && st.range_end == st.fields_fetched;
    alignas(16) uint8_t halves[7][field_stats_at::half];
    const uint8_t* blocks[7];
    for (int i = 0; i < 7; ++i) {
        const int32_t field = p + i;
        uint8_t* half = halves[i];
        blocks[i] = half;
        if (field < st.range_first || field >= st.range_end) {
            std::memset(half, 0, field_stats_at::half);
            put_float(half, field_stats_at::repeat_metric, unmeasured);
            half[field_stats_at::valid_first] = half[field_stats_at::valid_second] = 1;
            continue;
        }
        const uint8_t* stats = half_of(field);
        if (!stats)
            return 0;
        std::memcpy(half, stats, field_stats_at::half);
        if (field - 2 < st.range_first)
            put_float(half, field_stats_at::repeat_metric, unmeasured);
        if (field == st.range_first)
            half[field_stats_at::valid_first] = 1;
        if ((field >> 1) == last_frame) {
            // Never written when the source ends with this frame; else the second field's
            // share of bands that match the next frame's first field looks past the range.
            if (source_ends_range)
                half[field_stats_at::valid_first] = half[field_stats_at::valid_second] = 1;
            else if (field & 1)
                half[field_stats_at::valid_second] = 1;
        }
    }
    return field_match_test(blocks, st.noise_level);
}

// The decision word of the picture that would start at `field`: -1 not judged, 0 no repeat, 1
// its first field repeats.
int32_t* decision_word(int32_t field)
{
    source_frame* f = frame_record(field >> 1);
    return f ? (field & 1 ? &f->decision_b : &f->decision_a) : nullptr;
}

// The repeat metric of `field` when the field and the one it is compared with lie in the range.
float repeat_metric_of(int32_t field)
{
    const uint8_t* half = field - 2 >= st.range_first && field < st.range_end ? half_of(field) : nullptr;
    return half ? float_at(half, field_stats_at::repeat_metric) : unmeasured;
}

// Whether the picture starting at field F repeats its first field (F + 2 repeats F). In a 3:2
// cadence the three-field pictures lie five fields apart: the test at F - 2 finds the
// two-field picture there followed by the three-field one at F, the test at F - 5 the
// three-field picture before, and the test at F - 3 nothing. A repeat is declared when the
// first and the last find theirs and the one between finds nothing or the last cadence change
// lay exactly five fields back (`hint`). When the picture five fields back repeated, its
// decision word stands for the test at F - 5. Before the range's first field there is no
// cadence to confirm: that test counts as found, so a film is followed from its first cycle
// whichever field it starts on. There the repeat must stand on its own instead: the field
// after the repeated one may not repeat it as closely (the elementary test's rule between two
// repeats), which keeps a still or black start from being taken for a film's repeat. The
// window, the fields F - 5 .. F + 4, is final once the frame three frames past F's is in, or
// where the range ends before it.
bool repeat_detected(int32_t field, bool hint)
{
    const int32_t* earlier = decision_word(field - 5);
    const bool first_cycle = field - 5 < st.range_first;
    const int before = first_cycle || (earlier && *earlier == 1) ? 2 : test_at(field - 5);
    const int between = test_at(field - 3);
    const int now = test_at(field - 2);
    if (!((before & 2) && (now & 1) && (between == 0 || hint)))
        return false;
    if (!first_cycle)
        return true;
    const float repeat = repeat_metric_of(field + 2);
    const float after = repeat_metric_of(field + 4);
    return !(after <= st.noise_level) || 4.0f * after > 5.0f * repeat;
}

void apply_command(int command, int32_t g)
{
    switch (command) {
    case PULLDOWN_AUTO:
        st.pattern_on = st.plain_on = st.progressive_on = 0;
        st.next_repeat = st.progressive_from = -1;
        return;
    case PULLDOWN_CADENCE_FIRST:
    case PULLDOWN_CADENCE_FIRST + 1:
    case PULLDOWN_REPEAT_NOW:
    case PULLDOWN_CADENCE_LAST - 1:
    case PULLDOWN_CADENCE_LAST: {
        // By command: where the cadence's next repeat and its progressive pictures start.
        static constexpr int32_t repeat_at[PULLDOWN_CADENCE_LAST + 1] = {0, 3, 4, 0, 1, 2};
        static constexpr int32_t progressive_at[PULLDOWN_CADENCE_LAST + 1] = {0, 1, 0, 0, 1, 0};
        st.pattern_on = st.progressive_on = 1;
        st.plain_on = 0;
        st.next_repeat = g + repeat_at[command];
        st.progressive_from = g + progressive_at[command];
        return;
    }
    case PULLDOWN_PLAIN:
        st.plain_on = 1;
        st.pattern_on = st.progressive_on = 0;
        st.next_repeat = st.progressive_from = -1;
        return;
    case PULLDOWN_PROGRESSIVE:
        st.plain_on = st.progressive_on = 1;
        st.pattern_on = 0;
        st.next_repeat = -1;
        st.progressive_from = g;
        return;
    default:
        return;
    }
}

// Applies the host's commands for the two fields of frame `number`; commands for earlier
// fields that were never reached are skipped.
void host_commands_at(const source_frame& f)
{
    if (!st.host_commands)
        return;
    for (int field = 0; field < 2; ++field) {
        const uint64_t target = 2 * uint64_t(f.tc) + uint64_t(field);
        while (st.host_next < tam_pulldown_count && st.host_commands[st.host_next].timecode != 0) {
            const pulldown_entry& e = st.host_commands[st.host_next];
            const uint64_t key = 2 * uint64_t(e.timecode) + uint64_t(int64_t(e.field));
            if (key > target)
                break;
            if (key == target)
                apply_command(e.command, 2 * f.number + field);
            ++st.host_next;
        }
    }
}

// Adds a command to the applied list unless it repeats the last one. The list keeps its last
// slot empty, so that the end entry always fits.
void record_applied(uint32_t tc, int command)
{
    if (st.applied_next > 0 && applied_pulldown[st.applied_next - 1].command == command)
        return;
    if (st.applied_next >= tam_pulldown_count - 1)
        return;
    applied_pulldown[st.applied_next] = pulldown_entry{tc, 0, int8_t(command), {0, 0}};
    ++st.applied_next;
    applied_pulldown[st.applied_next] = pulldown_entry{};
}

void fill_picture(input_picture* out, const source_frame& f, uint8_t* first, uint8_t* second)
{
    out->number = out->number_again = st.pictures_out;
    out->first_field = st.fields_out;
    out->first_line = first;
    out->second_line = second;
    for (uint8_t*& plane : out->dv)
        plane = nullptr;
    out->flags = f.flags;
    out->settings = f.settings;
    out->tc = f.tc;
}

void snapshot(int32_t frame, int use)
{
    picture_snapshot& s = snapshots[st.pictures_out % ring];
    s.picture = st.pictures_out;
    s.frame = frame;
    s.use = use;
}

// Fetches up to frame `last`. A source that ends on the way only cuts the look-ahead short:
// the result is 0 while frame `needed` exists.
int fetch_through(char* errbuf, void* host_ctx, int32_t needed, int32_t last, bool stats)
{
    const int rc = input_fetch_frame(errbuf, host_ctx, 2 * last, stats);
    if (rc < 0 || (rc > 0 && st.frames_fetched <= needed))
        return rc;
    return 0;
}

int plain_picture(char* errbuf, void* host_ctx, input_picture* out)
{
    const int32_t frame = st.fields_out >> 1;
    if (const int rc = input_fetch_frame(errbuf, host_ctx, st.fields_out, false))
        return rc;
    source_frame& f = frames[frame % ring];
    fill_picture(out, f, f.first_line, f.second_line);
    out->top_first = engine_params().ve_top_first;
    out->repeat_first = 0;
    out->progressive = f.settings->progressive;
    snapshot(frame, use_frame);
    ++st.pictures_out;
    st.fields_out += 2;
    return 0;
}

int inverse_32_picture(char* errbuf, int mode, int default_progressive, void* host_ctx, input_picture* out)
{
    const int32_t field = st.fields_out;
    const int32_t frame = field >> 1;
    const bool odd = field & 1;
    // The boundaries and the detector's window need the three frames after F's. The stage
    // looks no further: the pictures between the input and the coding already hold nearly all
    // of a front end's 64 frame slots, and a frame more would wait for a slot forever.
    if (const int rc = fetch_through(errbuf, host_ctx, frame + (odd ? 1 : 0), frame + 3, true))
        return rc;
    source_frame& f = frames[frame % ring];
    const bool next_exists = st.frames_fetched > frame + 1;
    // A picture that starts on the last field of the range would take its second field from
    // past the range, where the host owes no picture (a front end hands over black): like one
    // past the end of the source, it is not made, and the pass ends before it.
    const tam_params& p = engine_params();
    if (odd && p.ve_tc_end_on && frames[(frame + 1) % ring].tc >= p.ve_tc_end)
        return 1;

    // Boundaries (flagged frames, the ends of the range) are never taken for repeats. The ends
    // of the range stop the detector's window instead: the frames past its end (or the
    // source's) and the mark of its first frame, for the picture that starts on that frame's
    // first field, leave the picture to the detector.
    bool plain = !in_range(f.tc);
    for (int k = 0; k < 4 && 2 * (frame + k) < st.range_end; ++k) {
        const source_frame* g = frame_record(frame + k);
        if (k == 0 && field == st.range_first)
            continue;
        plain = plain || !g || g->flags != 0;
    }
    host_commands_at(f);

    bool repeat;
    if (mode == input_forced_plain)
        repeat = false;
    else if (mode == input_forced_repeat)
        repeat = true;
    else if (st.pattern_on)
        repeat = field == st.next_repeat;
    else if (st.plain_on || plain)
        repeat = false;
    else
        repeat = repeat_detected(field, field - st.last_change == 5);
    // A repeated field that the source does not have cannot be used.
    repeat = repeat && next_exists;
    (odd ? f.decision_b : f.decision_a) = repeat ? 1 : 0;

    bool progressive;
    if (mode == input_forced_repeat) {
        progressive = true;
    } else if (mode == input_forced_plain && default_progressive >= 0) {
        progressive = default_progressive == 1;
    } else {
        progressive = st.progressive_on && (st.progressive_from == field || st.progressive_from == field + 2);
        if (!progressive && default_progressive < 0 && !st.pattern_on && !st.plain_on)
            progressive = float_at(half_of(field), field_stats_at::progressive) >= st.ratio;
    }
    const int command = repeat ? PULLDOWN_REPEAT_NOW : progressive ? PULLDOWN_PROGRESSIVE : PULLDOWN_PLAIN;

    // The applied list records where the cadence changes: a repeat five fields after the last
    // one, and a plain picture three fields after it, follow the cadence.
    const bool follows = field - st.last_change == (repeat ? 5 : 3);
    if (in_range(f.tc) && !follows)
        record_applied(f.tc, command);
    if (repeat)
        st.last_change = field;
    else if (!follows)
        st.last_change = -6;

    // Every field stays on its own lines: the top lines are always a first field and the
    // bottom lines a second one. A picture that starts on a second field therefore takes the
    // next frame's first field as its top lines and shows its bottom lines first; coded the
    // other way round, its lines would be swapped in pairs and its fields shown on the wrong
    // parity.
    const source_frame& after = frames[(frame + 1) % ring];
    fill_picture(out, f, odd ? after.first_line : f.first_line, f.second_line);
    out->top_first = odd ? 0 : 1;
    out->repeat_first = repeat ? 1 : 0;
    out->progressive = command != PULLDOWN_PLAIN;
    uint8_t* half = half_of(field);
    half[field_stats_at::decision] = repeat ? 2 : 0;
    half[field_stats_at::progressive_flag] = command != PULLDOWN_PLAIN ? 1 : 0;
    if (engine_params().xe_i32info_on)
        if (const int rc = i32info_append(errbuf, f.field_stats))
            return rc;
    snapshot(frame, odd ? (repeat ? use_second_both : use_second_next) : (repeat ? use_frame_next : use_frame));

    ++st.pictures_out;
    st.fields_out += repeat ? 3 : 2;
    const int32_t next_field = st.fields_out;
    if (st.pattern_on) {
        if (st.progressive_from < next_field)
            st.progressive_from += st.progressive_from == st.next_repeat ? 3 : 2;
        if (st.next_repeat < next_field)
            st.next_repeat += 5;
    } else if (st.progressive_on && st.progressive_from < next_field) {
        st.progressive_from += 2;
    }
    return 0;
}

}  // namespace

void input_state_reset(const tam_params& p)
{
    st = stage_state{};
    st.next_repeat = -1;
    st.progressive_from = -1;
    st.last_change = -6;
    st.range_first = p.ve_tc_begin_on ? -1 : 0;
    st.range_end = INT32_MAX;
    st.ratio = float(p.ve_i32_ratio_a) / 100.0f;
    st.noise_level = float(p.ve_i32_noise) * float(p.ve_i32_noise);
    const bool final_pass = p.ve_exec_mode == VE_EXEC_MODE_VBR || p.ve_exec_mode == VE_EXEC_MODE_MPC;
    st.host_commands = final_pass ? nullptr : p.ve_pulldown_list;
    for (source_frame& f : frames) {
        f = source_frame{};
        f.number = -1;
    }
    for (picture_snapshot& s : snapshots)
        s = picture_snapshot{};
    // Every pass starts its band history from zero, so that its statistics never depend on
    // the pass before.
    std::memset(bands, 0, sizeof bands);
    display_timecode = display_clock{p.ve_gop_tc_start, 0};
}

int input_fetch_frame(char* errbuf, void* host_ctx, int32_t field, bool compute_stats)
{
    const tam_params& p = engine_params();
    while (st.fields_fetched <= field) {
        if (st.source_ended)
            return 1;
        const int32_t n = st.frames_fetched;
        void* picture = nullptr;
        uint32_t tc = 0;
        int32_t flags = 0;
        const int32_t rc = host_get_frame(errbuf, host_ctx, n, &picture, &tc, &flags);
        if (rc > 0) {
            st.source_ended = true;
            st.range_end = std::min(st.range_end, st.fields_fetched);
        }
        if (rc != 0)
            return rc;
        if (!picture) {
            errbuf_set(errbuf, "The host handed over frame %d without a picture", n);
            return -1;
        }
        ++st.frames_fetched;
        st.fields_fetched += 2;

        source_frame& f = frames[n % ring];
        f.number = n;
        f.flags = flags;
        f.picture = static_cast<uint8_t*>(picture);
        const picture_geometry& geometry = tables().geometry;
        f.first_line = f.picture + geometry.src_offset + ptrdiff_t(p.ve_offset_line) * geometry.src_pitch;
        f.second_line = f.first_line + geometry.src_pitch;
        for (uint8_t*& plane : f.dv)
            plane = nullptr;
        f.tc = tc;
        f.decision_a = f.decision_b = -1;
        if (st.range_first < 0 && !(p.ve_tc_begin_on && tc < p.ve_tc_begin))
            st.range_first = 2 * n;
        if (st.range_first >= 0 && p.ve_tc_end_on && tc >= p.ve_tc_end)
            st.range_end = std::min(st.range_end, 2 * n);
        if ((p.ve_tc_begin_on && tc <= p.ve_tc_begin) || (p.ve_tc_end_on && tc >= p.ve_tc_end))
            f.flags = 1;
        while (key_frames[st.key_next] != 0 && tc >= key_frames[st.key_next]) {
            f.flags = 1;
            ++st.key_next;
        }
        while (st.settings_next + 1 < settings_count && settings_records[st.settings_next + 1].key != 0 &&
               tc >= settings_records[st.settings_next + 1].key)
            ++st.settings_next;
        f.settings = &settings_records[st.settings_next];
        clear_stats(f);
        if (compute_stats)
            field_statistics(f, n > 0 ? frame_record(n - 1) : nullptr);
    }
    return 0;
}

int input_next_picture(char* errbuf, int mode, int default_progressive, void* host_ctx, input_picture* out)
{
    if (mode == input_plain)
        return plain_picture(errbuf, host_ctx, out);
    return inverse_32_picture(errbuf, mode, default_progressive, host_ctx, out);
}

void input_empty_picture(input_picture* out)
{
    const tam_params& p = engine_params();
    fill_picture(out, source_frame{}, nullptr, nullptr);
    out->settings = nullptr;
    out->top_first = p.ve_i32_pulldown ? 1 : p.ve_top_first;
    out->repeat_first = 0;
    out->progressive = 0;
    snapshot(0, use_none);
    ++st.pictures_out;
    st.fields_out += 2;
}

int input_release_frame(char* errbuf, int32_t picture)
{
    if (picture < 0)
        return 0;
    picture_snapshot& s = snapshots[picture % ring];
    if (s.picture != picture)
        return 0;
    s.picture = -1;
    source_frame* f = frame_record(s.frame);
    source_frame* after = frame_record(s.frame + 1);
    auto clear = [](source_frame* g, bool first) {
        if (g)
            (first ? g->first_line : g->second_line) = nullptr;
    };
    switch (s.use) {
    case use_frame:
        clear(f, true), clear(f, false);
        break;
    case use_second_next:
        clear(f, false), clear(after, true);
        break;
    case use_frame_next:
        clear(f, true), clear(f, false), clear(after, true);
        break;
    case use_second_both:
        clear(f, false), clear(after, true), clear(after, false);
        break;
    default:
        return 0;
    }
    for (source_frame* g : {f, after}) {
        if (g && g->picture && !g->first_line && !g->second_line) {
            uint8_t* given = g->picture;
            g->picture = nullptr;
            if (const int32_t rc = host_release_frame(errbuf, g->number, given))
                return rc;
        }
    }
    return 0;
}

void input_append_unapplied_commands()
{
    if (!st.host_commands)
        return;
    while (st.host_next < tam_pulldown_count && st.host_commands[st.host_next].timecode != 0 &&
           st.applied_next < tam_pulldown_count - 1) {
        applied_pulldown[st.applied_next++] = st.host_commands[st.host_next++];
        applied_pulldown[st.applied_next] = pulldown_entry{};
    }
}

int field_match_test(const uint8_t* const b[7], float noise_level)
{
    using namespace field_stats_at;
    const auto first = [&](int i) { return b[i - 1][valid_first] != 0; };
    const auto second = [&](int i) { return b[i - 1][valid_second] != 0; };
    const float a = float_at(b[2], repeat_metric);
    const float e = float_at(b[4], repeat_metric);
    int result = 0;
    if (a <= noise_level && second(1) && first(2) && second(2) && first(3) && second(4) && first(5) && second(6) &&
        first(7))
        result |= 2;
    if (e <= noise_level && second(1) && first(2) && second(3) && first(4) && second(4) && first(5) && second(6) &&
        first(7))
        result |= 1;
    if (result == 3) {
        result = 0;
        if (4.0f * a > 5.0f * e)
            result |= 1;
        if (4.0f * e > 5.0f * a)
            result |= 2;
    }
    return result;
}

const source_frame* input_frame(int32_t number)
{
    return frame_record(number);
}

}  // namespace tam
