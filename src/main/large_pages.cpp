// The longest runs hold tens of millions of small event holders. mimalloc keeps them
// without a header each; on large (2 MiB) pages they also cost far fewer page faults.
// Set before main, ahead of the walk's allocations; MIMALLOC_LARGE_OS_PAGES=0 in the
// environment still turns it off.

#include <mimalloc.h>

#include <cstddef>
#include <new>

namespace
{
const bool largePagesChosen = []
{
    mi_option_set_enabled_default(mi_option_large_os_pages, true);
    return true;
}();
} // namespace

// mimalloc's own operator new aborts when memory runs out, whatever new-handler is set.
// The program's replacement fails as the standard one does, by throwing, so that the run
// ends with its out-of-memory line; operator delete stays mimalloc's free.
void* operator new(std::size_t size)
{
    if (void* block = mi_malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    return ::operator new(size);
}
