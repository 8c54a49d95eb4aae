// The program's own files on Win32: the journals beside a model, the
// folder of a batch run's journals, and the user's state folder. Keeps
// rules 5 and 6 (conversion/safety_rules.hpp).
//
// Guarantees: every name below OwnPath::base is opened without following
// a reparse point (a symbolic link, a junction, a mount point), and must
// not be one; each folder on the way is a real folder, held open without
// delete sharing for as long as its OwnFolder lasts, so it cannot be
// renamed or swapped for a link meanwhile, and the names in it are reached
// by their path while it is so held; the file is a disk file with one name (a
// hard link to a file of the user's would make it the "journal"); and each
// is owned by the user, by the owner the system gives this user's new
// files (the Administrators group, for an elevated administrator), or by
// the model's owner. Anything else is FileProblem::Untrusted, and never
// read, written or removed. A removal is made through a handle to the name
// that is checked to be the file the caller held.
//
// Refuses: nothing beyond that; the base is the user's own choice and is
// reached as the user's path says, but must still hold the model (or the
// file OwnPath::holds names) by its name, checked when the folder is opened
// and again by CheckHolds. Who else may write a file (its access list) is
// not looked at: on Windows the owner is what says who made it. The base
// itself is held only where OwnPath::holds names a file, so a folder
// reached by a base alone is found by its path for each name (nothing has
// been run on a real Windows: under wine only).
#include "win32_file.hpp"

#include "paths.hpp"
#include "win32_handle.hpp"

#include <aclapi.h>
#include <windows.h>

#include <memory>
#include <vector>

namespace blevox {
namespace {

using Sid = std::vector<BYTE>;

Sid CopyOf(PSID sid)
{
    if (!sid || !::IsValidSid(sid)) return {};
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    return Sid(bytes, bytes + ::GetLengthSid(sid));
}

Sid OwnerOf(HANDLE handle)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                          &descriptor) != ERROR_SUCCESS)
        return {};
    Sid sid = CopyOf(owner);
    ::LocalFree(descriptor);
    return sid;
}

// Who may have written a file of ours.
struct Writers {
    std::vector<Sid> sids;
    bool operator==(const Writers& o) const { return sids == o.sids; }
};

void AddTokenSid(HANDLE token, TOKEN_INFORMATION_CLASS what, Writers& writers)
{
    DWORD size = 0;
    ::GetTokenInformation(token, what, nullptr, 0, &size);
    if (size == 0) return;
    std::vector<BYTE> buffer(size);
    if (!::GetTokenInformation(token, what, buffer.data(), size, &size)) return;
    PSID sid = what == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                 : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
    if (Sid copy = CopyOf(sid); !copy.empty()) writers.sids.push_back(std::move(copy));
}

Writers WritersFor(RandomAccessFile* model)
{
    Writers writers;
    HANDLE token = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        AddTokenSid(token, TokenUser, writers);
        AddTokenSid(token, TokenOwner, writers);
        ::CloseHandle(token);
    }
    if (HANDLE file = model ? SystemHandleOf(*model) : nullptr)
        if (Sid owner = OwnerOf(file); !owner.empty()) writers.sids.push_back(std::move(owner));
    return writers;
}

bool OwnedByOneOf(HANDLE handle, const Writers& writers)
{
    const Sid owner = OwnerOf(handle);
    if (owner.empty()) return false;
    for (const Sid& sid : writers.sids)
        if (sid.size() == owner.size() && ::EqualSid(const_cast<BYTE*>(sid.data()), const_cast<BYTE*>(owner.data())))
            return true;
    return false;
}

FileError Untrusted(const std::string& path, const std::string& why)
{
    return FileError(path, FileOperation::Record, "it is " + why + ", so this user did not write it",
                     FileProblem::Untrusted);
}

// Why a file or folder of ours cannot be trusted, or nothing.
const char* Distrust(HANDLE handle, const Writers* writers, bool folder)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return "not readable";
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return "a link";
    if (folder != ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)) return folder ? "not a folder" : "a folder";
    if (!folder && ::GetFileType(handle) != FILE_TYPE_DISK) return "not a disk file";
    if (!folder && info.nNumberOfLinks > 1) return "a file with more than one name";
    if (writers && !OwnedByOneOf(handle, *writers)) return "owned by another user";
    return nullptr;
}

std::wstring Wide(const OwnPath& path, std::size_t depth, FileOperation op)
{
    OwnPath part{path.base, {path.inner.begin(), path.inner.begin() + static_cast<std::ptrdiff_t>(depth)}};
    return WidePath(part.Full().empty() ? "." : part.Full(), op);
}

// A folder, opened without following a reparse point and held without
// delete sharing, so that it cannot be renamed or swapped for a link while
// held; checked for `writers`.
Handle HoldFolder(const std::string& reached, const Writers& writers, bool create)
{
    const std::wstring wide = WidePath(reached.empty() ? "." : reached, FileOperation::Record);
    if (create && ::CreateDirectoryW(wide.c_str(), nullptr)) {
        DWORD attributes = ::GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES) ::SetFileAttributesW(wide.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);
    }
    Handle folder(::CreateFileW(wide.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr));
    if (!folder.valid()) throw FromWin32Error(reached, FileOperation::Record, ::GetLastError());
    if (const char* why = Distrust(folder.get(), &writers, true)) throw Untrusted(reached, why);
    return folder;
}

// Where `file` was opened from the folder `base`: the folder must hold it
// still by its name, not be another one a link put in the way since.
void CheckBaseHolds(const std::string& base, RandomAccessFile& file)
{
    if (!SystemHandleOf(file) || FolderPart(file.path()) != base) return;
    Handle named(::CreateFileW(WidePath(JoinPath(base, NamePart(file.path())), FileOperation::Record).c_str(),
                               FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    bool holds = false;
    if (named.valid() && ::GetFileType(named.get()) == FILE_TYPE_DISK) {
        Win32File there(file.path(), named.release(), false);
        holds = there.Identity() == file.Identity();
    }
    if (!holds)
        throw FileError(base.empty() ? "." : base, FileOperation::Record, "no longer the folder that holds the file",
                        FileProblem::Missing);
}

// The base, held, where it must still hold the file OwnPath::holds names.
void HoldBase(const OwnPath& path, std::vector<Handle>& held)
{
    if (!path.holds) return;
    // Without delete sharing the base cannot be renamed away while held.
    const std::string base = path.base.empty() ? "." : path.base;
    Handle folder(::CreateFileW(WidePath(base, FileOperation::Record).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                nullptr));
    if (!folder.valid()) throw FromWin32Error(base, FileOperation::Record, ::GetLastError());
    Handle named(::CreateFileW(WidePath(JoinPath(path.base, path.holds->name), FileOperation::Record).c_str(),
                               FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    bool holds = false;
    if (named.valid() && ::GetFileType(named.get()) == FILE_TYPE_DISK) {
        Win32File there(base, named.release(), false);
        holds = there.Identity() == path.holds->identity;
    }
    if (!holds)
        throw FileError(base, FileOperation::Record, "no longer the folder that holds the file", FileProblem::Missing);
    held.push_back(std::move(folder));
}

// The handles that keep a folder and the folders above it in place, for
// as long as the folder or one opened from it is held.
struct HeldChain {
    std::vector<Handle> held;
    std::shared_ptr<const HeldChain> above;
};

class Win32OwnFolder final : public OwnFolder {
public:
    Win32OwnFolder(Win32FileSystem& system, std::shared_ptr<const HeldChain> chain, std::string path, Writers writers,
                   std::string base)
        : system_(system), chain_(std::move(chain)), path_(std::move(path)), writers_(std::move(writers)),
          base_(std::move(base))
    {
    }

    std::unique_ptr<RandomAccessFile> Open(const std::string& name, Lock lock) override
    {
        const std::string full = Named(name);
        const std::wstring wide = WidePath(full, FileOperation::Open);
        // The sharing of OpenExisting: a look shares everything; otherwise
        // only reading, so no second conversion writes it meanwhile.
        const DWORD rights = Writes(lock) ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
        const DWORD sharing =
            lock == Lock::None ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : FILE_SHARE_READ;
        Handle handle(::CreateFileW(wide.c_str(), rights, sharing, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | SECURITY_SQOS_PRESENT |
                                        SECURITY_IDENTIFICATION,
                                    nullptr));
        if (!handle.valid()) throw FromWin32Error(full, FileOperation::Open, ::GetLastError());
        if (const char* why = Distrust(handle.get(), &writers_, false)) throw Untrusted(full, why);
        return std::make_unique<Win32File>(full, handle.release(), Writes(lock));
    }
    std::unique_ptr<RandomAccessFile> Create(const std::string& name) override
    {
        return system_.CreateNew(Named(name));
    }
    void Remove(const std::string& name, const FileIdentity& held) override
    {
        const std::string full = Named(name);
        const std::wstring wide = WidePath(full, FileOperation::Write);
        Handle handle(::CreateFileW(wide.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!handle.valid()) throw FromWin32Error(full, FileOperation::Write, ::GetLastError());
        const FileIdentity named = IdentityOf(handle.get(), full, FileOperation::Write);
        if (named != held)
            throw FileError(full, FileOperation::Write, "The name is another file's by now", FileProblem::Missing);
        FILE_DISPOSITION_INFO disposition{TRUE};
        if (!::SetFileInformationByHandle(handle.get(), FileDispositionInfo, &disposition, sizeof disposition))
            throw FromWin32Error(full, FileOperation::Write, ::GetLastError());
    }
    std::unique_ptr<OwnFolder> Folder(const std::string& name, bool create) override
    {
        const std::string full = Named(name);
        auto chain = std::make_shared<HeldChain>();
        chain->held.push_back(HoldFolder(full, writers_, create));
        chain->above = chain_;
        return std::make_unique<Win32OwnFolder>(system_, std::move(chain), full, writers_, base_);
    }
    void MakeFolder(const std::string& name) override { system_.CreateFolder(Named(name)); }
    void RemoveFolder(const std::string& name) override
    {
        const std::string full = Named(name);
        const std::wstring wide = WidePath(full, FileOperation::Write);
        // Only the folder itself, never what a link there would lead to.
        Handle folder(::CreateFileW(wide.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!folder.valid()) throw FromWin32Error(full, FileOperation::Write, ::GetLastError());
        if (const char* why = Distrust(folder.get(), nullptr, true)) throw Untrusted(full, why);
        FILE_DISPOSITION_INFO disposition{TRUE};
        if (!::SetFileInformationByHandle(folder.get(), FileDispositionInfo, &disposition, sizeof disposition))
            throw FromWin32Error(full, FileOperation::Write, ::GetLastError());
    }
    std::vector<FolderEntry> List() override { return system_.ListFolder(path_.empty() ? "." : path_); }
    void Sync() override { system_.SyncFolderOf(JoinPath(path_, "x")); }
    void CheckHolds(RandomAccessFile& file) override { CheckBaseHolds(base_, file); }
    bool Trusts(RandomAccessFile* model) override { return WritersFor(model) == writers_; }
    bool Gone() override { return false; }
    const std::string& path() const override { return path_; }

private:
    std::string Named(const std::string& name) const
    {
        if (name.empty() || name.find_first_of("/\\") != std::string::npos)
            throw FileError(JoinPath(path_, name), FileOperation::Record, "not a file of the program's own");
        return JoinPath(path_, name);
    }

    Win32FileSystem& system_;
    std::shared_ptr<const HeldChain> chain_;
    std::string path_;
    Writers writers_;
    std::string base_;
};

}  // namespace

const char* DistrustCopy(void* copy, RandomAccessFile& original)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(copy, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return "not a regular file";
    const Writers writers = WritersFor(&original);
    return Distrust(copy, &writers, false);
}

std::unique_ptr<OwnFolder> Win32FileSystem::OpenOwnFolder(const OwnPath& path, RandomAccessFile* model, bool create)
{
    const Writers writers = WritersFor(model);
    auto chain = std::make_shared<HeldChain>();
    HoldBase(path, chain->held);
    if (model) CheckBaseHolds(path.base, *model);
    OwnPath reached{path.base, {}};
    for (const std::string& name : path.inner) {
        reached.inner.push_back(name);
        chain->held.push_back(HoldFolder(reached.Full(), writers, create));
    }
    return std::make_unique<Win32OwnFolder>(*this, std::move(chain), path.Full(), writers, path.base);
}

std::optional<OwnPath> Win32FileSystem::UserStateFolder()
{
    wchar_t local[MAX_PATH + 1];
    const DWORD n = ::GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return std::nullopt;
    return OwnPath{Narrow(std::wstring(local, n)), {"BLEVOX"}};
}

}  // namespace blevox
