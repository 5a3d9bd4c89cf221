// The pass's multiplexer: the output kind chosen at the set-up picks the set-up and the steps.
#include "engine/mux/mux_service.h"

namespace tam {

namespace {

// The output kind of the pass being multiplexed; read only by the worker that delivers.
int32_t pass_kind = 0;

}  // namespace

int mux_pass_init(char* errbuf, fexp_writer* device, int32_t exec_mode, int64_t start_time, int packet_size,
                  int packets_per_pack)
{
    pass_kind = exec_mode;
    if (exec_mode == XE_EXEC_MODE_VCD)
        return mux_vcd_init(errbuf, device);
    if (exec_mode == XE_EXEC_MODE_SVCD)
        return mux_svcd_init(errbuf, device);
    return mux_init(errbuf, device, exec_mode != XE_EXEC_MODE_MPEG1_SYSTEM, start_time, packet_size,
                    packets_per_pack);
}

int mux_pass_step(char* errbuf, int flush)
{
    if (pass_kind == XE_EXEC_MODE_VCD)
        return mux_vcd_step(errbuf, flush);
    if (pass_kind == XE_EXEC_MODE_SVCD)
        return mux_svcd_step(errbuf, flush);
    return mux_step(errbuf, flush);
}

}  // namespace tam
