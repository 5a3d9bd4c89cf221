#include "engine/core/setup.h"

#include <cstring>

#include "engine/core/analysis.h"
#include "engine/core/engine.h"
#include "engine/core/frame_loop.h"
#include "engine/core/input_stage.h"
#include "engine/core/params.h"
#include "engine/core/picture.h"
#include "engine/core/settings.h"
#include "engine/core/tables.h"

namespace tam {

namespace {

// Copies the host's whole record, then makes the copy's source name its own: the host's
// pointer may point into the host's record or anywhere else the host owns, and neither
// outlives the pass for sure.
void copy_record(tam_params& own, const tam_params& host)
{
    std::memcpy(&own, &host, sizeof own);
    if (!host.xe_source_name_ptr) {
        own.xe_source_name_ptr = nullptr;
        return;
    }
    const size_t n = strnlen(host.xe_source_name_ptr, tam_name_size - 1);
    std::memcpy(own.xe_source_name, host.xe_source_name_ptr, n);
    own.xe_source_name[n] = '\0';
    own.xe_source_name_ptr = own.xe_source_name;
}

}  // namespace

int encoding_setup(char* errbuf, const tam_params* params)
{
    picture_info_alloc();

    tam_params& own = engine_params();
    copy_record(own, *params);
    tam_params_check(&own);
    // A DV source is always a 720 x 480 picture.
    if (own.ve_dv_source) {
        own.ve_w = 720;
        own.ve_h = 480;
    }
    if (tam_params_limits(errbuf, own) != 0)
        return -1;

    std::memset(applied_pulldown, 0, sizeof applied_pulldown);
    input_state_reset(own);
    tables_build(own);
    picture_info_reset(tables().geometry.mb_count);
    settings_build(own);
    black_pictures_prepare();
    frame_loop_install_rc_inputs();
    return 0;
}

}  // namespace tam
