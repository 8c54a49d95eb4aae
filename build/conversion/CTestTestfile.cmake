# CMake generated Testfile for 
# Source directory: /work/main/conversion
# Build directory: /work/main/build/conversion
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/main/build/conversion/conversion_tests[1]_include.cmake")
