#pragma once
// Helpers shared by the conversion tests: an in-memory file, the plain
// model the rewriter is checked against, and a scratch folder.

#include "file_error.hpp"
#include "random_access_file.hpp"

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

    std::string bytes;
    int reads = 0, writes = 0;

private:
    void Check(std::uint64_t offset, std::size_t n) const
    {
        if (offset > bytes.size() || n > bytes.size() - offset)
            throw std::logic_error("access outside the file");
    }
};

inline bool ModelIsMarker(char a, char b) { return (a == 'A' && b == 'F') || (a == 'a' && b == 'f'); }

// Marker offsets of every reference in the unchanged bytes.
inline std::vector<std::size_t> ModelReferences(const std::string& in)
{
    std::vector<std::size_t> refs;
    for (std::size_t k = 3; k + 1 < in.size(); ++k)
        if (in[k - 2] == '.' && ModelIsMarker(in[k], in[k + 1])) refs.push_back(k);
    return refs;
}

// Locate first, then rewrite in increasing order.
inline std::string ModelRewrite(const std::string& in)
{
    std::string out = in;
    for (std::size_t k : ModelReferences(in)) {
        out[k - 3] = in[k - 1];
        out.replace(k - 1, 3, "BMP");
    }
    return out;
}

// Offsets a conversion of `in` is allowed to change.
inline std::vector<bool> ModelTouched(const std::string& in)
{
    std::vector<bool> touched(in.size());
    for (std::size_t k : ModelReferences(in))
        for (std::size_t i : {k - 3, k - 1, k, k + 1}) touched[i] = true;
    return touched;
}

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
