// The longest runs hold tens of millions of small event holders. mimalloc keeps them
// without a header each; on large (2 MiB) pages they also cost far fewer page faults.
// Set before main, ahead of the walk's allocations; MIMALLOC_LARGE_OS_PAGES=0 in the
// environment still turns it off.

#include <mimalloc.h>

namespace
{
const bool largePagesChosen = []
{
    mi_option_set_enabled_default(mi_option_large_os_pages, true);
    return true;
}();
} // namespace
