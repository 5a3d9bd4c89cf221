// Critical sections: recursive locks, as the engine's input and log locks expect.
#pragma once
#include <mutex>

namespace plat {

class critical_section {
public:
    void enter() { m_.lock(); }
    bool try_enter() { return m_.try_lock(); }
    void leave() { m_.unlock(); }

    // For std::lock_guard and std::unique_lock.
    void lock() { enter(); }
    bool try_lock() { return try_enter(); }
    void unlock() { leave(); }

private:
    std::recursive_mutex m_;
};

}  // namespace plat
