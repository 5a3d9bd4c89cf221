// Stands in for the rate control until it is built: the engine codes only mode CBR, at a
// constant quantiser, and writes no information file. Every other request is refused.
#include "engine/core/log.h"
#include "engine/ratecontrol/rc_service.h"

namespace tam {

namespace {

const char* mode_name(int32_t mode)
{
    switch (mode) {
    case VE_EXEC_MODE_OPV: return "OPV";
    case VE_EXEC_MODE_CBR: return "CBR";
    case VE_EXEC_MODE_VBR: return "VBR";
    case VE_EXEC_MODE_MPC: return "MPC";
    case VE_EXEC_MODE_MPVA: return "MPVA";
    default: return "unknown";
    }
}

constexpr char no_vinfo[] = "The video information file is not available: multi-pass analysis is not built yet";

}  // namespace

int rc_job_check(char* errbuf, const tam_params& p)
{
    if (p.ve_exec_mode != VE_EXEC_MODE_CBR) {
        errbuf_set(errbuf,
                   "Rate control mode %s (ve_exec_mode %d) is not available: only mode CBR, coded at a "
                   "constant quantiser, is built yet",
                   mode_name(p.ve_exec_mode), p.ve_exec_mode);
        return -1;
    }
    if (p.xe_vinfo_on) {
        errbuf_set(errbuf, "%s (xe_vinfo_on must be 0)", no_vinfo);
        return -1;
    }
    if (p.xe_i32info_on) {
        errbuf_set(errbuf, "The inverse 3:2 information file is not available yet (xe_i32info_on must be 0)");
        return -1;
    }
    return 0;
}

int vinfo_open(char* errbuf, tam_params*, const char*, int, int* created, int)
{
    if (created)
        *created = 0;
    errbuf_set(errbuf, "%s", no_vinfo);
    return -1;
}

int vinfo_close(char*)
{
    return 0;  // nothing is ever open
}

int vinfo_prepare_pass2(char* errbuf)
{
    errbuf_set(errbuf, "%s", no_vinfo);
    return -1;
}

int vinfo_flush(char* errbuf)
{
    errbuf_set(errbuf, "%s", no_vinfo);
    return -1;
}

void vinfo_reset() {}

int vinfo_set_source(char* errbuf, const char*)
{
    errbuf_set(errbuf, "%s", no_vinfo);
    return -1;
}

int i32info_create(char* errbuf, const char*)
{
    errbuf_set(errbuf, "The inverse 3:2 information file is not available yet");
    return -1;
}

int i32info_close(char*)
{
    return 0;  // nothing is ever open
}

int alloc_2pass_cbr(char* errbuf, double)
{
    errbuf_set(errbuf, "%s", no_vinfo);
    return -1;
}

int alloc_2pass_vbr(char* errbuf, double, double, double, int)
{
    errbuf_set(errbuf, "%s", no_vinfo);
    return -1;
}

}  // namespace tam
