// The access-unit queues between the coder and the audio encoder on one side and the
// multiplexer on the other.
#pragma once
#include <cstdint>

namespace tam {

// Empties the video queue for a pass at its first picture: the video's frames per second and
// bit rate in bit/s.
void video_au_queue_init(float frames_per_second, int32_t bit_rate);

}  // namespace tam
