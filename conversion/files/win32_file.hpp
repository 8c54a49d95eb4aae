#pragma once
// The Win32 file layer: the same contract as the POSIX one, in the
// system's own terms (UTF-16 names, sharing modes, handles).

#include "file_error.hpp"
#include "file_system.hpp"
#include "utf16.hpp"

#include <string>

namespace blevox {

// The name as the system takes it: UTF-16, "\" separators, made absolute
// and prefixed "\\?\" so that folders deeper than MAX_PATH still open.
// A name that is not valid UTF-8 is a FileError for `op`.
std::wstring WidePath(const std::string& path, FileOperation op);

// The system's words for the error (SystemMessage), for the path.
FileError FromWin32Error(std::string path, FileOperation op, unsigned long error);

// Why the file open at `copy` cannot be a copy this user or the owner of
// `original` made (a link, a folder, a second name, another owner), or
// nothing when it can.
const char* DistrustCopy(void* copy, RandomAccessFile& original);

// The identity of the open `handle` (a HANDLE), reached by `path`: the
// 128-bit file ID where the system gives one (see FileIdentity). Throws a
// FileError for `op`.
FileIdentity IdentityOf(void* handle, const std::string& path, FileOperation op);

// The HANDLE of a file this layer opened (RandomAccessFile::SystemHandle),
// or null for a file of another kind.
void* SystemHandleOf(RandomAccessFile& file);

class Win32File final : public RandomAccessFile {
public:
    // Takes over `handle` (a HANDLE), which must be a disk file, opened for
    // writing where `writable`.
    Win32File(std::string path, void* handle, bool writable);
    ~Win32File() override;
    Win32File(const Win32File&) = delete;
    Win32File& operator=(const Win32File&) = delete;

    std::uint64_t Size() override;
    void ReadAt(std::uint64_t offset, char* data, std::size_t n) override;
    void WriteAt(std::uint64_t offset, const char* data, std::size_t n) override;
    void Flush() override;
    void Close() override;
    FileIdentity Identity() override;
    std::uint64_t StoredUntil(std::uint64_t offset) override;
    std::uint64_t StoredFrom(std::uint64_t offset) override;
    void Extend(std::uint64_t size) override;
    const std::string& path() const override { return path_; }
    void* handle() const { return handle_; }
    std::intptr_t SystemHandle() override { return reinterpret_cast<std::intptr_t>(handle_); }

private:
    std::string path_;
    void* handle_;
    bool writable_;
};

class Win32FileSystem final : public FileSystem {
public:
    PathInfo Inspect(const std::string& path) override;
    std::unique_ptr<RandomAccessFile> OpenExisting(const std::string& path, Lock lock) override;
    std::unique_ptr<RandomAccessFile> CreateNew(const std::string& path) override;
    void Remove(const std::string& path) override;
    void CreateFolder(const std::string& path) override;
    void RemoveFolder(const std::string& path) override;
    void SyncFolderOf(const std::string& path) override;
    std::vector<FolderEntry> ListFolder(const std::string& path) override;

    std::unique_ptr<OwnFolder> OpenOwnFolder(const OwnPath& folder, RandomAccessFile* model, bool create) override;
    std::optional<OwnPath> UserStateFolder() override;

    std::unique_ptr<RandomAccessFile> CreateCopyOf(const std::string& path, RandomAccessFile& original) override;
    std::unique_ptr<RandomAccessFile> OpenCopyOf(const std::string& path, RandomAccessFile& original) override;
    void NameCopy(const std::string& from, const std::string& to, RandomAccessFile& original,
                  const FileIdentity& copy) override;
};

}  // namespace blevox
