#include "tests/dv/dv_fixture.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>

#include "media/dv_audio.h"
#include "tests/support/tool_output.h"

namespace dv_fixture {

namespace {

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put_id(std::vector<uint8_t>& out, const char* id) { out.insert(out.end(), id, id + 4); }
void patch32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// Opens a chunk (or a LIST with its type) and returns where its size goes.
size_t open_chunk(std::vector<uint8_t>& out, const char* id, const char* list_type = nullptr)
{
    put_id(out, id);
    const size_t at = out.size();
    put32(out, 0);
    if (list_type)
        put_id(out, list_type);
    return at;
}
void close_chunk(std::vector<uint8_t>& out, size_t at)
{
    patch32(out, at, static_cast<uint32_t>(out.size() - at - 4));
    if (out.size() & 1)
        out.push_back(0);
}

const uint32_t rates[3] = {48000, 44100, 32000};
const uint32_t minimum50[3] = {1896, 1742, 1264};
const uint32_t minimum60[3] = {1580, 1452, 1053};

}  // namespace

namespace {

// Frames of one standard made once per test program.
constexpr int made_frames = 40;

std::vector<frame> make_frames(bool pal, int frames)
{
    const std::string size = pal ? "720x576" : "720x480";
    const std::string rate = pal ? "25" : "30000/1001";
    const std::string command =
        "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=" + size + ":rate=" + rate +
        " -f lavfi -i \"aevalsrc=0.6*sin(2*PI*440*t)|0.6*sin(2*PI*660*t):s=48000\" -t " +
        std::to_string((frames + 1) * (pal ? 1.0 / 25 : 1001.0 / 30000)) + " -c:v dvvideo -pix_fmt " +
        (pal ? "yuv420p" : "yuv411p") +
        " -c:a pcm_s16le -ac 2 -f dv -";
    bool ok = false;
    const std::vector<uint8_t> raw = test_tools::command_output(command, &ok);
    const size_t bytes = pal ? pal_frame_bytes : ntsc_frame_bytes;
    std::vector<frame> out;
    if (!ok)
        return out;
    // The writer may end a frame early or late with the audio: take the frames asked for.
    for (size_t at = 0; at + bytes <= raw.size() && out.size() < static_cast<size_t>(frames); at += bytes)
        out.emplace_back(raw.begin() + static_cast<ptrdiff_t>(at), raw.begin() + static_cast<ptrdiff_t>(at + bytes));
    return out;
}

}  // namespace

std::vector<frame> ffmpeg_frames(bool pal, int frames)
{
    if (frames > made_frames)
        return make_frames(pal, frames);
    static std::vector<frame> made[2];
    static std::once_flag once[2];
    const int i = pal ? 1 : 0;
    std::call_once(once[i], [&] { made[i] = make_frames(pal, made_frames); });
    const std::vector<frame>& all = made[i];
    return {all.begin(), all.begin() + std::min<ptrdiff_t>(frames, static_cast<ptrdiff_t>(all.size()))};
}

uint32_t source_word(const frame& f)
{
    return static_cast<uint32_t>(f[4324]) | f[4325] << 8 | f[4326] << 16 | static_cast<uint32_t>(f[4327]) << 24;
}

void set_source_word(frame& f, uint32_t word)
{
    f[4323] = 0x50;
    for (int i = 0; i < 4; ++i)
        f[4324 + static_cast<size_t>(i)] = static_cast<uint8_t>(word >> (8 * i));
}

uint32_t with_fields(uint32_t base, uint32_t frequency, uint32_t quantisation, uint32_t af_size)
{
    base &= ~(0x3Fu | 7u << 24 | 7u << 27);
    return base | af_size | quantisation << 24 | frequency << 27;
}

uint32_t samples_in_frame(bool pal, uint32_t frequency, uint32_t k)
{
    const uint64_t rate = rates[frequency];
    auto before = [&](uint64_t f) { return pal ? f * rate / 25 : f * rate * 1001 / 30000; };
    return static_cast<uint32_t>(before(k + 1) - before(k));
}

void put_audio_16(frame& f, bool pal, uint32_t frequency, const int16_t* samples, uint32_t n)
{
    const uint32_t minimum = (pal ? minimum50 : minimum60)[frequency];
    set_source_word(f, with_fields(source_word(f), frequency, 0, n - minimum));
    const uint32_t half = (pal ? 6 : 5) * 12000;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t o = media::dv_sample_offset(pal, 0, i);
        for (uint32_t c = 0; c < 2; ++c) {
            const auto v = static_cast<uint16_t>(samples[2 * i + c]);
            f[o + c * half] = static_cast<uint8_t>(v >> 8);
            f[o + c * half + 1] = static_cast<uint8_t>(v);
        }
    }
}

void put_audio_12(frame& f, bool pal, uint32_t frequency, const int16_t* codes, uint32_t n)
{
    const uint32_t minimum = (pal ? minimum50 : minimum60)[frequency];
    set_source_word(f, with_fields(source_word(f), frequency, 1, n - minimum));
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t o = media::dv_sample_offset(pal, 1, i);
        const auto l = static_cast<uint16_t>(codes[2 * i] & 0xFFF);
        const auto r = static_cast<uint16_t>(codes[2 * i + 1] & 0xFFF);
        f[o] = static_cast<uint8_t>(l >> 4);
        f[o + 1] = static_cast<uint8_t>(r >> 4);
        f[o + 2] = static_cast<uint8_t>((l & 15) << 4 | (r & 15));
    }
}

bool write_type1(const std::string& path, const std::vector<frame>& frames, bool pal, uint32_t dvinfo_source)
{
    const uint32_t frame_bytes = pal ? pal_frame_bytes : ntsc_frame_bytes;
    const auto count = static_cast<uint32_t>(frames.size());
    std::vector<uint8_t> out;
    const size_t riff = open_chunk(out, "RIFF", "AVI ");
    const size_t hdrl = open_chunk(out, "LIST", "hdrl");
    const size_t avih = open_chunk(out, "avih");
    put32(out, pal ? 40000 : 33367);  // dwMicroSecPerFrame
    put32(out, frame_bytes * 30);
    put32(out, 0);
    put32(out, 0x10);  // AVIF_HASINDEX
    put32(out, count);
    put32(out, 0);
    put32(out, 1);  // streams
    put32(out, frame_bytes + 8);
    put32(out, 720);
    put32(out, pal ? 576 : 480);
    for (int i = 0; i < 4; ++i)
        put32(out, 0);
    close_chunk(out, avih);
    const size_t strl = open_chunk(out, "LIST", "strl");
    const size_t strh = open_chunk(out, "strh");
    put_id(out, "iavs");
    put_id(out, "dvsd");
    put32(out, 0);
    put16(out, 0);
    put16(out, 0);
    put32(out, 0);
    put32(out, pal ? 1 : 1001);    // dwScale
    put32(out, pal ? 25 : 30000);  // dwRate
    put32(out, 0);
    put32(out, count);
    put32(out, frame_bytes + 8);  // the readers tell the standard by it
    put32(out, 0xFFFFFFFF);
    put32(out, 0);
    for (int i = 0; i < 4; ++i)
        put16(out, 0);
    close_chunk(out, strh);
    const size_t strf = open_chunk(out, "strf");
    put32(out, dvinfo_source);
    for (int i = 0; i < 7; ++i)
        put32(out, 0);
    close_chunk(out, strf);
    close_chunk(out, strl);
    close_chunk(out, hdrl);

    const size_t movi = open_chunk(out, "LIST", "movi");
    const size_t movi_type = movi + 4;
    std::vector<uint32_t> offsets;
    for (const frame& f : frames) {
        offsets.push_back(static_cast<uint32_t>(out.size() - movi_type));
        const size_t c = open_chunk(out, "00__");
        out.insert(out.end(), f.begin(), f.end());
        close_chunk(out, c);
    }
    close_chunk(out, movi);
    const size_t idx1 = open_chunk(out, "idx1");
    for (size_t k = 0; k < frames.size(); ++k) {
        put_id(out, "00__");
        put32(out, 0x10);
        put32(out, offsets[k]);
        put32(out, static_cast<uint32_t>(frames[k].size()));
    }
    close_chunk(out, idx1);
    close_chunk(out, riff);

    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return static_cast<bool>(file);
}

}  // namespace dv_fixture
