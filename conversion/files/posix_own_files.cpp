// The program's own files on POSIX: journals beside a model, the folder of
// a batch run's journals, and the user's state folder. Keeps rules 5 and 6
// (conversion/safety_rules.hpp).
//
// Guarantees: an OwnFolder holds the descriptor of its folder, opened once
// by a walk from OwnPath::base in which every name is reached with openat()
// from the descriptor of the folder before it and O_NOFOLLOW, so a link
// planted anywhere on the way is never followed; every name in it is then
// reached from that descriptor alone, so a folder on the way renamed or
// swapped for a link since changes nothing; a folder on the way is a real
// folder, and the file a regular one with a single link (a hard link to a
// file of the user's would make the user's file the "journal"); each is
// owned by the model's owner or by this process's user, and writable by
// nobody else, so nobody else can have put its bytes there. A name that
// fails any of this is FileProblem::Untrusted and is never read, written
// or removed. A removal goes through the folder's own descriptor, and only
// while the name still is the file this process holds.
//
// Refuses: nothing beyond that; the base itself is the user's own choice
// (the model's folder, however reached) and is opened as the user's path
// says, but must still hold the model (or the file OwnPath::holds names)
// by its name: a base swapped for a link since the run found it is never
// written. The base's descriptor is kept with every folder reached from
// it, so that CheckHolds asks that very folder, not the path again.
#include "posix_file.hpp"

#include "file_error.hpp"
#include "paths.hpp"
#include "posix_locks.hpp"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace blevox {
namespace {

FileError Untrusted(const std::string& path, const std::string& why)
{
    return FileError(path, FileOperation::Record, "it is " + why + ", so this user did not write it",
                     FileProblem::Untrusted);
}

// Who may have written a file of ours: this process's user, and the owner
// of the model it is kept for, who could have changed the model as well.
struct Writers {
    uid_t me = ::geteuid();
    uid_t modelOwner = me;
};

// Without a model (the run's own files), only this process's user.
Writers WritersFor(RandomAccessFile* model)
{
    Writers writers;
    struct stat st {};
    const std::intptr_t fd = model ? model->SystemHandle() : RandomAccessFile::kNoSystemHandle;
    if (fd >= 0 && ::fstat(static_cast<int>(fd), &st) == 0) writers.modelOwner = st.st_uid;
    return writers;
}

// Where `file` was opened from the folder `base` (open as `dir`), where its
// journals are kept beside it: the folder must hold it still by its name,
// not be another one a link put in the way since.
void CheckBaseHolds(int dir, const std::string& base, RandomAccessFile& file)
{
    const std::intptr_t fd = file.SystemHandle();
    if (fd < 0 || FolderPart(file.path()) != base) return;
    struct stat held {};
    if (::fstat(static_cast<int>(fd), &held) != 0 || !HoldsByName(dir, NamePart(file.path()), held.st_dev, held.st_ino))
        // Whatever is there now is another file's, not someone else's
        // planted for this one: as if there were nothing.
        throw FileError(base.empty() ? "." : base, FileOperation::Record, "no longer the folder that holds the file",
                        FileProblem::Missing);
}

// Why a file or folder of ours cannot be trusted, or nothing.
const char* Distrust(const struct stat& st, const Writers& writers, bool folder)
{
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return folder ? "not a folder" : "not a regular file";
    if (st.st_uid != writers.me && st.st_uid != writers.modelOwner) return "owned by another user";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return "writable by other users";
    if (!folder && st.st_nlink != 1) return "a file with more than one name";
    return nullptr;
}

// Whose folder a descriptor was opened as: FileProblem::Untrusted unless
// it passes the checks, with `reached` for messages.
void CheckFolder(int fd, const std::string& reached, const Writers& writers)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw FileError::FromErrno(reached, FileOperation::Record, errno);
    if (const char* why = Distrust(st, writers, true)) throw Untrusted(reached, why);
}

// The folder `name` in the open folder `dir`, not followed if a link, and
// checked; with `create`, made first where it is missing, private to the
// user.
Descriptor OpenChild(int dir, const std::string& name, const std::string& reached, const Writers& writers,
                     bool create)
{
    if (name.empty() || name.find('/') != std::string::npos)
        throw FileError(reached, FileOperation::Record, "not a file of the program's own");
    if (create && ::mkdirat(dir, name.c_str(), 0700) != 0 && errno != EEXIST)
        throw FileError::FromErrno(reached, FileOperation::Record, errno);
    Descriptor next(
        AboveStandard(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)));
    if (next.get() < 0) {
        const int error = errno;
        if (error == ELOOP || error == ENOTDIR) throw Untrusted(reached, "a link or not a folder");
        // A folder another user made where this user's would go, private
        // to them: it is theirs, not a fault of this user's.
        struct stat st {};
        if (error == EACCES && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            if (const char* why = Distrust(st, writers, true)) throw Untrusted(reached, why);
        throw FileError::FromErrno(reached, FileOperation::Record, error);
    }
    CheckFolder(next.get(), reached, writers);
    return next;
}

// The base of `path`, opened as the user's path says, and checked to hold
// still the file it must (OwnPath::holds, and the model where its records
// are kept beside it).
Descriptor OpenBase(const OwnPath& path, RandomAccessFile* model)
{
    const std::string base = path.base.empty() ? "." : path.base;
    Descriptor dir(AboveStandard(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (dir.get() < 0) throw FileError::FromErrno(path.base, FileOperation::Record, errno);
    if (path.holds) {
        if (!HoldsByName(dir.get(), path.holds->name, static_cast<dev_t>(path.holds->identity.device),
                         static_cast<ino_t>(path.holds->identity.index)))
            throw FileError(base, FileOperation::Record, "no longer the folder that holds the file",
                            FileProblem::Missing);
    }
    if (model) CheckBaseHolds(dir.get(), path.base, *model);
    return dir;
}

// The folder a walk started from, kept for CheckHolds.
struct Base {
    Descriptor dir;
    std::string path;
};

class PosixOwnFolder final : public OwnFolder {
public:
    PosixOwnFolder(Descriptor dir, std::string path, const Writers& writers, std::shared_ptr<const Base> base)
        : dir_(std::move(dir)), path_(std::move(path)), writers_(writers), base_(std::move(base))
    {
    }

    std::unique_ptr<RandomAccessFile> Open(const std::string& name, Lock lock) override;
    std::unique_ptr<RandomAccessFile> Create(const std::string& name) override;
    void Remove(const std::string& name, const FileIdentity& held) override;
    std::unique_ptr<OwnFolder> Folder(const std::string& name, bool create) override
    {
        const std::string reached = JoinPath(path_, name);
        return std::make_unique<PosixOwnFolder>(OpenChild(dir_.get(), name, reached, writers_, create), reached,
                                                writers_, base_);
    }
    void MakeFolder(const std::string& name) override
    {
        // Hidden by its name, which the caller gives a leading dot.
        if (::mkdirat(dir_.get(), Checked(name).c_str(), 0700) != 0)
            throw FileError::FromErrno(JoinPath(path_, name), FileOperation::Write, errno);
    }
    void RemoveFolder(const std::string& name) override;
    std::vector<FolderEntry> List() override
    {
        // Listed from a descriptor of its own: reading a folder moves its
        // position, and the held one stays for the names.
        const int fd = AboveStandard(::openat(dir_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd < 0) throw FileError::FromErrno(path_, FileOperation::List, errno);
        return ListOpenFolder(fd, path_);
    }
    void Sync() override
    {
        if (::fsync(dir_.get()) != 0 && errno != EINVAL) throw FileError::FromErrno(path_, FileOperation::Flush, errno);
    }
    void CheckHolds(RandomAccessFile& file) override { CheckBaseHolds(base_->dir.get(), base_->path, file); }
    bool Trusts(RandomAccessFile* model) override
    {
        struct stat st {};
        const std::intptr_t fd = model ? model->SystemHandle() : RandomAccessFile::kNoSystemHandle;
        if (fd >= 0 && ::fstat(static_cast<int>(fd), &st) == 0) return st.st_uid == writers_.modelOwner;
        return writers_.modelOwner == writers_.me && ::geteuid() == writers_.me;
    }
    bool Gone() override
    {
        struct stat st {};
        return ::fstat(dir_.get(), &st) != 0 || st.st_nlink == 0;
    }
    const std::string& path() const override { return path_; }

private:
    const std::string& Checked(const std::string& name) const
    {
        if (name.empty() || name.find('/') != std::string::npos)
            throw FileError(JoinPath(path_, name), FileOperation::Record, "not a file of the program's own");
        return name;
    }

    Descriptor dir_;
    std::string path_;
    Writers writers_;
    std::shared_ptr<const Base> base_;
};

std::unique_ptr<RandomAccessFile> PosixOwnFolder::Open(const std::string& name, Lock lock)
{
    const std::string full = JoinPath(path_, name);
    Checked(name);
    // Looked at first, so that another user's file is refused as what it is
    // rather than as a permission the open lacks; and checked again once
    // open, in case the name changed in between.
    struct stat named {};
    if (::fstatat(dir_.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        throw FileError::FromErrno(full, FileOperation::Open, errno);
    // A name being removed just then can still show its file, with no
    // name left: it is gone, not someone else's.
    if (named.st_nlink == 0) throw FileError::FromErrno(full, FileOperation::Open, ENOENT);
    if (S_ISLNK(named.st_mode)) throw Untrusted(full, "a link");
    if (const char* why = Distrust(named, writers_, false)) throw Untrusted(full, why);
    // O_NONBLOCK: a named pipe put there since must not hang the open.
    const int mode = Writes(lock) ? O_RDWR : O_RDONLY;
    int fd = AboveStandard(::openat(dir_.get(), name.c_str(), mode | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
    if (fd < 0) {
        if (errno == ELOOP) throw Untrusted(full, "a link");
        throw FileError::FromErrno(full, FileOperation::Open, errno);
    }
    auto file = std::make_unique<PosixFile>(full, fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw FileError::FromErrno(full, FileOperation::Open, errno);
    // Removed since it was looked at (another conversion took it as
    // abandoned): it is no longer there, not someone else's.
    if (st.st_nlink == 0) throw FileError::FromErrno(full, FileOperation::Open, ENOENT);
    if (const char* why = Distrust(st, writers_, false)) throw Untrusted(full, why);
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        throw FileError::FromErrno(full, FileOperation::Open, errno);
    return LockOpenFile(std::move(file), lock);
}

std::unique_ptr<RandomAccessFile> PosixOwnFolder::Create(const std::string& name)
{
    const std::string full = JoinPath(path_, name);
    // Private to the owner: it holds bytes of the user's file.
    int fd = AboveStandard(::openat(dir_.get(), Checked(name).c_str(),
                                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
    if (fd < 0) throw FileError::FromErrno(full, FileOperation::Open, errno);
    return LockOpenFile(std::make_unique<PosixFile>(full, fd), Lock::Exclusive, true);
}

void PosixOwnFolder::Remove(const std::string& name, const FileIdentity& held)
{
    const std::string full = JoinPath(path_, name);
    struct stat st {};
    if (::fstatat(dir_.get(), Checked(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        throw FileError::FromErrno(full, FileOperation::Write, errno);
    const FileIdentity named{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    if (named != held)
        throw FileError(full, FileOperation::Write, "The name is another file's by now", FileProblem::Missing);
    if (::unlinkat(dir_.get(), name.c_str(), 0) != 0) throw FileError::FromErrno(full, FileOperation::Write, errno);
}

void PosixOwnFolder::RemoveFolder(const std::string& name)
{
    const std::string full = JoinPath(path_, name);
    // Only a folder this user made: an empty one by that name that another
    // user made is theirs to remove. Swapped after the look, it is at most
    // another empty folder that goes.
    Descriptor folder(AboveStandard(
        ::openat(dir_.get(), Checked(name).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)));
    if (folder.get() < 0) {
        if (errno == ELOOP || errno == ENOTDIR) throw Untrusted(full, "a link or not a folder");
        throw FileError::FromErrno(full, FileOperation::Write, errno);
    }
    struct stat st {};
    if (::fstat(folder.get(), &st) != 0) throw FileError::FromErrno(full, FileOperation::Write, errno);
    if (const char* why = Distrust(st, WritersFor(nullptr), true)) throw Untrusted(full, why);
    if (::unlinkat(dir_.get(), name.c_str(), AT_REMOVEDIR) != 0)
        throw FileError::FromErrno(full, FileOperation::Write, errno);
}

}  // namespace

Descriptor::~Descriptor() { reset(-1); }

void Descriptor::reset(int fd)
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

std::unique_ptr<OwnFolder> PosixFileSystem::OpenOwnFolder(const OwnPath& path, RandomAccessFile* model, bool create)
{
    const Writers writers = WritersFor(model);
    auto base = std::make_shared<Base>(Base{OpenBase(path, model), path.base});
    Descriptor dir(-1);
    OwnPath reached{path.base, {}};
    for (const std::string& name : path.inner) {
        reached.inner.push_back(name);
        const int from = dir.get() < 0 ? base->dir.get() : dir.get();
        dir.reset(OpenChild(from, name, reached.Full(), writers, create).release());
    }
    if (dir.get() < 0) dir.reset(AboveStandard(::fcntl(base->dir.get(), F_DUPFD_CLOEXEC, 0)));
    if (dir.get() < 0) throw FileError::FromErrno(path.Full(), FileOperation::Record, errno);
    return std::make_unique<PosixOwnFolder>(std::move(dir), path.Full(), writers, std::move(base));
}

std::optional<OwnPath> PosixFileSystem::UserStateFolder()
{
    // The base directory convention for state that is the user's own, not
    // worth backing up, and kept across runs.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return OwnPath{state, {"blevox"}};
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return OwnPath{home, {".local", "state", "blevox"}};
    return std::nullopt;
}

std::unique_ptr<FileSystem::FolderLock> PosixFileSystem::LockFolder(const std::string& folder)
{
    // A lock on the folder itself, which any user who may list it can take:
    // two users' runs meet here though each keeps its list in its own state
    // folder. One held by a run that was killed went with its process.
    const std::string name = folder.empty() ? "." : folder;
    Descriptor dir(AboveStandard(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    // Out of descriptors, the run could not keep its promise here.
    if (dir.get() < 0 && (errno == EMFILE || errno == ENFILE))
        throw FileError::FromErrno(name, FileOperation::Open, errno);
    // A folder that may be entered but not listed: its files are named one
    // by one, and the list's lock decides.
    if (dir.get() < 0) return nullptr;
    return LockOpenFolder(std::move(dir), folder);
}

}  // namespace blevox
