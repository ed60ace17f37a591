#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>

// Whether writing `output` would overwrite one of a run's inputs: the index of the first of
// `inputs` that is the same file as `output` by device and inode, whichever path, hard link
// or symbolic link names either. Nothing when `output` is "-" (standard output), names no
// file yet, or is another file. Null inputs and inputs that cannot be examined are skipped.
std::optional<std::size_t> outputOverwritesInput(const char* output,
                                                 std::span<const char* const> inputs);

inline std::optional<std::size_t> outputOverwritesInput(const char* output,
                                                        std::initializer_list<const char*> inputs)
{
    return outputOverwritesInput(output, std::span(inputs.begin(), inputs.size()));
}
