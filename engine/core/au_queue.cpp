// Stands in for the access-unit queues until they are built: a pass never multiplexes yet.
#include "engine/core/au_queue.h"

namespace tam {

void video_au_queue_init(float, int32_t) {}

}  // namespace tam
