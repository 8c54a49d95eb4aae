#pragma once
// Who a run of many conversions tells of each file it has finished.

#include "file_system.hpp"

#include <string>

namespace blevox {

// Told of every file of the run whose changes are on storage, just before
// its record is cleared or removed, whichever journal kept it. May throw
// FileError, and then the record stays.
class FinishedFiles {
public:
    virtual ~FinishedFiles() = default;
    virtual void Finished(const std::string& path, RandomAccessFile& file) = 0;
};

}  // namespace blevox
