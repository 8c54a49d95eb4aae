#pragma once
// File systems that pass every call on to the one they wrap, so that a
// wrapper overrides only what it changes: one for the program, whose own
// files keep the wrapped system's checks, and one for tests, whose own
// files come through the plain calls.

#include "file_system.hpp"
#include "forwarding_file.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace blevox {

// Passes on the plain calls (Inspect to ListFolder) only. The program's own
// files and the backup's copies keep FileSystem's defaults, which come
// through the plain calls and skip the wrapped system's checks: the base
// of the tests' forwarder, not one for the program.
class PlainForwardingFileSystem : public FileSystem {
public:
    explicit PlainForwardingFileSystem(FileSystem& inner) : inner_(inner) {}

    PathInfo Inspect(const std::string& path) override { return inner_.Inspect(path); }
    std::unique_ptr<RandomAccessFile> OpenExisting(const std::string& path, Lock lock) override
    {
        return inner_.OpenExisting(path, lock);
    }
    std::unique_ptr<RandomAccessFile> CreateNew(const std::string& path) override { return inner_.CreateNew(path); }
    void Remove(const std::string& path) override { inner_.Remove(path); }
    void CreateFolder(const std::string& path) override { inner_.CreateFolder(path); }
    void RemoveFolder(const std::string& path) override { inner_.RemoveFolder(path); }
    void SyncFolderOf(const std::string& path) override { inner_.SyncFolderOf(path); }
    std::vector<FolderEntry> ListFolder(const std::string& path) override { return inner_.ListFolder(path); }
    std::vector<FolderEntry> ListSameFolder(const std::string& path, const FileIdentity& expected) override
    {
        return inner_.ListSameFolder(path, expected);
    }

protected:
    FileSystem& inner() { return inner_; }

private:
    FileSystem& inner_;
};

// Every call goes to the wrapped file system, the program's own files and
// the backup's copies included, so that they get that system's own checks.
class ForwardingFileSystem : public PlainForwardingFileSystem {
public:
    using PlainForwardingFileSystem::PlainForwardingFileSystem;

    std::unique_ptr<RandomAccessFile> OpenOwn(const OwnPath& path, Lock lock, RandomAccessFile* model) override
    {
        return inner().OpenOwn(path, lock, model);
    }
    std::unique_ptr<RandomAccessFile> CreateOwn(const OwnPath& path, RandomAccessFile* model) override
    {
        return inner().CreateOwn(path, model);
    }
    void RemoveOwn(const OwnPath& path, const FileIdentity& held) override { inner().RemoveOwn(path, held); }
    void CreateOwnFolder(const OwnPath& path, RandomAccessFile* model) override { inner().CreateOwnFolder(path, model); }
    void RemoveOwnFolder(const OwnPath& path) override { inner().RemoveOwnFolder(path); }
    std::vector<FolderEntry> ListOwnFolder(const OwnPath& path, RandomAccessFile* model) override
    {
        return inner().ListOwnFolder(path, model);
    }
    void CheckOwnFolder(const OwnPath& path, RandomAccessFile* model) override { inner().CheckOwnFolder(path, model); }
    std::optional<OwnPath> UserStateFolder() override { return inner().UserStateFolder(); }
    std::unique_ptr<FolderLock> LockFolder(const std::string& folder) override { return inner().LockFolder(folder); }
    std::unique_ptr<RandomAccessFile> CreateCopyOf(const std::string& path, RandomAccessFile& original) override
    {
        return inner().CreateCopyOf(path, original);
    }
    std::unique_ptr<RandomAccessFile> OpenCopyOf(const std::string& path, RandomAccessFile& original) override
    {
        return inner().OpenCopyOf(path, original);
    }
    void NameCopy(const std::string& from, const std::string& to, RandomAccessFile& original,
                  const FileIdentity& copy) override
    {
        inner().NameCopy(from, to, original, copy);
    }
};

namespace testing {

using blevox::ForwardingFile;

// For tests and benchmarks: the plain calls go to the wrapped file system,
// the system's own unless another is given. The program's own files come
// through the plain calls here, so a decorator sees a journal as it sees a
// model, and there is no user state folder and no naming of a copy unless
// the decorator gives them.
class ForwardingFileSystem : public PlainForwardingFileSystem {
public:
    explicit ForwardingFileSystem(FileSystem& inner = SystemFileSystem()) : PlainForwardingFileSystem(inner) {}
};

}  // namespace testing
}  // namespace blevox
