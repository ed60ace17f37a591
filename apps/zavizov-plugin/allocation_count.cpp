#include "allocation_count.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool counting = false;
thread_local long counted = 0;

void* allocate(std::size_t size)
{
    if (counting)
        ++counted;
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}
} // namespace

#if defined(__SANITIZE_ADDRESS__)
bool allocationsCountable()
{
    return false;
}
#else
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
#endif

void startCountingAllocations()
{
    counted = 0;
    counting = true;
}

long stopCountingAllocations()
{
    counting = false;
    return counted;
}
