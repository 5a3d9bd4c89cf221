#include "tests/streamstat/stream_stats.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "tests/coder/bit_reader.h"
#include "tests/coder/mb_codes.h"

namespace ss {
namespace {

using kt::bit_reader;

// quantiser_scale of each quantiser_scale_code with q_scale_type 1.
constexpr int non_linear_scale[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 14, 16, 18,  20,  22,
                                      24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112};

// Zero words after the stream, so that a block or code read past a slice's end stays inside
// the buffer until the reader notices.
constexpr size_t guard_words = 1024;

struct start_code {
    size_t at;  // byte offset of the 00 00 01 prefix
    uint8_t code;
};

std::vector<start_code> find_start_codes(const std::vector<uint8_t>& b)
{
    std::vector<start_code> out;
    for (size_t i = 0; i + 3 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            out.push_back({i, b[i + 3]});
            i += 3;
        }
    return out;
}

// What the picture coding extension and the picture header say about the picture's syntax.
struct syntax {
    bool mpeg2 = false;
    bool progressive_sequence = true;
    bool concealment = false;
    bool q_scale_type = false;
    bool intra_vlc_format = false;
    bool alternate_scan = false;
    int picture_structure = 3;  // frame
    bool full_pel[2] = {};      // MPEG-1
};

class reader {
public:
    explicit reader(const std::vector<uint8_t>& bytes) : bytes_(bytes)
    {
        words_.assign((bytes.size() + 3) / 4 + guard_words, 0);
        for (size_t i = 0; i < bytes.size(); ++i)
            words_[i / 4] |= uint32_t(bytes[i]) << (24 - 8 * (i % 4));
    }

    stream run();

private:
    bool fail(const std::string& text)
    {
        if (out_.ok) {
            out_.ok = false;
            out_.error = text;
        }
        return false;
    }
    bool sequence_header(bit_reader& r);
    bool extension(bit_reader& r);
    bool picture_header(bit_reader& r);
    bool slice(uint32_t start, uint32_t end, int vertical_position);
    int quantiser_scale(int code) const
    {
        return syn_.q_scale_type ? non_linear_scale[code] : 2 * code;
    }
    void close_picture(uint64_t end);
    bool begin_macroblocks();

    const std::vector<uint8_t>& bytes_;
    std::vector<uint32_t> words_;
    stream out_;
    syntax syn_;
    bool have_sequence_ = false;
    int gop_ = 0;
    uint64_t pending_start_ = UINT64_MAX;  // where the headers of the next picture began
    uint64_t picture_start_ = 0;
    bool open_ = false;  // a picture is being read
    std::vector<uint8_t> covered_;  // macroblocks of the open picture that a slice coded
};

bool reader::sequence_header(bit_reader& r)
{
    const int width = int(r.bits(12)), height = int(r.bits(12));
    r.bits(4 + 4 + 18 + 1 + 10 + 1);  // aspect, rate, bit rate, marker, buffer size, constrained
    for (int matrix = 0; matrix < 2; ++matrix)
        if (r.bit())
            for (int k = 0; k < 64; ++k)
                r.bits(8);
    if (width == 0 || height == 0)
        return fail("sequence header with an empty picture");
    if (have_sequence_ && (width != out_.width || height != out_.height))
        return fail("the picture size changes");
    out_.width = width;
    out_.height = height;
    have_sequence_ = true;
    return true;
}

bool reader::extension(bit_reader& r)
{
    const int id = int(r.bits(4));
    if (id == 1) {  // sequence extension
        r.bits(8);
        syn_.mpeg2 = out_.mpeg2 = true;
        syn_.progressive_sequence = r.bit() == 1;
        if (r.bits(2) != 1)
            return fail("chroma format other than 4:2:0");
        if (r.bits(4) != 0)
            return fail("picture size extension");
    } else if (id == 8) {  // picture coding extension
        if (!open_)
            return fail("picture coding extension outside a picture");
        picture& p = out_.pictures.back();
        for (auto& direction : p.f_code)
            for (int& f : direction)
                f = int(r.bits(4));
        r.bits(2);  // intra_dc_precision
        syn_.picture_structure = int(r.bits(2));
        r.bit();  // top_field_first
        p.frame_pred_frame_dct = r.bit() == 1;
        syn_.concealment = r.bit() == 1;
        syn_.q_scale_type = r.bit() == 1;
        syn_.intra_vlc_format = r.bit() == 1;
        syn_.alternate_scan = r.bit() == 1;
        r.bits(2);  // repeat_first_field, chroma_420_type
        p.progressive_frame = r.bit() == 1;
        if (syn_.picture_structure != 3)
            return fail("field pictures are not read");
    }
    return true;
}

bool reader::picture_header(bit_reader& r)
{
    picture p;
    p.temporal_reference = int(r.bits(10));
    p.kind = int(r.bits(3));
    p.gop = gop_;
    if (p.kind < kind_i || p.kind > kind_b)
        return fail("picture_coding_type " + std::to_string(p.kind));
    r.bits(16);  // vbv_delay
    syn_ = {syn_.mpeg2, syn_.progressive_sequence};
    p.frame_pred_frame_dct = !syn_.mpeg2;
    for (int direction = 0; direction < 2 && p.kind >= kind_p + direction; ++direction) {
        syn_.full_pel[direction] = r.bit() == 1;
        const int f = int(r.bits(3));
        p.f_code[direction][0] = p.f_code[direction][1] = f;
    }
    out_.pictures.push_back(p);
    open_ = true;
    covered_.clear();
    return true;
}

bool reader::begin_macroblocks()
{
    if (!covered_.empty())
        return true;
    if (out_.mb_cols == 0) {
        out_.mb_cols = (out_.width + 15) / 16;
        out_.mb_rows = syn_.mpeg2 && !syn_.progressive_sequence ? 2 * ((out_.height + 31) / 32)
                                                                : (out_.height + 15) / 16;
    }
    const size_t n = size_t(out_.mb_cols) * size_t(out_.mb_rows);
    out_.pictures.back().mbs.assign(n, macroblock{});
    covered_.assign(n, 0);
    return true;
}

void reader::close_picture(uint64_t end)
{
    if (!open_)
        return;
    picture& p = out_.pictures.back();
    p.bits = end - picture_start_;
    for (const macroblock& mb : p.mbs) {
        p.mb_header_bits += mb.header_bits;
        p.vector_bits += mb.vector_bits;
        p.coef_bits += mb.coef_bits;
    }
    p.header_bits = p.bits - p.mb_header_bits - p.vector_bits - p.coef_bits;
    const auto left_out = std::find(covered_.begin(), covered_.end(), 0);
    if (left_out != covered_.end())
        fail("picture " + std::to_string(out_.pictures.size() - 1) + " leaves macroblock " +
             std::to_string(left_out - covered_.begin()) + " out");
    open_ = false;
}

bool reader::slice(uint32_t start, uint32_t end, int vertical_position)
{
    picture& p = out_.pictures.back();
    const bool mpeg1 = !syn_.mpeg2;
    const bool b = p.kind == kind_b;
    const bool frame_only = p.frame_pred_frame_dct;
    const int row = vertical_position - 1;
    if (row >= out_.mb_rows)
        return fail("slice below the picture");
    bit_reader r(words_.data(), start);
    int code = int(r.bits(5));
    if (code == 0)
        return fail("quantiser_scale_code 0");
    // MPEG-2: a first bit 1 is intra_slice_flag, followed by intra_slice and 7 reserved bits;
    // then, as in MPEG-1, extra_information_slice bytes while extra_bit_slice is 1. A first
    // bit 0 in MPEG-2 is already the closing extra_bit_slice.
    if (mpeg1 || r.bit()) {
        if (!mpeg1)
            r.bits(8);
        while (r.bit())
            r.bits(8);
    }

    const std::vector<std::string> increments = ct::increment_codes();
    const std::vector<ct::type_code>& types = b ? ct::b_type_codes() : ct::p_type_codes();
    static const std::vector<std::string> p_strings = ct::bit_strings(ct::p_type_codes());
    static const std::vector<std::string> b_strings = ct::bit_strings(ct::b_type_codes());
    static const std::vector<std::string> cbp_strings = ct::bit_strings(ct::cbp_codes());
    const std::vector<std::string>& type_strings = b ? b_strings : p_strings;

    int pmv[2][2][2] = {};  // [r][s][t]; vertical components of field vectors in frame units
    int address = row * out_.mb_cols - 1;
    const macroblock* previous = nullptr;
    const int total = out_.mb_cols * out_.mb_rows;
    for (bool first = true;; first = false) {
        // The slice ends where only zero bits are left before the next start code, or 23 of
        // them follow.
        bit_reader peek = r;
        const int left = r.position() < end ? int(std::min<uint32_t>(23, end - r.position())) : 0;
        if (left == 0 || peek.bits(left) == 0) {
            if (first)
                return fail("slice without macroblocks");
            break;
        }
        macroblock mb;
        const uint32_t h0 = r.position();
        int increment = 0;
        for (;;) {
            bit_reader ahead = r;
            if (mpeg1 && ahead.bits(11) == 0b00000001111) {  // macroblock_stuffing
                r.bits(11);
                continue;
            }
            const int k = ct::read_code(r, increments);
            if (k < 0)
                return fail("macroblock_address_increment at bit " + std::to_string(r.position()));
            if (k == 33) {
                increment += 33;
                continue;
            }
            increment += k + 1;
            break;
        }
        if (address + increment >= total)
            return fail("macroblock address past the picture");
        // Skipped macroblocks: P ones predict with the zero vector and clear the predictors; B
        // ones repeat the previous macroblock's directions with frame prediction from the
        // first predictors.
        if (!first)
            for (int k = 1; k < increment; ++k) {
                if (p.kind == kind_i)
                    return fail("skipped macroblock in an I picture");
                macroblock& s = p.mbs[size_t(address + k)];
                s = {};
                s.skipped = true;
                s.quantiser_scale = quantiser_scale(code);
                if (b) {
                    if (!previous || (previous->flags & mb_intra))
                        return fail("skipped B macroblock after an intra one");
                    s.flags = previous->flags & (mb_forward | mb_backward);
                    for (int d = 0; d < 2; ++d)
                        if (s.flags & (d == 0 ? mb_forward : mb_backward))
                            for (int t = 0; t < 2; ++t)
                                s.mv[0][d][t] = pmv[0][d][t] * (syn_.full_pel[d] ? 2 : 1);
                } else {
                    s.flags = mb_forward;
                    for (auto& a : pmv)
                        for (auto& c : a)
                            c[0] = c[1] = 0;
                }
                covered_[size_t(address + k)] = 1;
            }
        address += increment;

        if (p.kind == kind_i) {
            if (r.bit() == 1)
                mb.flags = mb_intra;
            else if (r.bit() == 1)
                mb.flags = mb_intra | mb_quant;
            else
                return fail("macroblock_type of an I picture at bit " + std::to_string(r.position()));
        } else {
            const int t = ct::read_code(r, type_strings);
            if (t < 0)
                return fail("macroblock_type at bit " + std::to_string(r.position()));
            mb.flags = types[size_t(t)].flags;
        }
        const bool intra = mb.flags & mb_intra;
        if (!mpeg1 && !frame_only) {
            if (mb.flags & (mb_forward | mb_backward)) {
                const int motion_type = int(r.bits(2));
                if (motion_type == 3)
                    return fail("dual-prime prediction is not read");
                if (motion_type == 0)
                    return fail("frame_motion_type 0");
                mb.field_motion = motion_type == 1;
            }
            if (mb.flags & (mb_intra | mb_pattern))
                mb.field_dct = r.bit() == 1;
        }
        if (mb.flags & mb_quant) {
            code = int(r.bits(5));
            if (code == 0)
                return fail("quantiser_scale_code 0");
        }
        mb.quantiser_scale = quantiser_scale(code);
        mb.header_bits = r.position() - h0;

        const uint32_t v0 = r.position();
        auto component = [&](int f_code, int prediction, int& value) {
            if (!ct::read_motion_component(r, f_code, prediction, value))
                return fail("motion_code at bit " + std::to_string(r.position()));
            return true;
        };
        if (intra && syn_.concealment) {
            int x, y;
            if (!component(p.f_code[0][0], pmv[0][0][0], x) || !component(p.f_code[0][1], pmv[0][0][1], y))
                return false;
            pmv[0][0][0] = pmv[1][0][0] = x;
            pmv[0][0][1] = pmv[1][0][1] = y;
            r.bit();  // marker
        }
        for (int d = 0; d < 2; ++d) {
            if (!(mb.flags & (d == 0 ? mb_forward : mb_backward)))
                continue;
            const int fh = p.f_code[d][0], fv = p.f_code[d][1];
            if (!mb.field_motion) {
                int x, y;
                if (!component(fh, pmv[0][d][0], x) || !component(fv, pmv[0][d][1], y))
                    return false;
                pmv[0][d][0] = pmv[1][d][0] = x;
                pmv[0][d][1] = pmv[1][d][1] = y;
                const int scale = syn_.full_pel[d] ? 2 : 1;
                mb.mv[0][d][0] = x * scale;
                mb.mv[0][d][1] = y * scale;
            } else {
                for (int v = 0; v < 2; ++v) {
                    mb.field_select[v][d] = r.bit();
                    int x, y;
                    if (!component(fh, pmv[v][d][0], x) || !component(fv, pmv[v][d][1] >> 1, y))
                        return false;
                    pmv[v][d][0] = mb.mv[v][d][0] = x;
                    pmv[v][d][1] = 2 * y;
                    mb.mv[v][d][1] = y;
                }
            }
        }
        mb.vector_bits = r.position() - v0;
        if ((intra && !syn_.concealment) || (!b && !intra && !(mb.flags & mb_forward)))
            for (auto& a : pmv)
                for (auto& c : a)
                    c[0] = c[1] = 0;

        const uint32_t h1 = r.position();
        if (intra) {
            mb.cbp = 63;
        } else if (mb.flags & mb_pattern) {
            const int k = ct::read_code(r, cbp_strings);
            if (k < 0)
                return fail("coded_block_pattern at bit " + std::to_string(r.position()));
            mb.cbp = ct::cbp_codes()[size_t(k)].cbp;
        }
        mb.header_bits += r.position() - h1;

        const uint32_t c0 = r.position();
        for (int blk = 0; blk < 6; ++blk) {
            if (!(mb.cbp & (32 >> blk)))
                continue;
            kt::block_syntax bs{intra, mpeg1, syn_.alternate_scan && !mpeg1, blk >= 4};
            bs.intra_table_zero = !syn_.intra_vlc_format;
            const kt::decoded_block block = kt::decode_block(r, bs);
            if (!block.ok)
                return fail("block " + std::to_string(blk) + ": " + block.error);
            if (r.position() > end)
                return fail("a block runs past its slice");
        }
        mb.coef_bits = r.position() - c0;
        if (r.position() > end)
            return fail("a macroblock runs past its slice");
        p.mbs[size_t(address)] = mb;
        covered_[size_t(address)] = 1;
        previous = &p.mbs[size_t(address)];
    }
    return true;
}

stream reader::run()
{
    const std::vector<start_code> codes = find_start_codes(bytes_);
    const uint64_t total_bits = uint64_t(bytes_.size()) * 8;
    if (total_bits >= (uint64_t(1) << 32) - 64 * guard_words) {
        fail("stream too long");
        return out_;
    }
    for (size_t k = 0; k < codes.size() && out_.ok; ++k) {
        const uint64_t at = uint64_t(codes[k].at) * 8;
        const uint64_t next = k + 1 < codes.size() ? uint64_t(codes[k + 1].at) * 8 : total_bits;
        bit_reader r(words_.data(), uint32_t(at + 32));
        const uint8_t c = codes[k].code;
        if (c == 0xB3 || c == 0xB8) {
            if (pending_start_ == UINT64_MAX)
                pending_start_ = at;
            if (c == 0xB3) {
                if (!sequence_header(r))
                    break;
            } else {
                ++gop_;
            }
        } else if (c == 0x00) {
            if (!have_sequence_) {
                fail("picture before a sequence header");
                break;
            }
            const uint64_t start = pending_start_ == UINT64_MAX ? at : pending_start_;
            close_picture(start);
            pending_start_ = UINT64_MAX;
            picture_start_ = start;
            if (!picture_header(r))
                break;
        } else if (c == 0xB5) {
            if (!extension(r))
                break;
        } else if (c >= 0x01 && c <= 0xAF) {
            if (!open_) {
                fail("slice outside a picture");
                break;
            }
            if (syn_.mpeg2 && syn_.picture_structure != 3)
                break;
            if (!begin_macroblocks() || !slice(uint32_t(at + 32), uint32_t(next), c))
                break;
        }
        // User data, sequence end and anything else count as headers of the open picture.
    }
    if (out_.ok)
        close_picture(total_bits);
    if (out_.ok && out_.pictures.empty())
        fail("no picture");
    if (!out_.ok)
        return out_;

    // Display order: by GOP, then by temporal_reference.
    std::vector<size_t> order(out_.pictures.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const picture &x = out_.pictures[a], &y = out_.pictures[b];
        return x.gop != y.gop ? x.gop < y.gop : x.temporal_reference < y.temporal_reference;
    });
    for (size_t d = 0; d < order.size(); ++d)
        out_.pictures[order[d]].display = int(d);
    return out_;
}

const char* const kind_names[4] = {"all", "I", "P", "B"};

double percent(uint64_t part, uint64_t whole)
{
    return whole ? 100.0 * double(part) / double(whole) : 0.0;
}

}  // namespace

stream read_stream(const std::vector<uint8_t>& bytes)
{
    return reader(bytes).run();
}

std::vector<totals> sum_by_kind(const stream& s)
{
    std::vector<totals> t(4);
    for (const picture& p : s.pictures) {
        for (totals* x : {&t[0], &t[size_t(p.kind)]}) {
            totals& a = *x;
            ++a.pictures;
            a.bits += p.bits;
            a.header_bits += p.header_bits;
            a.mb_header_bits += p.mb_header_bits;
            a.vector_bits += p.vector_bits;
            a.coef_bits += p.coef_bits;
            for (const macroblock& mb : p.mbs) {
                ++a.macroblocks;
                a.quantiser_sum += mb.quantiser_scale;
                if (mb.skipped) {
                    ++a.skipped;
                    continue;
                }
                if (mb.flags & mb_intra) {
                    ++a.intra;
                    ++a.coded;
                    a.field_dct += mb.field_dct;
                    continue;
                }
                const int d = mb.flags & (mb_forward | mb_backward);
                if (d == (mb_forward | mb_backward))
                    ++a.interpolated;
                else if (d == mb_backward)
                    ++a.backward;
                else
                    ++a.forward;  // P macroblocks without motion compensation included
                a.field_motion += mb.field_motion;
                a.field_dct += mb.field_dct;
                a.coded += (mb.flags & mb_pattern) != 0;
                for (int s_ = 0; s_ < 2; ++s_) {
                    if (!(mb.flags & (s_ == 0 ? mb_forward : mb_backward)) && !(s_ == 0 && d == 0))
                        continue;
                    bool zero = true;
                    for (int r = 0; r < (mb.field_motion ? 2 : 1); ++r)
                        zero = zero && mb.mv[r][s_][0] == 0 && mb.mv[r][s_][1] == 0;
                    ++(zero ? a.zero_vectors : a.nonzero_vectors);
                }
            }
        }
    }
    return t;
}

void print_totals(std::ostream& out, const std::vector<totals>& t)
{
    char line[512];
    std::snprintf(line, sizeof line, "%-4s %6s %10s %9s %7s %7s %7s %7s | %7s %6s %6s %6s %6s %6s %6s %6s %6s %7s\n",
                  "type", "pics", "bytes", "bytes/pic", "hdr%", "mbhdr%", "mv%", "coef%", "MBs", "skip%", "intra%",
                  "fwd%", "bwd%", "bi%", "field%", "zeromv", "mv", "mean q");
    out << line;
    for (const int k : {int(kind_i), int(kind_p), int(kind_b), 0}) {
        const totals& a = t[size_t(k)];
        if (a.pictures == 0)
            continue;
        const auto mbs = uint64_t(a.macroblocks);
        std::snprintf(line, sizeof line,
                      "%-4s %6d %10llu %9.0f %7.2f %7.2f %7.2f %7.2f | %7lld %6.2f %6.2f %6.2f %6.2f %6.2f %6.2f %6lld "
                      "%6lld %7.2f\n",
                      kind_names[k], a.pictures, static_cast<unsigned long long>(a.bits / 8),
                      double(a.bits) / 8.0 / a.pictures, percent(a.header_bits, a.bits),
                      percent(a.mb_header_bits, a.bits), percent(a.vector_bits, a.bits), percent(a.coef_bits, a.bits),
                      static_cast<long long>(a.macroblocks), percent(uint64_t(a.skipped), mbs),
                      percent(uint64_t(a.intra), mbs), percent(uint64_t(a.forward), mbs),
                      percent(uint64_t(a.backward), mbs), percent(uint64_t(a.interpolated), mbs),
                      percent(uint64_t(a.field_motion), mbs), static_cast<long long>(a.zero_vectors),
                      static_cast<long long>(a.nonzero_vectors), mbs ? double(a.quantiser_sum) / double(mbs) : 0.0);
        out << line;
    }
}

void print_pictures(std::ostream& out, const stream& s)
{
    std::vector<const picture*> order(s.pictures.size());
    for (const picture& p : s.pictures)
        order[size_t(p.display)] = &p;
    char line[256];
    for (const picture* p : order) {
        stream one;
        one.pictures.push_back(*p);
        const totals a = sum_by_kind(one)[size_t(p->kind)];
        std::snprintf(line, sizeof line,
                      "%5d %s %8llu bytes: hdr %6llu mbhdr %7llu mv %7llu coef %8llu bits; skip %4lld intra %4lld "
                      "fwd %4lld bwd %4lld bi %4lld field %4lld; mean q %.2f\n",
                      p->display, kind_names[p->kind], static_cast<unsigned long long>(p->bits / 8),
                      static_cast<unsigned long long>(p->header_bits), static_cast<unsigned long long>(p->mb_header_bits),
                      static_cast<unsigned long long>(p->vector_bits), static_cast<unsigned long long>(p->coef_bits),
                      static_cast<long long>(a.skipped), static_cast<long long>(a.intra),
                      static_cast<long long>(a.forward), static_cast<long long>(a.backward),
                      static_cast<long long>(a.interpolated), static_cast<long long>(a.field_motion),
                      a.macroblocks ? double(a.quantiser_sum) / double(a.macroblocks) : 0.0);
        out << line;
    }
}

}  // namespace ss
