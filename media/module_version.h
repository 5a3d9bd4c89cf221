// The version of the module that runs this code, and of a loaded library, as the About pages
// and setup show and check them.
#pragma once
#include <cstdint>

#include "platform/version_record.h"

namespace media {

// Reads the version record of the file that holds the running code (the program's file in the
// batch encoder and setup, the plug-in's file in the plug-in). 1 on success; 0 on failure,
// with a line in the log naming the step that failed, and the record left as it was.
int get_module_version(plat::fixed_file_info* record);

// The version of a library loaded with dlopen: the toolkit's version query ("qVersion",
// which the toolkit's core exports and every library of it reaches) as major << 16 | minor,
// so that versions compare as plain numbers; 0 when the library has no such query or its
// answer is not a version. Takes the handle over: it is closed in every case.
uint32_t get_dll_version(void* module);

// The four parts of a record's product version, most significant first.
struct version_parts {
    uint16_t part[4];
};
version_parts product_version(const plat::fixed_file_info& record);
version_parts file_version(const plat::fixed_file_info& record);

}  // namespace media
