// Bounds the bytes of large frames being read at once across every connection: a frame waits
// for room, so a burst of huge frames cannot take the station's memory.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace pdv {

// Frames up to this size never wait for the budget.
inline constexpr std::size_t kSmallFrame = 64 * 1024;

// Blocks from this size up are mapped apart from the heap (see map_large_blocks_apart()).
inline constexpr std::size_t kMappedBlock = 1024 * 1024;

// glibc's allocator raises its threshold for mapping a block apart to the largest block freed
// (up to 32 MiB), and its threshold for trimming a heap to twice that: once one 16 MiB frame was
// freed, every later one came from the heap of the thread that read it, which kept it resident
// after it was freed (malloc_trim does not give back the free top of a thread's heap). Sixty
// connection threads that had each read one 16 MiB frame held 3 GB, still held after they left.
// Fixed thresholds keep every large block (a frame, its decoded text, the copies a handler makes)
// mapped on its own, given back to the system when freed. Once per process; no-op without glibc.
inline void map_large_blocks_apart()
{
#ifdef __GLIBC__
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMappedBlock));
        mallopt(M_TRIM_THRESHOLD, 128 * 1024); // glibc's own default, which the raise above would double
    });
#endif
}

// Hands the free memory of every heap back to the system (after a large frame is done with: its
// decoded message is made of many small blocks, which stay resident once freed). No-op without glibc.
inline void give_back_free_memory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

class FrameBudget {
public:
    // Frames up to `small` bytes never wait; larger ones share `capacity` bytes (one frame larger
    // than the capacity still passes when no other large frame is being read).
    explicit FrameBudget(std::size_t capacity, std::size_t small = kSmallFrame)
        : capacity_(capacity)
        , small_(small)
    {
        map_large_blocks_apart();
    }

    // Room for one frame; released when the lease goes.
    class Lease {
    public:
        Lease() = default;
        Lease(FrameBudget* owner, std::size_t bytes)
            : owner_(owner)
            , bytes_(bytes)
        {
        }
        Lease(Lease&& o) noexcept
            : owner_(o.owner_)
            , bytes_(o.bytes_)
        {
            o.owner_ = nullptr;
        }
        Lease& operator=(Lease&& o) noexcept
        {
            if (this != &o) {
                release();
                owner_ = o.owner_;
                bytes_ = o.bytes_;
                o.owner_ = nullptr;
            }
            return *this;
        }
        ~Lease() { release(); }
        void release()
        {
            if (owner_)
                owner_->give_back(bytes_);
            owner_ = nullptr;
        }

    private:
        FrameBudget* owner_ = nullptr;
        std::size_t bytes_ = 0;
    };

    // Waits until `bytes` fit, polling `keep_waiting` (false: give up, an empty lease).
    Lease take(std::size_t bytes, const std::function<bool()>& keep_waiting)
    {
        if (bytes <= small_)
            return Lease();
        std::unique_lock<std::mutex> lk(mutex_);
        while (in_use_ > 0 && in_use_ + bytes > capacity_) {
            if (keep_waiting && !keep_waiting())
                return Lease();
            cv_.wait_for(lk, std::chrono::milliseconds(50));
        }
        in_use_ += bytes;
        return Lease(this, bytes);
    }

    std::size_t in_use() const
    {
        std::lock_guard<std::mutex> g(mutex_);
        return in_use_;
    }

private:
    void give_back(std::size_t bytes)
    {
        bool idle = false;
        {
            std::lock_guard<std::mutex> g(mutex_);
            in_use_ -= bytes;
            idle = in_use_ == 0;
        }
        cv_.notify_all();
#ifdef __GLIBC__
        // The large frames are gone: hand their memory back to the system instead of keeping the
        // high-water mark for the rest of the day.
        if (idle)
            give_back_free_memory();
#else
        (void)idle;
#endif
    }

    std::size_t capacity_;
    std::size_t small_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::size_t in_use_ = 0;
};

} // namespace pdv
