#pragma once
// The backup a conversion keeps when asked: the file's original, copied
// beside it before the first change. Keeps rules 6 and 13
// (conversion/safety_rules.hpp).
//
// A conversion cannot be undone once it is finished: the byte before the
// dot is overwritten. With a backup, the original is at `path + suffix`
// (the default suffix "~") before the first change of the run reaches the
// file, and before the journal's record of that change: complete, on
// storage, name and all. It is the file as the run found it, an
// interrupted run's changes already put back, so the true original. Only
// stored data is copied: a hole stays a hole. It has the file's permission
// bits (on Windows, the folder's inherited permissions, as the file has).
// It is filled in under a hidden temporary name beside the file, made
// exclusively, then named only if the name is free; on any failure (a
// full disk) the temporary copy is removed, no backup is left and the
// file is unchanged. A file with nothing to rewrite gets no backup, nor
// does a dry run.
//
// Every name it makes, looks at or removes is beside the file, reached
// through the folder the file was opened from, which must still hold the
// file (FileSystem::CreateCopyOf): a folder swapped for a link during the
// run is never written.
//
// Refuses to replace any file by the backup's name: it may be the only
// original left. The file then fails (FileOperation::Backup) unchanged,
// and a batch run goes on with the others. One exception: a file there
// that this user or the file's owner could have made as its copy (a
// regular file with one name, reached without a link, owned by one of
// them, writable by nobody who may not write the file), other than the
// file itself, that holds exactly the file's bytes, is taken as its
// backup. A run stopped after making the backup leaves just that once the
// next run has put its changes back, and that run must not fail for ever.
// Anything else there (a link, a second name of any file, another user's
// file, a copy with other bytes) fails the file, with a reason that says
// what it is.
//
// In a folder that other users can write to, the backup is no more to be
// trusted than the file beside it.

#include "file_system.hpp"
#include "texture_refs.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace blevox {

constexpr char kDefaultBackupSuffix[] = "~";

// How a backup is named: the file's name with a suffix (FILE~), numbered
// (FILE.~1~, FILE.~2~, ...), or numbered only where the file has numbered
// backups already.
enum class BackupControl { Simple, Numbered, Existing };

struct BackupPlan {
    BackupControl control = BackupControl::Simple;
    std::string suffix = kDefaultBackupSuffix;  // for simple backups
};

// Why `suffix` cannot name a backup beside its file (empty, holding a path
// separator, making a model file's name, or on Windows something the
// system would take apart), or nothing when it can.
std::string BackupSuffixProblem(const std::string& suffix);

// Where the copy is filled in: hidden, beside the file, named for the file
// itself, so that one left by a killed run is found and replaced by the
// next run of the same file, which holds the file's lock.
std::string BackupTemporaryPath(const std::string& path, const FileIdentity& file);

// The name of a numbered backup: "FILE.~N~".
std::string NumberedBackupPath(const std::string& path, std::uint64_t number);

// Copies the open `file` (at `path`) to its backup, named as `plan` says,
// as described above. A numbered backup takes the number after the
// highest the file has, and the next while that name is taken: it never
// meets an existing file. Returns the backup's path, or nothing when a
// simple backup with the same bytes was already there. Throws FileError:
// the copy's own failures as FileOperation::Backup, the file's as they
// are.
std::optional<std::string> MakeBackup(FileSystem& system, RandomAccessFile& file, const std::string& path,
                                      const BackupPlan& plan);

// Makes the backup before the first change goes to `next` (the journal).
class BackupGuard final : public ChangeGuard {
public:
    BackupGuard(FileSystem& system, RandomAccessFile& file, std::string path, BackupPlan plan, ChangeGuard& next);
    void BeforeWrite(const std::vector<FileChange>& changes) override;

private:
    FileSystem& system_;
    RandomAccessFile& file_;
    std::string path_;
    BackupPlan plan_;
    ChangeGuard& next_;
    bool made_ = false;
};

}  // namespace blevox
