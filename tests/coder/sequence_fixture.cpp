#include "tests/coder/sequence_fixture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "engine/coder/bit_buffer.h"
#include "engine/core/analysis.h"
#include "engine/core/engine.h"
#include "engine/core/headers.h"
#include "engine/core/picture.h"
#include "engine/core/setup.h"
#include "engine/core/tables.h"
#include "engine/kernels/coarse_plan.h"
#include "tests/coder/bit_reader.h"
#include "tests/coder/decoders.h"

namespace ct {
namespace {

namespace fs = std::filesystem;

constexpr int pitch = tam::plane_pitch;
constexpr size_t plane_origin = 32 * pitch + 32;
constexpr size_t plane_bytes = size_t(pitch) * 704;

struct ref_store {
    std::vector<uint8_t> luma = std::vector<uint8_t>(plane_bytes, 128);
    std::vector<uint8_t> chroma = std::vector<uint8_t>(plane_bytes, 128);
};

}  // namespace

sequence_plan plan_sequence(const std::vector<yuyv_frame>& frames, const sequence_config& c)
{
    sequence_plan plan;
    plan.config = c;
    plan.frames = &frames;
    const int w = c.width, h = c.height, cols = w / 16, rows = h / 16, count = cols * rows;
    const int n = int(frames.size());
    const int m = c.anchor_distance;

    plan.params = std::make_shared<tam_params>();
    tam_params& params = *plan.params;
    tam_params_default(&params);
    params.ve_w = w;
    params.ve_h = h;
    params.ve_mpeg1 = c.mpeg1;
    params.ve_q_scale_type = c.q_scale_type;
    params.ve_frame_rate_code = h % 288 == 0 ? 3 : 4;
    params.ve_gop_p_count = (n - 1) / m;
    params.ve_gop_b_count = m - 1;
    params.ve_seq_display_ext = 1;
    params.ve_display_w = w;
    params.ve_display_h = h;
    if (c.matrix_weight) {
        params.ve_user_intra_matrix = params.ve_user_non_intra_matrix = 1;
        std::fill_n(params.ve_intra_matrix, 64, uint8_t(c.matrix_weight));
        std::fill_n(params.ve_non_intra_matrix, 64, uint8_t(c.matrix_weight));
        params.ve_intra_matrix[0] = 8;  // the intra DC weight is fixed
    }
    if (c.mpeg1) {
        // Video CD rates: a constrained-parameters stream at 352 x 240.
        params.ve_CBR_brate_avg_idx = 2875;
        params.ve_VBV_buffer_size_idx = 20;
    }
    tam_errbuf message;
    if (tam::encoding_setup(message.start(""), &params) != 0) {
        plan.error = message.text;
        return plan;
    }
    // The headers and tables follow the record as the engine corrected it.
    params = tam::engine_params();
    plan.infos.resize(static_cast<size_t>(count + tam::mb_info_spare));
    tam::mb_info_build(plan.infos.data(), cols, rows, 2 * w, 0, 0);
    plan.ranges.assign(tam::tables().grid.mb_ranges, tam::tables().grid.mb_ranges + count);

    // Every picture analysed as the engine does (its statistics and coarse picture), then
    // searched against the one before it.
    const tam::analysis_geometry geometry = {2 * w, 2 * w, h, cols, rows};
    const tam::analysis_settings no_filters = {};
    std::vector<tam::search_picture*> records;
    std::vector<uint8_t> edge(tam::analysis_edge_bytes(2 * w));
    for (int number = 0; number < n; ++number) {
        tam::picture_info* pic = tam::picture_infos[number % tam::picture_slots];
        pic->number = number;
        pic->mark_a = pic->mark_b = 0;
        pic->progressive = pic->progressive_coded = c.progressive;
        pic->mean_mult = pic->mean_mult_copy = 1.0f;
        yuyv_frame copy = frames[size_t(number)];
        tam::analyse_packed_picture(tam::kernel_set_scalar().analysis, geometry, no_filters, c.progressive,
                                    copy.data(), copy.data() + 2 * w, plan.infos.data(), pic->mb_stat,
                                    pic->coarse_picture, edge.data());
        if (number > 0)
            tam::coarse_neighbour_search(tam::kernel_set_scalar().coarse, tam::tables().grid, pic, records.back());
        records.push_back(pic);
    }

    // Display order in, coding order out: each anchor, then the B pictures before it; each
    // group's searches and f_codes before its pictures.
    auto add = [&](int number) {
        const tam::search_picture* pic = records[size_t(number)];
        sequence_plan::picture planned;
        planned.number = number;
        planned.type = number == 0 ? 1 : number % m == 0 ? 2 : 3;
        planned.stats.assign(pic->mb_stat, pic->mb_stat + count);
        for (int i = 0; i < count; ++i)
            planned.stats[size_t(i)].multiplier = mb_multiplier(c, i);
        if (planned.type != 1) {
            planned.fwd.assign(pic->fwd_motion.candidates, pic->fwd_motion.candidates + count);
            planned.f_code[0] = pic->fwd_motion.f_code_h;
            planned.f_code[1] = pic->fwd_motion.f_code_v;
        }
        if (planned.type == 3) {
            planned.bwd.assign(pic->bwd_motion.candidates, pic->bwd_motion.candidates + count);
            planned.f_code[2] = pic->bwd_motion.f_code_h;
            planned.f_code[3] = pic->bwd_motion.f_code_v;
        }
        plan.pictures.push_back(std::move(planned));
    };
    add(0);
    for (int a = m; a < n; a += m) {
        tam::coarse_group_prepare(tam::kernel_set_scalar().coarse, tam::tables().grid, &records[size_t(a - m)], m + 1);
        add(a);
        for (int b = a - m + 1; b < a; ++b)
            add(b);
    }
    return plan;
}

coded_sequence code_sequence(const sequence_plan& plan, bool sse2, int workers)
{
    const sequence_config& c = plan.config;
    const std::vector<yuyv_frame>& frames = *plan.frames;
    const tam_params* params = plan.params.get();
    const int w = c.width, h = c.height, cols = w / 16, rows = h / 16, count = cols * rows;
    // Another plan may have built the engine's tables since.
    tam::tables_build(*params);
    if (!plan.error.empty())
        return {};
    const int set = 2;  // the matrices themselves
    const int precision = c.mpeg1 ? 0 : c.intra_dc_precision;
    const tam::dct_offset_plane zero_offsets{};

    ref_store stores[3];
    int older = -1, newer = -1;  // stores of the anchors, by display order
    int older_number = 0, newer_number = 0;
    coded_sequence out;
    std::vector<uint8_t> stream;

    for (const sequence_plan::picture& planned : plan.pictures) {
        coded_picture pic;
        const int number = planned.number;
        pic.number = number;
        pic.type = planned.type;
        std::copy_n(planned.f_code, 4, pic.f_code);
        const yuyv_frame& src = frames[size_t(number)];

        // Headers.
        const uint32_t words = tam::coder_buffer_words(count, rows) + 1024;
        pic.words.assign(words, 0);
        uint32_t pos = 0;
        if (pic.type == 1) {
            pos = tam::put_sequence_header(*params, pic.words.data(), pos, tam::tables().quant.intra_weights[set],
                                           tam::tables().quant.inter_weights[set]);
            pos = tam::put_gop_header(*params, pic.words.data(), pos, 1, 0, 0, 0, 0, 0);
        }
        tam::picture_header_values v{};
        v.number = number;
        v.gop_number = 0;
        v.coding_type = pic.type;
        v.vbv_delay = 0xffff;
        std::copy_n(pic.f_code, 4, v.f_code);
        v.intra_dc_precision = precision;
        v.top_field_first = 1;
        v.frame_pred_frame_dct = c.progressive;
        v.alternate_scan = c.alternate_scan;
        v.progressive_frame = c.progressive;
        pos = tam::put_picture_header(*params, pic.words.data(), pos, v);
        pic.slices_start = pos;

        // The reconstruction of an anchor goes into the store neither anchor holds.
        int recon = -1;
        for (int k = 0; k < 3 && pic.type != 3 && recon < 0; ++k)
            if (k != older && k != newer)
                recon = k;

        std::vector<uint32_t> second_words;
        const int split = workers == 2 ? rows / 2 : rows;
        for (int worker = 0; worker < workers; ++worker) {
            auto job = std::make_unique<tam::mb_job>();
            std::vector<uint32_t>* buffer = &pic.words;
            if (worker == 1) {
                second_words.assign(words, 0);
                buffer = &second_words;
            }
            job->bit_buffer = buffer->data();
            job->start_bit = worker == 0 ? pos : 0;
            job->intra_dc_precision = precision;
            job->first_mb = worker == 0 ? 0 : split * cols;
            job->end_mb = worker == 0 ? split * cols : count;
            job->intra_bit_limit = c.bit_limit;
            job->inter_bit_limit = c.bit_limit;
            job->quant_factor = c.quant_factor;
            job->source.top = src.data();
            job->source.bottom = src.data() + 2 * w;
            job->source.pitch = 2 * w;
            job->mb_infos = plan.infos.data();
            job->mb_stats = planned.stats.data();
            job->progressive_frame = c.progressive;
            job->frame_pred_frame_dct = c.progressive;
            job->alternate_scan = c.alternate_scan;
            job->intra_offsets = &zero_offsets;
            job->inter_offsets = &zero_offsets;
            job->reconstruct = 1;
            if (recon >= 0) {
                job->recon_luma = stores[recon].luma.data();
                job->recon_chroma = stores[recon].chroma.data();
            }
            const int forward = pic.type == 3 ? older : newer;
            if (pic.type != 1) {
                job->fwd_luma = stores[forward].luma.data();
                job->fwd_chroma = stores[forward].chroma.data();
                job->fwd_number = pic.type == 3 ? older_number : newer_number;
            }
            if (pic.type == 3) {
                job->bwd_luma = stores[newer].luma.data();
                job->bwd_chroma = stores[newer].chroma.data();
                job->bwd_number = newer_number;
            }
            job->cur_number = number;
            std::copy_n(pic.f_code, 4, job->f_code);
            job->fwd_candidates = planned.fwd.data();
            job->bwd_candidates = planned.bwd.data();
            job->mv_ranges = plan.ranges.data();
            job->qscale_to_code = tam::tables().quant.qscale_to_code;
            job->code_to_qscale = tam::tables().quant.code_to_qscale;
            job->intra_matrices = tam::tables().quant.intra_matrices[set][precision];
            job->inter_matrices = tam::tables().quant.inter_matrices[set];
            job->intra_dequant = tam::tables().quant.intra_dequant[set];
            job->inter_dequant = tam::tables().quant.inter_dequant[set];

            const tam::mb_coder_set& loops = tam::engine_dsp_for(sse2).coders;
            const tam::mb_coder_fn loop = c.mpeg1 ? (pic.type == 1   ? loops.i_mpeg1
                                                     : pic.type == 2 ? loops.p_mpeg1
                                                                     : loops.b_mpeg1)
                                                  : (pic.type == 1 ? loops.i : pic.type == 2 ? loops.p : loops.b);
            const auto started = std::chrono::steady_clock::now();
            const uint32_t end = loop(job.get());
            out.loop_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            loop_results& r = pic.results;
            r.qscale_sum += job->qscale_sum;
            r.intra_count += job->intra_count;
            r.uncoded_count += job->uncoded_count;
            const int32_t mv[4] = {job->max_fwd_h, job->max_fwd_v, job->max_bwd_h, job->max_bwd_v};
            for (int k = 0; k < 4; ++k)
                r.max_mv[k] = std::max(r.max_mv[k], mv[k]);
            if (worker == 0) {
                pic.end = end;
            } else {
                // The second worker's slices follow the first's at its word boundary.
                std::copy_n(second_words.begin(), end / 32, pic.words.begin() + pic.end / 32);
                pic.end += end;
            }
        }

        if (recon >= 0) {
            pic.recon.resize(size_t(w) * h * 3 / 2);
            uint8_t* y = pic.recon.data();
            uint8_t* cb = y + size_t(w) * h;
            uint8_t* cr = cb + size_t(w) * h / 4;
            for (int r = 0; r < h; ++r)
                std::memcpy(y + size_t(r) * w, &stores[recon].luma[plane_origin + size_t(r) * pitch], size_t(w));
            for (int r = 0; r < h / 2; ++r) {
                std::memcpy(cb + size_t(r) * w / 2, &stores[recon].chroma[plane_origin + size_t(r) * pitch],
                            size_t(w / 2));
                std::memcpy(cr + size_t(r) * w / 2, &stores[recon].chroma[plane_origin + 480 + size_t(r) * pitch],
                            size_t(w / 2));
            }
            older = newer;
            older_number = newer_number;
            newer = recon;
            newer_number = number;
        }

        const std::vector<uint8_t> bytes = stream_bytes(pic.words.data(), pic.end);
        stream.insert(stream.end(), bytes.begin(), bytes.end());
        out.pictures.push_back(std::move(pic));
    }
    for (uint8_t b : {0x00, 0x00, 0x01, 0xB7})
        stream.push_back(b);
    out.stream = std::move(stream);
    return out;
}

// ---- Sources ------------------------------------------------------------------------------------

std::vector<yuyv_frame> testsrc2_frames(int width, int height, int count)
{
    const fs::path dir = scratch_dir("testsrc2");
    const fs::path file = dir / "frames.yuv";
    std::string errors;
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(width) +
                                "x" + std::to_string(height) + ":rate=25 -frames:v " + std::to_string(count) +
                                " -pix_fmt yuyv422 -f rawvideo '" + file.string() + "'";
    std::vector<yuyv_frame> frames;
    if (run_command(command, dir, errors) != 0)
        return frames;
    const std::vector<uint8_t> bytes = read_bytes(file);
    const size_t size = size_t(width) * height * 2;
    for (size_t at = 0; at + size <= bytes.size(); at += size)
        frames.emplace_back(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + size));
    fs::remove_all(dir);
    return frames;
}

std::vector<yuyv_frame> pan_frames(int width, int height, int count, double dx, double dy, bool field_lag,
                                   unsigned seed)
{
    // A random lattice, interpolated bilinearly, with details on two scales: smooth enough
    // for sub-pel positions to be meaningful, busy enough for every vector to matter.
    constexpr int lattice = 1024;
    std::mt19937 rng(seed);
    std::vector<uint8_t> coarse(lattice * lattice), fine(lattice * lattice);
    for (size_t k = 0; k < coarse.size(); ++k) {
        coarse[k] = uint8_t(rng() % 256);
        fine[k] = uint8_t(rng() % 256);
    }
    auto sample = [&](const std::vector<uint8_t>& t, double x, double y) {
        const double fx = std::floor(x), fy = std::floor(y);
        const int x0 = int(fx) & (lattice - 1), y0 = int(fy) & (lattice - 1);
        const int x1 = (x0 + 1) & (lattice - 1), y1 = (y0 + 1) & (lattice - 1);
        const double ax = x - fx, ay = y - fy;
        return (t[size_t(y0) * lattice + x0] * (1 - ax) + t[size_t(y0) * lattice + x1] * ax) * (1 - ay) +
               (t[size_t(y1) * lattice + x0] * (1 - ax) + t[size_t(y1) * lattice + x1] * ax) * ay;
    };
    auto texture = [&](double x, double y, int plane) {
        const double ox = 97.0 * plane, oy = 53.0 * plane;
        return 0.65 * sample(coarse, (x + ox) / 6.0, (y + oy) / 6.0) +
               0.35 * sample(fine, (x + ox) / 1.7, (y + oy) / 1.7);
    };
    std::vector<yuyv_frame> frames;
    for (int t = 0; t < count; ++t) {
        yuyv_frame f(size_t(width) * height * 2);
        for (int y = 0; y < height; ++y) {
            const double time = t + (field_lag && (y & 1) ? 0.5 : 0.0);
            const double sx = dx * time + 40, sy = dy * time + 40;
            for (int x = 0; x < width; ++x) {
                uint8_t* s = &f[(size_t(y) * width + x) * 2];
                const int noise = int(rng() % 5) - 2;
                s[0] = uint8_t(std::clamp(int(std::lround(16 + 0.86 * texture(x + sx, y + sy, 0))) + noise, 0, 255));
                const double chroma = texture((x & ~1) + sx, y + sy, 1 + (x & 1));
                s[1] = uint8_t(std::clamp(int(std::lround(64 + 0.5 * chroma)), 0, 255));
            }
        }
        frames.push_back(std::move(f));
    }
    return frames;
}

std::vector<uint8_t> planar_420(const yuyv_frame& f, int width, int height)
{
    std::vector<uint8_t> out(size_t(width) * height * 3 / 2);
    uint8_t* cb = out.data() + size_t(width) * height;
    uint8_t* cr = cb + size_t(width) * height / 4;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out[size_t(y) * width + x] = f[(size_t(y) * width + x) * 2];
    for (int y = 0; y < height / 2; ++y)
        for (int x = 0; x < width / 2; ++x) {
            const size_t a = (size_t(2 * y) * width + 2 * x) * 2, b = a + size_t(width) * 2;
            cb[size_t(y) * (width / 2) + x] = uint8_t((f[a + 1] + f[b + 1] + 1) / 2);
            cr[size_t(y) * (width / 2) + x] = uint8_t((f[a + 3] + f[b + 3] + 1) / 2);
        }
    return out;
}

}  // namespace ct
