// The multiplexer's part of a pass's checks, and the pass's multiplexer: the output kind chosen
// at the set-up picks the set-up and the steps.
#include "engine/mux/mux_service.h"

#include "engine/core/log.h"
#include "engine/mux/mux_stream.h"

namespace tam {

namespace {

// The output kind of the pass being multiplexed; read only by the worker that delivers.
int32_t pass_kind = 0;

}  // namespace

int mux_job_check(char* errbuf, const tam_params& p)
{
    const int32_t mode = p.xe_exec_mode;
    if (mode == 0 || mode == XE_EXEC_MODE_VCD || mode == XE_EXEC_MODE_SVCD)
        return 0;
    if (!mux_packet_size_ok(p.xe_packet_size, p.xe_packets_per_pack)) {
        errbuf_set(errbuf, "xe_packet_size %d or xe_packets_per_pack %d out of range: packets of %d to %d bytes "
                   "(a larger packet's sound does not reach its 4 KB decoder buffer in time), at least one packet "
                   "per pack",
                   p.xe_packet_size, p.xe_packets_per_pack, mux_smallest_packet, mux_largest_packet);
        return -1;
    }
    return 0;
}

int mux_pass_init(char* errbuf, fexp_writer* device, int32_t exec_mode, int64_t start_time, int packet_size,
                  int packets_per_pack, int32_t vbv_bytes, double i_pictures_per_second, double first_removal)
{
    pass_kind = exec_mode;
    if (exec_mode == XE_EXEC_MODE_VCD)
        return mux_vcd_init(errbuf, device, first_removal);
    if (exec_mode == XE_EXEC_MODE_SVCD)
        return mux_svcd_init(errbuf, device, i_pictures_per_second, first_removal);
    return mux_init(errbuf, device, exec_mode != XE_EXEC_MODE_MPEG1_SYSTEM, start_time, packet_size,
                    packets_per_pack, vbv_bytes, first_removal);
}

int mux_pass_step(char* errbuf, int flush)
{
    const int result = pass_kind == XE_EXEC_MODE_VCD    ? mux_vcd_step(errbuf, flush)
                       : pass_kind == XE_EXEC_MODE_SVCD ? mux_svcd_step(errbuf, flush)
                                                        : mux_step(errbuf, flush);
    // A flush that has written the whole stream has done what the pass asked of it.
    return result == mux_flushed ? 0 : result;
}

}  // namespace tam
