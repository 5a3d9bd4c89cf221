// mvcheck: the motion vectors of a stream's P pictures against an exhaustive search on the same
// pictures. The stream is decoded (ffmpeg), so each P picture's reference is the encoder's own
// reconstruction of the previous anchor; the source is the YUV4MPEG2 file it was coded from.
// For every frame-predicted macroblock (skipped ones with the zero vector) it compares the luma
// SAD of the vector the encoder sent with the best full-pel vector within +-R pels and with the
// best half-pel vector around that (all eight neighbours, the diagonal ones included), and the
// zero vector's SAD. It prints how often and by how much the sent vector is worse, how many sent
// vectors are not zero although the zero vector costs no more (which rules out a skip), and
// how often a vector differs from its left neighbour's.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/streamstat/stream_stats.h"
#include "tests/support/file_bytes.h"

namespace {

struct frames {
    int width = 0, height = 0;
    std::vector<std::vector<uint8_t>> luma;
};

// The luma of every frame of a YUV4MPEG2 4:2:0 file.
bool read_y4m(const std::string& path, frames& out)
{
    const std::vector<uint8_t> bytes = test_files::read_file(path);
    const std::string text(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 256));
    const size_t eol = text.find('\n');
    if (text.compare(0, 9, "YUV4MPEG2") != 0 || eol == std::string::npos)
        return false;
    const size_t w = text.find(" W"), h = text.find(" H");
    if (w == std::string::npos || h == std::string::npos)
        return false;
    out.width = std::atoi(text.c_str() + w + 2);
    out.height = std::atoi(text.c_str() + h + 2);
    const size_t frame = size_t(out.width) * size_t(out.height) * 3 / 2;
    size_t at = eol + 1;
    while (at + 6 + frame <= bytes.size() && std::memcmp(bytes.data() + at, "FRAME", 5) == 0) {
        at = size_t(std::find(bytes.begin() + long(at), bytes.end(), uint8_t('\n')) - bytes.begin()) + 1;
        out.luma.emplace_back(bytes.begin() + long(at), bytes.begin() + long(at + size_t(out.width) * out.height));
        at += frame;
    }
    return !out.luma.empty();
}

// The stream's pictures in display order, decoded by ffmpeg.
bool decode(const std::string& stream, const std::string& scratch, frames& out)
{
    const std::string command = "ffmpeg -nostdin -v error -y -i '" + stream + "' -f yuv4mpegpipe -pix_fmt yuv420p '" +
                                scratch + "'";
    return std::system(command.c_str()) == 0 && read_y4m(scratch, out);
}

// A prediction sample at half-pel position (2x + hx, 2y + hy), as a decoder forms it.
inline int sample(const uint8_t* p, int w, int x, int y, int hx, int hy)
{
    const uint8_t* a = p + size_t(y) * size_t(w) + size_t(x);
    if (!hx && !hy)
        return a[0];
    if (hx && !hy)
        return (a[0] + a[1] + 1) >> 1;
    if (!hx)
        return (a[0] + a[w] + 1) >> 1;
    return (a[0] + a[1] + a[w] + a[w + 1] + 2) >> 2;
}

// SAD of the source macroblock at (mx, my) against the reference at vector (vx, vy) in
// half-pels; a vector reaching outside the picture costs INT32_MAX.
int sad(const uint8_t* src, const uint8_t* ref, int w, int h, int mx, int my, int vx, int vy)
{
    const int x0 = mx + (vx >> 1), y0 = my + (vy >> 1), hx = vx & 1, hy = vy & 1;
    if (x0 < 0 || y0 < 0 || x0 + 16 + hx > w || y0 + 16 + hy > h)
        return INT32_MAX;
    int s = 0;
    for (int y = 0; y < 16; ++y) {
        const uint8_t* row = src + size_t(my + y) * size_t(w) + size_t(mx);
        for (int x = 0; x < 16; ++x)
            s += std::abs(row[x] - sample(ref, w, x0 + x, y0 + y, hx, hy));
    }
    return s;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fputs("usage: mvcheck STREAM SOURCE.y4m [RANGE_PELS] [PICTURES]\n", stderr);
        return 2;
    }
    const int range = argc > 3 ? std::atoi(argv[3]) : 16;
    const int limit = argc > 4 ? std::atoi(argv[4]) : 1 << 30;
    const ss::stream s = ss::read_stream(test_files::read_file(argv[1]));
    if (!s.ok) {
        std::fprintf(stderr, "mvcheck: %s\n", s.error.c_str());
        return 1;
    }
    frames source, decoded;
    const std::string scratch = std::string(argv[1]) + ".mvcheck.y4m";
    if (!read_y4m(argv[2], source) || !decode(argv[1], scratch, decoded)) {
        std::fputs("mvcheck: cannot read the source or decode the stream\n", stderr);
        return 1;
    }
    std::remove(scratch.c_str());
    const int w = source.width, h = source.height;
    std::vector<const ss::picture*> display(s.pictures.size());
    for (const ss::picture& p : s.pictures)
        display[size_t(p.display)] = &p;

    long compared = 0, worse_half = 0, worse_full = 0, field = 0, nonzero = 0, zero_as_good = 0,
         zero_as_good_uncoded = 0, scattered = 0, with_left = 0, diagonal_best = 0;
    double excess = 0, excess_full = 0;
    int previous_anchor = -1, pictures = 0;
    for (size_t d = 0; d < display.size() && d < decoded.luma.size() && d < source.luma.size(); ++d) {
        const ss::picture& p = *display[d];
        if (p.kind == ss::kind_b)
            continue;
        const int reference = previous_anchor;
        previous_anchor = int(d);
        if (p.kind != ss::kind_p || reference < 0 || pictures >= limit)
            continue;
        ++pictures;
        const uint8_t* src = source.luma[d].data();
        const uint8_t* ref = decoded.luma[size_t(reference)].data();
        for (int i = 0; i < s.mb_cols * s.mb_rows; ++i) {
            const ss::macroblock& mb = p.mbs[size_t(i)];
            if (mb.flags & ss::mb_intra)
                continue;
            if (mb.field_motion) {
                ++field;
                continue;
            }
            const int mx = 16 * (i % s.mb_cols), my = 16 * (i / s.mb_cols);
            if (my + 16 > h)
                continue;
            const int vx = mb.mv[0][0][0], vy = mb.mv[0][0][1];
            const int sent = sad(src, ref, w, h, mx, my, vx, vy);
            int best = INT32_MAX, bx = 0, by = 0;
            for (int y = -range; y <= range; ++y)
                for (int x = -range; x <= range; ++x) {
                    const int c = sad(src, ref, w, h, mx, my, 2 * x, 2 * y);
                    if (c < best || (c == best && 2 * (std::abs(x) + std::abs(y)) < std::abs(bx) + std::abs(by))) {
                        best = c;
                        bx = 2 * x;
                        by = 2 * y;
                    }
                }
            int best_half = best, hbx = bx, hby = by;
            for (int y = -1; y <= 1; ++y)
                for (int x = -1; x <= 1; ++x) {
                    const int c = sad(src, ref, w, h, mx, my, bx + x, by + y);
                    if (c < best_half) {
                        best_half = c;
                        hbx = bx + x;
                        hby = by + y;
                    }
                }
            diagonal_best += (hbx & 1) && (hby & 1);
            ++compared;
            if (sent > best_half) {
                ++worse_half;
                excess += double(sent - best_half) / double(std::max(best_half, 1));
            }
            if (sent > best) {
                ++worse_full;
                excess_full += double(sent - best) / double(std::max(best, 1));
            }
            if (vx != 0 || vy != 0) {
                ++nonzero;
                const int z = sad(src, ref, w, h, mx, my, 0, 0);
                if (z <= sent) {
                    ++zero_as_good;
                    zero_as_good_uncoded += !(mb.flags & ss::mb_pattern);
                }
                if (i % s.mb_cols != 0) {
                    const ss::macroblock& left = p.mbs[size_t(i - 1)];
                    if (!(left.flags & ss::mb_intra) && !left.field_motion) {
                        ++with_left;
                        scattered += left.mv[0][0][0] != vx || left.mv[0][0][1] != vy;
                    }
                }
            }
        }
    }
    std::printf("%d P pictures, %ld frame-predicted macroblocks compared (%ld field-predicted left out), "
                "search +-%d pels\n",
                pictures, compared, field, range);
    const auto share = [](long a, long b) { return b ? 100.0 * double(a) / double(b) : 0.0; };
    std::printf("sent vector costlier than the best full-pel vector:  %5.1f%% of macroblocks, by %.1f%% on average\n",
                share(worse_full, compared), worse_full ? 100.0 * excess_full / double(worse_full) : 0.0);
    std::printf("sent vector costlier than the best half-pel vector:  %5.1f%% of macroblocks, by %.1f%% on average\n",
                share(worse_half, compared), worse_half ? 100.0 * excess / double(worse_half) : 0.0);
    std::printf("best half-pel vector diagonal (both halves):          %5.1f%%\n", share(diagonal_best, compared));
    std::printf("non-zero sent vectors: %ld; the zero vector costs no more for %.1f%% of them (%ld without "
                "coefficients: skips lost)\n",
                nonzero, share(zero_as_good, nonzero), zero_as_good_uncoded);
    std::printf("non-zero vectors unlike their left neighbour's:        %5.1f%% of %ld\n", share(scattered, with_left),
                with_left);
    return 0;
}
