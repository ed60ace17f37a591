// JUCE grows its arrays with malloc and realloc and carries on with the null pointer they
// return when memory runs out. The program links these wrappers in their place (see
// CMakeLists.txt), so that such a failure throws std::bad_alloc as operator new and Qt do,
// and the run ends with its out-of-memory message instead of a crash. A failed realloc
// leaves the old block and the array that owns it as they were.

#include <cstddef>
#include <new>

extern "C"
{
    void* __real_malloc(std::size_t size);
    void* __real_calloc(std::size_t count, std::size_t size);
    void* __real_realloc(void* block, std::size_t size);

    void* __wrap_malloc(std::size_t size)
    {
        void* block = __real_malloc(size);
        if (block == nullptr && size != 0)
            throw std::bad_alloc();
        return block;
    }

    void* __wrap_calloc(std::size_t count, std::size_t size)
    {
        void* block = __real_calloc(count, size);
        if (block == nullptr && count != 0 && size != 0)
            throw std::bad_alloc();
        return block;
    }

    void* __wrap_realloc(void* block, std::size_t size)
    {
        void* moved = __real_realloc(block, size);
        if (moved == nullptr && size != 0)
            throw std::bad_alloc();
        return moved;
    }
}
