// libFuzzer target over setup's cabinet reading: each input is a setup program, written to a
// file; the search finds its cabinet, the agreement pass reads the licence, and a pass over
// every file decompresses it into memory and routes its name for each language and choice.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "setup/cabinet.h"
#include "setup/fdi.h"
#include "tests/support/fuzz_file.h"

namespace {

using namespace setup;

struct quiet_ui final : setup_ui {
    bool message_box(const std::string&, const std::string&, box_icon, box_owner) override { return true; }
    void set_progress_range(int high) override
    {
        if (high < 0)
            std::abort();
    }
    void progress_file(const std::string&) override {}
    bool pump() override { return true; }
    bool wizard_pages(setup_state&) override { return false; }
};

// Every file into memory, at most a mebibyte each.
struct memory_notification final : fdi_notification {
    explicit memory_notification(overlay_file_ops& ops) : ops_(ops) {}
    fdi_handle copy_file(const fdi_file_info& file) override
    {
        for (const char* language : {"us", "jp"})
            for (bool plugin : {false, true}) {
                const cabinet_route r = route_cabinet_file(file.name, language, plugin);
                if (r.folder != destination_folder::none)
                    is_plain_file_name(r.name);
            }
        if (file.size > (1u << 20))
            return 0;
        text_.clear();
        ops_.write_to_memory(&text_, file.size);
        return overlay_file_ops::memory_handle;
    }
    bool close_file_info(fdi_handle, const fdi_file_info& file) override
    {
        if (text_.size() > file.size)
            std::abort();
        return true;
    }
    overlay_file_ops& ops_;
    std::string text_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = fuzz_file("cab_fuzz.exe");
    if (!write_fuzz_input(path, data, size))
        std::abort();
    quiet_ui ui;
    setup_state state;
    state.language = size % 2 ? "jp" : "us";
    if (!read_agreement_text(path, state, ui))
        return 0;
    if (state.cabinet.agreement_text && state.cabinet.agreement_text->size() > agreement_text_limit)
        std::abort();

    overlay_file_ops ops(state.cabinet.offset, ui);
    memory_notification notify(ops);
    int error = 0;
    fdi_context* context = fdi_create(ops, &error);
    if (!context)
        return 0;
    fdi_copy(context, state.cabinet.name, state.cabinet.folder, notify, &error);
    fdi_destroy(context);
    return 0;
}
