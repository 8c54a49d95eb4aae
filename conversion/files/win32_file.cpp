#include "win32_file.hpp"

#include "paths.hpp"
#include "win32_handle.hpp"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <cwctype>

namespace blevox {
namespace {

// ReadFile and WriteFile take a DWORD count; larger requests go in pieces.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

const char kFolderReason[] = "Not a file (it is a folder)";
const char kDeviceReason[] = "Not a disk file (it is a device)";
const char kPipeReason[] = "Not a disk file (it is a pipe)";

class FindHandle {
public:
    explicit FindHandle(HANDLE handle) : handle_(handle) {}
    ~FindHandle()
    {
        if (handle_ != INVALID_HANDLE_VALUE) ::FindClose(handle_);
    }
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

bool StartsWith(const std::wstring& text, const std::wstring& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

FileProblem ProblemOf(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE: return FileProblem::Missing;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return FileProblem::AlreadyExists;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return FileProblem::InUse;
    default: return FileProblem::Other;
    }
}

// Whether a full name (as WidePath makes it) leads somewhere other than a
// file system: "\\.\NUL", "\\.\CON", "\\.\pipe\...", a serial port, or a
// whole volume such as "\\.\C:". Opening those can block, connect to a
// pipe's server or change a port's lines, so they are refused before any
// open. What remains are drive, UNC and volume-GUID paths.
bool IsDevicePath(const std::wstring& wide)
{
    if (!StartsWith(wide, L"\\\\?\\") && !StartsWith(wide, L"\\\\.\\")) return false;
    const std::wstring rest = wide.substr(4);
    if (rest.size() >= 3 && std::iswalpha(rest[0]) && rest[1] == L':' && rest[2] == L'\\') return false;
    if (StartsWith(rest, L"UNC\\")) return false;
    if (StartsWith(rest, L"Volume{")) {
        auto close = rest.find(L"}\\");
        return close == std::wstring::npos;
    }
    return true;
}

std::string NotDiskFileReason(DWORD type)
{
    return type == FILE_TYPE_PIPE ? kPipeReason : kDeviceReason;
}

FolderEntry::Kind KindOf(DWORD attributes)
{
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FolderEntry::Kind::Folder;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return FolderEntry::Kind::Other;
    return FolderEntry::Kind::File;
}


// A handle that can only look: no data access, so it takes part in no
// sharing check and works while another program holds the file
// exclusively. Backup semantics let it open folders as well.
HANDLE OpenToLook(const std::wstring& wide)
{
    return ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// What a name leads to once links are followed; Other when it leads
// nowhere.
FolderEntry::Kind TargetKind(const std::wstring& wide)
{
    Handle handle(OpenToLook(wide));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!handle.valid() || !::GetFileInformationByHandle(handle.get(), &info)) return FolderEntry::Kind::Other;
    if (::GetFileType(handle.get()) != FILE_TYPE_DISK) return FolderEntry::Kind::Other;
    return KindOf(info.dwFileAttributes);
}

// A NUL inside the name would cut it short, and a different file would be
// opened than the one named; so would a name made up of U+FFFD.
std::wstring WideName(const std::string& path, FileOperation op)
{
    if (path.find('\0') != std::string::npos) throw FromWin32Error(path, op, ERROR_INVALID_NAME);
    std::optional<std::wstring> wide = WidenStrictly(path);
    if (!wide) throw FileError(path, op, "The name is not valid UTF-8");
    return *wide;
}

OVERLAPPED At(std::uint64_t offset)
{
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

}  // namespace

void* SystemHandleOf(RandomAccessFile& file)
{
    const std::intptr_t handle = file.SystemHandle();
    if (handle == RandomAccessFile::kNoSystemHandle || handle == 0) return nullptr;
    return reinterpret_cast<void*>(handle);
}

FileIdentity IdentityOf(void* handle, const std::string& path, FileOperation op)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) throw FromWin32Error(path, op, ::GetLastError());
    // The volume's number stays the one the 64-bit call gives, so that the
    // records of files named by it are still found.
    FileIdentity identity{info.dwVolumeSerialNumber,
                          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow, 0};
    // The 128-bit file ID where the system gives one. On NTFS its low half
    // is the 64-bit index, whose top 16 bits are the sequence number of the
    // file's record, so a file on a reused record has another number; on
    // ReFS the 64-bit index need not be unique, and the upper half is
    // folded in (the record names stay 64 bits; two files whose halves fold
    // alike would share a record's name, whose checks of size, start and
    // bytes still tell them apart).
    FILE_ID_INFO id{};
    if (::GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
        std::uint64_t low = 0, high = 0;
        std::memcpy(&low, id.FileId.Identifier, 8);
        std::memcpy(&high, id.FileId.Identifier + 8, 8);
        identity.index = low ^ high;
    }
    return identity;
}

std::wstring WidePath(const std::string& path, FileOperation op)
{
    std::wstring wide = WideName(path, op);
    if (wide.empty()) return wide;
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    // Already verbatim (or in the device namespace): the system takes it as
    // it stands.
    if (StartsWith(wide, L"\\\\?\\") || StartsWith(wide, L"\\\\.\\")) return wide;

    // The "\\?\" form below is passed on without any of the usual clean-up,
    // so the name is made absolute, with "." and ".." resolved, first. This
    // is also where reserved names such as "NUL" or "CON" turn into the
    // device paths that IsDevicePath recognises.
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n == 0) throw FromWin32Error(path, op, ::GetLastError());
        if (n < full.size()) {
            full.resize(n);
            break;
        }
        full.resize(n);  // too small: n is the size needed, terminator included
    }
    if (StartsWith(full, L"\\\\?\\") || StartsWith(full, L"\\\\.\\")) return full;
    if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

FileError FromWin32Error(std::string path, FileOperation op, unsigned long error)
{
    return FileError(std::move(path), op, SystemMessage(error), ProblemOf(error));
}

Win32File::Win32File(std::string path, void* handle, bool writable)
    : path_(std::move(path)), handle_(handle), writable_(writable)
{
}

Win32File::~Win32File()
{
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
}

std::uint64_t Win32File::Size()
{
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle_, &size)) throw FromWin32Error(path_, FileOperation::Size, ::GetLastError());
    return static_cast<std::uint64_t>(size.QuadPart);
}

void Win32File::ReadAt(std::uint64_t offset, char* data, std::size_t n)
{
    while (n > 0) {
        // The handle is synchronous, so the call returns once the read is
        // done; OVERLAPPED only carries the 64-bit offset.
        OVERLAPPED at = At(offset);
        DWORD got = 0;
        if (!::ReadFile(handle_, data, static_cast<DWORD>(std::min(n, kMaxTransfer)), &got, &at)) {
            DWORD error = ::GetLastError();
            if (error != ERROR_HANDLE_EOF) throw FromWin32Error(path_, FileOperation::Read, error);
            got = 0;
        }
        if (got == 0)
            throw FileError(path_, FileOperation::Read, "Another program changed the file while it was being converted",
                            FileProblem::ChangedElsewhere);
        data += got;
        n -= got;
        offset += got;
    }
}

void Win32File::WriteAt(std::uint64_t offset, const char* data, std::size_t n)
{
    bool some = false;
    while (n > 0) {
        OVERLAPPED at = At(offset);
        DWORD put = 0;
        const BOOL ok = ::WriteFile(handle_, data, static_cast<DWORD>(std::min(n, kMaxTransfer)), &put, &at);
        if (!ok || put == 0) {
            // A write that reports success but moved nothing would loop
            // for ever; it is a failure like any other.
            FileError failure = FromWin32Error(path_, FileOperation::Write, ok ? ERROR_WRITE_FAULT : ::GetLastError());
            // A short write followed by an error still changed the file.
            if (some) failure.MarkPartlyWritten();
            throw failure;
        }
        some = true;
        data += put;
        n -= put;
        offset += put;
    }
}

void Win32File::Flush()
{
    // FlushFileBuffers needs write access, and a file opened only for
    // reading has nothing of ours waiting to be written.
    if (!writable_) return;
    if (!::FlushFileBuffers(handle_)) throw FromWin32Error(path_, FileOperation::Flush, ::GetLastError());
}

void Win32File::Close()
{
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    // The handle is gone whatever the answer, so never retry; a failure is
    // still reported, as it can mean lost writes on a network share.
    if (handle != INVALID_HANDLE_VALUE && !::CloseHandle(handle))
        throw FromWin32Error(path_, FileOperation::Close, ::GetLastError());
}

FileIdentity Win32File::Identity()
{
    return IdentityOf(handle_, path_, FileOperation::Size);
}

std::uint64_t Win32File::StoredUntil(std::uint64_t offset)
{
    const std::uint64_t size = Size();
    if (offset >= size) return offset;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle_, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE))
        return size;  // only a sparse file has holes

    FILE_ALLOCATED_RANGE_BUFFER query{};
    query.FileOffset.QuadPart = static_cast<LONGLONG>(offset);
    query.Length.QuadPart = static_cast<LONGLONG>(size - offset);
    FILE_ALLOCATED_RANGE_BUFFER ranges[16];
    DWORD bytes = 0;
    if (!::DeviceIoControl(handle_, FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof query, ranges, sizeof ranges,
                           &bytes, nullptr) &&
        ::GetLastError() != ERROR_MORE_DATA)
        return size;  // a file system that cannot tell holes from data: none known
    const std::size_t count = bytes / sizeof ranges[0];
    if (count == 0 || static_cast<std::uint64_t>(ranges[0].FileOffset.QuadPart) > offset)
        return offset;  // the offset itself is in a hole
    // Ranges that touch are one stretch of data. When more ranges follow
    // than fit here, stopping early only ends the stretch too soon, which
    // is the safe side: it never claims data where a hole is.
    std::uint64_t end = static_cast<std::uint64_t>(ranges[0].FileOffset.QuadPart + ranges[0].Length.QuadPart);
    for (std::size_t i = 1; i < count && static_cast<std::uint64_t>(ranges[i].FileOffset.QuadPart) == end; ++i)
        end += static_cast<std::uint64_t>(ranges[i].Length.QuadPart);
    return std::min(end, size);
}

PathInfo Win32FileSystem::Inspect(const std::string& path)
{
    if (path.empty()) throw FromWin32Error(path, FileOperation::Open, ERROR_FILE_NOT_FOUND);
    const std::wstring wide = WidePath(path, FileOperation::Open);
    if (IsDevicePath(wide)) return {FolderEntry::Kind::Other, {}};
    Handle handle(OpenToLook(wide));
    if (!handle.valid()) throw FromWin32Error(path, FileOperation::Open, ::GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle.get(), &info))
        throw FromWin32Error(path, FileOperation::Open, ::GetLastError());
    FolderEntry::Kind kind =
        ::GetFileType(handle.get()) == FILE_TYPE_DISK ? KindOf(info.dwFileAttributes) : FolderEntry::Kind::Other;
    return {kind, IdentityOf(handle.get(), path, FileOperation::Open)};
}

std::unique_ptr<RandomAccessFile> Win32FileSystem::OpenExisting(const std::string& path, Lock lock)
{
    if (path.empty()) throw FromWin32Error(path, FileOperation::Open, ERROR_FILE_NOT_FOUND);
    const std::wstring wide = WidePath(path, FileOperation::Open);
    if (IsDevicePath(wide)) throw FileError(path, FileOperation::Open, kDeviceReason);

    // A folder cannot be opened as a file at all, and the system's answer
    // ("Access is denied") would send the user looking for the wrong cause.
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &attributes))
        throw FromWin32Error(path, FileOperation::Open, ::GetLastError());
    if (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) throw FileError(path, FileOperation::Open, kFolderReason);
    // The read-only attribute is the user's own "do not change this". The
    // open below would be refused for it anyway; asking first gives the
    // same answer where the system lets an administrator through (wine run
    // as root does).
    if (Writes(lock) && (attributes.dwFileAttributes & FILE_ATTRIBUTE_READONLY))
        throw FromWin32Error(path, FileOperation::Open, ERROR_ACCESS_DENIED);

    // OPEN_EXISTING: a file that vanished since it was chosen is reported,
    // not brought back empty. Sharing only reading keeps every other
    // program (a second conversion included) from writing while the file
    // is converted, and refuses to start while one already holds it open
    // for writing: either way a sharing violation, FileProblem::InUse.
    // No delete sharing either, so the name cannot be moved away mid-run.
    // Should a name lead to a named pipe after all, the SQOS flags keep its
    // server from acting with our rights.
    // A look at a journal shares everything, so that it keeps no conversion
    // from its journal, and no one from removing one.
    const DWORD rights = Writes(lock) ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    const DWORD sharing =
        lock == Lock::None ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : FILE_SHARE_READ;
    Handle handle(::CreateFileW(wide.c_str(), rights, sharing, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (!handle.valid()) throw FromWin32Error(path, FileOperation::Open, ::GetLastError());

    // Links are followed by the open, so look again at what was opened.
    const DWORD type = ::GetFileType(handle.get());
    if (type != FILE_TYPE_DISK) throw FileError(path, FileOperation::Open, NotDiskFileReason(type));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle.get(), &info))
        throw FromWin32Error(path, FileOperation::Open, ::GetLastError());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) throw FileError(path, FileOperation::Open, kFolderReason);
    return std::make_unique<Win32File>(path, handle.release(), Writes(lock));
}

std::unique_ptr<RandomAccessFile> Win32FileSystem::CreateNew(const std::string& path)
{
    if (path.empty()) throw FromWin32Error(path, FileOperation::Open, ERROR_PATH_NOT_FOUND);
    const std::wstring wide = WidePath(path, FileOperation::Open);
    if (IsDevicePath(wide)) throw FileError(path, FileOperation::Open, kDeviceReason);
    // CREATE_NEW fails on a name that is taken, hidden files included.
    // The file gets the folder's inherited permissions, as the user's own
    // file beside it has. Delete sharing lets it be removed while still
    // open, as on POSIX.
    Handle handle(::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr));
    if (!handle.valid()) throw FromWin32Error(path, FileOperation::Open, ::GetLastError());
    return std::make_unique<Win32File>(path, handle.release(), true);
}

void Win32FileSystem::Remove(const std::string& path)
{
    const std::wstring wide = WidePath(path, FileOperation::Write);
    if (!::DeleteFileW(wide.c_str())) throw FromWin32Error(path, FileOperation::Write, ::GetLastError());
}

void Win32FileSystem::CreateFolder(const std::string& path)
{
    const std::wstring wide = WidePath(path, FileOperation::Write);
    if (!::CreateDirectoryW(wide.c_str(), nullptr)) throw FromWin32Error(path, FileOperation::Write, ::GetLastError());
    // Hidden from the folder lists, as a name with a leading dot is on POSIX.
    DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) ::SetFileAttributesW(wide.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN);
}

void Win32FileSystem::RemoveFolder(const std::string& path)
{
    const std::wstring wide = WidePath(path, FileOperation::Write);
    if (!::RemoveDirectoryW(wide.c_str())) throw FromWin32Error(path, FileOperation::Write, ::GetLastError());
}

void Win32FileSystem::SyncFolderOf(const std::string& path)
{
    // NTFS records every new or removed name in its own metadata journal,
    // so a crash never leaves a half-made folder entry; but that journal
    // reaches the disk lazily, and the latest names can still be lost.
    // Flushing a handle to the folder makes NTFS commit it, as syncing a
    // folder does on Linux. File systems that cannot (FAT, some network
    // redirectors) refuse the call or the write access it needs; as with
    // EINVAL on POSIX, there is then nothing more to do, and no reason to
    // fail the conversion.
    const std::string folder = FolderOf(path);
    const std::wstring wide = WidePath(folder, FileOperation::Flush);
    Handle handle(::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    DWORD error = ERROR_SUCCESS;
    if (!handle.valid()) error = ::GetLastError();
    else if (!::FlushFileBuffers(handle.get())) error = ::GetLastError();
    switch (error) {
    case ERROR_SUCCESS:
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_FUNCTION:
    case ERROR_INVALID_PARAMETER:
    case ERROR_NOT_SUPPORTED: return;
    default: throw FromWin32Error(folder, FileOperation::Flush, error);
    }
}

std::vector<FolderEntry> Win32FileSystem::ListFolder(const std::string& path)
{
    if (path.empty()) throw FromWin32Error(path, FileOperation::List, ERROR_PATH_NOT_FOUND);
    std::wstring folder = WidePath(path, FileOperation::List);
    if (folder.back() != L'\\') folder += L'\\';
    WIN32_FIND_DATAW data{};
    FindHandle find(::FindFirstFileExW((folder + L'*').c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                       nullptr, FIND_FIRST_EX_LARGE_FETCH));
    std::vector<FolderEntry> entries;
    if (find.get() == INVALID_HANDLE_VALUE) {
        DWORD error = ::GetLastError();
        // A drive's root has no "." or "..", so an empty one matches nothing.
        DWORD attributes = ::GetFileAttributesW(folder.c_str());
        if (error == ERROR_FILE_NOT_FOUND && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return entries;
        throw FromWin32Error(path, FileOperation::List, error);
    }
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        const DWORD attributes = data.dwFileAttributes;
        // Only name-surrogate reparse points (symbolic links, junctions)
        // lead elsewhere; the others, such as cloud placeholders or
        // deduplicated files, are the file or folder they appear to be.
        const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && (data.dwReserved0 & 0x20000000u);
        FolderEntry::Kind kind = link ? FolderEntry::Kind::Link : KindOf(attributes);
        FolderEntry::Kind target = link ? TargetKind(folder + name) : kind;
        entries.push_back({Narrow(name), kind, target, (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0});
    } while (::FindNextFileW(find.get(), &data));
    DWORD error = ::GetLastError();
    if (error != ERROR_NO_MORE_FILES) throw FromWin32Error(path, FileOperation::List, error);
    return entries;
}

FileSystem& SystemFileSystem()
{
    static Win32FileSystem system;
    return system;
}

}  // namespace blevox
