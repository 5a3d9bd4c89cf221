// Stands in for what rate control does not have yet: the two-pass bit allocations. Each
// refuses with a text; rc_job_check keeps passes that would need them from starting.
#include "engine/core/log.h"
#include "engine/ratecontrol/rc_service.h"

namespace tam {

namespace {

constexpr char no_allocation[] = "The two-pass bit allocation is not available yet";

}  // namespace

int alloc_2pass_cbr(char* errbuf, double)
{
    errbuf_set(errbuf, "%s", no_allocation);
    return -1;
}

int alloc_2pass_vbr(char* errbuf, double, double, double, int)
{
    errbuf_set(errbuf, "%s", no_allocation);
    return -1;
}

}  // namespace tam
