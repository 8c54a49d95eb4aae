// The Win32 file layer against the real system (wine here): no mocks.
#include "win32_file.hpp"
#include "test_support.hpp"
