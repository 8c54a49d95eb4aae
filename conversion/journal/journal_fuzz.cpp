// Arbitrary journal bytes beside a small model, then the undo of an
// interrupted run: nothing crashes, memory stays bounded (the test runs
// this with a memory limit), and the model is either untouched or changed
// only inside the windows of records that name it. Half the inputs are
// made into well-formed journals first (right CRCs, the model's number),
// so that the checks past the CRCs are reached too; some of those of
// chained references, which are kept as pages.
#include "journal_format.hpp"
#include "journal_names.hpp"
#include "journal_recovery.hpp"
#include "plain_own_folder.hpp"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace blevox;

constexpr std::uint64_t kModelIndex = 7;

class SharedFile final : public RandomAccessFile {
public:
    SharedFile(std::shared_ptr<std::string> bytes, std::uint64_t index) : bytes_(std::move(bytes)), index_(index) {}
    std::uint64_t Size() override { return bytes_->size(); }
    void ReadAt(std::uint64_t o, char* d, std::size_t n) override
    {
        if (o > bytes_->size() || n > bytes_->size() - o)
            throw FileError("f", FileOperation::Read, "short", FileProblem::ChangedElsewhere);
        if (n > 0) std::memcpy(d, bytes_->data() + o, n);
    }
    void WriteAt(std::uint64_t o, const char* d, std::size_t n) override
    {
        if (o > bytes_->size() || n > bytes_->size() - o) std::abort();  // nothing may grow a file
        if (n > 0) std::memcpy(bytes_->data() + o, d, n);
    }
    void Flush() override {}
    void Close() override {}
    FileIdentity Identity() override { return {1, index_}; }

private:
    std::shared_ptr<std::string> bytes_;
    std::uint64_t index_;
};

class FuzzFileSystem final : public testing::PlainOwnFiles<FileSystem> {
public:
    std::map<std::string, std::shared_ptr<std::string>> files;

    PathInfo Inspect(const std::string& path) override
    {
        Find(path);
        return {FolderEntry::Kind::File, {1, Index(path)}};
    }
    std::unique_ptr<RandomAccessFile> OpenExisting(const std::string& path, Lock) override
    {
        return std::make_unique<SharedFile>(Find(path), Index(path));
    }
    std::unique_ptr<RandomAccessFile> CreateNew(const std::string& path) override
    {
        if (files.count(path)) throw FileError(path, FileOperation::Open, "exists", FileProblem::AlreadyExists);
        files[path] = std::make_shared<std::string>();
        return OpenExisting(path, Lock::Exclusive);
    }
    void Remove(const std::string& path) override { files.erase(path); }
    void CreateFolder(const std::string&) override {}
    void RemoveFolder(const std::string&) override {}
    void SyncFolderOf(const std::string&) override {}
    std::vector<FolderEntry> ListFolder(const std::string& path) override
    {
        std::vector<FolderEntry> entries;
        const std::string prefix = path + "/";
        for (const auto& [name, bytes] : files)
            if (name.compare(0, prefix.size(), prefix) == 0)
                entries.push_back({name.substr(prefix.size()), FolderEntry::Kind::File, FolderEntry::Kind::File, false});
        if (entries.empty()) throw FileError(path, FileOperation::List, "none", FileProblem::Missing);
        return entries;
    }

private:
    std::shared_ptr<std::string> Find(const std::string& path)
    {
        auto it = files.find(path);
        if (it == files.end()) throw FileError(path, FileOperation::Open, "missing", FileProblem::Missing);
        return it->second;
    }
    std::uint64_t Index(const std::string& path) const { return path == "m.mdl" ? kModelIndex : 100 + path.size(); }
};

// A journal built from the input's bytes: changes at offsets it gives,
// with the model's own start, then some of its bytes flipped. Dense ones
// are chained references, each four or five bytes after the one before,
// as the rewriter records them, so that most of their records are pages.
std::string WellFormed(const std::string& model, const unsigned char* p, std::size_t n, bool dense)
{
    std::vector<unsigned char> start(model.begin(), model.begin() + std::min(model.size(), journal::kStartBytes));
    std::vector<unsigned char> bytes = journal::EncodeHeader(9, kModelIndex, model.size(), start);
    std::vector<FileChange> changes;
    std::size_t i = 0;
    const auto end = [&] {
        journal::EncodeRecords(changes, journal::SeedOf(9), bytes);
        changes.clear();
    };
    if (dense) {
        // Two bytes a change: its variant character, then its case, whether
        // the next one starts on its last byte, and (all bits set) that a
        // record ends after it: records long enough to be pages.
        std::uint64_t offset = n > 0 ? p[0] % 16 : 0;
        unsigned char first = n > 1 ? p[1] : 'x';
        for (i = 2; i + 2 <= n && changes.size() < 512; i += 2) {
            const bool lower = p[i + 1] & 4;
            FileChange c{offset, {first, '.', p[i], static_cast<unsigned char>(lower ? 'a' : 'A'),
                                  static_cast<unsigned char>(lower ? 'f' : 'F')}};
            changes.push_back(c);
            const bool shares = !(p[i + 1] & 2);
            first = shares ? 'P' : p[i];
            offset += shares ? 4 : 5;
            if (p[i + 1] == 0xFF) end();
        }
    } else {
        for (std::uint64_t offset = 0; i + 6 <= n && changes.size() < 64; i += 6) {
            offset += p[i] % 16;
            FileChange c{offset, {p[i + 1], '.', p[i + 2], p[i + 3], p[i + 4]}};
            changes.push_back(c);
            if (p[i + 5] & 1) end();  // a record ends here
        }
    }
    if (!changes.empty()) end();
    for (; i + 2 <= n; i += 2)
        if (!bytes.empty()) bytes[p[i] % bytes.size()] ^= p[i + 1];
    return std::string(bytes.begin(), bytes.end());
}

// The windows of the records that a journal holds for the model, read by
// the format's own reader: the only bytes an undo may change.
std::vector<bool> Allowed(const std::string& journalBytes, std::size_t modelSize)
{
    std::vector<bool> allowed(modelSize, false);
    SharedFile journal(std::make_shared<std::string>(journalBytes), 0);
    for (std::uint64_t at : {std::uint64_t{0}, journal::kSecondStart}) {
        journal::Header h;
        if (!journal::ReadHeader(journal, journalBytes.size(), h, at)) continue;
        for (const journal::RecordPlace& place : journal::FindRecords(journal, journalBytes.size(), h))
            for (const FileChange& c : journal::ReadRecord(journal, place))
                for (std::uint64_t b = c.offset; b < c.offset + 5 && b < modelSize; ++b) allowed[b] = true;
    }
    return allowed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size)
{
    if (size < 2) return 0;
    const bool wellFormed = data[0] & 1, pooled = data[0] & 2, dense = data[0] & 4;
    const std::size_t modelSize = std::min<std::size_t>(data[1], size - 2);
    const std::string model(reinterpret_cast<const char*>(data) + 2, modelSize);
    const unsigned char* rest = data + 2 + modelSize;
    const std::size_t restSize = size - 2 - modelSize;
    const std::string journalBytes = wellFormed ? WellFormed(model, rest, restSize, dense)
                                                : std::string(reinterpret_cast<const char*>(rest), restSize);

    FuzzFileSystem system;
    system.files["m.mdl"] = std::make_shared<std::string>(model);
    const std::string journalPath =
        pooled ? JournalFolderFor("m.mdl") + "/0000000000000001" : BesideJournalPath("m.mdl", {1, kModelIndex}).Full();
    system.files[journalPath] = std::make_shared<std::string>(journalBytes);

    auto file = system.OpenExisting("m.mdl", Lock::Exclusive);
    bool restoring = false;
    try {
        UndoInterruptedRun(system, *file, "m.mdl", restoring);
    } catch (const FileError&) {
        // Refused: then nothing may have been written.
        if (*system.files["m.mdl"] != model) std::abort();
        return 0;
    }
    const std::string& now = *system.files["m.mdl"];
    if (now.size() != model.size()) std::abort();
    const std::vector<bool> allowed = Allowed(journalBytes, model.size());
    for (std::size_t i = 0; i < model.size(); ++i)
        if (now[i] != model[i] && !allowed[i]) std::abort();
    return 0;
}
