// What the source reader tests share: the image primitives and the frame ring set up once for
// the test program (the readers decode into the ring's work buffers), the log silenced (the
// readers' diagnostics would only be noise here), and readers destroyed as the job destroys
// them. Including this header registers the set-up for the program.
#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "imaging/slots.h"
#include "media/frame_ring.h"
#include "media/log.h"
#include "media/source_reader.h"

namespace reader_test {

class environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        img::install_kernel_set();
        ASSERT_EQ(media::frame_ring_alloc(), 0);
        media::log_stream.store(nullptr);
    }
};
inline ::testing::Environment* const registered = ::testing::AddGlobalTestEnvironment(new environment);

struct reader_deleter {
    void operator()(media::CAV* r) const
    {
        if (r)
            r->destroy(1);
    }
};

}  // namespace reader_test

using reader_ptr = std::unique_ptr<media::CAV, reader_test::reader_deleter>;
