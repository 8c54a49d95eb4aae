#include "backup.hpp"

#include "file_error.hpp"
#include "journal_names.hpp"
#include "model_files.hpp"
#include "paths.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace blevox {
namespace {

// Big enough that a copy costs few calls, small enough to cost no memory.
constexpr std::size_t kPiece = 1 << 20;

// A failure of the copy is told as what it is, not as a failure of the model.
FileError BackupError(const std::string& backupPath, const FileError& e)
{
    return FileError(backupPath, FileOperation::Backup, e.reason(), e.problem());
}

FileError Exists(const std::string& backupPath)
{
    return FileError(backupPath, FileOperation::Backup, "A backup " + backupPath + " already exists",
                     FileProblem::AlreadyExists);
}

// Whether the name holds a file other than `file` with exactly its bytes.
bool HoldsSameBytes(FileSystem& system, RandomAccessFile& file, const std::string& backupPath)
{
    std::unique_ptr<RandomAccessFile> backup;
    std::uint64_t size = 0;
    try {
        // A look takes no lock, and leaves no lock file behind.
        backup = system.OpenExisting(backupPath, Access::Look);
        size = backup->Size();
        if (backup->Identity() == file.Identity()) return false;  // the file itself, by a link
    } catch (const FileError&) {
        return false;  // a folder, or unreadable: not a copy to trust
    }
    if (size != file.Size()) return false;
    std::vector<char> ours(kPiece), theirs(kPiece);
    for (std::uint64_t at = 0; at < size;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, kPiece));
        file.ReadAt(at, ours.data(), n);
        try {
            backup->ReadAt(at, theirs.data(), n);
        } catch (const FileError&) {
            return false;
        }
        if (std::memcmp(ours.data(), theirs.data(), n) != 0) return false;
        at += n;
    }
    return true;
}

// The file's stored data into `copy`, at the same offsets; the holes
// between are skipped, and the copy made as long as the file. Only the
// copy's failures are wrapped, so a file cut short during the copy is
// told as changed elsewhere.
void CopyStoredData(RandomAccessFile& file, RandomAccessFile& copy, const std::string& backupPath)
{
    auto onCopy = [&](auto&& step) {
        try {
            step();
        } catch (const FileError& e) {
            throw BackupError(backupPath, e);
        }
    };
    const std::uint64_t size = file.Size();
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, kPiece)));
    for (std::uint64_t at = 0; at < size;) {
        const std::uint64_t begin = std::max(at, file.StoredFrom(at));
        if (begin >= size) break;
        std::uint64_t end = std::min(size, file.StoredUntil(begin));
        // A layer that cannot tell where the hole ends: its bytes are
        // copied as data, which only costs space.
        if (end <= begin) end = std::min<std::uint64_t>(size, begin + kPiece);
        for (std::uint64_t o = begin; o < end;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(end - o, kPiece));
            file.ReadAt(o, buffer.data(), n);
            onCopy([&] { copy.WriteAt(o, buffer.data(), n); });
            o += n;
        }
        at = end;
    }
    onCopy([&] {
        copy.Extend(size);
        copy.Flush();
        copy.Close();
    });
}

}  // namespace

std::string BackupSuffixProblem(const std::string& suffix)
{
    if (suffix.empty()) return "the backup suffix must not be empty";
    if (suffix.find('/') != std::string::npos || suffix.find(kPathSeparator) != std::string::npos)
        return "the backup suffix must not contain a path separator";
    // A backup by a model file's name would be converted by the next run
    // over its folder: the original would be lost after all.
    if (HasModelFileName("x" + suffix)) return "the backup suffix must not end in .mdl";
#ifdef _WIN32
    // "a.mdl:x" names a stream inside a.mdl; "a.mdl." is a.mdl itself.
    if (suffix.find(':') != std::string::npos) return "the backup suffix must not contain ':'";
    if (suffix.back() == '.' || suffix.back() == ' ') return "the backup suffix must not end in a dot or a space";
#endif
    return {};
}

std::string BackupTemporaryPath(const std::string& path, const FileIdentity& file)
{
    return FolderPart(path) + ".blevox-backup-" + HexName(file.index);
}

bool MakeBackup(FileSystem& system, RandomAccessFile& file, const std::string& path, const std::string& backupPath)
{
    bool taken = false;
    try {
        system.Inspect(backupPath);
        taken = true;
    } catch (const FileError&) {
        // A name that cannot be looked at is for the naming to find out,
        // which never replaces a file.
    }
    if (taken) {
        if (HoldsSameBytes(system, file, backupPath)) return false;
        throw Exists(backupPath);
    }

    const std::string temporary = BackupTemporaryPath(path, file.Identity());
    std::unique_ptr<RandomAccessFile> copy;
    try {
        try {
            copy = system.CreateCopyOf(temporary, file);
        } catch (const FileError& e) {
            // Only a conversion of this file, which holds its lock, makes
            // this name: one that is there was left by a killed run.
            if (e.problem() != FileProblem::AlreadyExists) throw;
            system.Remove(temporary);
            copy = system.CreateCopyOf(temporary, file);
        }
    } catch (const FileError& e) {
        throw BackupError(backupPath, e);
    }
    try {
        CopyStoredData(file, *copy, backupPath);
        copy.reset();
        try {
            system.NameCopy(temporary, backupPath);
        } catch (const FileError& e) {
            if (e.problem() == FileProblem::AlreadyExists) throw Exists(backupPath);
            throw BackupError(backupPath, e);
        }
    } catch (const FileError&) {
        copy.reset();
        try {
            system.Remove(temporary);
        } catch (const FileError&) {
        }
        throw;
    }
    // Named, the copy is complete; only its name may still be lost to a
    // power cut, and the first change waits for it.
    try {
        system.SyncFolderOf(backupPath);
    } catch (const FileError& e) {
        throw BackupError(backupPath, e);
    }
    return true;
}

BackupGuard::BackupGuard(FileSystem& system, RandomAccessFile& file, std::string path, const std::string& suffix,
                         ChangeGuard& next)
    : system_(system), file_(file), path_(std::move(path)), backupPath_(path_ + suffix), next_(next)
{
}

void BackupGuard::BeforeWrite(const std::vector<FileChange>& changes)
{
    if (!made_ && !changes.empty()) {
        MakeBackup(system_, file_, path_, backupPath_);
        made_ = true;
    }
    next_.BeforeWrite(changes);
}

}  // namespace blevox
