#include "premiere/pcm_export.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/file.h"
#include "premiere/frame_pump.h"
#include "premiere/plugin.h"

namespace prem {

namespace {

struct pcm_file {
    plat::file* file = nullptr;
    bool aiff = false;
    uint32_t bytes = 0;  // sample bytes written
    bool failed = false;
    std::vector<int16_t> scratch;  // byte-swapped samples of the AIFF writer
};
pcm_file pcm;

uint16_t swap16(int16_t v)
{
    const auto u = static_cast<uint16_t>(v);
    return static_cast<uint16_t>(u >> 8 | u << 8);
}

void swap_into(int16_t* dst, const int16_t* src, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        dst[i] = static_cast<int16_t>(swap16(src[i]));
}

uint32_t data_limit(bool aiff) { return aiff ? aiff_data_limit : wave_data_limit; }

// Writes whole sample frames (block bytes each) of `bytes` at the current position, as far as
// the format's limit allows; the byte count grows by what was written.
void write_samples(const void* data, uint32_t bytes, uint32_t block)
{
    if (!pcm.file || pcm.failed || block == 0)
        return;
    const uint32_t room = data_limit(pcm.aiff) - pcm.bytes;
    uint32_t n = std::min(bytes, room);
    n -= n % block;
    if (n < bytes)
        pcm.failed = true;  // the rest does not fit the format
    if (n == 0)
        return;
    size_t done = 0;
    if (!plat::file_write(pcm.file, data, n, &done) || done != n) {
        pcm.failed = true;
        return;
    }
    pcm.bytes += n;
}

int32_t finish(int32_t channels, uint32_t sample_rate)
{
    if (!pcm.file)
        return 0;
    int32_t result = 0;
    size_t done = 0;
    if (pcm.aiff) {
        uint8_t header[aiff_header_size];
        aiff_header(header, channels, sample_rate, pcm.bytes);
        if (!plat::file_write_at(pcm.file, header, sizeof header, 0, &done) || done != sizeof header)
            result = -1;
    } else {
        uint8_t header[wave_header_size];
        wave_header(header, channels, sample_rate, pcm.bytes);
        if (!plat::file_write_at(pcm.file, header, sizeof header, 0, &done) || done != sizeof header)
            result = -1;
    }
    if (!plat::file_close(pcm.file))
        result = -1;
    pcm.file = nullptr;
    if (result != 0)
        pcm.failed = true;
    return result;
}

int32_t per_frame(int32_t n, const host_interface* host, const compile_record* record)
{
    const host_audio_table* table = host && host->callbacks ? host->callbacks->audio : nullptr;
    if (!table || !table->host_frame_audio)
        return 0;
    int32_t request = 1;
    uint32_t bytes = 0;
    sample_handle handle = nullptr;
    const int64_t started = perf_stamp();
    const int32_t r = table->host_frame_audio(record->first_frame + n, &request, &bytes, 0, &handle,
                                              record->export_reference);
    perf_add_host(started);
    if (r != 0 || !handle || !*handle)
        return 0;
    const uint32_t block = record->stereo ? 4 : 2;
    if (pcm.aiff) {
        const size_t samples = bytes / 2;
        if (pcm.scratch.size() < samples)
            pcm.scratch.resize(samples);
        swap_into(pcm.scratch.data(), *handle, samples);
        write_samples(pcm.scratch.data(), bytes, block);
    } else {
        write_samples(*handle, bytes, block);
    }
    return 0;
}

int32_t suite_export(const compile_record_suites* record, const audio_suite* suite, const char* path, bool aiff)
{
    if (!pcm_file_create(path, aiff))
        return -1;
    const int32_t c = record->channel_count;
    const uint32_t rate = record->sample_rate > 0 && record->sample_rate < 4294967296.0
                              ? static_cast<uint32_t>(record->sample_rate)
                              : 0;
    double frames = 0;
    if (record->rate_numerator > 0 && record->rate_denominator > 0)
        frames = (static_cast<double>(record->end_frame) - record->first_frame) * record->sample_rate *
                 record->rate_denominator / record->rate_numerator;
    if (!record->has_video)  // the range counts samples
        frames = static_cast<double>(record->end_frame) - record->first_frame;
    uint64_t total = frames > 0 ? static_cast<uint64_t>(frames) : 0;
    const uint32_t block = c == 1 || c == 2 ? 2u * static_cast<uint32_t>(c) : 0;
    if (block && total * block > data_limit(aiff))
        total = data_limit(aiff) / block;  // no more than the header can state

    // The header of the whole length first, then the samples.
    uint8_t header[aiff_header_size] = {};
    const uint32_t promised = static_cast<uint32_t>(total * block);
    size_t header_bytes = aiff ? aiff_header_size : wave_header_size;
    if (aiff) {
        aiff_header(header, c, rate, promised);
    } else {
        uint8_t wave[wave_header_size];
        wave_header(wave, c, rate, promised);
        std::memcpy(header, wave, sizeof wave);
    }
    size_t done = 0;
    plat::file_write_at(pcm.file, header, header_bytes, 0, &done);

    constexpr int32_t chunk = 4800;
    alignas(64) static float floats[2][chunk];
    alignas(64) static int16_t planar[2][chunk];
    alignas(64) static int16_t interleaved[2 * chunk];
    int32_t result = 0;
    uint64_t remaining = total;
    while (remaining > 0) {
        const int32_t k = static_cast<int32_t>(std::min<uint64_t>(chunk, remaining));
        const int64_t started = perf_stamp();
        float* channels[2] = {floats[0], floats[1]};
        if (!suite || !suite->suite_get_audio ||
            suite->suite_get_audio(static_cast<uint32_t>(k), channels, record->export_reference) != 0) {
            result = -1;
            break;
        }
        if (c == 2) {
            plugin.prims.convert_f32_s16(floats[0], planar[0], k, round_nearest_even, -15);
            plugin.prims.convert_f32_s16(floats[1], planar[1], k, round_nearest_even, -15);
            const int16_t* const pair[2] = {planar[0], planar[1]};
            plugin.prims.interleave_s16(pair, 2, k, interleaved);
            if (aiff)
                swap_into(interleaved, interleaved, 2 * static_cast<size_t>(k));
            write_samples(interleaved, 4u * static_cast<uint32_t>(k), 4);
        } else if (c == 1) {
            plugin.prims.convert_f32_s16(floats[0], planar[0], k, round_nearest_even, -15);
            if (aiff)
                swap_into(planar[0], planar[0], static_cast<size_t>(k));
            write_samples(planar[0], 2u * static_cast<uint32_t>(k), 2);
        }
        remaining -= static_cast<uint64_t>(k);
        perf_add_host(started);
        dispatch_messages();
    }
    // The header tells what the file holds.
    if (pcm.bytes != promised || pcm.failed) {
        if (finish(c, rate) != 0)
            result = -1;
    } else {
        plat::file_close(pcm.file);
        pcm.file = nullptr;
    }
    return result == 0 && !pcm.failed ? 0 : -1;
}

}  // namespace

void wave_header(uint8_t (&out)[wave_header_size], int32_t channels, uint32_t sample_rate, uint32_t data_bytes)
{
    tam::wav_header(out, channels, static_cast<int32_t>(sample_rate), data_bytes);
}

void aiff_header(uint8_t (&out)[aiff_header_size], int32_t channels, uint32_t sample_rate, uint32_t data_bytes)
{
    tam::aiff_header(out, data_bytes, channels, static_cast<int32_t>(sample_rate));
}

bool pcm_file_create(const char* path, bool aiff)
{
    if (pcm.file) {
        plat::file_close(pcm.file);
        pcm.file = nullptr;
    }
    pcm.aiff = aiff;
    pcm.bytes = 0;
    pcm.failed = false;
    pcm.file = plat::file_open(path, plat::open_write | plat::open_create_always);
    if (!pcm.file)
        return false;
    if (!plat::file_seek(pcm.file, aiff ? aiff_header_size : wave_header_size, plat::seek_from::begin, nullptr)) {
        plat::file_close(pcm.file);
        pcm.file = nullptr;
        return false;
    }
    return true;
}

bool pcm_file_open()
{
    return pcm.file != nullptr;
}

uint32_t pcm_bytes_written()
{
    return pcm.bytes;
}

bool pcm_file_failed()
{
    return pcm.failed;
}

int32_t frame_audio_to_wav(int32_t n, const host_interface* host, const compile_record* record)
{
    return per_frame(n, host, record);
}

int32_t frame_audio_to_aiff(int32_t n, const host_interface* host, const compile_record* record)
{
    return per_frame(n, host, record);
}

int32_t wav_file_finish(int32_t channels, uint32_t sample_rate)
{
    return finish(channels, sample_rate);
}

int32_t aiff_file_finish(int32_t channels, uint32_t sample_rate)
{
    return finish(channels, sample_rate);
}

int32_t frame_audio_to_wav_suites(const compile_record_suites* record, const audio_suite* suite, const char* path)
{
    return suite_export(record, suite, path, false);
}

int32_t frame_audio_to_aiff_suites(const compile_record_suites* record, const audio_suite* suite, const char* path)
{
    return suite_export(record, suite, path, true);
}

}  // namespace prem
