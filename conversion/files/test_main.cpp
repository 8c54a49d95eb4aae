// The tests' entry point: the standard streams are made safe before any
// test opens a file, as in the programs themselves.
#include "standard_streams.hpp"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (!blevox::KeepStandardStreamsOpen()) return 1;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
