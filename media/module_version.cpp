#include "media/module_version.h"

#include <dlfcn.h>

#include <cstdlib>

#include "media/log.h"
#include "platform/error.h"

namespace media {

namespace {

// The names of the three steps in the log are those the programs' logs have always used for
// them.
void log_failure(const char* step)
{
    char text[error_text_size];
    log_printf("%s : %s\n", step, format_last_error(text));
}

version_parts parts_of(uint32_t ms, uint32_t ls)
{
    return {{static_cast<uint16_t>(ms >> 16), static_cast<uint16_t>(ms), static_cast<uint16_t>(ls >> 16),
             static_cast<uint16_t>(ls)}};
}

}  // namespace

int get_module_version(plat::fixed_file_info* record)
{
    char path[4096];
    if (!plat::file_of_address(reinterpret_cast<const void*>(&get_module_version), path, sizeof path)) {
        log_failure("GetFileVersionInfoSize");
        return 0;
    }
    plat::fixed_file_info found;
    switch (plat::read_version_record(path, &found)) {
    case plat::version_step::found:
        *record = found;
        return 1;
    case plat::version_step::open:
        log_failure("GetFileVersionInfoSize");
        return 0;
    case plat::version_step::read:
        log_failure("GetFileVersionInfo");
        return 0;
    case plat::version_step::no_record:
        log_failure("VerQueryValue");
        return 0;
    }
    return 0;
}

uint32_t get_dll_version(void* module)
{
    if (!module)
        return 0;
    uint32_t version = 0;
    using version_query = const char* (*)();
    if (auto query = reinterpret_cast<version_query>(::dlsym(module, "qVersion"))) {
        // "6.4.2": the major and minor numbers, each within 16 bits.
        const char* text = query();
        char* end = nullptr;
        const unsigned long major = text ? std::strtoul(text, &end, 10) : 0;
        if (text && end != text && *end == '.') {
            const char* minor_text = end + 1;
            const unsigned long minor = std::strtoul(minor_text, &end, 10);
            if (end != minor_text && major <= 0xFFFF && minor <= 0xFFFF)
                version = static_cast<uint32_t>(major << 16 | minor);
        }
    }
    ::dlclose(module);
    return version;
}

version_parts product_version(const plat::fixed_file_info& record)
{
    return parts_of(record.product_version_ms, record.product_version_ls);
}

version_parts file_version(const plat::fixed_file_info& record)
{
    return parts_of(record.file_version_ms, record.file_version_ls);
}

}  // namespace media
