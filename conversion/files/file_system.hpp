#pragma once
// The file layer's contract: what a conversion asks of the operating
// system's files, whichever system that is.

#include "file_error.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace blevox {

// Which file an open handle is, whatever name it was reached by: two names
// of one file (a hard link, a path given twice) have the same identity.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    bool operator==(const FileIdentity& o) const { return device == o.device && index == o.index; }
    bool operator!=(const FileIdentity& o) const { return !(*this == o); }
    bool operator<(const FileIdentity& o) const
    {
        return device != o.device ? device < o.device : index < o.index;
    }
};

// An open file that is read and overwritten in place at given offsets.
// Every failure throws FileError; nothing is ever truncated.
class RandomAccessFile {
public:
    virtual ~RandomAccessFile() = default;

    virtual std::uint64_t Size() = 0;
    // Reads exactly n bytes; a file that turns out shorter is an error.
    virtual void ReadAt(std::uint64_t offset, char* data, std::size_t n) = 0;
    // On failure nothing of this call reached the file, unless the error
    // says it was partly written.
    virtual void WriteAt(std::uint64_t offset, const char* data, std::size_t n) = 0;
    // Returns only once the written bytes have reached storage.
    virtual void Flush() = 0;
    // A failing close is reported; a file not closed explicitly is closed
    // by the destructor, quietly.
    virtual void Close() = 0;
    virtual FileIdentity Identity() = 0;
    // The name it was opened by, for messages.
    virtual const std::string& path() const
    {
        static const std::string none;
        return none;
    }
    // Where the stored data that holds `offset` ends: the start of the next
    // hole of a sparse file, or the size. Bytes in a hole read as zeros but
    // take no space, and writing them would allocate it.
    virtual std::uint64_t StoredUntil(std::uint64_t offset) { return offset < Size() ? Size() : offset; }
    // The file a wrapper stands for (one held under a lock file, one a
    // batch run watches): the file layer asks its own kind of file who
    // owns it.
    virtual RandomAccessFile& Unwrapped() { return *this; }
    // Where the next stored data at or after `offset` begins: past the hole
    // that holds it, or `offset` itself where no hole is known; the size
    // when only a hole is left.
    virtual std::uint64_t StoredFrom(std::uint64_t offset) { return offset; }
    // Whether no other program can have opened the file from the moment it
    // was opened here until now, so that nobody else can have written a
    // byte of it: on Linux, while a write lease is held and no break of it
    // has begun (see posix_file.cpp). False wherever that cannot be known,
    // and for a wrapper unless it says otherwise, since a wrapper could
    // write through the file what the system never sees.
    virtual bool OthersKeptOut() { return false; }
    // Makes the file `size` bytes long when it is shorter, the bytes added
    // reading as zeros (a hole where the system has them); never shortens
    // it. For a copy being made, whose original ends in a hole.
    virtual void Extend(std::uint64_t size)
    {
        const char zero = 0;
        if (Size() < size) WriteAt(size - 1, &zero, 1);
    }
};

enum class Access {
    ReadOnly,   // reading; a conversion of the file cannot start meanwhile
    // Reading and writing a model, locked against a second conversion. Where
    // the system can, also held against every other program's writes while
    // it is open (Windows: sharing only reading; Linux: a lease, which makes
    // their opens wait up to the system's lease break time), and refused
    // (FileProblem::InUse) while another program has it open for writing.
    ReadWrite,
    // Reading a journal another conversion may hold, without taking or
    // heeding a lock, so that a look never makes a journal seem in use.
    Look,
    // As ReadWrite's lock, but refused (FileProblem::InUse) unless the lock
    // is really held, also where the file system has no locks: for removing
    // a journal that no conversion may still be writing. Never held against
    // other programs, so that a look at a journal never waits.
    Claim,
};

inline bool Writes(Access access) { return access == Access::ReadWrite || access == Access::Claim; }

struct FolderEntry {
    enum class Kind { File, Folder, Link, Other };
    std::string name;
    Kind kind;    // the entry itself: a link is a Link
    Kind target;  // what a link leads to (Other when it leads nowhere); else the same as kind
    bool hidden;
};

// What a name stands for, links followed.
struct PathInfo {
    FolderEntry::Kind kind;  // File, Folder or Other (a device, pipe or socket)
    FileIdentity identity;
};

// A file or folder the program keeps for itself (a journal, the folder of
// a batch run's journals): reached from a folder the user chose, `base`,
// through `inner`, whose every name must be the program's own. In a folder
// that others can write to, anyone could have left a file by that name, or
// a link to a file or folder of the user's, or a journal made up to undo
// bytes it never wrote. The system's own file layers refuse such a place
// (FileProblem::Untrusted) rather than read, write or remove it: each inner
// name is reached without following a link, from the descriptor or handle
// of the folder before it, and must be a regular file (with one link) or a
// real folder, owned by the model's owner or by the user running the
// program, and (on POSIX) writable by nobody else.
struct OwnPath {
    std::string base;                // the model's folder, or the user's own state folder
    std::vector<std::string> inner;  // the names below it, the file's last
    std::string Full() const;        // for messages, and for file systems that need no checks
    OwnPath Child(const std::string& name) const;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // Looks at a path without opening it; a missing one is FileProblem::Missing.
    virtual PathInfo Inspect(const std::string& path) = 0;
    // Opens an existing regular file; never creates one. Opened for writing
    // it is also locked against a second conversion running at once.
    virtual std::unique_ptr<RandomAccessFile> OpenExisting(const std::string& path, Access access) = 0;
    // Creates a file that must not exist yet (FileProblem::AlreadyExists),
    // hidden from the file lists, for reading and writing.
    virtual std::unique_ptr<RandomAccessFile> CreateNew(const std::string& path) = 0;
    virtual void Remove(const std::string& path) = 0;
    // Creates a folder, hidden from the folder lists; one that is already
    // there is FileProblem::AlreadyExists.
    virtual void CreateFolder(const std::string& path) = 0;
    // Removes a folder only if it is empty.
    virtual void RemoveFolder(const std::string& path) = 0;
    // Makes the creation or removal of names in the path's folder durable
    // (for a folder's path: in the folder that holds it).
    virtual void SyncFolderOf(const std::string& path) = 0;
    // The entries of a folder, "." and ".." left out, in no particular order,
    // and the lock files the file layer keeps where the file system has no
    // locks. Links are reported as links, not followed.
    virtual std::vector<FolderEntry> ListFolder(const std::string& path) = 0;

    // The same for the program's own files, with the checks of OwnPath.
    // `model` is the file they are kept for: its owner may have written
    // them; without one (a run's own files) only this user may have. The defaults serve file systems that only the program itself
    // writes (the tests' in-memory ones): the plain calls on the full path.
    virtual std::unique_ptr<RandomAccessFile> OpenOwn(const OwnPath& path, Access access, RandomAccessFile* model)
    {
        (void)model;
        return OpenExisting(path.Full(), access);
    }
    virtual std::unique_ptr<RandomAccessFile> CreateOwn(const OwnPath& path, RandomAccessFile* model)
    {
        (void)model;
        return CreateNew(path.Full());
    }
    // Removes the name only while it still is the file `held`, which the
    // caller opened by it (and may have closed since, where the system
    // removes no open file).
    virtual void RemoveOwn(const OwnPath& path, const FileIdentity& held)
    {
        (void)held;
        Remove(path.Full());
    }
    virtual void CreateOwnFolder(const OwnPath& path, RandomAccessFile* model)
    {
        (void)model;
        CreateFolder(path.Full());
    }
    virtual void RemoveOwnFolder(const OwnPath& path) { RemoveFolder(path.Full()); }
    virtual std::vector<FolderEntry> ListOwnFolder(const OwnPath& path, RandomAccessFile* model)
    {
        (void)model;
        return ListFolder(path.Full());
    }
    // Throws FileProblem::Untrusted unless the folder and the folders on
    // the way to it pass the checks of OwnPath for `model`.
    virtual void CheckOwnFolder(const OwnPath& path, RandomAccessFile* model)
    {
        (void)path;
        (void)model;
    }
    // Where the user's own files of this program live, for a record that
    // cannot be kept beside the file (a read-only folder): `base` is the
    // user's state folder, `inner` the program's folders below it, made by
    // CreateOwnFolder as needed. Nothing where the system has none.
    virtual std::optional<OwnPath> UserStateFolder() { return std::nullopt; }

    // What a run of many conversions holds of a folder while it works
    // there; let go of when destroyed.
    class RunHold {
    public:
        virtual ~RunHold() = default;
    };
    // Held against every other run over the same folder, whoever runs it
    // (FileProblem::InUse while another holds it), so that runs that keep
    // their lists of finished files apart (in two users' state folders) are
    // kept apart all the same. Needs only that the folder can be read.
    // Nothing where the system has no such lock: then a run's list, locked
    // for the run, is what keeps runs apart.
    virtual std::unique_ptr<RunHold> HoldForRun(const std::string& folder)
    {
        (void)folder;
        return nullptr;
    }

    // A copy of a user's file (the original a conversion keeps) is filled
    // in under a temporary name beside its final one, and named only once
    // it is complete and on storage (see backup.hpp).
    // Creates that temporary file: it must not exist yet
    // (FileProblem::AlreadyExists); hidden, for writing, not locked, with
    // the permissions of `original` where the system has them, and able to
    // hold holes where `original` has them.
    virtual std::unique_ptr<RandomAccessFile> CreateCopyOf(const std::string& path, RandomAccessFile& original)
    {
        (void)original;
        return CreateNew(path);
    }
    // Gives the complete copy at `from` the name `to`, no longer hidden,
    // only while no file has that name (FileProblem::AlreadyExists): an
    // existing file is never replaced. A file system that cannot promise
    // that refuses.
    virtual void NameCopy(const std::string& from, const std::string& to)
    {
        (void)from;
        throw FileError(to, FileOperation::Backup, "This file system cannot name a file without replacing another");
    }
};

// The operating system's own files: POSIX or Win32, chosen when building.
FileSystem& SystemFileSystem();

}  // namespace blevox
