#include "tests/coder/coder_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>

#include "engine/core/params.h"
#include "engine/core/tables.h"

namespace ct {

coder_picture::coder_picture(const picture_config& c) : config(c)
{
    mb_cols = (c.width + 15) / 16;
    mb_rows = (c.height + 15) / 16;
    const int pitch = 2 * c.width;
    source.assign(size_t(pitch) * mb_rows * 16, 128);
    std::mt19937 rng(c.seed);
    for (int y = 0; y < mb_rows * 16; ++y)
        for (int x = 0; x < c.width; ++x) {
            uint8_t* s = &source[size_t(y) * pitch + 2 * x];
            int luma = 128, chroma = 128;
            if (c.content == 0) {
                // Gradients, a moving-edge stripe that differs between the fields, texture and
                // a little noise.
                luma = 40 + (x * 150) / c.width + (y * 40) / (mb_rows * 16);
                if (((x + 3 * (y & 1) * 4) / 9) % 5 == 0)
                    luma += 60;
                luma += int(20 * std::sin(x * 0.7) * std::cos(y * 0.45));
                luma += int(rng() % 9) - 4;
                chroma = 128 + int(50 * std::sin(x * 0.05 + y * 0.08)) + ((x & 1) ? 10 : -10);
            } else if (c.content == 2) {
                luma = (rng() & 1) ? 255 : 0;
                chroma = (rng() & 1) ? 255 : 0;
            }
            s[0] = uint8_t(std::clamp(luma, 0, 255));
            s[1] = uint8_t(std::clamp(chroma + ((x & 1) ? 0 : 7), 0, 255));  // Cb at even, Cr at odd pixels
        }

    infos.resize(size_t(mb_cols) * mb_rows + tam::mb_info_spare);
    tam::mb_info_build(infos.data(), mb_cols, mb_rows, pitch, 0, 0);
    stats.resize(size_t(mb_cols) * mb_rows);
    for (int i = 0; i < mb_cols * mb_rows; ++i) {
        const int mx = i % mb_cols, my = i / mb_cols;
        int sum = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                sum += luma(16 * mx + x, 16 * my + y);
        stats[i].luma_sum = uint16_t(sum);
        stats[i].activity = 0;
        stats[i].multiplier = 0.5f + 2.5f * float((i * 7919) % 13) / 12.0f;
    }

    // The engine's tables for a record of this syntax and matrix.
    auto params = std::make_unique<tam_params>();
    tam_params_default(params.get());
    params->ve_w = c.width;
    params->ve_h = c.height;
    params->ve_mpeg1 = c.mpeg1;
    params->ve_q_scale_type = c.q_scale_type;
    params->ve_user_intra_matrix = c.custom_intra_matrix;
    for (int k = 0; k < 64; ++k)
        params->ve_intra_matrix[k] = uint8_t(8 + (k * 37) % 40);
    tam::tam_params_check(params.get());
    tam::tables_build(*params);
    std::copy_n(tam::tables().quant.qscale_to_code, 113, qscale_to_code);
    std::copy_n(tam::tables().quant.code_to_qscale, 32, code_to_qscale);
    constexpr int set = 2;  // the matrix itself
    std::copy_n(tam::tables().quant.intra_weights[set], 64, intra_weights);
    intra_matrices.assign(tam::tables().quant.intra_matrices[set][c.mpeg1 ? 0 : c.intra_dc_precision],
                          tam::tables().quant.intra_matrices[set][c.mpeg1 ? 0 : c.intra_dc_precision] + 32);
    intra_dequant.assign(tam::tables().quant.intra_dequant[set], tam::tables().quant.intra_dequant[set] + 32);
    recon_luma.assign(size_t(tam::plane_pitch) * 704, 0);
    recon_chroma.assign(size_t(tam::plane_pitch) * 704, 0);
}

size_t coder_picture::buffer_words(int rows) const
{
    return tam::coder_buffer_words(rows * mb_cols, rows) + 2;
}

std::unique_ptr<tam::mb_job> coder_picture::job(std::vector<uint32_t>& buffer, uint32_t start_bit, int first_row,
                                                int end_row)
{
    auto j = std::make_unique<tam::mb_job>();
    j->bit_buffer = buffer.data();
    j->start_bit = start_bit;
    j->intra_dc_precision = config.mpeg1 ? 0 : config.intra_dc_precision;
    j->first_mb = first_row * mb_cols;
    j->end_mb = end_row * mb_cols;
    j->intra_bit_limit = tam::mb_bit_limit;
    j->inter_bit_limit = tam::mb_bit_limit;
    j->quant_factor = config.quant_factor;
    j->source.top = source.data();
    j->source.bottom = source.data() + 2 * config.width;
    j->source.pitch = 2 * config.width;
    j->mb_infos = infos.data();
    j->mb_stats = stats.data();
    j->progressive_frame = config.progressive_frame;
    j->frame_pred_frame_dct = config.frame_pred_frame_dct;
    j->alternate_scan = config.alternate_scan;
    j->intra_offsets = &zero_offsets;
    j->inter_offsets = &zero_offsets;
    j->reconstruct = 1;
    j->recon_luma = recon_luma.data();
    j->recon_chroma = recon_chroma.data();
    for (int32_t& f : j->f_code)
        f = -1;
    j->qscale_to_code = qscale_to_code;
    j->code_to_qscale = code_to_qscale;
    j->intra_matrices = intra_matrices.data();
    j->intra_dequant = intra_dequant.data();
    return j;
}

coded_run code_i(coder_picture& p, bool sse2, uint32_t start_bit, int first_row, int end_row,
                 void (*adjust)(tam::mb_job&))
{
    if (end_row < 0)
        end_row = p.mb_rows;
    coded_run run;
    run.words.assign(p.buffer_words(end_row - first_row) + start_bit / 32 + 1, 0);
    auto job = p.job(run.words, start_bit, first_row, end_row);
    if (adjust)
        adjust(*job);
    const tam::mb_coder_set& set = tam::engine_dsp_for(sse2).coders;
    run.end = (p.config.mpeg1 ? set.i_mpeg1 : set.i)(job.get());
    run.results = *job;
    return run;
}

}  // namespace ct
