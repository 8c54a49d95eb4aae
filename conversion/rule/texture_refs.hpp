#pragma once
// The streaming rewriter: every texture reference of an open file rewritten in place.

#include "file_system.hpp"
#include "reference_scan.hpp"
#include "reference_window.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace blevox {

// How the scan reads the file: memory use is this much whatever the
// file's size. Tests shrink it to put references across block edges.
constexpr std::size_t kDefaultBlockSize = 256 * 1024;

// Hears of each block's changes before they are written, and may refuse
// them by throwing; the journal that makes a run recoverable is one.
class ChangeGuard {
public:
    virtual ~ChangeGuard() = default;
    virtual void BeforeWrite(const std::vector<FileChange>& changes) = 0;
};

// Hears of every reference as it is rewritten (in a dry run, as it would
// be), in file order, chained and overlapping ones included; each call is
// one the rewriter counts. `before` is the name as the file had it: the
// bytes before the reference that can be part of a file name (at most
// model::kNameLookBehind, across block edges too) and its own five;
// `after` the same bytes once it and those before it are rewritten. A
// reference is told before its bytes are written, so a run that fails
// later may have told ones it never wrote.
class ReferenceListener {
public:
    virtual ~ReferenceListener() = default;
    virtual void Rewrote(std::uint64_t offset, const std::string& before, const std::string& after) = 0;
};

// Told the file's bytes as the rewrite leaves them (whether or not they
// were written yet), in file order, each byte once, on the caller's thread:
// where nobody else can have written the file since it was read, that is
// what it holds once the writes are done.
class ConvertedBytes {
public:
    virtual ~ConvertedBytes() = default;
    virtual void Converted(const unsigned char* bytes, std::size_t n) = 0;
};

struct Block;

// How the rewriter reads, and whom it tells: what a caller of a whole
// conversion chooses as well.
struct ScanOptions {
    std::size_t blockSize = kDefaultBlockSize;
    bool dryRun = false;                    // count the references, write nothing
    ReferenceListener* listener = nullptr;  // told of every reference; costs a copy of each block
    // Called after each block with the bytes scanned so far.
    void (*progress)(void* context, std::uint64_t done, std::uint64_t total) = nullptr;
    void* progressContext = nullptr;
    // A block (block_reader.hpp) one thread keeps from file to file, so
    // that a short file is not given a buffer of its own: the workers of a
    // batch run each keep theirs.
    std::unique_ptr<Block>* keptBlock = nullptr;
};

struct RewriteOptions : ScanOptions {
    ChangeGuard* guard = nullptr;  // told before every write
    // Told every byte, the whole file once the rewrite returns, where it
    // found a reference to rewrite; nothing of a file without one.
    ConvertedBytes* converted = nullptr;
};

struct RewriteStats {
    std::uint64_t references = 0;  // texture references rewritten (or found, in a dry run)
    bool wroteAny = false;         // some bytes reached the file, so it may have changed
};

// Rewrites every texture reference "name.cAF" / "name.caf" in the open file
// into "namc.BMP", in place and with the length unchanged. Returns whether
// anything was rewritten. Throws FileError from the file, and whatever the
// guard throws; bytes already written stay written. Every write goes only
// over bytes read again just before it and found as the run read them (or
// left them), unless the file says just before it that nobody else can
// have opened it (RandomAccessFile::OthersKeptOut): when another program
// has changed them, or the file's length, it throws FileError
// (FileProblem::ChangedElsewhere) and writes no more.
//
// Where the file says at the start that nobody else can have opened it,
// and it is long enough, a second thread reads every other block
// (block_reader.hpp), also at the same moment as the run's thread reads
// one: such a file must take two reads at once. Every other call on the
// file, the guard's included, is made on the caller's thread while no read
// is under way. The listener and the progress call are told on the
// caller's thread too, but may meet a read under way: they must not use
// the file.
bool RewriteTextureRefs(RandomAccessFile& file, RewriteStats& stats, const RewriteOptions& options);
bool RewriteTextureRefs(RandomAccessFile& file, RewriteStats& stats, std::size_t blockSize = kDefaultBlockSize);
bool RewriteTextureRefs(RandomAccessFile& file, std::size_t blockSize = kDefaultBlockSize);

}  // namespace blevox
