// The version record of one program file (the batch encoder, the plug-in, setup): compiled
// into each of them with its own TAM_VERSION_* and TAM_VERSION_FILE_TYPE, and read back from
// the file by plat::read_version_record.
#include "platform/version_record.h"

namespace {

struct version_note {
    uint32_t name_size;
    uint32_t description_size;
    uint32_t type;
    char name[12];  // "Tamvista" and its zero, padded to four bytes
    plat::fixed_file_info description;
};
static_assert(sizeof(plat::version_note_name) <= sizeof(version_note::name));
static_assert(offsetof(version_note, description) == 24);

constexpr uint32_t high_low(uint32_t high, uint32_t low) { return high << 16 | (low & 0xFFFFu); }

[[gnu::section(".note.tamvista.version"), gnu::used, gnu::aligned(4)]] const version_note record = {
    sizeof plat::version_note_name,
    sizeof(plat::fixed_file_info),
    plat::version_note_type,
    "Tamvista",
    {
        plat::fixed_file_info_signature,
        plat::fixed_file_info_struc_version,
        high_low(TAM_VERSION_MAJOR, TAM_VERSION_MINOR),
        high_low(TAM_VERSION_PATCH, TAM_VERSION_TWEAK),
        high_low(TAM_VERSION_MAJOR, TAM_VERSION_MINOR),
        high_low(TAM_VERSION_PATCH, TAM_VERSION_TWEAK),
        0x3Fu,  // every flag is meaningful, and none is set: a release build
        0,
        0,  // no operating-system code applies to this system's files
        TAM_VERSION_FILE_TYPE,
        0,
        0,
        0,
    },
};

}  // namespace
