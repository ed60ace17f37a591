// The floor of the longest run's saving: the same number of bytes (zeros) saved through
// the program's save in steps, a 64 KiB buffer at a time, with its temporary file, syncs,
// rename and folder sync, and nothing generated. Usage: zavizov_save_floor path bytes
#include "output/file_save.h"
#include "run/midi_stream.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: zavizov_save_floor path bytes\n");
        return 2;
    }
    static char buffer[STREAM_BUFFER_BYTES];
    unsigned long long left = std::strtoull(argv[2], nullptr, 10);
    std::optional<SaveInProgress> save = beginSave(argv[1]);
    if (!save)
        return 1;
    while (left > 0)
    {
        const std::size_t count =
            left < sizeof buffer ? static_cast<std::size_t>(left) : sizeof buffer;
        if (!writeSaveBytes(*save, buffer, count))
        {
            abandonSave(*save);
            return 1;
        }
        left -= count;
    }
    return finishSave(*save) ? 0 : 1;
}
