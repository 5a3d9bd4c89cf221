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

struct host_options {
    int32_t version = 5;        // the host's interface version
    bool offer_broker = true;   // the suite table hands out a broker
    // Suites the broker does not have.
    std::vector<std::string> missing_suites;
};

struct host_counts {
    int main_window = 0;
    int allocations = 0;
    int frees = 0;
    int bad_frees = 0;  // blocks freed that the host never handed out (or freed twice)
    std::map<std::string, int> acquired;  // by suite name
    std::map<std::string, int> released;
};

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
