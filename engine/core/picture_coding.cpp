// Stands in for picture coding and delivery until they are built: no picture is coded and
// nothing is delivered. The post-coding does what does not depend on coded bits: it gives the
// picture's source frames back and counts the picture.
#include "engine/core/picture_coding.h"

#include <algorithm>
#include <mutex>

#include "engine/core/coding_order.h"
#include "engine/core/frame_loop.h"
#include "engine/core/input_stage.h"
#include "engine/core/picture.h"
#include "engine/core/threads.h"

namespace tam {

void coding_pass_init() {}

int code_picture(int, char*)
{
    return 0;
}

int finish_picture(int worker, char* errbuf)
{
    if (loop.precode_mode)
        return 0;
    if (const picture_info* pic = picture_info_find(loop.cur_frame))
        loop.max_timecode = std::max(loop.max_timecode, pic->src_tc);
    {
        // The input counters may change meanwhile: the other worker's next input stage can run
        // while this post-coding does.
        std::unique_lock<plat::critical_section> held(input_lock, std::defer_lock);
        if (worker >= 0)
            held.lock();
        if ((loop.end_picture < 0 || loop.cur_frame < loop.end_picture) &&
            input_release_frame(errbuf, loop.first_picture + loop.cur_frame) != 0)
            return -1;
    }
    ++loop.coded_count;
    loop.coded_fields += loop.cur_fields;
    return 0;
}

void finish_stream(int, char*, bool) {}

}  // namespace tam
