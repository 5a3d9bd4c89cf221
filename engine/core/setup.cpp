/*
 * Makes the engine's own parameter record from the host's and builds a pass from it. The copy is
 * corrected, given the DV picture size when the source is DV, and checked against the limits. Only
 * then are the input state, tables, picture records, settings and black pictures built, in that
 * order.
 */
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
#include "engine/ratecontrol/rc_service.h"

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
    // A longer name is cut to tam_name_size - 1 characters, and strnlen reads no further than that
    // even when there is no terminator.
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
    // The DV size is forced after the corrections and before the limits, so the limits judge the
    // size that will be coded.
    tam_params_check(&own);
    // A DV source is always a 720 x 480 picture.
    if (own.ve_dv_source) {
        own.ve_w = 720;
        own.ve_h = 480;
    }
    if (tam_params_limits(errbuf, own) != 0 || tam_params_rate_limits(errbuf, own) != 0)
        return -1;

    std::memset(applied_pulldown, 0, sizeof applied_pulldown);
    input_state_reset(own);
    tables_build(own);
    // Reads the grid that tables_build has just made, so it must follow it.
    picture_info_reset(tables().grid);
    settings_build(own);
    black_pictures_prepare();
    return 0;
}

int encoding_setup_rebuild(char* errbuf)
{
    tam_params& own = engine_params();
    // Starts from the record as it stands: no copy, no corrections and no rate-limit check, and
    // applied_pulldown keeps its contents.
    if (tam_params_limits(errbuf, own) != 0)
        return -1;
    input_state_reset(own);
    tables_build(own);
    picture_info_reset(tables().grid);
    settings_build(own);
    black_pictures_prepare();
    return 0;
}

rc_config rate_control_config(const tam_params& p)
{
    const pass_tables& t = tables();
    rc_config c{};
    c.mode = p.ve_exec_mode;
    c.frame_rate_code = p.ve_frame_rate_code;
    c.cbr_rate = bits_per_second(p.ve_CBR_brate_avg_idx);
    c.vbr_average = bits_per_second(p.ve_VBR_brate_avg_idx);
    c.vbr_minimum = bits_per_second(p.ve_VBR_brate_min_idx);
    c.vbr_maximum = bits_per_second(p.ve_VBR_brate_max_idx);
    c.opv_minimum = bits_per_second(p.ve_OPV_brate_min_idx);
    c.opv_maximum = bits_per_second(p.ve_OPV_brate_max_idx);
    c.opv_factor = p.ve_OPV_factor;
    c.vbv_buffer_size = p.ve_VBV_buffer_size_idx;
    c.fix_vbv_delay = p.ve_fix_vbv_delay;
    c.dvd = p.ve_DVD;
    c.width = p.ve_w;
    c.height = p.ve_h;
    c.mb_rows = t.geometry.mb_rows;
    c.mb_count = t.geometry.mb_count;
    c.gop_p_count = p.ve_gop_p_count;
    c.gop_b_count = p.ve_gop_b_count;
    c.gop_length = p.ve_gop_length;
    c.i32_pulldown = p.ve_i32_pulldown;
    c.writes_video = p.xe_video_out;
    // The scales of the codes nearest to quantiser values 1 and 112. Non-linear scales give 1 and
    // 112, linear MPEG-2 scales give 2 and 62, and linear MPEG-1 scales, whose lowest code is 2,
    // give 4 and 62.
    c.q_min = float(t.quant.code_to_qscale[t.quant.qscale_to_code[1]]);
    c.q_max = float(t.quant.code_to_qscale[t.quant.qscale_to_code[112]]);
    c.least = smallest_pictures(p);
    return c;
}

}  // namespace tam
