// The start-up every fuzz target shares; kx_add_fuzz_target links it into each of them.

#include "fuzzsupport.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    kxfuzz::initialize(argc, argv);
    return 0;
}
