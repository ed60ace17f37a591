#include "main/run_sequence.h"

#include <csignal>
#include <cstdio>
#include <new>

int main(int argc, char** argv)
{
    // A reader of standard output that goes away loses the messages but must not end the
    // run: the exit status stays that of the file.
    std::signal(SIGPIPE, SIG_IGN);
    // Every allocation of the run, Qt's included, reports failure by throwing; one thrown
    // while the file is being written abandons its save, which removes the temporary file.
    try
    {
        return runZavizov(argc, argv);
    }
    catch (const std::bad_alloc&)
    {
        std::printf("Error: out of memory!\n");
        return -1;
    }
}
