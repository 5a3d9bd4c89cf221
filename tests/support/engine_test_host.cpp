#include "tests/support/engine_test_host.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "engine/tam.h"

namespace test_host {

namespace {

std::mutex lock;
std::condition_variable changed;
script current;
counts seen;
std::vector<int> given_back;
int waiting = 0;
bool held_released = false;
int taken = 0;
int bad = 0;
int most_held = 0;
int buffer_calls = 0;
std::vector<uint8_t> committed;
std::vector<progress> reports;
uint8_t room[1 << 20];
std::vector<bool> out;  // per frame number: taken and not given back

constexpr size_t slot_bytes = size_t(frame_pitch) * (frame_lines + 2 * margin_lines);
std::vector<uint8_t> slots(64 * slot_bytes);

uint8_t* picture_of(int frame)
{
    return slots.data() + size_t(frame % 64) * slot_bytes + size_t(margin_lines) * frame_pitch;
}

void fill_black(uint8_t* picture)
{
    for (size_t i = 0; i < size_t(frame_pitch) * frame_lines; i += 4) {
        picture[i] = picture[i + 2] = 16;
        picture[i + 1] = picture[i + 3] = 128;
    }
}

void set_text(char* errbuf, const std::string& text)
{
    if (errbuf)
        std::snprintf(errbuf, 256, "%s", text.c_str());
}

}  // namespace

void reset(const script& s)
{
    std::lock_guard<std::mutex> held(lock);
    current = s;
    seen = counts{};
    given_back.clear();
    waiting = 0;
    held_released = false;
    taken = 0;
    bad = 0;
    most_held = 0;
    buffer_calls = 0;
    committed.clear();
    reports.clear();
    out.clear();
}

counts snapshot()
{
    std::lock_guard<std::mutex> held(lock);
    return seen;
}

std::vector<int> released()
{
    std::lock_guard<std::mutex> held(lock);
    return given_back;
}

int outstanding()
{
    std::lock_guard<std::mutex> held(lock);
    return taken - seen.release_frame + bad;
}

int max_outstanding()
{
    std::lock_guard<std::mutex> held(lock);
    return most_held;
}

std::vector<uint8_t> stream()
{
    std::lock_guard<std::mutex> held(lock);
    return committed;
}

std::vector<progress> progress_reports()
{
    std::lock_guard<std::mutex> held(lock);
    return reports;
}

int bad_releases()
{
    std::lock_guard<std::mutex> held(lock);
    return bad;
}

std::string error_text()
{
    static char text[65536];
    tam_error_text(text, sizeof text);
    return text;
}

bool wait_stopped(int times, int timeout_ms)
{
    std::unique_lock<std::mutex> held(lock);
    return changed.wait_for(held, std::chrono::milliseconds(timeout_ms), [&] { return seen.stopped >= times; });
}

bool wait_frame_request(int timeout_ms)
{
    std::unique_lock<std::mutex> held(lock);
    return changed.wait_for(held, std::chrono::milliseconds(timeout_ms), [] { return waiting > 0; });
}

void release_held()
{
    std::lock_guard<std::mutex> held(lock);
    held_released = true;
    changed.notify_all();
}

}  // namespace test_host

using namespace test_host;

int32_t host_get_frame(char* errbuf, void*, int32_t frame, void** picture, uint32_t* timecode, int32_t* flags)
{
    std::unique_lock<std::mutex> held(lock);
    ++seen.get_frame;
    if (frame == current.fail_frame) {
        set_text(errbuf, current.fail_text);
        return -1;
    }
    if (current.hold) {
        ++waiting;
        changed.notify_all();
        changed.wait(held, [] { return held_released; });
        --waiting;
    } else if (current.frames >= 0 && frame >= current.frames) {
        return 1;
    }
    ++taken;
    most_held = std::max(most_held, taken - seen.release_frame + bad);
    if (size_t(frame) >= out.size())
        out.resize(size_t(frame) + 1);
    out[size_t(frame)] = true;
    uint8_t* p = current.picture ? current.picture(frame) : picture_of(frame);
    if (current.fill)
        current.fill(frame, p);
    else if (!current.picture)
        fill_black(p);
    *picture = p;
    *timecode = current.timecode ? current.timecode(frame) : uint32_t(frame);
    *flags = 0;
    return 0;
}

int32_t host_release_frame(char*, int32_t frame, void*)
{
    std::lock_guard<std::mutex> held(lock);
    ++seen.release_frame;
    given_back.push_back(frame);
    if (frame < 0 || size_t(frame) >= out.size() || !out[size_t(frame)])
        ++bad;
    else
        out[size_t(frame)] = false;
    return 0;
}

int32_t host_audio_rate_index()
{
    return 1;
}

int32_t host_audio_reset(char* errbuf)
{
    std::lock_guard<std::mutex> held(lock);
    ++seen.audio_reset;
    if (current.audio_reset_result)
        set_text(errbuf, current.audio_reset_text);
    return current.audio_reset_result;
}

namespace {

// Whether `count` samples from `position` are there, after the script's delay.
bool audio_there(char* errbuf, int64_t position, int32_t count)
{
    int64_t end;
    int delay;
    std::string text;
    {
        std::lock_guard<std::mutex> held(lock);
        end = current.audio_samples;
        delay = current.audio_delay_ms;
        text = current.audio_end_text;
    }
    if (delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    if (end >= 0 && position + count > end) {
        set_text(errbuf, text);
        return false;
    }
    return true;
}

}  // namespace

int32_t host_get_audio_stereo(char* errbuf, int64_t position, int32_t count, int16_t* left, int16_t* right)
{
    if (!audio_there(errbuf, position, count))
        return -1;
    std::memset(left, 0, size_t(count) * 2);
    std::memset(right, 0, size_t(count) * 2);
    return 0;
}

int32_t host_get_audio_mono(char* errbuf, int64_t position, int32_t count, int16_t* samples)
{
    if (!audio_there(errbuf, position, count))
        return -1;
    std::memset(samples, 0, size_t(count) * 2);
    return 0;
}

int32_t host_get_audio_pcm(char*, int64_t, int32_t, void*)
{
    return -1;
}

void host_encoding_started()
{
    std::lock_guard<std::mutex> held(lock);
    ++seen.started;
}

void host_progress(int32_t pictures, int32_t fields, int64_t bytes, double current_mbps, double average_mbps,
                   uint32_t timecode, uint32_t source_timecode, double quant_i, double quant_p, double quant_b,
                   int32_t closed_gop)
{
    std::lock_guard<std::mutex> held(lock);
    reports.push_back({pictures, fields, bytes, current_mbps, average_mbps, timecode, source_timecode,
                       {quant_i, quant_p, quant_b}, closed_gop});
}

void host_encoding_stopped()
{
    std::lock_guard<std::mutex> held(lock);
    ++seen.stopped;
    changed.notify_all();
}

void host_loop_hook()
{
    std::lock_guard<std::mutex> held(lock);
    ++seen.loop_hook;
}

int32_t host_end_hook(char* errbuf)
{
    std::lock_guard<std::mutex> held(lock);
    ++seen.end_hook;
    if (current.end_hook_result)
        set_text(errbuf, current.end_hook_text);
    return current.end_hook_result;
}

// One piece at a time, as the engine's writers hand them out: the bytes go into the room and are
// kept at the commit.
uint8_t* fexp_get_buffer(fexp_writer*, char* errbuf, int bytes)
{
    std::lock_guard<std::mutex> held(lock);
    const int call = buffer_calls++;
    if (current.fail_buffer_from >= 0 && call >= current.fail_buffer_from) {
        set_text(errbuf, "The test host has no room for the stream");
        return nullptr;
    }
    if (bytes < 0 || size_t(bytes) > sizeof room) {
        set_text(errbuf, "The test host's room is too small for the piece");
        return nullptr;
    }
    return room;
}

int fexp_commit(fexp_writer*, char*, int bytes)
{
    std::lock_guard<std::mutex> held(lock);
    committed.insert(committed.end(), room, room + bytes);
    return 0;
}

int fexp_rewrite(fexp_writer*, char* errbuf, int64_t offset, const void* data, int bytes)
{
    std::lock_guard<std::mutex> held(lock);
    if (offset < 0 || bytes < 0 || uint64_t(offset) + uint64_t(bytes) > committed.size()) {
        set_text(errbuf, "The test host has no such bytes to rewrite");
        return -1;
    }
    std::memcpy(committed.data() + offset, data, size_t(bytes));
    return 0;
}
