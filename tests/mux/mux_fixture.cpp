/*
 * Builds the access units that the multiplexer tests feed to the engine and runs them through it.
 * synthetic makes pictures in coding order, with headers written by a bit writer and filler after
 * them, plus Layer II frames lasting as long as the pictures do. from_files cuts the same kind of
 * units from a real video elementary stream and a Layer II file, taking stamps from the temporal
 * references. run resets the test host and both engine queues and initialises the chosen
 * multiplexer. For each picture it then commits the picture and the audio due so far and takes one
 * step. At the end it closes both queues and flushes once.
 */
#include "mux_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "engine/mux/au_queue.h"
#include "engine/mux/mux_service.h"
#include "engine/tam.h"
#include "engine_test_host.h"
#include "tests/support/bit_writer.h"

namespace mux_fixture {

namespace {


// One coded picture: headers as the engine writes them, then bytes that hold no start code.
std::vector<uint8_t> picture_unit(const video_settings& v, int type, int display, bool sequence, int32_t size,
                                  int32_t* start_offset)
{
    // u is the bit writer's own output buffer, so sizes and offsets read from u include everything
    // written so far.
    test_bits::bit_writer b;
    std::vector<uint8_t>& u = b.out;
    if (sequence) {
        b.start(0xB3);
        b.put(uint32_t(v.width), 12), b.put(uint32_t(v.height), 12), b.put(2, 4), b.put(uint32_t(v.rate_code), 4);
        b.put(uint32_t(v.bit_rate / 400) & 0x3FFFF, 18), b.put(1, 1), b.put(v.mpeg2 ? 112 : 20, 10), b.put(0, 3);
        if (v.mpeg2) {
            b.start(0xB5);
            b.put(1, 4), b.put(0x48, 8), b.put(0, 1), b.put(1, 2), b.put(0, 2), b.put(0, 2), b.put(0, 12), b.put(1, 1),
                b.put(0, 8), b.put(0, 1), b.put(0, 2), b.put(0, 5);
        }
        // GOP header with the picture's time code at 30 pictures a second.
        const int s = display / 30, f = display % 30;
        b.start(0xB8);
        // The seconds are split into hours, minutes and seconds, followed by the picture count f.
        // Display 1,865 gives s = 62, so the time code reads 0 h 1 min 2 s with f = 5.
        b.put(0, 1), b.put(uint32_t(s / 3600), 5), b.put(uint32_t(s / 60 % 60), 6), b.put(1, 1),
            b.put(uint32_t(s % 60), 6), b.put(uint32_t(f), 6), b.put(1, 1), b.put(0, 1), b.put(0, 5);
    }
    *start_offset = int32_t(u.size());
    b.start(0x00);
    // The temporal reference keeps the low 10 bits of the display number, so display 1,030 writes
    // 6. A 16-bit field of all ones follows. Types 2 and 3 then add one 4-bit code, and type 3
    // adds a second.
    b.put(uint32_t(display) & 0x3FF, 10), b.put(uint32_t(type), 3), b.put(0xFFFF, 16);
    if (type >= 2)
        b.put(v.mpeg2 ? 0xF : 0x7, 4);
    if (type == 3)
        b.put(v.mpeg2 ? 0xF : 0x7, 4);
    b.put(0, 1);
    b.align();
    if (v.svcd_user_data && type == 1) {
        b.start(0xB2);
        u.insert(u.end(), {0x10, 0x0E});
        u.insert(u.end(), 12, 0xFF);
        u.insert(u.end(), 2, 0x00);
    }
    // The filler cycles through 0x55 to 0x64 by position and holds no zero byte, so no start code
    // can form in it. A size smaller than the headers leaves the picture as headers alone.
    while (int32_t(u.size()) < size)
        u.push_back(uint8_t(0x55 + (u.size() & 0x0F)));
    return u;
}

int type_of(const video_settings& v, int display)
{
    const int in_gop = display % v.gop;
    if (in_gop == 0)
        return 1;
    return in_gop % (v.b_pictures + 1) == 0 ? 2 : 3;
}

// Display order to coding order: each anchor, then the B pictures before it.
std::vector<int> coding_order(const video_settings& v)
{
    std::vector<int> out;
    std::vector<int> held;
    // With gop 15 and 2 B pictures, display order 0 to 6 comes out as 0, 3, 1, 2, 6, 4, 5. B
    // pictures still held after the last anchor go at the end in display order, so each display
    // number appears exactly once.
    for (int d = 0; d < v.pictures; ++d) {
        if (type_of(v, d) == 3) {
            held.push_back(d);
            continue;
        }
        out.push_back(d);
        out.insert(out.end(), held.begin(), held.end());
        held.clear();
    }
    out.insert(out.end(), held.begin(), held.end());
    return out;
}

// A Layer II frame header and silence behind it: 144 x rate / fs bytes, one more when the
// remainder has added up to a byte.
std::vector<uint8_t> audio_frame(const audio_settings& a, int64_t* slots)
{
    *slots += int64_t(144) * a.kbps * 1000;
    // slots carries the remainder of 144 · kbps · 1000 over the sampling rate from call to call.
    // At 224 kbit/s and 44.1 kHz each call adds 32,256,000: the first two frames are 731 bytes
    // (remainders 18,900, then 37,800) and the third is 732. At 48 kHz every frame is exactly 672
    // bytes.
    const int32_t length = int32_t(*slots / a.sampling_rate);
    *slots -= int64_t(length) * a.sampling_rate;
    std::vector<uint8_t> frame(size_t(length), 0);
    static constexpr int rates[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
    // A kbps missing from the table gives index 15.
    const int rate_index = int(std::find(rates + 1, rates + 15, a.kbps) - rates);
    // Any rate other than 44,100 or 48,000 gets index 2.
    const int fs_index = a.sampling_rate == 44100 ? 0 : a.sampling_rate == 48000 ? 1 : 2;
    // The padding bit is set when this frame is one byte longer than the rounded-down length.
    const int padding = length > int32_t(int64_t(144) * a.kbps * 1000 / a.sampling_rate) ? 1 : 0;
    frame[0] = 0xFF;
    frame[1] = a.crc ? 0xFC : 0xFD;
    frame[2] = uint8_t(rate_index << 4 | fs_index << 2 | padding << 1);
    frame[3] = 0x04;
    return frame;
}

std::vector<uint8_t> read_all(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    // A file that cannot be opened yields an empty vector.
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

bool start_code(const std::vector<uint8_t>& d, size_t i)
{
    // A fourth byte must exist after 00 00 01, so callers can read the code value at i + 3.
    return i + 3 < d.size() && d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1;
}

// The frame rate of the engine's table that `frames_per_second` stands for.
tam_frame_rate exact_rate(double frames_per_second)
{
    // Compares against the engine's rate codes 1 to 8 to within 1e-9. A rate not in the table
    // becomes frames per 1,000 seconds, rounded, so 12.5 gives {12500, 1000}.
    for (int32_t code = 1; code <= 8; ++code) {
        const tam_frame_rate r = tam_frame_rate_of(code);
        if (std::abs(double(r.frames) / r.seconds - frames_per_second) < 1e-9)
            return r;
    }
    return {int32_t(std::lround(frames_per_second * 1000)), 1000};
}

}  // namespace

units synthetic(const video_settings& v, const audio_settings& a)
{
    units u;
    u.frames_per_second = v.frames_per_second;
    u.video_rate = v.bit_rate;
    u.sampling_rate = a.sampling_rate;
    u.audio_rate = a.kbps * 1000;
    const double frame_bytes = v.bit_rate / 8.0 / v.frames_per_second;
    const std::vector<int> order = coding_order(v);
    for (size_t c = 0; c < order.size(); ++c) {
        const int d = order[c];
        const int type = type_of(v, d);
        const double base = type == 1 ? 3.0 : type == 2 ? 1.2 : 0.55;
        const double scale = v.size_scale ? v.size_scale(int(c), type) : 1.0;
        const int32_t size =
            c < v.sizes.size() ? v.sizes[c] : std::max<int32_t>(64, int32_t(frame_bytes * base * scale));
        video_unit pic;
        pic.bytes = picture_unit(v, type, d, type == 1, size, &pic.start_offset);
        pic.type = type;
        // The engine's stamps: decoded after the fields coded before it, presented from its
        // display field, one picture after the first is decoded.
        pic.pts_base = 2 * d;
        pic.dts_fields = int(2 * c);
        u.video.push_back(std::move(pic));
    }
    if (a.present) {
        int64_t slots = 0;
        const double seconds = double(order.size()) / v.frames_per_second;
        // Frames are made while their first sample starts before the pictures end. 90 pictures at
        // 29.97 last 3.003 s, which at 48 kHz is 144,144 samples, so 126 frames.
        for (int64_t samples = 0; double(samples) / a.sampling_rate < seconds; samples += 1152)
            u.audio.push_back(audio_frame(a, &slots));
    }
    return u;
}

units from_files(const std::string& video_es, const std::string& layer2, double frames_per_second,
                 int32_t video_rate, bool svcd_user_data)
{
    units u;
    u.frames_per_second = frames_per_second;
    u.video_rate = video_rate;
    const std::vector<uint8_t> es = read_all(video_es);
    // Each picture with the sequence and GOP headers before it; display numbers from the GOP's
    // first picture and the temporal reference.
    size_t unit_start = 0;
    int gop_base = 0, gop_pictures = 0;
    bool have_picture = false;
    // Gives the newest picture the bytes from unit_start to end; before the first picture it does
    // nothing.
    auto close_unit = [&](size_t end) {
        if (have_picture)
            u.video.back().bytes.assign(es.begin() + long(unit_start), es.begin() + long(end));
    };
    bool headers_pending = false;
    for (size_t i = 0; i + 6 < es.size(); ++i) {
        if (!start_code(es, i))
            continue;
        const uint8_t code = es[i + 3];
        // headers_pending is true after a sequence or GOP header, so the picture that follows
        // joins the same unit. A header arriving after a picture's data closes that picture at its
        // own start.
        if (code == 0xB3 || code == 0xB8 || code == 0x00) {
            if (!headers_pending && have_picture) {
                close_unit(i);
                unit_start = i;
            }
            if (code == 0xB8) {
                // Each GOP header adds the previous GOP's picture count to the display base, so
                // display numbers keep rising even though temporal references restart.
                gop_base += gop_pictures;
                gop_pictures = 0;
            }
            headers_pending = code != 0x00;
            if (code == 0x00) {
                // Bytes before the first picture, such as the stream's opening headers, become
                // part of the first unit.
                if (!have_picture)
                    unit_start = 0;
                video_unit pic;
                pic.start_offset = int(i - unit_start);
                // The temporal reference is the 10 bits after the start code, and the type is the
                // next 3 bits. Bytes 0x00 0x48 give reference 1 and type 1.
                const int temporal = es[i + 4] << 2 | es[i + 5] >> 6;
                pic.type = (es[i + 5] >> 3) & 7;
                pic.pts_base = 2 * (gop_base + temporal);
                pic.dts_fields = int(2 * u.video.size());
                u.video.push_back(pic);
                ++gop_pictures;
                have_picture = true;
            }
        } else if (code == 0xB7) {
            // A sequence end code closes the picture before it and belongs to no unit.
            close_unit(i);
            have_picture = false;
        }
    }
    // Without an end code, the last picture runs to the end of the file.
    if (have_picture)
        close_unit(es.size());
    if (svcd_user_data) {
        // Before the first slice of every I picture.
        static const uint8_t user_data[] = {0, 0, 1, 0xB2, 0x10, 0x0E, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,    0};
        for (video_unit& pic : u.video) {
            if (pic.type != 1)
                continue;
            // Searches after the picture start code for the first slice start code and inserts the
            // 20-byte placeholder in front of it. A picture with no slice is left unchanged.
            for (size_t i = size_t(pic.start_offset) + 4; i + 4 <= pic.bytes.size(); ++i)
                if (start_code(pic.bytes, i) && pic.bytes[i + 3] == 0x01) {
                    pic.bytes.insert(pic.bytes.begin() + long(i), std::begin(user_data), std::end(user_data));
                    break;
                }
        }
    }

    const std::vector<uint8_t> mp2 = read_all(layer2);
    static constexpr int rates[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
    static constexpr int fs[4] = {44100, 48000, 32000, 0};
    // Steps from header to header, using each header's bitrate, sampling-rate and padding bits.
    // The length is 144 · kbps · 1000 / fs plus padding, so 224 kbit/s at 48 kHz gives 672. A zero
    // bitrate or a frame running past the end stops the walk, and the last header read sets the
    // units' rates.
    for (size_t p = 0; p + 4 <= mp2.size();) {
        const int kbps = rates[mp2[p + 2] >> 4];
        u.sampling_rate = fs[(mp2[p + 2] >> 2) & 3];
        u.audio_rate = kbps * 1000;
        const size_t length = size_t(144) * kbps * 1000 / size_t(u.sampling_rate) + ((mp2[p + 2] >> 1) & 1);
        if (!kbps || !u.sampling_rate || p + length > mp2.size())
            break;
        u.audio.emplace_back(mp2.begin() + long(p), mp2.begin() + long(p + length));
        p += length;
    }
    return u;
}

run_result run(const units& u, const mux_settings& m)
{
    run_result r;
    test_host::script host;
    host.fail_buffer_from = m.fail_buffer_from;
    // The host script and both queues are set up before the multiplexer's init, which the switch
    // below selects.
    test_host::reset(host);
    tam::video_au_queue_init(exact_rate(u.frames_per_second), u.video_rate);
    tam::audio_au_queue_init(u.sampling_rate, u.audio_rate);
    tam_errbuf msg;
    switch (m.k) {
    case kind::program:
    case kind::system:
        // Program and system streams share mux_init; its flag is true only for kind::program.
        r.init_rc = tam::mux_init(msg.start(""), nullptr, m.k == kind::program, m.start_time, m.packet_size,
                                  m.packets_per_pack, m.vbv_bytes, m.first_removal);
        break;
    case kind::vcd: r.init_rc = tam::mux_vcd_init(msg.start(""), nullptr, m.first_removal); break;
    case kind::svcd:
        r.init_rc = tam::mux_svcd_init(msg.start(""), nullptr, m.svcd_i_pictures_per_second, m.first_removal);
        break;
    }
    // Records every step's return code. The first negative code other than -8 saves the message
    // text as r.error.
    auto step = [&](int flush) {
        const int rc = m.k == kind::vcd    ? tam::mux_vcd_step(msg.start(""), flush)
                       : m.k == kind::svcd ? tam::mux_svcd_step(msg.start(""), flush)
                                           : tam::mux_step(msg.start(""), flush);
        r.step_rcs.push_back(rc);
        if (rc < 0 && rc != -8 && r.error.empty())
            r.error = msg.text;
        return rc;
    };
    // Used when a queue has no room: r.error takes the failed reserve's message, and r.stream
    // takes whatever the host has collected so far.
    auto fail = [&]() {
        r.error = msg.text;
        r.stream = test_host::stream();
        return r;
    };

    size_t next_audio = 0;
    for (size_t c = 0; c < u.video.size(); ++c) {
        const video_unit& pic = u.video[c];
        uint8_t* room = tam::video_au_reserve(msg.start(""), int32_t(pic.bytes.size()));
        if (!room)
            return fail();
        std::memcpy(room, pic.bytes.data(), pic.bytes.size());
        tam::video_au_commit(msg.start(""), int32_t(pic.bytes.size()), pic.pts_base + 2, pic.dts_fields, pic.type,
                             pic.start_offset);
        r.video.insert(r.video.end(), pic.bytes.begin(), pic.bytes.end());
        // Audio up to the pictures coded so far.
        const double video_time = double(c + 1) / u.frames_per_second;
        for (; next_audio < u.audio.size() && double(next_audio * 1152) / u.sampling_rate < video_time; ++next_audio) {
            const std::vector<uint8_t>& frame = u.audio[next_audio];
            uint8_t* aroom = tam::audio_au_reserve(msg.start(""), int32_t(frame.size()));
            if (!aroom)
                return fail();
            std::memcpy(aroom, frame.data(), frame.size());
            tam::audio_au_commit(msg.start(""), int32_t(frame.size()), 1152);
            r.audio.insert(r.audio.end(), frame.begin(), frame.end());
        }
        // A failing step ends the run without closing the queues or flushing, so step_rcs ends
        // with that code.
        if (step(0) < 0) {
            r.stream = test_host::stream();
            return r;
        }
    }
    // After the last picture both queues are closed and one flush step runs; its code is recorded,
    // and the run returns normally either way. r.video gets the sequence end code that the units
    // lack.
    tam::video_au_end(1);
    r.video.insert(r.video.end(), {0, 0, 1, 0xB7});
    tam::audio_au_end();
    step(1);
    r.stream = test_host::stream();
    return r;
}

}  // namespace mux_fixture
