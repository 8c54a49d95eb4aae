#pragma once
// Helpers shared by the conversion tests: an in-memory file and a
// scratch folder.

#include "file_error.hpp"
#include "file_system.hpp"
#include "rewrite_model.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace blevox::testing {

// Refuses any access outside the file, which the real file would not
// catch for writes (it would grow).
class MemoryFile final : public RandomAccessFile {
public:
    explicit MemoryFile(std::string bytes) : bytes(std::move(bytes)) {}

    std::uint64_t Size() override { return bytes.size(); }
    void ReadAt(std::uint64_t offset, char* data, std::size_t n) override
    {
        Check(offset, n);
        bytes.copy(data, n, offset);
        ++reads;
    }
    void WriteAt(std::uint64_t offset, const char* data, std::size_t n) override
    {
        Check(offset, n);
        bytes.replace(offset, n, data, n);
        ++writes;
    }
    void Flush() override {}
    void Close() override {}
    FileIdentity Identity() override { return {0, reinterpret_cast<std::uintptr_t>(this)}; }

    std::string bytes;
    int reads = 0, writes = 0;

private:
    void Check(std::uint64_t offset, std::size_t n) const
    {
        if (offset > bytes.size() || n > bytes.size() - offset)
            throw std::logic_error("access outside the file");
    }
};

using model::References;
using model::Rewrite;
using model::Touched;

inline std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteWhole(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

inline int OpenDescriptorCount()
{
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir)) ++count;
        ::closedir(dir);
    }
    return count;
}

// A fresh folder per test, removed afterwards.
class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (::testing::TempDir().empty() ? "/tmp/" : ::testing::TempDir()) + "blevox-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        ::chmod(dir.c_str(), 0755);  // an unprivileged helper process must reach into it
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    std::string Path(const std::string& name) const { return dir + "/" + name; }

    std::string dir;
};

}  // namespace blevox::testing
