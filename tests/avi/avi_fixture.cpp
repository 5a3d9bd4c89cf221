#include "tests/avi/avi_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace avi_fixture {

namespace {

// Writes at a logical position with pwrite; skipped bytes stay holes.
class writer {
public:
    explicit writer(int fd) : fd_(fd) {}
    int64_t pos() const { return pos_; }
    bool ok() const { return ok_; }

    void put(const void* data, size_t size)
    {
        if (size && ::pwrite(fd_, data, size, pos_) != static_cast<ssize_t>(size))
            ok_ = false;
        pos_ += static_cast<int64_t>(size);
    }
    void put(const std::vector<uint8_t>& v) { put(v.data(), v.size()); }
    void u8(uint8_t v) { put(&v, 1); }
    void u16(uint16_t v) { put(&v, 2); }
    void u32(uint32_t v) { put(&v, 4); }
    void u64(uint64_t v) { put(&v, 8); }
    void fourcc(const std::string& s) { put(s.data(), 4); }
    void skip(int64_t n) { pos_ += n; }
    void patch32(int64_t at, uint32_t v)
    {
        if (::pwrite(fd_, &v, 4, at) != 4)
            ok_ = false;
    }
    void patch(int64_t at, const std::vector<uint8_t>& v)
    {
        if (!v.empty() && ::pwrite(fd_, v.data(), v.size(), at) != static_cast<ssize_t>(v.size()))
            ok_ = false;
    }

    // A chunk whose size is patched when it ends; returns where the size lies.
    int64_t begin(const std::string& id)
    {
        fourcc(id);
        const int64_t at = pos_;
        u32(0);
        return at;
    }
    int64_t begin_list(const std::string& id, const std::string& type)
    {
        const int64_t at = begin(id);
        fourcc(type);
        return at;
    }
    void end(int64_t at)
    {
        const int64_t size = pos_ - (at + 4);
        patch32(at, static_cast<uint32_t>(size > 0xFFFFFFFFll ? 0xFFFFFFFFll : size));
        if (size & 1)
            u8(0);
    }

private:
    int fd_;
    int64_t pos_ = 0;
    bool ok_ = true;
};

struct data_ref {
    int stream;
    uint32_t ordinal;
    int64_t header;  // file position of the chunk header
    uint32_t size;
    bool key;
};

uint16_t block_align_of(const stream& s)
{
    if (s.type != "auds" || s.format.size() < 14)
        return 1;
    uint16_t a;
    std::memcpy(&a, s.format.data() + 12, 2);
    return a ? a : 1;
}

}  // namespace

std::string chunk_id(int s, const std::string& type)
{
    std::string id = {static_cast<char>('0' + s / 10), static_cast<char>('0' + s % 10)};
    return id + (type == "auds" ? "wb" : type == "txts" ? "tx" : "dc");
}

std::vector<uint8_t> video_format(int32_t width, int32_t height, uint16_t bits, const char* compression)
{
    std::vector<uint8_t> v(40);
    const uint32_t size = 40;
    const uint16_t planes = 1;
    uint32_t comp = 0;
    if (std::strlen(compression) == 4)
        std::memcpy(&comp, compression, 4);
    const uint32_t image = static_cast<uint32_t>(width * (height < 0 ? -height : height) * bits / 8);
    std::memcpy(&v[0], &size, 4);
    std::memcpy(&v[4], &width, 4);
    std::memcpy(&v[8], &height, 4);
    std::memcpy(&v[12], &planes, 2);
    std::memcpy(&v[14], &bits, 2);
    std::memcpy(&v[16], &comp, 4);
    std::memcpy(&v[20], &image, 4);
    return v;
}

std::vector<uint8_t> audio_format(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t tag,
                                  uint16_t block_align)
{
    std::vector<uint8_t> v(18);
    const uint16_t align = block_align ? block_align : static_cast<uint16_t>(channels * bits / 8);
    const uint32_t bytes = rate * align;
    std::memcpy(&v[0], &tag, 2);
    std::memcpy(&v[2], &channels, 2);
    std::memcpy(&v[4], &rate, 4);
    std::memcpy(&v[8], &bytes, 4);
    std::memcpy(&v[12], &align, 2);
    std::memcpy(&v[14], &bits, 2);
    return v;
}

stream video_stream(uint32_t frames, bool super_index)
{
    stream s;
    s.format = video_format(4, 2, 24, "");
    s.length = frames;
    s.super_index = super_index;
    return s;
}

stream audio_stream(uint16_t channels, uint16_t bits, bool super_index)
{
    stream s;
    s.type = "auds";
    s.format = audio_format(channels, 8000, bits);
    s.super_index = super_index;
    return s;
}

bool write(const std::string& path, const file& f)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    writer w(fd);

    // Data chunks of each stream, and how the 'ix##' chunks group them.
    const int n_streams = static_cast<int>(f.streams.size());
    std::map<int, uint32_t> per_stream;
    for (const chunk& c : f.chunks)
        if (c.stream >= 0)
            ++per_stream[c.stream];
    auto ix_count = [&](int s) {
        const uint32_t n = per_stream[s];
        return n == 0 ? 0u : (n + f.entries_per_ix - 1) / f.entries_per_ix;
    };

    const int64_t riff = w.begin_list("RIFF", "AVI ");
    const int64_t hdrl = w.begin_list("LIST", "hdrl");
    const int64_t avih = w.begin("avih");
    const uint32_t main_header[14] = {40000, 0, 0, 0x10, f.streams.empty() ? 0 : f.streams[0].length, 0,
                                      static_cast<uint32_t>(n_streams), 0, static_cast<uint32_t>(f.width),
                                      static_cast<uint32_t>(f.height), 0, 0, 0, 0};
    w.put(main_header, sizeof main_header);
    w.end(avih);

    std::vector<int64_t> indx_at(n_streams, -1);
    for (int s = 0; s < n_streams; ++s) {
        const stream& st = f.streams[s];
        const int64_t strl = w.begin_list("LIST", "strl");
        const int64_t strh = w.begin("strh");
        std::vector<uint8_t> h(st.strh_size);
        auto set32 = [&](size_t at, uint32_t v) {
            if (at + 4 <= h.size())
                std::memcpy(&h[at], &v, 4);
        };
        if (h.size() >= 4)
            std::memcpy(&h[0], st.type.data(), 4);
        if (h.size() >= 8)
            std::memcpy(&h[4], st.handler.data(), 4);
        const bool audio = st.type == "auds";
        set32(20, audio ? block_align_of(st) : 1);
        uint32_t rate = 25;
        if (audio && st.format.size() >= 12)
            std::memcpy(&rate, &st.format[8], 4);
        set32(24, rate);
        set32(32, st.length);
        set32(36, st.suggested_buffer);
        set32(40, 0xFFFFFFFF);
        set32(44, audio ? block_align_of(st) : 0);
        w.put(h);
        w.end(strh);
        if (!st.format.empty()) {
            const int64_t strf = w.begin("strf");
            w.put(st.format);
            w.end(strf);
        }
        if (st.super_index && f.index == index_kind::super) {
            const int64_t indx = w.begin("indx");
            indx_at[s] = w.pos();
            w.skip(24 + 16 * int64_t{ix_count(s)});
            std::vector<uint8_t> zero(24 + 16 * size_t{ix_count(s)});
            w.patch(indx_at[s], zero);
            w.end(indx);
        }
        w.end(strl);
    }
    if (f.odml) {
        const int64_t odml = w.begin_list("LIST", "odml");
        const int64_t dmlh = w.begin("dmlh");
        std::vector<uint8_t> d(248);
        std::memcpy(d.data(), &f.dmlh_frames, 4);
        w.put(d);
        w.end(dmlh);
        w.end(odml);
    }
    w.end(hdrl);

    const int64_t movi = w.begin_list("LIST", "movi");
    const int64_t movi_type = movi + 4;
    std::vector<data_ref> refs;
    std::map<int, uint32_t> ordinal;
    int64_t rec = -1;
    int in_rec = 0;
    for (const chunk& c : f.chunks) {
        if (f.rec_lists && in_rec == 0)
            rec = w.begin_list("LIST", "rec ");
        if (c.stream < 0) {
            w.fourcc("JUNK");
            w.u32(static_cast<uint32_t>(c.hole + c.size));
            std::vector<uint8_t> junk(c.size, 0);
            w.put(junk);
            w.skip(c.hole);
            if ((c.hole + c.size) & 1)
                w.u8(0);
        } else {
            const uint32_t k = ordinal[c.stream]++;
            const int64_t header = w.pos();
            const int64_t at = w.begin(chunk_id(c.stream, f.streams[c.stream].type));
            std::vector<uint8_t> data(c.size);
            for (uint32_t j = 0; j < c.size; ++j)
                data[j] = j < c.data.size() ? c.data[j] : pattern(c.stream, k, j);
            w.put(data);
            w.end(at);
            refs.push_back({c.stream, k, header, c.size, c.key});
        }
        if (f.rec_lists && ++in_rec == 2) {
            w.end(rec);
            in_rec = 0;
        }
    }
    if (f.rec_lists && in_rec)
        w.end(rec);

    if (f.index == index_kind::super) {
        for (int s = 0; s < n_streams; ++s) {
            if (indx_at[s] < 0)
                continue;
            std::vector<data_ref> mine;
            for (const data_ref& r : refs)
                if (r.stream == s)
                    mine.push_back(r);
            const std::string id = chunk_id(s, f.streams[s].type);
            std::vector<uint8_t> super(24 + 16 * size_t{ix_count(s)});
            const uint16_t longs = 4;
            const uint32_t entries = ix_count(s);
            std::memcpy(&super[0], &longs, 2);
            std::memcpy(&super[4], &entries, 4);
            std::memcpy(&super[8], id.data(), 4);
            for (uint32_t g = 0; g < entries; ++g) {
                const size_t first = size_t{g} * f.entries_per_ix;
                const size_t n = std::min<size_t>(f.entries_per_ix, mine.size() - first);
                const int64_t ix_header = w.pos();
                const int64_t ix = w.begin("ix" + id.substr(0, 2));
                w.u16(2);
                w.u8(0);
                w.u8(1);
                w.u32(static_cast<uint32_t>(n));
                w.fourcc(id);
                w.u64(static_cast<uint64_t>(movi_type));
                w.u32(0);
                uint64_t bytes = 0;
                for (size_t e = first; e < first + n; ++e) {
                    w.u32(static_cast<uint32_t>(mine[e].header + 8 - movi_type));
                    w.u32(mine[e].size | (mine[e].key ? 0 : 0x80000000u));
                    bytes += mine[e].size;
                }
                w.end(ix);
                const uint64_t offset = static_cast<uint64_t>(ix_header);
                const uint32_t size = static_cast<uint32_t>(w.pos() - ix_header);
                const uint32_t duration = f.streams[s].type == "auds"
                                              ? static_cast<uint32_t>(bytes / block_align_of(f.streams[s]))
                                              : static_cast<uint32_t>(n);
                std::memcpy(&super[24 + 16 * g], &offset, 8);
                std::memcpy(&super[24 + 16 * g + 8], &size, 4);
                std::memcpy(&super[24 + 16 * g + 12], &duration, 4);
            }
            w.patch(indx_at[s], super);
        }
    }
    w.end(movi);

    if (f.index == index_kind::idx1_relative || f.index == index_kind::idx1_absolute) {
        const int64_t idx1 = w.begin("idx1");
        for (const data_ref& r : refs) {
            w.fourcc(chunk_id(r.stream, f.streams[r.stream].type));
            w.u32(r.key ? 0x10 : 0);
            w.u32(static_cast<uint32_t>(f.index == index_kind::idx1_relative ? r.header - movi_type : r.header));
            w.u32(r.size);
        }
        w.end(idx1);
    }
    w.end(riff);
    const bool ok = w.ok() && ::ftruncate(fd, w.pos()) == 0;
    return ::close(fd) == 0 && ok;
}

}  // namespace avi_fixture
