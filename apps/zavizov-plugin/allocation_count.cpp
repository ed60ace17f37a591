/*
 * Counts each thread's allocations and mutex locks by replacing the global operator new and delete
 * with malloc and free wrappers, and pthread_mutex_lock with a forwarder to the C library's own.
 * The counters are thread_local and advance only between startCountingAllocations and
 * stopCountingAllocations. In a sanitizer build nothing is replaced, so both counters stay at 0.
 */
#include "allocation_count.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
// thread_local: one thread's counting never sees another thread's allocations or locks.
thread_local bool counting = false;
thread_local long counted = 0;
thread_local long locked = 0;
} // namespace

#if defined(__SANITIZE_ADDRESS__)
bool allocationsCountable()
{
    return false;
}
#else
namespace
{
using LockFunction = int (*)(pthread_mutex_t*);
// The C library's own, found on first use.
std::atomic<LockFunction> realLock{nullptr};

void* allocate(std::size_t size)
{
    if (counting)
        ++counted;
    // malloc(0) may return null, which would throw here; asking for 1 byte gives a zero-size new a
    // real block.
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}
} // namespace

bool allocationsCountable()
{
    return true;
}

void* operator new(std::size_t size)
{
    return allocate(size);
}

void* operator new[](std::size_t size)
{
    return allocate(size);
}

// Counts the same as the throwing form, but turns the bad_alloc into nullptr.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate(size);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}

// Every form frees with free, because allocate takes its blocks from malloc.
void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete[](void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    if (counting)
        ++locked;
    LockFunction lock = realLock.load(std::memory_order_acquire);
    if (lock == nullptr)
    {
        // RTLD_NEXT finds the next definition after this one, the C library's. Threads that race
        // on the first call each look it up and store the same pointer.
        lock = reinterpret_cast<LockFunction>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
        realLock.store(lock, std::memory_order_release);
    }
    return lock(mutex);
}
#endif

void startCountingAllocations()
{
    // Both counters are zeroed before the flag is set, so nothing counted earlier is carried over.
    counted = 0;
    locked = 0;
    counting = true;
}

long stopCountingAllocations()
{
    counting = false;
    return counted;
}

long countedLocks()
{
    return locked;
}
