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

FileError Exists(const std::string& backupPath, const std::string& why = {})
{
    if (why.empty())
        return FileError(backupPath, FileOperation::Backup, "A backup " + backupPath + " already exists",
                         FileProblem::AlreadyExists);
    return FileError(backupPath, FileOperation::Backup,
                     "A file " + backupPath + " already exists and is " + why + ", so it was not taken as this file's backup",
                     FileProblem::AlreadyExists);
}

// Whether the files hold the same bytes, read a piece at a time.
bool SameBytes(RandomAccessFile& file, RandomAccessFile& backup)
{
    const std::uint64_t size = file.Size();
    if (backup.Size() != size) return false;
    std::vector<char> ours(static_cast<std::size_t>(std::min<std::uint64_t>(size, kPiece))), theirs(ours.size());
    for (std::uint64_t at = 0; at < size;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, kPiece));
        file.ReadAt(at, ours.data(), n);
        backup.ReadAt(at, theirs.data(), n);
        if (std::memcmp(ours.data(), theirs.data(), n) != 0) return false;
        at += n;
    }
    return true;
}

// What is at the backup's name already. True when it is this file's
// backup, left by a run that was stopped after making it; false when
// nothing is there. Throws when something else is there, or when what is
// there cannot be told.
bool AlreadyBackedUp(FileSystem& system, RandomAccessFile& file, const std::string& backupPath)
{
    std::unique_ptr<RandomAccessFile> backup;
    try {
        backup = system.OpenCopyOf(backupPath, file);
    } catch (const FileError& e) {
        if (e.problem() == FileProblem::Missing) return false;
        if (e.problem() == FileProblem::Untrusted) throw Exists(backupPath, e.reason());
        throw BackupError(backupPath, e);
    }
    // Another name of the file itself holds its bytes now, and its
    // conversion's too once converted: no original would be left.
    if (backup->Identity() == file.Identity()) throw Exists(backupPath, "another name of the file itself");
    bool same = false;
    try {
        same = SameBytes(file, *backup);
    } catch (const FileError& e) {
        if (e.path() == file.path()) throw;
    }
    if (!same) throw Exists(backupPath);
    return true;
}

// Removes the copy at `path` of `file` while it is still the file `held`:
// through the folder `file` was opened from, held and checked to hold it
// still, as the copy was made there.
void RemoveCopy(FileSystem& system, RandomAccessFile& file, const std::string& path, const FileIdentity& held)
{
    if (FolderPart(path) != FolderPart(file.path()))
        throw FileError(path, FileOperation::Backup, "A copy is removed only beside its original");
    system.OpenOwnFolder(OwnPath{FolderPart(path), {}}, &file)->Remove(NamePart(path), held);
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
    // Both numbers: two files of one run in one folder (links into two file
    // systems) can share an index, and each must fill a copy of its own.
    return FolderPart(path) + ".blevox-backup-" + HexName(file.device) + "-" + HexName(file.index);
}

std::string NumberedBackupPath(const std::string& path, std::uint64_t number)
{
    return path + ".~" + std::to_string(number) + "~";
}

namespace {

// The highest number among the file's numbered backups, 0 for none.
std::uint64_t HighestNumber(FileSystem& system, const std::string& path)
{
    const std::string folder = FolderPart(path), prefix = NamePart(path) + ".~";
    std::uint64_t highest = 0;
    for (const FolderEntry& entry : system.ListFolder(folder.empty() ? "." : folder)) {
        const std::string& name = entry.name;
        if (name.size() < prefix.size() + 2 || name.compare(0, prefix.size(), prefix) != 0 || name.back() != '~')
            continue;
        const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - 1);
        // Up to 18 digits: one more than the highest still fits.
        if (digits.empty() || digits.size() > 18 || digits[0] == '0' ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        highest = std::max<std::uint64_t>(highest, std::stoull(digits));
    }
    return highest;
}

}  // namespace

std::optional<std::string> MakeBackup(FileSystem& system, RandomAccessFile& file, const std::string& path,
                                      const BackupPlan& plan)
{
    std::uint64_t number = 0;
    if (plan.control != BackupControl::Simple) {
        try {
            number = HighestNumber(system, path);
        } catch (const FileError& e) {
            throw BackupError(path, e);
        }
    }
    const bool numbered = plan.control == BackupControl::Numbered || number > 0;
    std::string backupPath = numbered ? NumberedBackupPath(path, ++number) : path + plan.suffix;
    // "x.md" with the suffix "l": the next run over the folder would take
    // the original for a model and convert it.
    if (HasModelFileName(NamePart(backupPath)))
        throw FileError(backupPath, FileOperation::Backup,
                        "The backup would be named " + backupPath + ", a model file's name, which a later run would convert");
    if (!numbered && AlreadyBackedUp(system, file, backupPath)) return std::nullopt;

    const std::string temporary = BackupTemporaryPath(path, file.Identity());
    std::unique_ptr<RandomAccessFile> copy;
    try {
        try {
            copy = system.CreateCopyOf(temporary, file);
        } catch (const FileError& e) {
            // Only a conversion of this file, which holds its lock, makes
            // this name: a copy of ours that is there was left by a killed
            // run. Anything else there is left alone, and so is the file.
            if (e.problem() != FileProblem::AlreadyExists) throw;
            FileIdentity left;
            try {
                left = system.OpenCopyOf(temporary, file)->Identity();
            } catch (const FileError& judged) {
                if (judged.problem() != FileProblem::Untrusted) throw;
                throw FileError(temporary, FileOperation::Backup,
                                "A file " + temporary + " is in the way and is " + judged.reason(),
                                FileProblem::AlreadyExists);
            }
            RemoveCopy(system, file, temporary, left);
            copy = system.CreateCopyOf(temporary, file);
        }
    } catch (const FileError& e) {
        throw BackupError(backupPath, e);
    }
    const FileIdentity made = copy->Identity();
    try {
        CopyStoredData(file, *copy, backupPath);
        copy.reset();
        // Named, the copy is complete and on storage, name and all, before
        // the first change.
        // A numbered name taken since the folder was listed (by a backup
        // another program made meanwhile) is passed over for the next.
        for (int tries = 1;; ++tries) {
            try {
                system.NameCopy(temporary, backupPath, file, made);
                break;
            } catch (const FileError& e) {
                if (e.problem() == FileProblem::AlreadyExists && numbered && tries < 100) {
                    backupPath = NumberedBackupPath(path, ++number);
                    continue;
                }
                if (e.problem() == FileProblem::AlreadyExists) throw Exists(backupPath);
                throw BackupError(backupPath, e);
            }
        }
    } catch (const FileError&) {
        copy.reset();
        try {
            RemoveCopy(system, file, temporary, made);
        } catch (const FileError&) {
        }
        throw;
    }
    return backupPath;
}

BackupGuard::BackupGuard(FileSystem& system, RandomAccessFile& file, std::string path, BackupPlan plan,
                         ChangeGuard& next)
    : system_(system), file_(file), path_(std::move(path)), plan_(std::move(plan)), next_(next)
{
}

void BackupGuard::BeforeWrite(const std::vector<FileChange>& changes)
{
    if (!made_ && !changes.empty()) {
        MakeBackup(system_, file_, path_, plan_);
        made_ = true;
    }
    next_.BeforeWrite(changes);
}

}  // namespace blevox
