#pragma once
// The POSIX file layer: the FileSystem contract on descriptors, advisory
// locks and the folder calls of the *at() family.

#include "file_system.hpp"

#include <string>

namespace blevox {

class PosixFile final : public RandomAccessFile {
public:
    PosixFile(std::string path, int fd);
    ~PosixFile() override;
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    std::uint64_t Size() override;
    void ReadAt(std::uint64_t offset, char* data, std::size_t n) override;
    void WriteAt(std::uint64_t offset, const char* data, std::size_t n) override;
    void Flush() override;
    void Close() override;
    FileIdentity Identity() override;
    std::uint64_t StoredUntil(std::uint64_t offset) override;
    std::uint64_t StoredFrom(std::uint64_t offset) override;
    void Extend(std::uint64_t size) override;
    bool OthersKeptOut() override;
    const std::string& path() const override { return path_; }
    int descriptor() const { return fd_; }
    std::intptr_t SystemHandle() override { return fd_; }

private:
    std::string path_;
    int fd_;
    std::uint64_t birth_ = 0;
    bool birthKnown_ = false;
};

class PosixFileSystem final : public FileSystem {
public:
    PathInfo Inspect(const std::string& path) override;
    std::unique_ptr<RandomAccessFile> OpenExisting(const std::string& path, Lock lock) override;
    std::unique_ptr<RandomAccessFile> CreateNew(const std::string& path) override;
    void Remove(const std::string& path) override;
    void CreateFolder(const std::string& path) override;
    void RemoveFolder(const std::string& path) override;
    void SyncFolderOf(const std::string& path) override;
    std::vector<FolderEntry> ListFolder(const std::string& path) override;
    std::vector<FolderEntry> ListSameFolder(const std::string& path, const FileIdentity& expected) override;

    std::unique_ptr<OwnFolder> OpenOwnFolder(const OwnPath& folder, RandomAccessFile* model, bool create) override;
    std::optional<OwnPath> UserStateFolder() override;
    std::unique_ptr<FolderLock> LockFolder(const std::string& folder) override;

    std::unique_ptr<RandomAccessFile> CreateCopyOf(const std::string& path, RandomAccessFile& original) override;
    std::unique_ptr<RandomAccessFile> OpenCopyOf(const std::string& path, RandomAccessFile& original) override;
    void NameCopy(const std::string& from, const std::string& to, RandomAccessFile& original,
                  const FileIdentity& copy) override;
};

// A descriptor that closes itself on every way out of a function.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor();
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd);

private:
    int fd_;
};

// The same open descriptor moved above 0, 1 and 2 (a negative one as it
// is, errno kept), so a file never becomes a standard stream.
int AboveStandard(int fd);

// Whether the open folder `dir` holds the file `device`:`inode` by `name`:
// the name is that file, or a link to it that this user or the file's
// owner made (as a user's own path to a model may be). A link someone else
// made does not count: a folder traded for one of such links would else
// pass for the folder of the very files they lead to.
bool HoldsByName(int dir, const std::string& name, dev_t device, ino_t inode);

// Lists the open folder `fd` (taken over, closed on every way out).
std::vector<FolderEntry> ListOpenFolder(int fd, const std::string& path, bool identities = false);

}  // namespace blevox
