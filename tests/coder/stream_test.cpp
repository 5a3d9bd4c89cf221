// An I picture wrapped in the engine's own sequence, GOP and picture headers is a stream that
// real decoders (ffmpeg, libmpeg2) decode without a message, to the coder's reconstruction.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/coder/bit_buffer.h"
#include "engine/core/headers.h"
#include "engine/core/params.h"
#include "tests/coder/bit_reader.h"
#include "tests/coder/coder_fixture.h"
#include "tests/coder/decoders.h"

namespace {

namespace fs = std::filesystem;

struct stream_case {
    const char* name;
    ct::picture_config config;
    int exec_mode;
};

// Headers, the picture's slices, a sequence end code.
std::vector<uint8_t> make_stream(ct::coder_picture& p, const tam_params& params)
{
    std::vector<uint32_t> words(p.buffer_words(p.mb_rows) + 256, 0);
    int16_t non_intra[64];
    for (int k = 0; k < 64; ++k)
        non_intra[k] = params.ve_non_intra_matrix[k];
    uint32_t pos = tam::put_sequence_header(params, words.data(), 0, p.intra_weights, non_intra);
    pos = tam::put_gop_header(params, words.data(), pos, 1, 1, 0, 0, 0, 0);
    tam::picture_header_values v{};
    v.coding_type = 1;
    v.vbv_delay = 0xffff;
    v.intra_dc_precision = p.config.intra_dc_precision;
    v.top_field_first = 1;
    v.frame_pred_frame_dct = p.config.frame_pred_frame_dct;
    v.alternate_scan = p.config.alternate_scan;
    v.progressive_frame = p.config.progressive_frame;
    pos = tam::put_picture_header(params, words.data(), pos, v);
    auto job = p.job(words, pos, 0, p.mb_rows);
    const tam::mb_coder_set& set = tam::engine_dsp_for(1).coders;
    pos = (p.config.mpeg1 ? set.i_mpeg1 : set.i)(job.get());
    pos = tam::put_start_code(words.data(), pos, 0x000001B7);
    return ct::stream_bytes(words.data(), pos);
}

TEST(CoderStream, RealDecodersReproduceTheReconstruction)
{
    std::vector<stream_case> cases;
    auto add = [&](const char* name, int exec_mode, auto change) {
        ct::picture_config c;
        c.width = 352;
        c.height = 288;
        change(c);
        cases.push_back({name, c, exec_mode});
    };
    add("mpeg2", 0, [](ct::picture_config& c) { c.intra_dc_precision = 1; });
    add("mpeg2 non-linear, alternate, 10-bit DC, user matrix, Super Video CD", XE_EXEC_MODE_SVCD,
        [](ct::picture_config& c) {
            c.q_scale_type = 1;
            c.alternate_scan = true;
            c.intra_dc_precision = 2;
            c.custom_intra_matrix = true;
            c.quant_factor = 3;
        });
    add("mpeg2 frame DCT only, progressive", 0, [](ct::picture_config& c) {
        c.frame_pred_frame_dct = true;
        c.progressive_frame = true;
    });
    add("mpeg1", 0, [](ct::picture_config& c) {
        c.mpeg1 = true;
        c.height = 240;
    });
    add("mpeg1 user matrix", 0, [](ct::picture_config& c) {
        c.mpeg1 = true;
        c.custom_intra_matrix = true;
        c.quant_factor = 2.5f;
    });

    for (const stream_case& sc : cases) {
        SCOPED_TRACE(sc.name);
        ct::coder_picture p(sc.config);
        tam_params params;
        tam_params_default(&params);
        params.ve_w = sc.config.width;
        params.ve_h = sc.config.height;
        params.ve_mpeg1 = sc.config.mpeg1;
        params.ve_q_scale_type = sc.config.q_scale_type;
        params.xe_exec_mode = sc.exec_mode;
        params.ve_seq_display_ext = 1;
        params.ve_display_w = sc.config.width;
        params.ve_display_h = sc.config.height;
        if (sc.config.mpeg1) {
            params.ve_aspect_ratio = 1;
            params.ve_frame_rate_code = 3;
            params.ve_CBR_brate_avg_idx = 1150000 / 400;
            params.ve_VBV_buffer_size_idx = 20;
        }
        const std::vector<uint8_t> stream = make_stream(p, params);

        const fs::path dir = ct::scratch_dir("stream");
        const fs::path file = dir / (sc.config.mpeg1 ? "picture.m1v" : "picture.m2v");
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));

        std::string errors;
        const fs::path decoded = dir / "decoded.yuv";
        ASSERT_EQ(ct::run_command("ffmpeg -nostdin -v error -xerror -err_detect +explode -y -f mpegvideo -i '" + file.string() +
                          "' -f rawvideo -pix_fmt yuv420p '" + decoded.string() + "'",
                      dir, errors),
                  0)
            << errors;
        EXPECT_EQ(errors, "");
        EXPECT_EQ(ct::mpeg2dec_frames(stream, errors), 1);
        EXPECT_EQ(errors, "") << "mpeg2dec";

        const std::vector<uint8_t> yuv = ct::read_bytes(decoded);
        const int w = sc.config.width, h = sc.config.height;
        ASSERT_EQ(yuv.size(), size_t(w) * h * 3 / 2);
        int worst = 0;
        double error = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int d = yuv[size_t(y) * w + x];
                worst = std::max(worst, std::abs(d - p.recon_luma[32 * 960 + 32 + size_t(y) * 960 + x]));
                error += double(d - p.luma(x, y)) * (d - p.luma(x, y));
            }
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x) {
                const size_t at = 32 * 960 + 32 + size_t(y) * 960 + x;
                const size_t plane = size_t(w) * h, quarter = plane / 4;
                worst = std::max(worst, std::abs(yuv[plane + size_t(y) * (w / 2) + x] - p.recon_chroma[at]));
                worst = std::max(worst, std::abs(yuv[plane + quarter + size_t(y) * (w / 2) + x] - p.recon_chroma[at + 480]));
            }
        EXPECT_LE(worst, 1);
        const double psnr = 10 * std::log10(255.0 * 255.0 * w * h / std::max(error, 1.0));
        EXPECT_GT(psnr, 30.0);
        RecordProperty(sc.name, std::to_string(psnr));
        fs::remove_all(dir);
    }
}

}  // namespace
