// The stream statistics reader against ffmpeg's decoder's own account of every macroblock: on
// streams of this engine and of ffmpeg's MPEG-1 and MPEG-2 encoders (frame and field
// prediction, both intra VLC tables, linear and non-linear quantiser scales, alternate scan,
// skipped P and B macroblocks), each picture's macroblock types, prediction kind,
// quantiser_scale and motion vectors as the reader has them are what libavcodec reports with
// its macroblock-type and quantiser debug output and its exported motion vectors. The bit
// account adds up to the stream's size.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/motion_vector.h>
}

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/coder/decoders.h"
#include "tests/coder/program_scratch.h"
#include "tests/streamstat/stream_stats.h"

namespace {

namespace fs = std::filesystem;

const ct::program_scratch scratch("stream_stats");

// What ffmpeg says of one macroblock: the three characters of its macroblock-type map (kind,
// partition, interlacing), its quantiser_scale, and its vectors by direction (0 forward, 1
// backward) and part (0 the whole macroblock or its top half, 1 the bottom half of a field
// prediction), in half-pels of the frame.
struct ff_mb {
    std::string type;
    int qscale = 0;
    std::map<std::pair<int, int>, std::pair<int, int>> vectors;
};

struct ff_picture {
    char kind = '?';
    std::vector<ff_mb> mbs;
};

// The decoder's debug text, gathered by the log callback.
std::string& debug_text()
{
    static std::string text;
    return text;
}

void capture_log(void*, int level, const char* format, va_list args)
{
    if (level > AV_LOG_DEBUG)
        return;
    char line[1024];
    std::vsnprintf(line, sizeof line, format, args);
    debug_text() += line;
}

// Decodes a stream with libavcodec (one thread) and returns, in display order, the pictures
// whose account the decoder printed (it prints none for the last anchor it flushes).
std::vector<ff_picture> ffmpeg_account(const std::vector<uint8_t>& bytes, int mb_cols, int mb_rows,
                                       std::string& error)
{
    std::vector<ff_picture> out;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
    AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_MPEG2VIDEO);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    ctx->debug = FF_DEBUG_MB_TYPE | FF_DEBUG_QP;
    ctx->export_side_data |= AV_CODEC_EXPORT_DATA_MVS;
    debug_text().clear();
    av_log_set_callback(capture_log);
    std::vector<std::vector<AVMotionVector>> vectors;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        error = "the decoder does not open";
    } else {
        auto drain = [&] {
            while (avcodec_receive_frame(ctx, frame) == 0) {
                const AVFrameSideData* sd = av_frame_get_side_data(frame, AV_FRAME_DATA_MOTION_VECTORS);
                std::vector<AVMotionVector> v;
                if (sd) {
                    const auto* mv = reinterpret_cast<const AVMotionVector*>(sd->data);
                    v.assign(mv, mv + sd->size / sizeof(AVMotionVector));
                }
                vectors.push_back(v);
                av_frame_unref(frame);
            }
        };
        const uint8_t* data = bytes.data();
        size_t left = bytes.size();
        while (left > 0 || packet) {
            uint8_t* piece = nullptr;
            int piece_size = 0;
            const int used = av_parser_parse2(parser, ctx, &piece, &piece_size, data, int(left), AV_NOPTS_VALUE,
                                              AV_NOPTS_VALUE, 0);
            data += used;
            left -= size_t(used);
            if (piece_size > 0) {
                packet->data = piece;
                packet->size = piece_size;
                avcodec_send_packet(ctx, packet);
                drain();
            }
            if (left == 0 && used == 0) {
                if (piece_size == 0)
                    break;
            }
        }
        avcodec_send_packet(ctx, nullptr);
        drain();
    }
    av_log_set_callback(av_log_default_callback);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    av_parser_close(parser);

    // "New frame, type: X", then one line per macroblock row: for each macroblock its
    // quantiser (%2d) and three characters.
    std::istringstream lines(debug_text());
    std::string line;
    while (std::getline(lines, line)) {
        const size_t at = line.find("New frame, type: ");
        if (at == std::string::npos)
            continue;
        ff_picture p;
        p.kind = line[at + 17];
        for (int row = 0; row < mb_rows && std::getline(lines, line); ++row) {
            size_t k = 0;
            for (int col = 0; col < mb_cols; ++col) {
                while (k < line.size() && line[k] == ' ')
                    ++k;
                ff_mb mb;
                while (k < line.size() && line[k] >= '0' && line[k] <= '9')
                    mb.qscale = mb.qscale * 10 + (line[k++] - '0');
                mb.type = k + 3 <= line.size() ? line.substr(k, 3) : "???";
                k += 3;
                p.mbs.push_back(mb);
            }
        }
        out.push_back(p);
    }
    if (out.size() > vectors.size()) {
        error = "more accounts than pictures";
        return {};
    }
    for (size_t n = 0; n < out.size(); ++n)
        for (const AVMotionVector& v : vectors[n]) {
            const int x = (v.dst_x - 8) / 16, y = v.dst_y / 16;
            const int part = v.h == 8 ? (v.dst_y - 16 * y) / 8 : 0;
            if (x < 0 || x >= mb_cols || y < 0 || y >= mb_rows) {
                error = "a vector outside the picture";
                return {};
            }
            ff_mb& mb = out[n].mbs[size_t(y * mb_cols + x)];
            // Vectors in half-pels: ffmpeg gives them with a scale of 2.
            mb.vectors[{v.source > 0 ? 1 : 0, part}] = {v.motion_x * 2 / v.motion_scale,
                                                         v.motion_y * 2 / v.motion_scale};
        }
    return out;
}

// What ffmpeg's macroblock-type map shows for a macroblock the reader has; `last_coded` is
// the last macroblock of the slice that was not skipped, whose partition a skipped B
// macroblock shows.
std::string type_chars(const ss::macroblock& mb, bool b, const ss::macroblock* last_coded)
{
    if (mb.flags & ss::mb_intra)
        return "i  ";
    if (mb.skipped)
        return b && last_coded && last_coded->field_motion ? "S-=" : "S  ";
    const int d = mb.flags & (ss::mb_forward | ss::mb_backward);
    std::string s = d == ss::mb_backward ? "<" : d == (ss::mb_forward | ss::mb_backward) ? "X" : ">";
    s += mb.field_motion ? "-=" : "  ";
    return s;
}

// The reader's account of a stream against ffmpeg's, picture by picture in display order;
// returns the number of macroblocks compared.
int64_t expect_same_account(const std::vector<uint8_t>& bytes, const std::string& what)
{
    const ss::stream s = ss::read_stream(bytes);
    EXPECT_TRUE(s.ok) << what << ": " << s.error;
    if (!s.ok)
        return 0;
    uint64_t bits = 0;
    for (const ss::picture& p : s.pictures) {
        bits += p.bits;
        EXPECT_LE(p.mb_header_bits + p.vector_bits + p.coef_bits, p.bits) << what;
    }
    EXPECT_EQ(bits, uint64_t(bytes.size()) * 8) << what;

    std::string error;
    const std::vector<ff_picture> ff = ffmpeg_account(bytes, s.mb_cols, s.mb_rows, error);
    EXPECT_EQ(error, "") << what;
    EXPECT_GE(ff.size() + 1, s.pictures.size()) << what;
    std::vector<const ss::picture*> display(s.pictures.size());
    for (const ss::picture& p : s.pictures)
        display[size_t(p.display)] = &p;
    int64_t compared = 0;
    const char kinds[4] = {'?', 'I', 'P', 'B'};
    for (size_t n = 0; n < ff.size() && n < display.size(); ++n) {
        const ss::picture& p = *display[n];
        EXPECT_EQ(ff[n].kind, kinds[p.kind]) << what << ", picture " << n;
        EXPECT_EQ(ff[n].mbs.size(), p.mbs.size()) << what << ", picture " << n;
        if (ff[n].mbs.size() != p.mbs.size())
            continue;
        int faults = 0;
        const ss::macroblock* last_coded = nullptr;
        for (size_t i = 0; i < p.mbs.size() && faults < 5; ++i) {
            const ss::macroblock& mb = p.mbs[i];
            if (i % size_t(s.mb_cols) == 0)
                last_coded = nullptr;
            const ff_mb& f = ff[n].mbs[i];
            const std::string where = what + ", picture " + std::to_string(n) + " macroblock " + std::to_string(i);
            if (!mb.skipped)
                last_coded = &mb;
            // ffmpeg predicts a skipped B macroblock after a field-predicted one from that
            // macroblock's field vectors, where the standard (and libmpeg2) takes frame
            // prediction from the first predictors: no encoder should leave that choice open.
            const bool open_choice = mb.skipped && p.kind == ss::kind_b && last_coded && last_coded->field_motion;
            EXPECT_FALSE(open_choice) << where << ": a skipped B macroblock after a field-predicted one";
            const ss::macroblock& m = open_choice ? *last_coded : mb;
            std::map<std::pair<int, int>, std::pair<int, int>> vectors;
            if (!(mb.flags & ss::mb_intra))
                for (int d = 0; d < 2; ++d) {
                    if (!(mb.flags & (d == 0 ? ss::mb_forward : ss::mb_backward)) && !(d == 0 && p.kind == ss::kind_p))
                        continue;
                    if (m.field_motion)
                        for (int r = 0; r < 2; ++r)
                            vectors[{d, r}] = {m.mv[r][d][0], 2 * m.mv[r][d][1]};
                    else
                        vectors[{d, 0}] = {m.mv[0][d][0], m.mv[0][d][1]};
                }
            const bool same = f.type == type_chars(mb, p.kind == ss::kind_b, last_coded) && f.qscale == mb.quantiser_scale &&
                              f.vectors == vectors;
            EXPECT_TRUE(same) << where << ": ffmpeg '" << f.type << "' q " << f.qscale << ", the reader '"
                              << type_chars(mb, p.kind == ss::kind_b, last_coded) << "' q " << mb.quantiser_scale
                              << (f.vectors == vectors ? "" : ", other vectors");
            faults += !same;
            ++compared;
        }
    }
    return compared;
}

// A source with flat areas, clean edges and motion of several kinds: the moving test pattern
// over a slowly panned fractal, 352 x 240.
std::string source(int frames)
{
    static std::map<int, std::string> made;
    if (made.count(frames))
        return made[frames];
    const std::string path = (scratch() / ("src" + std::to_string(frames) + ".y4m")).string();
    std::string errors;
    const std::string graph = "mandelbrot=size=480x320:rate=30000/1001,crop=352:240:x='20+4*n':y='10+2*n'[bg];"
                              "testsrc2=size=176x120:rate=30000/1001[fg];"
                              "[bg][fg]overlay=x='20+6*n':y='20+3*n',format=yuv420p";
    EXPECT_EQ(ct::run_command("ffmpeg -nostdin -v error -y -f lavfi -i \"" + graph + "\" -frames:v " +
                                  std::to_string(frames) + " '" + path + "'",
                              scratch(), errors),
              0)
        << errors;
    made[frames] = path;
    return path;
}

std::vector<uint8_t> encode(const std::string& command, std::string& errors)
{
    const fs::path out = scratch() / "out.m2v";
    fs::remove(out);
    std::string line = command;
    line.replace(line.find("OUT"), 3, "'" + out.string() + "'");
    EXPECT_EQ(ct::run_command(line + " >/dev/null", scratch(), errors), 0) << errors;
    return ct::read_bytes(out);
}

struct stream_case {
    const char* name;
    bool engine;  // this engine through the test host, else ffmpeg
    const char* options;
};

class StreamStats : public testing::TestWithParam<stream_case> {};

TEST_P(StreamStats, AgreeWithFfmpegMacroblockByMacroblock)
{
    const stream_case c = GetParam();
    const std::string src = source(13);
    std::string errors;
    const std::vector<uint8_t> bytes =
        c.engine ? encode(std::string(TAM_BINARY_DIR) + "/tests/host/tamhost --video '" + src + "' --out OUT " +
                              c.options,
                          errors)
                 : encode("ffmpeg -nostdin -v error -y -i '" + src + "' " + c.options + " OUT", errors);
    ASSERT_FALSE(bytes.empty()) << errors;
    const int64_t compared = expect_same_account(bytes, c.name);
    // Every picture but the last anchor, whose account ffmpeg does not print.
    EXPECT_GE(compared, 12 * 22 * 15) << c.name;

    // Skipped, field-predicted, interpolated: the cases that matter are there.
    const ss::stream s = ss::read_stream(bytes);
    const std::vector<ss::totals> t = ss::sum_by_kind(s);
    EXPECT_GT(t[ss::kind_p].skipped + t[ss::kind_b].skipped, 0) << c.name;
    if (t[ss::kind_b].pictures) {
        EXPECT_GT(t[ss::kind_b].interpolated, 0) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, StreamStats,
    testing::Values(
        stream_case{"engine_interlaced_ibbp", true, "--gop 13 --bframes 2 --quant 8"},
        stream_case{"engine_progressive_p", true, "--gop 13 --bframes 0 --quant 6 --progressive"},
        stream_case{"engine_mpeg1_ibbp", true, "--gop 13 --bframes 2 --quant 10 --mpeg1"},
        stream_case{"ffmpeg_field_ibbp", false,
                    "-c:v mpeg2video -g 13 -bf 2 -q:v 4 -flags +ilme+ildct -intra_vlc 1 -non_linear_quant 1 -qmax 28 "
                    "-alternate_scan 1 -mbd rd -f mpeg2video"},
        stream_case{"ffmpeg_p", false, "-c:v mpeg2video -g 13 -bf 0 -q:v 5 -f mpeg2video"},
        stream_case{"ffmpeg_mpeg1_ibbp", false, "-c:v mpeg1video -g 13 -bf 2 -q:v 6 -f mpeg1video"}),
    [](const testing::TestParamInfo<stream_case>& i) { return std::string(i.param.name); });

}  // namespace
