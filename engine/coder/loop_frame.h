// What every coding loop shares: the kernel-set policies the loops are built over, the
// loop's running state (bit position, previous quantiser_scale_code, DC and motion vector
// predictors, counters), slice starts, the re-coding save point and the end of a call.
// Internal to engine/coder.
#pragma once
#include <algorithm>
#include <cstdint>

#include "engine/coder/bit_buffer.h"
#include "engine/coder/coder.h"
#include "engine/coder/mb_syntax.h"
#include "engine/kernels/kernel_set.h"
#include "engine/kernels/vlc_tables.h"

namespace tam {

// A kernel set as the loops see it: its operations and its batch sizes. The loops are
// templates over one of these; nothing else differs between the two builds of a loop.
struct scalar_policy {
    static const kernel_set& kernels() { return kernel_set_scalar(); }
    static constexpr int p_batch = scalar_p_batch;
    static constexpr int b_batch = scalar_b_batch;
};

struct sse2_policy {
    static const kernel_set& kernels() { return kernel_set_sse2(); }
    static constexpr int p_batch = sse2_p_batch;
    static constexpr int b_batch = sse2_b_batch;
};

// Fetches macroblock `info` of the job's picture into `dst` and returns its intra cost. MPEG-1
// pictures are always fetched as progressive frames.
template <bool mpeg1>
inline int fetch_macroblock(const kernel_set& k, const mb_job& job, const mb_info& info, int luma_sum, mb_buffer* dst)
{
    const bool progressive = mpeg1 || job.progressive_frame;
    const mb_source& s = job.source;
    if (s.dv) {
        const fetch_mb_dv_fn fetch = progressive ? k.fetch.fetch_mb_dv_progressive : k.fetch.fetch_mb_dv_interlaced;
        return fetch(s.dv_luma[0] + info.dv_luma_offset, s.dv_luma[1] + info.dv_luma_offset, s.dv_luma_pitch,
                     s.dv_cb[0] + info.dv_chroma_offset, s.dv_cb[1] + info.dv_chroma_offset,
                     s.dv_cr[0] + info.dv_chroma_offset, s.dv_cr[1] + info.dv_chroma_offset, s.dv_chroma_pitch, dst,
                     luma_sum);
    }
    const fetch_mb_fn fetch = progressive ? k.fetch.fetch_mb_progressive : k.fetch.fetch_mb_interlaced;
    if (s.below && info.src_offset >= s.below_from) {
        const uint8_t* line = s.below + (info.src_offset - s.below_from);
        return fetch(line, line + s.below_pitch, s.below_pitch, dst, luma_sum);
    }
    return fetch(s.top + info.src_offset, s.bottom + info.src_offset, s.pitch, dst, luma_sum);
}

// The state a macroblock's coding attempt changes, saved before its first attempt so that an
// oversized macroblock can be coded again from the same point.
struct recode_point {
    uint32_t position;
    uint32_t word;  // the buffer word that holds `position`
    int prev_code;
    int dc[3];
    mv_predictors pmv[2];
    int prev_b_type;
    int last_mb;
};

struct loop_frame {
    mb_job& job;
    uint32_t* const buffer;
    uint32_t position;
    int prev_code = 0;
    int dc_reset;
    int dc[3];
    mv_predictors pmv[2] = {};  // forward, backward
    int last_mb;                // the last macroblock written
    int prev_b_type = 0;
    int32_t qscale_sum = 0;
    int32_t intra_count = 0;
    int32_t uncoded_count = 0;
    int32_t max_mv[4] = {};  // forward h, v, backward h, v

    loop_frame(mb_job& j, int dc_precision)
        : job(j), buffer(j.bit_buffer), position(j.start_bit), dc_reset(1 << (7 + dc_precision)),
          last_mb(j.first_mb - 1)
    {
        reset_dc();
    }

    void reset_dc() { dc[0] = dc[1] = dc[2] = dc_reset; }

    void put(uint32_t value, int length) { position = put_bits(buffer, position, value, length); }
    void put_code(uint32_t code_word) { position = tam::put_code(buffer, position, code_word); }

    // The quantiser_scale_code of a macroblock with quantiser multiplier `multiplier`.
    int quantiser_code(float multiplier) const
    {
        return job.qscale_to_code[mb_quantiser_value(multiplier, job.quant_factor)];
    }

    recode_point save() const
    {
        return {position, buffer[position >> 5], prev_code, {dc[0], dc[1], dc[2]}, {pmv[0], pmv[1]}, prev_b_type,
                last_mb};
    }

    void restore(const recode_point& p)
    {
        position = p.position;
        buffer[position >> 5] = p.word;
        prev_code = p.prev_code;
        dc[0] = p.dc[0];
        dc[1] = p.dc[1];
        dc[2] = p.dc[2];
        pmv[0] = p.pmv[0];
        pmv[1] = p.pmv[1];
        prev_b_type = p.prev_b_type;
        last_mb = p.last_mb;
    }

    // Slice header of row `mb_y` with the first macroblock's code; the code becomes the
    // previous one and every predictor starts again.
    void start_slice(int mb_y, int code)
    {
        position = put_slice_header(buffer, position, mb_y, code);
        prev_code = code;
        reset_dc();
        pmv[0].reset();
        pmv[1].reset();
        prev_b_type = 0;
    }

    // The same before macroblock `mb`, which follows with increment 1.
    void start_slice(int mb_y, int code, int mb)
    {
        start_slice(mb_y, code);
        last_mb = mb;
    }

    // macroblock_address_increment of macroblock `mb`, which does not start a slice: its
    // distance from the last macroblock written, so skipped macroblocks in between count.
    void put_increment(int mb)
    {
        position = put_address_increment(buffer, position, mb - last_mb);
        last_mb = mb;
    }

    // A skipped macroblock with quantiser_scale_code `code` writes nothing and leaves the last
    // macroblock written and the previous code alone; it counts as uncoded, and like every
    // non-intra macroblock resets the DC predictors (in P pictures also the vector ones).
    void skip(int code, bool p_picture)
    {
        qscale_sum += job.code_to_qscale[code];
        ++uncoded_count;
        reset_dc();
        if (p_picture)
            pmv[0].reset();
    }

    // A coded vector of `direction` (0 forward, 1 backward), vertical in frame units.
    void count_vector(int direction, int mv_x, int mv_y)
    {
        int32_t* m = &max_mv[2 * direction];
        m[0] = std::max(m[0], mv_x < 0 ? -mv_x : mv_x);
        m[1] = std::max(m[1], mv_y < 0 ? -mv_y : mv_y);
    }

    // The six DC code words of an intra macroblock against the predictors, which then hold
    // the DC levels of blocks 3, 4 and 5.
    void intra_dc_codes(const coef_blocks& c, uint32_t codes[6])
    {
        for (int b = 0; b < 4; ++b) {
            codes[b] = dc_vlc_luma[c.block[b][0] - dc[0] + dc_vlc_offset];
            dc[0] = c.block[b][0];
        }
        for (int b = 4; b < 6; ++b) {
            codes[b] = dc_vlc_chroma[c.block[b][0] - dc[b - 3] + dc_vlc_offset];
            dc[b - 3] = c.block[b][0];
        }
    }

    // Yields the processor after the slice header of every fourth row when the job asks.
    void after_slice(int mb_y) const
    {
        if ((mb_y & 3) == 3 && job.yield)
            job.yield();
    }

    // Ends the call: the position rounded up to a word boundary with the word there cleared,
    // and the counters written into the job.
    uint32_t finish()
    {
        position = align_word(buffer, position);
        job.qscale_sum = qscale_sum;
        job.intra_count = intra_count;
        job.uncoded_count = uncoded_count;
        job.max_fwd_h = max_mv[0];
        job.max_fwd_v = max_mv[1];
        job.max_bwd_h = max_mv[2];
        job.max_bwd_v = max_mv[3];
        return position;
    }
};

// macroblock_type codes of an intra macroblock without and with quantiser_scale_code.
struct intra_type_codes {
    uint32_t same_code;
    uint32_t new_code;
};
constexpr intra_type_codes i_picture_intra = {mb_type_i, mb_type_i_quant};
// P and B pictures share their intra codes.
inline intra_type_codes inter_picture_intra()
{
    return {mb_type_vlc_p[mb_intra], mb_type_vlc_p[mb_intra | mb_quant]};
}

// Codes macroblock `index`, fetched into `mb`, as an intra macroblock of any picture type
// and, when `reconstruct` is set, decodes it into the reconstruction planes.
template <bool mpeg1>
void code_intra_mb(loop_frame& f, const kernel_set& k, int index, const mb_info& info, const mb_stat& stat,
                   mb_buffer* mb, intra_type_codes types, bool reconstruct)
{
    mb_job& job = f.job;
    const int precision = mpeg1 ? 0 : job.intra_dc_precision;
    const bool frame_dct_only = mpeg1 || job.frame_pred_frame_dct;
    const vlc_intra_fn put_blocks = mpeg1                ? k.vlc.vlc_intra_mpeg1
                                    : job.alternate_scan ? k.vlc.vlc_intra_alternate
                                                         : k.vlc.vlc_intra_zigzag;
    coef_blocks* const coefs = &job.coefs;
    int code = f.quantiser_code(stat.multiplier);
    // The DCT type is chosen once, before any re-coding.
    const bool field_dct = !frame_dct_only && k.dct_type.dct_type_intra(mb) > 0;
    const uint32_t dct_bit = field_dct ? 1 : 0;
    const int dct_bits = frame_dct_only ? 0 : 1;
    const bool slice_start = info.col == 0;
    const uint32_t same_bits = types.same_code >> 5, new_bits = types.new_code >> 5;
    const int same_length = int(types.same_code & 31), new_length = int(types.new_code & 31);

    const recode_point saved = f.save();
    for (;;) {
        (field_dct ? k.fdct.fdct_quant_mb_field : k.fdct.fdct_quant_mb)(coefs, mb, &job.intra_matrices[code],
                                                                        job.intra_offsets);
        uint32_t counted_from;
        if (slice_start) {
            // The slice header, increment 1, macroblock_type and dct_type form one unit that
            // the bit limit does not count.
            f.start_slice(info.row, code, index);
            f.put(((1u << same_length | same_bits) << dct_bits) | dct_bit, 1 + same_length + dct_bits);
            counted_from = f.position;
        } else {
            counted_from = f.position;
            f.put_increment(index);
            if (code == f.prev_code) {
                f.put((same_bits << dct_bits) | dct_bit, same_length + dct_bits);
            } else {
                f.put(((new_bits << dct_bits | dct_bit) << 5) | uint32_t(code), new_length + dct_bits + 5);
                f.prev_code = code;
            }
        }
        uint32_t dc_codes[6];
        f.intra_dc_codes(*coefs, dc_codes);
        f.position = put_blocks(f.buffer, f.position, dc_codes, coefs);
        // A macroblock still too large at the largest code is kept as it is: the code
        // cannot go higher, and the buffer has room for any macroblock.
        if (int64_t(f.position - counted_from) <= job.intra_bit_limit || code >= 31)
            break;
        f.restore(saved);
        ++code;
    }
    if (slice_start)
        f.after_slice(info.row);
    f.qscale_sum += job.code_to_qscale[code];
    ++f.intra_count;

    if (reconstruct) {
        // The DC levels become reconstructed DC coefficients: times 8, 4 or 2.
        for (int b = 0; b < 6; ++b)
            coefs->block[b][0] = int16_t(coefs->block[b][0] << (3 - precision));
        const recon_intra_mb_fn recon = mpeg1       ? k.recon.recon_intra_mb_mpeg1
                                        : field_dct ? k.recon.recon_intra_mb_field
                                                    : k.recon.recon_intra_mb;
        recon(coefs, job.intra_dequant[code].w, job.recon_luma + info.luma_offset, plane_pitch,
              job.recon_chroma + info.cb_offset, job.recon_chroma + info.cr_offset, plane_pitch);
    }
}

}  // namespace tam
