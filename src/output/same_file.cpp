/*
 * Compares an output path's stat device and inode numbers with each input's, so one file reached
 * through different paths or links is still recognised as the same.
 */
#include "same_file.h"

#include <cstring>

#include <sys/stat.h>

std::optional<std::size_t> outputOverwritesInput(const char* output,
                                                 std::span<const char* const> inputs)
{
    struct stat target;
    // An output that stat cannot examine, such as one not yet created, can overwrite nothing.
    if (output == nullptr || std::strcmp(output, "-") == 0 || ::stat(output, &target) != 0)
        return std::nullopt;
    for (std::size_t i = 0; i < inputs.size(); ++i)
    {
        struct stat input;
        // Both fields must match: inode numbers alone can repeat across different file systems.
        if (inputs[i] != nullptr && ::stat(inputs[i], &input) == 0 &&
            input.st_dev == target.st_dev && input.st_ino == target.st_ino)
            return i;
    }
    return std::nullopt;
}
