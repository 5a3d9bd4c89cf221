// Stands in for the system multiplexer until it is built: only elementary streams are written.
#include "engine/core/log.h"
#include "engine/mux/mux_service.h"

namespace tam {

namespace {

const char* output_name(int32_t mode)
{
    switch (mode) {
    case XE_EXEC_MODE_MPEG1_SYSTEM: return "MPEG-1 system stream";
    case XE_EXEC_MODE_VCD: return "Video CD";
    case XE_EXEC_MODE_SVCD: return "Super Video CD";
    default: return "MPEG-2 program stream";
    }
}

}  // namespace

int mux_job_check(char* errbuf, const tam_params& p)
{
    if (p.xe_exec_mode != 0) {
        errbuf_set(errbuf,
                   "Multiplexing is not available yet: xe_exec_mode %d (%s) needs the system multiplexer; "
                   "only elementary streams (xe_exec_mode 0) can be written",
                   p.xe_exec_mode, output_name(p.xe_exec_mode));
        return -1;
    }
    return 0;
}

// A pass never multiplexes here (mux_job_check refuses it), so these are never reached.
int mux_init(char* errbuf, fexp_writer*, int, int64_t, int, int)
{
    errbuf_set(errbuf, "Multiplexing is not available yet");
    return -1;
}

int mux_vcd_init(char* errbuf, fexp_writer* device)
{
    return mux_init(errbuf, device, 0, 0, 0, 0);
}

int mux_svcd_init(char* errbuf, fexp_writer* device)
{
    return mux_init(errbuf, device, 0, 0, 0, 0);
}

int mux_step(char* errbuf, int)
{
    errbuf_set(errbuf, "Multiplexing is not available yet");
    return -1;
}

int mux_vcd_step(char* errbuf, int flush)
{
    return mux_step(errbuf, flush);
}

int mux_svcd_step(char* errbuf, int flush)
{
    return mux_step(errbuf, flush);
}

int32_t std_buffer_fill(std_buffer*, int32_t, int64_t)
{
    return 0;
}

}  // namespace tam
