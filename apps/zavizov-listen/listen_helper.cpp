// zavizov-listen-helper: the steps of zavizov-listen that touch files, for its script.
//
//   zavizov-listen-helper check PIECE OUTPUT   PIECE is a whole Standard MIDI File, and
//                                              OUTPUT is not the piece itself
//   zavizov-listen-helper save OUTPUT          standard input's bytes saved at OUTPUT
//
// The save is the project's own: the path walked through descriptors, a planted link in a
// sticky folder refused, a private temporary file renamed over the old one, which keeps its
// owner, mode and ACL. Exit status 0 on success; 1 after one line on standard error that
// follows "zavizov-listen: "; 2 on a usage error.

#include "output/file_save.h"
#include "output/same_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr int EXIT_FAILURE_LINE = 1;
constexpr int EXIT_USAGE = 2;
constexpr std::size_t CHUNK_HEADER_BYTES = 8;
constexpr std::size_t HEADER_CHUNK_BYTES = 14;

int fail(const std::string& line)
{
    std::fprintf(stderr, "zavizov-listen: %s\n", line.c_str());
    return EXIT_FAILURE_LINE;
}

// `count` bytes at `at` of the file, or nothing where fewer are there.
bool readAt(int fd, std::uint64_t at, unsigned char* bytes, std::size_t count)
{
    std::size_t got = 0;
    while (got < count)
    {
        const ssize_t n = ::pread(fd, bytes + got, count - got, static_cast<off_t>(at + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

std::uint32_t bigEndian(const unsigned char* bytes, int count)
{
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// Whether the regular file open at `fd`, `size` bytes long, holds every chunk its header
// announces: "MThd" of 6 bytes or more, then one "MTrk" chunk per track (chunks of other
// types skipped, as players do), each within the file. Reads the chunk headers alone, so the
// time grows with the number of chunks, not with their bytes.
bool wholeMidiFile(int fd, std::uint64_t size)
{
    unsigned char header[HEADER_CHUNK_BYTES];
    if (size < HEADER_CHUNK_BYTES || !readAt(fd, 0, header, sizeof header) ||
        std::memcmp(header, "MThd", 4) != 0)
        return false;
    const std::uint32_t length = bigEndian(header + 4, 4);
    std::uint32_t tracks = bigEndian(header + 10, 2);
    std::uint64_t at = CHUNK_HEADER_BYTES + length;
    if (length < 6 || at > size)
        return false;
    while (tracks > 0)
    {
        unsigned char chunk[CHUNK_HEADER_BYTES];
        if (size - at < CHUNK_HEADER_BYTES || !readAt(fd, at, chunk, sizeof chunk))
            return false;
        if (std::memcmp(chunk, "MTrk", 4) == 0)
            --tracks;
        at += CHUNK_HEADER_BYTES + bigEndian(chunk + 4, 4);
        if (at > size)
            return false;
    }
    return true;
}

int check(const char* piece, const char* output)
{
    // Without blocking: a FIFO named as the piece is refused, not waited on.
    const int fd = ::open(piece, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info;
    const bool midi = fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                      wholeMidiFile(fd, static_cast<std::uint64_t>(info.st_size));
    if (fd >= 0)
        ::close(fd);
    if (!midi)
        return fail(std::string(piece) + " is not a Standard MIDI File");
    if (outputOverwritesInput(output, {piece}))
        return fail("cannot write " + std::string(output) + ": it is the piece itself");
    return 0;
}

int save(const char* output)
{
    int failure = 0;
    std::optional<SaveInProgress> saving = beginSave(output, &failure);
    if (!saving)
        return fail("cannot write " + std::string(output) + ": " + std::strerror(failure));
    std::vector<char> storage(1 << 16);
    char* const buffer = storage.data();
    for (;;)
    {
        const ssize_t got = ::read(STDIN_FILENO, buffer, storage.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            const int error = errno;
            abandonSave(*saving);
            return fail("cannot write " + std::string(output) +
                        ": cannot read the audio: " + std::strerror(error));
        }
        if (got == 0)
            break;
        if (!writeSaveBytes(*saving, buffer, static_cast<std::size_t>(got), &failure))
        {
            abandonSave(*saving);
            return fail("cannot write " + std::string(output) + ": " + std::strerror(failure));
        }
    }
    if (!finishSave(*saving, &failure))
        return fail("cannot write " + std::string(output) + ": " + std::strerror(failure));
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    try
    {
        if (argc == 4 && std::strcmp(argv[1], "check") == 0)
            return check(argv[2], argv[3]);
        if (argc == 3 && std::strcmp(argv[1], "save") == 0)
            return save(argv[2]);
    }
    catch (const std::bad_alloc&)
    {
        return fail("out of memory");
    }
    std::fprintf(stderr, "usage: zavizov-listen-helper check PIECE OUTPUT | save OUTPUT\n");
    return EXIT_USAGE;
}
