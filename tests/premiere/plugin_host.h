// The test host of the plug-in: loads the plug-in's shared library as the host program does,
// offers it the host interface (memory, window and suite functions, the per-frame callbacks)
// and calls its entry point. Everything the plug-in asks of the host is counted, and the
// memory it allocates through the host is tracked block by block. One host per process.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "premiere/host_interface.h"

namespace plugin_host {

// What the host's timeline holds for an export: synthetic BGRx pictures (a gradient that moves
// with the frame number, rows bottom-up) and a tone in each channel (left 440 Hz, right 660
// Hz, amplitude 8,000), cut per frame at the frame rate (selector 8) or handed out in the
// chunks asked for (selector 13). With no pictures (width 0) every frame request fails.
struct export_source {
    int32_t width = 0;
    int32_t height = 0;
    int32_t rate_numerator = 30000;   // frames a second, for cutting the audio per frame
    int32_t rate_denominator = 1001;
    uint32_t sample_rate = 48000;
    int32_t channels = 2;
    int32_t row_padding = 0;          // render suite rows: width x 4 + this many bytes
    int32_t null_picture_at = -1;     // this frame's request answers a null picture
    int32_t audio_failure_at = -1;    // this frame's audio request fails
};

struct host_options {
    int32_t version = 5;        // the host's interface version
    bool offer_broker = true;   // the suite table hands out a broker
    // Suites the broker does not have.
    std::vector<std::string> missing_suites;
    export_source source;
};

struct host_counts {
    int main_window = 0;
    int allocations = 0;
    int frees = 0;
    int bad_frees = 0;  // blocks freed that the host never handed out (or freed twice)
    std::map<std::string, int> acquired;  // by suite name
    std::map<std::string, int> released;
    std::vector<int32_t> video_frames;   // frames asked through the per-frame function
    std::vector<int32_t> audio_frames;   // audio asked through the per-frame function
    std::vector<int32_t> render_frames;  // frames asked of the render suite
    std::vector<uint32_t> audio_chunks;  // sample counts asked of the audio suite
};

// The host's picture of a frame as the plug-in receives it, and the 16-bit samples of a
// channel at a sample position (what the float suite hands out is this / 32768).
std::vector<uint8_t> source_picture(const export_source& source, int32_t frame, int32_t row_bytes);
int16_t source_sample(int32_t channel, int64_t position);
// Sample frames of the audio of video frame `frame` at the source's rates.
int64_t source_frame_samples_start(const export_source& source, int32_t frame);

class host {
public:
    // Loads the library; a test fails when it cannot.
    explicit host(const std::string& library_path, host_options options = {});
    ~host();
    host(const host&) = delete;
    host& operator=(const host&) = delete;

    bool loaded() const { return entry_ != nullptr; }
    const std::string& load_error() const { return load_error_; }

    // Calls the entry point with this host's interface.
    int32_t call(int32_t selector, void* param1 = nullptr, intptr_t param2 = 0);
    // The same with another host interface (or none).
    int32_t call_with(prem::host_interface* interface, int32_t selector, void* param1, intptr_t param2 = 0);

    // A symbol of the loaded library, or null.
    void* symbol(const char* name) const;
    const prem::property_list_resource* property_list() const;

    host_options& options() { return options_; }
    const host_counts& counts() const { return counts_; }
    // Size of a block the host handed out and has not seen freed, 0 otherwise.
    size_t block_size(const void* block) const;
    size_t live_blocks() const { return blocks_.size(); }
    // The window the host hands out as its main window.
    static prem::host_window window();
    // Forgets what the plug-in asked so far.
    void clear_requests();

private:
    friend struct host_functions;
    void* library_ = nullptr;
    prem::compile_entry_fn entry_ = nullptr;
    std::string load_error_;
    host_options options_;
    host_counts counts_;
    std::map<const void*, size_t> blocks_;
    prem::host_interface interface_{};
};

// The names the shared library exports in its dynamic symbol table (nm -D); empty when nm
// cannot read it.
std::vector<std::string> exported_symbols(const std::string& library_path);

// Reads a property list: each property's key and data, in order. False when the bytes do not
// hold exactly the properties they announce.
struct property {
    uint32_t vendor;
    uint32_t key;
    int32_t id;
    std::vector<uint8_t> data;
};
bool parse_property_list(const uint8_t* bytes, size_t size, std::vector<property>* out);

}  // namespace plugin_host
