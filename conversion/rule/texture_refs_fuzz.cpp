// Arbitrary bytes, rewritten with a block size taken from the input, must
// come out exactly as the plain model says.
#include "reference_scan.hpp"
#include "rewrite_model.hpp"
#include "texture_refs.hpp"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Holds the file in memory so a conversion's result can be compared whole with the model's; the
// entry point builds a new one for each scan kernel and block size, since a run changes the bytes
// in place.
class FuzzFile final : public blevox::RandomAccessFile {
public:
    explicit FuzzFile(std::string b) : bytes(std::move(b)) {}
    std::uint64_t Size() override { return bytes.size(); }
    void ReadAt(std::uint64_t o, char* d, std::size_t n) override
    {
        // Checking o first keeps the unsigned subtraction from wrapping, and o + n is never
        // formed, so it cannot overflow.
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
    blevox::FileIdentity Identity() override { return {}; }
    std::string bytes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    if (size == 0) return 0;
    // The first byte picks a block of 1 to 64 bytes (63 gives 64, 64 gives 1) and is not part of
    // the file; a lone byte therefore tests an empty file.
    std::size_t block = 1 + data[0] % 64;
    std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string expected = blevox::model::Rewrite(input);
    const bool found = !blevox::model::References(input).empty();
    for (blevox::ScanKernel kernel : blevox::SupportedScanKernels()) {
        blevox::UseScanKernel(kernel);
        // The small block puts references across block edges; the default one takes any input up
        // to 256 KiB in a single read.
        for (std::size_t b : {block, blevox::kDefaultBlockSize}) {
            FuzzFile file(input);
            bool converted = blevox::RewriteTextureRefs(file, b);
            if (file.bytes != expected || converted != found) std::abort();
        }
    }
    return 0;
}
