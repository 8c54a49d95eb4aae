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
// The number (device and index) is one file's only while that file exists:
// once it is deleted the system may give the number to a new file at once.
// `birth` tells such files apart where the system can: it differs between
// two files that had one number at different times, and is 0 where nothing
// tells them apart. Comparisons go by the number alone; TellApart is for a
// record kept across the file's life (see journal_recovery).
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    // POSIX: the birth time in nanoseconds (statx's STATX_BTIME), else the
    // inode's generation with kBirthIsGeneration set (FS_IOC_GETVERSION).
    // Windows: 0, since the number itself (the 128-bit file ID, which holds
    // NTFS's sequence number) already changes when its record is reused.
    // Only told from an open file; a look by name leaves it 0.
    std::uint64_t birth = 0;
    bool operator==(const FileIdentity& o) const { return device == o.device && index == o.index; }
    bool operator!=(const FileIdentity& o) const { return !(*this == o); }
    bool operator<(const FileIdentity& o) const
    {
        return device != o.device ? device < o.device : index < o.index;
    }
};

constexpr std::uint64_t kBirthIsGeneration = std::uint64_t{1} << 63;

// What the births of two identities with the same number say: the same
// file, two files (the one of `a` no longer exists, since two that exist
// never share a number), or nothing, where either has none or they are of
// two kinds (a kernel that began to give birth times meanwhile).
enum class Births { SameFile, TwoFiles, CannotTell };
inline Births TellApart(std::uint64_t a, std::uint64_t b)
{
    if (a == 0 || b == 0 || (a & kBirthIsGeneration) != (b & kBirthIsGeneration)) return Births::CannotTell;
    return a == b ? Births::SameFile : Births::TwoFiles;
}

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
    // The system's own open file this is, for the file layer that opened
    // it (a POSIX descriptor, a Win32 HANDLE), so that the layer can ask it
    // who owns it, its times and permissions and what folder holds it; a
    // wrapper passes on its file's. kNoSystemHandle for a file of any other
    // kind (the tests' in-memory ones), which the layer then asks nothing.
    static constexpr std::intptr_t kNoSystemHandle = -1;
    virtual std::intptr_t SystemHandle() { return kNoSystemHandle; }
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

// The file contract's one lock level: how an open file is held against
// other conversions of it, in this process or another (rule 8,
// conversion/safety_rules.hpp), which also says whether it is open for
// writing. Each implementation keeps what a level means there: on POSIX
// flock, or lock files on a file system that refuses locks (posix_locks),
// on Windows the sharing mode. A folder has one level of its own, its
// Exclusive lock (FileSystem::LockFolder).
enum class Lock {
    // Reading, neither taking nor heeding a lock: a look at a journal
    // another conversion may hold, so that a look never makes it seem in use.
    None,
    // Reading; no Exclusive or Claim holder meanwhile.
    Shared,
    // Reading and writing, with no other holder; where no lock can be had
    // at all (no lock file can be made), the file is used unlocked. A model
    // opened so (OpenExisting) is, where the system can, also held against
    // every other program's writes while it is open (Windows: sharing only
    // reading; Linux: a lease, which makes their opens wait up to the
    // system's lease break time), and refused (FileProblem::InUse) while
    // another program has it open for writing.
    Exclusive,
    // As Exclusive, but refused (FileProblem::InUse) unless the lock is
    // really held, also where the file system has no locks: for removing a
    // journal that no conversion may still be writing. Never held against
    // other programs, so that a look at a journal never waits.
    Claim,
};

inline bool Writes(Lock lock) { return lock == Lock::Exclusive || lock == Lock::Claim; }

struct FolderEntry {
    enum class Kind { File, Folder, Link, Other };
    std::string name;
    Kind kind;    // the entry itself: a link is a Link
    Kind target;  // what a link leads to (Other when it leads nowhere); else the same as kind
    bool hidden;
    // Which file or folder the listing found under the name (for a link,
    // what it leads to), told from the listed folder itself, so that a
    // name swapped for a link since cannot change it; {} where the layer
    // does not tell it (look by name then). Told for folders, links and
    // model files.
    FileIdentity identity{};
};

// What a name stands for, links followed.
struct PathInfo {
    FolderEntry::Kind kind;  // File, Folder or Other (a device, pipe or socket)
    FileIdentity identity;
    // The name itself is a link that neither this user nor the owner of
    // what it leads to made: the same rule as a listing's (FolderEntry).
    bool othersLink = false;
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
    // A file the base must still hold by this name, as it did when the run
    // found it there: a base renamed away or swapped for a link since is
    // not the folder the user chose, and nothing is made, read or removed
    // in it (FileProblem::Missing, as if there were nothing).
    struct Holding {
        std::string name;
        FileIdentity identity;
    };
    std::optional<Holding> holds = std::nullopt;
    std::string Full() const;        // for messages, and for file systems that need no checks
    OwnPath Child(const std::string& name) const;
    // The folder that holds the last inner name, and that name.
    OwnPath Parent() const;
    const std::string& Name() const;
};

// A folder of the program's own files, opened by FileSystem::OpenOwnFolder
// with the checks of OwnPath and held open: every name below is reached
// from the held folder (its descriptor, on Windows its handles held without
// delete sharing), never by its path, so that a folder renamed or swapped
// for a link since it was opened changes nothing reached through it. What
// it guarantees of a name in it: not a link, a regular file with one name
// or a real folder, owned by the model's owner or by the user running the
// program, and (on POSIX) writable by nobody else; anything else is
// FileProblem::Untrusted and is never read, written or removed. Refuses
// names with a separator in them: each step down is a folder of its own.
class OwnFolder {
public:
    virtual ~OwnFolder() = default;
    // Opens an existing file of the program's own, held at `lock`.
    virtual std::unique_ptr<RandomAccessFile> Open(const std::string& name, Lock lock) = 0;
    // Creates one that must not exist yet (FileProblem::AlreadyExists),
    // private to the user, held at Exclusive until it is closed.
    virtual std::unique_ptr<RandomAccessFile> Create(const std::string& name) = 0;
    // Removes the name only while it still is the file `held`, which the
    // caller opened by it (and may have closed since, where the system
    // removes no open file); another file there is FileProblem::Missing.
    virtual void Remove(const std::string& name, const FileIdentity& held) = 0;
    // A folder in this one, checked as this one was; with `create` made
    // first where it is missing, hidden, private to the user.
    virtual std::unique_ptr<OwnFolder> Folder(const std::string& name, bool create = false) = 0;
    // Makes a folder that must not exist yet (FileProblem::AlreadyExists),
    // hidden by its name, which the caller gives a leading dot.
    virtual void MakeFolder(const std::string& name) = 0;
    // Removes a folder in this one only if it is empty and this user made it.
    virtual void RemoveFolder(const std::string& name) = 0;
    // The entries, as FileSystem::ListFolder gives them.
    virtual std::vector<FolderEntry> List() = 0;
    // Makes the creation or removal of names in this folder durable.
    virtual void Sync() = 0;
    // Throws FileProblem::Missing unless the folder it was reached from
    // (OwnPath::base) holds `file` still by the name it was opened by, as it
    // did when `file` was opened: a folder renamed away or swapped for a
    // link since is not where that file's records or copies belong.
    virtual void CheckHolds(RandomAccessFile& file) = 0;
    // Whether it was opened for the very writers `model` brings (see
    // FileSystem::OpenOwnFolder), so that it checks what an opening for
    // `model` would: a run keeps one opened for a folder's first model for
    // the others of the same owner.
    virtual bool Trusts(RandomAccessFile* model) = 0;
    // Whether it was removed since it was opened (then nothing made in it
    // would last); on Win32 a folder held open cannot be removed.
    virtual bool Gone() = 0;
    // Where it is, for messages.
    virtual const std::string& path() const = 0;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // Looks at a path without opening it; a missing one is FileProblem::Missing.
    virtual PathInfo Inspect(const std::string& path) = 0;
    // Opens an existing regular file, held at `lock`; never creates one.
    virtual std::unique_ptr<RandomAccessFile> OpenExisting(const std::string& path, Lock lock) = 0;
    // Creates a file that must not exist yet (FileProblem::AlreadyExists),
    // hidden from the file lists, for reading and writing, held at
    // Exclusive until it is closed (a Shared lock of a look is waited for).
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
    // The same, but only while the folder at `path` is still `expected`
    // (as a look at it, or its parent's listing, told it): one renamed
    // away or swapped for a link since is FileProblem::ChangedElsewhere,
    // and is not listed. A walk down a folder that other users may write
    // goes into the folders it listed, never where a link put in their
    // place leads. The default serves file systems no one else writes.
    virtual std::vector<FolderEntry> ListSameFolder(const std::string& path, const FileIdentity& expected)
    {
        (void)expected;
        return ListFolder(path);
    }

    // The folder of the program's own files at `folder` (every name of
    // `inner` a folder), opened once with the checks of OwnPath and held,
    // so that what is reached through it is never reached by walking the
    // path again. `model` is the file they are kept for: its owner may have
    // written them; without one (a run's own files) only this user may
    // have. With `create`, missing folders of `inner` are made, private to
    // the user. Missing ones are FileProblem::Missing. Where `model` was
    // opened from `folder.base`, the base must still hold it by its name
    // (FileProblem::Missing otherwise, as OwnFolder::CheckHolds). The tests'
    // in-memory file systems name their own plain stand-in
    // (testing::PlainOwnFiles).
    virtual std::unique_ptr<OwnFolder> OpenOwnFolder(const OwnPath& folder, RandomAccessFile* model,
                                                     bool create = false) = 0;
    // Where the user's own files of this program live, for a record that
    // cannot be kept beside the file (a read-only folder): `base` is the
    // user's state folder, `inner` the program's folders below it, made by
    // OpenOwnFolder as needed. Nothing where the system has none.
    virtual std::optional<OwnPath> UserStateFolder() { return std::nullopt; }

    // A folder's lock, let go of when destroyed.
    class FolderLock {
    public:
        virtual ~FolderLock() = default;
    };
    // The folder's Exclusive lock, which any user who may read the folder
    // can take: held against every other run over the same folder, whoever
    // runs it (FileProblem::InUse while another holds it), so that runs that
    // keep their lists of finished files apart (in two users' state folders)
    // are kept apart all the same. As for a file's Exclusive lock, nothing
    // where none can be had (a file system without locks, which has no lock
    // files for folders): then a run's list, locked for the run, is what
    // keeps runs apart.
    virtual std::unique_ptr<FolderLock> LockFolder(const std::string& folder)
    {
        (void)folder;
        return nullptr;
    }

    // A copy of a user's file (the original a conversion keeps) is filled
    // in under a temporary name beside its final one, and named only once
    // it is complete and on storage (see backup.hpp). Every name of a copy
    // is beside `original`, in the folder `original` was opened from, and
    // is reached through that folder's descriptor or handle, checked first
    // to hold `original` still: a folder renamed away or swapped for a link
    // since is FileProblem::Untrusted, and nothing is made or named there.
    // No link at a copy's name is followed.
    //
    // Creates that temporary file: it must not exist yet
    // (FileProblem::AlreadyExists); hidden, for writing, not locked, with
    // the permissions of `original` where the system has them, and able to
    // hold holes where `original` has them.
    virtual std::unique_ptr<RandomAccessFile> CreateCopyOf(const std::string& path, RandomAccessFile& original) = 0;
    // Opens what is at a copy's name for reading, but only a file that this
    // user or the owner of `original` could have made as its copy: a
    // regular file with one name, reached without a link, owned by one of
    // them, and (on POSIX) writable by nobody who may not write `original`.
    // Anything else is FileProblem::Untrusted, whose reason says what it is
    // ("a link"); nothing there is FileProblem::Missing.
    virtual std::unique_ptr<RandomAccessFile> OpenCopyOf(const std::string& path, RandomAccessFile& original) = 0;
    // Gives the complete copy at `from` the name `to`, no longer hidden,
    // only while no file has that name (FileProblem::AlreadyExists): an
    // existing file is never replaced. `from` must still be the file
    // `copy` that CreateCopyOf made: anything put there since is not named. The copy gets the modification and
    // access times `original` has, and its name is on storage when this
    // returns. A file system that cannot promise that refuses.
    virtual void NameCopy(const std::string& from, const std::string& to, RandomAccessFile& original,
                          const FileIdentity& copy) = 0;
};

// The operating system's own files: POSIX or Win32, chosen when building.
FileSystem& SystemFileSystem();

}  // namespace blevox
