// Arbitrary bytes, rewritten with a block size taken from the input, must
// come out exactly as the plain model says.
#include "texture_refs.hpp"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

class FuzzFile final : public blevox::RandomAccessFile {
public:
    explicit FuzzFile(std::string b) : bytes(std::move(b)) {}
    std::uint64_t Size() override { return bytes.size(); }
    void ReadAt(std::uint64_t o, char* d, std::size_t n) override
    {
        if (o > bytes.size() || n > bytes.size() - o) std::abort();
        std::memcpy(d, bytes.data() + o, n);
    }
    void WriteAt(std::uint64_t o, const char* d, std::size_t n) override
    {
        if (o > bytes.size() || n > bytes.size() - o) std::abort();
        std::memcpy(bytes.data() + o, d, n);
    }
    void Flush() override {}
    void Close() override {}
    std::string bytes;
};

// Locate every reference in the unchanged bytes, then rewrite in order.
std::string Model(const std::string& in, bool& found)
{
    std::string out = in;
    found = false;
    for (std::size_t k = 3; k + 1 < in.size(); ++k) {
        bool marker = (in[k] == 'A' && in[k + 1] == 'F') || (in[k] == 'a' && in[k + 1] == 'f');
        if (marker && in[k - 2] == '.') {
            found = true;
            out[k - 3] = in[k - 1];
            out.replace(k - 1, 3, "BMP");
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    if (size == 0) return 0;
    std::size_t block = 1 + data[0] % 64;
    std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    bool found = false;
    const std::string expected = Model(input, found);
    for (std::size_t b : {block, blevox::kDefaultBlockSize}) {
        FuzzFile file(input);
        bool converted = blevox::RewriteTextureRefs(file, b);
        if (file.bytes != expected || converted != found) std::abort();
    }
    return 0;
}
