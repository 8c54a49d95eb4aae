#pragma once
// For tests and benchmarks only: the program's own files (and the copies
// of -b) through the plain calls of a file system that no one else writes
// (the tests' in-memory ones, and decorators that must see a journal as
// they see a model). It makes none of the checks of OwnPath, so the
// system's own file layers never use it: a file system names it where it
// means it.

#include "file_error.hpp"
#include "file_system.hpp"
#include "paths.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace blevox::testing {

class PlainOwnFolder final : public OwnFolder {
public:
    PlainOwnFolder(FileSystem& plain, std::string path) : plain_(plain), path_(std::move(path)) {}

    // The folder at `folder` in `plain`; with `create`, each missing
    // folder on the way made. Nothing is looked at before a name in it is.
    static std::unique_ptr<OwnFolder> Open(FileSystem& plain, const OwnPath& folder, bool create)
    {
        OwnPath reached{folder.base, {}};
        for (const std::string& name : folder.inner) {
            reached.inner.push_back(name);
            if (create) MakeIfMissing(plain, reached.Full());
        }
        return std::make_unique<PlainOwnFolder>(plain, folder.Full());
    }

    std::unique_ptr<RandomAccessFile> Open(const std::string& name, Lock lock) override
    {
        return plain_.OpenExisting(JoinPath(path_, name), lock);
    }
    std::unique_ptr<RandomAccessFile> Create(const std::string& name) override
    {
        return plain_.CreateNew(JoinPath(path_, name));
    }
    void Remove(const std::string& name, const FileIdentity& held) override
    {
        (void)held;
        plain_.Remove(JoinPath(path_, name));
    }
    std::unique_ptr<OwnFolder> Folder(const std::string& name, bool create) override
    {
        if (create) MakeIfMissing(plain_, JoinPath(path_, name));
        return std::make_unique<PlainOwnFolder>(plain_, JoinPath(path_, name));
    }
    void MakeFolder(const std::string& name) override { plain_.CreateFolder(JoinPath(path_, name)); }
    void RemoveFolder(const std::string& name) override { plain_.RemoveFolder(JoinPath(path_, name)); }
    std::vector<FolderEntry> List() override { return plain_.ListFolder(path_); }
    void Sync() override { plain_.SyncFolderOf(JoinPath(path_, ".")); }
    void CheckHolds(RandomAccessFile& file) override { (void)file; }
    bool Trusts(RandomAccessFile* model) override
    {
        (void)model;
        return true;
    }
    // Opened without a look, it may never have been there: as gone, so
    // that a run holding folders opens it again, made where it is to be.
    bool Gone() override
    {
        try {
            return plain_.Inspect(path_).kind != FolderEntry::Kind::Folder;
        } catch (const FileError&) {
            return true;
        }
    }
    const std::string& path() const override { return path_; }

private:
    static void MakeIfMissing(FileSystem& plain, const std::string& path)
    {
        try {
            plain.CreateFolder(path);
        } catch (const FileError& e) {
            if (e.problem() != FileProblem::AlreadyExists) throw;
        }
    }

    FileSystem& plain_;
    std::string path_;
};

// A file system of the tests, `Base` (FileSystem itself, or a forwarder),
// whose program's own files and copies come through its own plain calls,
// so that a decorator or an in-memory file system sees a journal or a copy
// as it sees a model. It has no user state folder and no folder locks, and
// names no copy, unless it says otherwise.
template <class Base>
class PlainOwnFiles : public Base {
public:
    using Base::Base;

    std::unique_ptr<OwnFolder> OpenOwnFolder(const OwnPath& folder, RandomAccessFile* model, bool create) override
    {
        (void)model;
        return PlainOwnFolder::Open(*this, folder, create);
    }
    std::optional<OwnPath> UserStateFolder() override { return std::nullopt; }
    std::unique_ptr<FileSystem::FolderLock> LockFolder(const std::string& folder) override
    {
        (void)folder;
        return nullptr;
    }
    std::unique_ptr<RandomAccessFile> CreateCopyOf(const std::string& path, RandomAccessFile& original) override
    {
        (void)original;
        return this->CreateNew(path);
    }
    std::unique_ptr<RandomAccessFile> OpenCopyOf(const std::string& path, RandomAccessFile& original) override
    {
        (void)original;
        return this->OpenExisting(path, Lock::None);
    }
    void NameCopy(const std::string& from, const std::string& to, RandomAccessFile& original,
                  const FileIdentity& copy) override
    {
        (void)from;
        (void)original;
        (void)copy;
        throw FileError(to, FileOperation::Backup, "This file system cannot name a file without replacing another");
    }
};

}  // namespace blevox::testing
