#pragma once

// The cancel flag of one session: set by its socket reader when an attention arrives or the
// connection goes; read by the engine between rows and statements, and waited on by WAITFOR.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qts::net {

class cancel_state
{
public:
    void raise()
    {
        {
            std::lock_guard lock(mutex_);
            flag_.store(true, std::memory_order_release);
        }
        wake_.notify_all();
    }
    void clear() { flag_.store(false, std::memory_order_release); }
    bool raised() const { return flag_.load(std::memory_order_acquire); }

    // Sleeps up to d; false as soon as the flag is raised.
    bool wait(std::chrono::milliseconds d)
    {
        std::unique_lock lock(mutex_);
        return !wake_.wait_for(lock, d, [this] { return raised(); });
    }

private:
    std::atomic<bool> flag_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
};

} // namespace qts::net
