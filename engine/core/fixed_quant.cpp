// The constant-quantiser hook of the tests, apart from the call interface so that the header
// writer's users need nothing else.
#include <atomic>

#include "engine/core/engine.h"

namespace tam {

int32_t pass_fixed_quant = 0;

namespace {
std::atomic<int32_t> test_fixed_quant{0};
}

void engine_test_fixed_quant(int32_t quantiser)
{
    test_fixed_quant.store(quantiser >= 1 && quantiser <= 112 ? quantiser : 0);
}

int32_t engine_test_fixed_quant_value()
{
    return test_fixed_quant.load();
}

}  // namespace tam
