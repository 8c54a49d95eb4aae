// Copies of a user's file on Win32 (the backup a conversion keeps): holes
// found and made, the copy made, judged and named.
//
// Guarantees: every call first holds the original's folder open without
// delete sharing, so that it cannot be renamed or replaced meanwhile, and
// checks that the original's name there still leads to the original; a
// folder swapped since the original was opened is refused, and nothing is
// made, named or timed there. A name at a copy's place is opened without
// following a reparse point. The copy is made with CREATE_NEW, hidden, with the folder's
// inherited permissions (as the original has them, beside it), and marked
// sparse when the original is, so that what is skipped stays a hole. It is
// named with MoveFileExW without MOVEFILE_REPLACE_EXISTING, which fails on
// a taken name, and written through; it is made visible, and given the
// original's times, just before.
// Nothing here has run on a real Windows, only under wine.
#include "win32_file.hpp"

#include "paths.hpp"
#include "win32_handle.hpp"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>

namespace blevox {
namespace {

// The attributes SetFileAttributesW takes; the rest it leaves or refuses.
constexpr DWORD kSettable = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                            FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM |
                            FILE_ATTRIBUTE_TEMPORARY;

bool IsSparse(RandomAccessFile& original)
{
    if (HANDLE file = SystemHandleOf(original)) {
        BY_HANDLE_FILE_INFORMATION info{};
        return ::GetFileInformationByHandle(file, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE);
    }
    const DWORD attributes = ::GetFileAttributesW(WidePath(original.path(), FileOperation::Open).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_SPARSE_FILE);
}

// The folder that holds `original`, which a copy's name at `path` must be
// in, held until the caller is done, and checked to hold it still.
Handle HoldFolderOf(const std::string& path, RandomAccessFile& original)
{
    const std::string folder = FolderPart(original.path());
    if (FolderPart(path) != folder)
        throw FileError(path, FileOperation::Backup, "A copy is made only beside its original");
    Handle held(::CreateFileW(WidePath(folder.empty() ? "." : folder, FileOperation::Backup).c_str(),
                              FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!held.valid()) throw FromWin32Error(folder, FileOperation::Backup, ::GetLastError());
    Handle named(::CreateFileW(WidePath(original.path(), FileOperation::Backup).c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    bool holds = false;
    if (named.valid() && ::GetFileType(named.get()) == FILE_TYPE_DISK) {
        Win32File there(original.path(), named.release(), false);
        holds = there.Identity() == original.Identity();
    }
    if (!holds)
        throw FileError(path, FileOperation::Backup,
                        "The folder no longer holds the file: it was moved or replaced during the run");
    return held;
}

void CopyTimes(RandomAccessFile& original, HANDLE copy, const std::string& path)
{
    FILETIME created{}, accessed{}, written{};
    HANDLE file = SystemHandleOf(original);
    if (!file) return;  // a layer of the tests': its times are not the system's
    if (!::GetFileTime(file, &created, &accessed, &written) ||
        !::SetFileTime(copy, nullptr, &accessed, &written))
        throw FromWin32Error(path, FileOperation::Write, ::GetLastError());
}

}  // namespace

std::uint64_t Win32File::StoredFrom(std::uint64_t offset)
{
    const std::uint64_t size = Size();
    if (offset >= size) return offset;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle_, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE))
        return offset;  // only a sparse file has holes
    FILE_ALLOCATED_RANGE_BUFFER query{};
    query.FileOffset.QuadPart = static_cast<LONGLONG>(offset);
    query.Length.QuadPart = static_cast<LONGLONG>(size - offset);
    FILE_ALLOCATED_RANGE_BUFFER first{};
    DWORD bytes = 0;
    if (!::DeviceIoControl(handle_, FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof query, &first, sizeof first, &bytes,
                           nullptr) &&
        ::GetLastError() != ERROR_MORE_DATA)
        return offset;  // a file system that cannot tell: all of it counts as data
    if (bytes < sizeof first) return size;  // nothing but a hole is left
    return std::max(offset, static_cast<std::uint64_t>(first.FileOffset.QuadPart));
}

void Win32File::Extend(std::uint64_t size)
{
    if (Size() >= size) return;
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFileInformationByHandle(handle_, FileEndOfFileInfo, &end, sizeof end))
        throw FromWin32Error(path_, FileOperation::Write, ::GetLastError());
}

std::unique_ptr<RandomAccessFile> Win32FileSystem::CreateCopyOf(const std::string& path, RandomAccessFile& original)
{
    if (path.empty()) throw FromWin32Error(path, FileOperation::Open, ERROR_PATH_NOT_FOUND);
    const Handle folder = HoldFolderOf(path, original);
    const std::wstring wide = WidePath(path, FileOperation::Open);
    const bool sparse = IsSparse(original);
    // Delete sharing lets a failed copy be removed while still open.
    Handle handle(::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr));
    if (!handle.valid()) throw FromWin32Error(path, FileOperation::Open, ::GetLastError());
    if (::GetFileType(handle.get()) != FILE_TYPE_DISK)
        throw FileError(path, FileOperation::Open, "Not a disk file (it is a device)");
    // Without it the holes skipped would be filled with zeros on the disk.
    // A file system that cannot make one still gets a whole copy.
    DWORD bytes = 0;
    if (sparse) ::DeviceIoControl(handle.get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &bytes, nullptr);
    return std::make_unique<Win32File>(path, handle.release(), true);
}

std::unique_ptr<RandomAccessFile> Win32FileSystem::OpenCopyOf(const std::string& path, RandomAccessFile& original)
{
    const Handle folder = HoldFolderOf(path, original);
    Handle handle(::CreateFileW(WidePath(path, FileOperation::Open).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid()) throw FromWin32Error(path, FileOperation::Open, ::GetLastError());
    if (const char* why = DistrustCopy(handle.get(), original))
        throw FileError(path, FileOperation::Backup, why, FileProblem::Untrusted);
    return std::make_unique<Win32File>(path, handle.release(), false);
}

void Win32FileSystem::NameCopy(const std::string& from, const std::string& to, RandomAccessFile& original,
                  const FileIdentity& copy)
{
    const Handle folder = HoldFolderOf(to, original);
    if (FolderPart(from) != FolderPart(to))
        throw FileError(to, FileOperation::Backup, "A copy is named only in the folder it was made in");
    const std::wstring wideFrom = WidePath(from, FileOperation::Write);
    const std::wstring wideTo = WidePath(to, FileOperation::Write);
    {
        Handle made(::CreateFileW(wideFrom.c_str(), FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!made.valid()) throw FromWin32Error(from, FileOperation::Write, ::GetLastError());
        // Only the copy this run made and filled.
        Win32File there(from, made.release(), false);
        if (there.Identity() != copy)
            throw FileError(from, FileOperation::Backup, "Another file was put in place of the copy while it was made");
        CopyTimes(original, there.handle(), from);
    }
    const DWORD attributes = ::GetFileAttributesW(wideFrom.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) throw FromWin32Error(from, FileOperation::Write, ::GetLastError());
    // Visible before it has its name: a copy left hidden would be a backup
    // the user cannot find.
    if (attributes & FILE_ATTRIBUTE_HIDDEN) {
        const DWORD kept = attributes & kSettable & ~static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN);
        if (!::SetFileAttributesW(wideFrom.c_str(), kept ? kept : FILE_ATTRIBUTE_NORMAL))
            throw FromWin32Error(from, FileOperation::Write, ::GetLastError());
    }
    if (!::MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_WRITE_THROUGH))
        throw FromWin32Error(to, FileOperation::Write, ::GetLastError());
}

}  // namespace blevox
