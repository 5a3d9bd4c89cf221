#include "tests/premiere/thread_failure.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

#ifndef TAM_SANITIZER_BUILD
namespace {

std::atomic<bool> failing{false};

}  // namespace
#endif

namespace plugin_host {

#ifdef TAM_SANITIZER_BUILD

bool can_fail_threads()
{
    return false;
}
void fail_threads(bool) {}

#else

bool can_fail_threads()
{
    return true;
}
void fail_threads(bool on)
{
    failing.store(on);
}

#endif

}  // namespace plugin_host

#ifndef TAM_SANITIZER_BUILD
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*body)(void*), void* arg)
{
    using create_fn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const create_fn real = reinterpret_cast<create_fn>(dlsym(RTLD_NEXT, "pthread_create"));
    if (failing.load())
        return EAGAIN;
    return real(thread, attr, body, arg);
}
#endif
