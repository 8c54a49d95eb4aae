#pragma once
// For tests and benchmarks only: the program's own files through the plain
// calls of a file system that no one else writes (the tests' in-memory
// ones, and decorators that must see a journal as they see a model). It
// makes none of the checks of OwnPath, so the system's own file layers
// never use it: a file system names it where it means it.

#include "file_error.hpp"
#include "file_system.hpp"
#include "paths.hpp"

#include <memory>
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
    bool Gone() override { return false; }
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

}  // namespace blevox::testing
