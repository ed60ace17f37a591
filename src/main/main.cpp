#include "main/run_sequence.h"

int main(int argc, char** argv)
{
    return runZavizov(argc, argv);
}
