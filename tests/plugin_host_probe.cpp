// The console host's probe of the plugin's process call: every C allocation the calling thread
// makes (the plugin's operator new ends there too, as does JUCE's own memory) is counted while
// counting is on. The host exports these (ENABLE_EXPORTS), so the plugin it loads calls them.
#include <atomic>
#include <cstddef>

extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* block, std::size_t size);
extern "C" void* __libc_memalign(std::size_t alignment, std::size_t size);

namespace
{
thread_local bool counting = false;
thread_local long counted = 0;

// Where a debugger stops to see what allocated.
[[gnu::noinline]] void countedAllocation()
{
    ++counted;
    asm volatile("");
}

void count()
{
    if (counting)
        countedAllocation();
}
} // namespace

void startProbe()
{
    counted = 0;
    counting = true;
}

long stopProbe()
{
    counting = false;
    return counted;
}

extern "C" void* malloc(std::size_t size)
{
    count();
    return __libc_malloc(size);
}

extern "C" void* calloc(std::size_t count_, std::size_t size)
{
    count();
    return __libc_calloc(count_, size);
}

extern "C" void* realloc(void* block, std::size_t size)
{
    count();
    return __libc_realloc(block, size);
}

extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    count();
    return __libc_memalign(alignment, size);
}

extern "C" int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    count();
    *out = __libc_memalign(alignment, size);
    return *out == nullptr ? 12 : 0;
}
