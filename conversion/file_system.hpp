#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
};

enum class Access {
    ReadOnly,   // reading; a conversion of the file cannot start meanwhile
    ReadWrite,  // reading and writing, locked against a second conversion
    // Reading a journal another conversion may hold, without taking or
    // heeding a lock, so that a look never makes a journal seem in use.
    Look,
    // As ReadWrite, but refused (FileProblem::InUse) unless the lock is
    // really held, also where the file system has no locks: for removing a
    // journal that no conversion may still be writing.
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
};

// The operating system's own files: POSIX or Win32, chosen when building.
FileSystem& SystemFileSystem();

}  // namespace blevox
