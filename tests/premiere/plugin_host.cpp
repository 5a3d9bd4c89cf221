#include "tests/premiere/plugin_host.h"

#include <dlfcn.h>

#include <algorithm>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace plugin_host {

namespace {

host* current = nullptr;
char window_object;

// What the host hands out lives until the next request of its kind.
std::vector<uint8_t> picture_buffer;
std::vector<int16_t> audio_buffer;
int16_t* audio_pointer = nullptr;
int64_t suite_position = 0;

}  // namespace

// The host interface's functions, reaching the one host of the process.
struct host_functions {
    static void* allocate(size_t bytes)
    {
        void* block = std::calloc(1, bytes ? bytes : 1);
        if (block) {
            current->blocks_[block] = bytes;
            ++current->counts_.allocations;
        }
        return block;
    }
    static void free(void* block)
    {
        ++current->counts_.frees;
        if (current->blocks_.erase(block) == 0) {
            ++current->counts_.bad_frees;
            return;
        }
        std::free(block);
    }
    static prem::host_window main_window()
    {
        ++current->counts_.main_window;
        return host::window();
    }
    static int32_t acquire(const char* name, int32_t version, const void** suite)
    {
        static const prem::render_suite render{get_frame};
        static const prem::audio_suite audio{get_audio};
        static const char error_table = 0;
        *suite = nullptr;
        for (const std::string& missing : current->options_.missing_suites) {
            if (missing == name)
                return -1;
        }
        if (version != prem::suite_version)
            return -1;
        if (std::strcmp(name, prem::render_suite_name) == 0)
            *suite = &render;
        else if (std::strcmp(name, prem::audio_suite_name) == 0)
            *suite = &audio;
        else if (std::strcmp(name, prem::error_suite_name) == 0)
            *suite = &error_table;
        else
            return -1;
        ++current->counts_.acquired[name];
        return 0;
    }
    static int32_t release(const char* name, int32_t)
    {
        ++current->counts_.released[name];
        return 0;
    }
    static prem::suite_broker* broker()
    {
        static prem::suite_broker b{acquire, release};
        return current->options_.offer_broker ? &b : nullptr;
    }
    static int32_t frame_video(int32_t frame, void** pixels, int32_t*, prem::frame_status* status, int32_t, void*)
    {
        const export_source& src = current->options_.source;
        current->counts_.video_frames.push_back(frame);
        *pixels = nullptr;
        if (src.width <= 0 || src.height <= 0) {
            status->error = 1;
            return -1;
        }
        if (frame == src.null_picture_at)
            return 0;
        picture_buffer = source_picture(src, frame, src.width * 4);
        *pixels = picture_buffer.data();
        return 0;
    }
    static int32_t frame_audio(int32_t frame, int32_t* request, uint32_t* byte_count, int32_t,
                               prem::sample_handle* samples, void*)
    {
        const export_source& src = current->options_.source;
        current->counts_.audio_frames.push_back(frame);
        *byte_count = 0;
        *samples = nullptr;
        if (!request || *request != 1 || frame == src.audio_failure_at || src.channels < 1)
            return -1;
        const int64_t start = source_frame_samples_start(src, frame);
        const int64_t count = source_frame_samples_start(src, frame + 1) - start;
        audio_buffer.assign(static_cast<size_t>(count * src.channels), 0);
        for (int64_t i = 0; i < count; ++i)
            for (int32_t c = 0; c < src.channels; ++c)
                audio_buffer[static_cast<size_t>(i * src.channels + c)] = source_sample(c, start + i);
        audio_pointer = audio_buffer.data();
        *byte_count = static_cast<uint32_t>(audio_buffer.size() * 2);
        *samples = &audio_pointer;
        return 0;
    }
    static int32_t get_frame(int32_t frame, void** pixels, int32_t* row_bytes, const uint32_t* pixel_format,
                             int32_t, prem::frame_status* status, int32_t, void*)
    {
        const export_source& src = current->options_.source;
        current->counts_.render_frames.push_back(frame);
        *pixels = nullptr;
        if (src.width <= 0 || src.height <= 0 || !pixel_format || *pixel_format != prem::pixel_format_bgra32) {
            status->error = 1;
            return -1;
        }
        if (frame == src.null_picture_at)
            return 0;
        *row_bytes = src.width * 4 + src.row_padding;
        picture_buffer = source_picture(src, frame, std::max(*row_bytes, src.width * 4));
        *pixels = picture_buffer.data();
        return 0;
    }
    static int32_t get_audio(uint32_t count, float** channels, void*)
    {
        current->counts_.audio_chunks.push_back(count);
        for (uint32_t i = 0; i < count; ++i)
            for (int32_t c = 0; c < 2; ++c)
                channels[c][i] = static_cast<float>(source_sample(c, suite_position + i)) / 32768.0f;
        suite_position += count;
        return 0;
    }
};

namespace {

const prem::host_memory_table memory_table{host_functions::allocate, host_functions::free};
const prem::host_window_table window_table{host_functions::main_window};
const prem::host_suite_table suite_table{host_functions::broker};
const prem::host_utilities utilities{&memory_table, &window_table, &suite_table};
const prem::host_audio_table audio_table{host_functions::frame_audio};
const prem::host_video_table video_table{host_functions::frame_video};
const prem::host_callbacks callbacks{&audio_table, &video_table};

}  // namespace

host::host(const std::string& library_path, host_options options) : options_(std::move(options))
{
    current = this;
    suite_position = 0;
    interface_ = prem::host_interface{options_.version, &callbacks, &utilities};
    library_ = dlopen(library_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) {
        const char* e = dlerror();
        load_error_ = e ? e : "dlopen failed";
        return;
    }
    entry_ = reinterpret_cast<prem::compile_entry_fn>(dlsym(library_, prem::compile_entry_symbol));
    if (!entry_)
        load_error_ = "no entry point";
}

// A host shuts a plug-in down before it unloads it (a second shutdown does nothing).
host::~host()
{
    if (entry_)
        call(prem::selector_shutdown);
    if (library_)
        dlclose(library_);
    for (const auto& [block, size] : blocks_)
        std::free(const_cast<void*>(block));
    current = nullptr;
}

int32_t host::call(int32_t selector, void* param1, intptr_t param2)
{
    interface_.version = options_.version;
    return call_with(&interface_, selector, param1, param2);
}

int32_t host::call_with(prem::host_interface* interface, int32_t selector, void* param1, intptr_t param2)
{
    return entry_(selector, interface, param1, param2);
}

void* host::symbol(const char* name) const
{
    return library_ ? dlsym(library_, name) : nullptr;
}

const prem::property_list_resource* host::property_list() const
{
    return static_cast<const prem::property_list_resource*>(symbol(prem::property_list_symbol));
}

size_t host::block_size(const void* block) const
{
    const auto it = blocks_.find(block);
    return it == blocks_.end() ? 0 : it->second;
}

prem::host_window host::window()
{
    return &window_object;
}

void host::clear_requests()
{
    counts_.video_frames.clear();
    counts_.audio_frames.clear();
    counts_.render_frames.clear();
    counts_.audio_chunks.clear();
    suite_position = 0;
}

std::vector<uint8_t> source_picture(const export_source& source, int32_t frame, int32_t row_bytes)
{
    std::vector<uint8_t> p(static_cast<size_t>(row_bytes) * static_cast<size_t>(source.height), 0);
    for (int32_t y = 0; y < source.height; ++y) {
        // Rows bottom-up: memory row y is picture row height - 1 - y.
        const int32_t row = source.height - 1 - y;
        uint8_t* dst = p.data() + static_cast<size_t>(y) * static_cast<size_t>(row_bytes);
        for (int32_t x = 0; x < source.width; ++x) {
            dst[4 * x + 0] = static_cast<uint8_t>(x + 2 * frame);
            dst[4 * x + 1] = static_cast<uint8_t>(row + frame);
            dst[4 * x + 2] = static_cast<uint8_t>((x + row) / 2 + 3 * frame);
            dst[4 * x + 3] = 0xEE;  // never read
        }
    }
    return p;
}

int16_t source_sample(int32_t channel, int64_t position)
{
    const double hz = channel == 0 ? 440.0 : 660.0;
    return static_cast<int16_t>(std::lround(8000.0 * std::sin(2.0 * M_PI * hz * static_cast<double>(position) / 48000.0)));
}

int64_t source_frame_samples_start(const export_source& source, int32_t frame)
{
    return static_cast<int64_t>(frame) * source.sample_rate * source.rate_denominator / source.rate_numerator;
}

std::vector<std::string> exported_symbols(const std::string& library_path)
{
    std::vector<std::string> names;
    const std::string command = "nm -D --defined-only --format=posix '" + library_path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return names;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        const char* space = std::strchr(line, ' ');
        if (space)
            names.emplace_back(line, static_cast<size_t>(space - line));
    }
    pclose(pipe);
    return names;
}

namespace {

uint32_t le(const uint8_t* p, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

}  // namespace

bool parse_property_list(const uint8_t* bytes, size_t size, std::vector<property>* out)
{
    out->clear();
    constexpr size_t header = 2 + 4 + 4;
    if (!bytes || size < header || le(bytes, 2) != 1)
        return false;
    const uint32_t count = le(bytes + 6, 4);
    size_t at = header;
    for (uint32_t i = 0; i < count; ++i) {
        if (size - at < 16)
            return false;
        property p{le(bytes + at, 4), le(bytes + at + 4, 4), static_cast<int32_t>(le(bytes + at + 8, 4)), {}};
        const uint32_t length = le(bytes + at + 12, 4);
        at += 16;
        const size_t padded = (size_t{length} + 3) / 4 * 4;
        if (size - at < padded)
            return false;
        p.data.assign(bytes + at, bytes + at + length);
        for (size_t k = length; k < padded; ++k) {
            if (bytes[at + k] != 0)
                return false;
        }
        at += padded;
        out->push_back(std::move(p));
    }
    return at == size;
}

}  // namespace plugin_host
