#include "journal_pool.hpp"

#include "journal_format.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <vector>

namespace blevox {
namespace {

std::uint64_t Mix(std::uint64_t v)
{
    v += 0x9E3779B97F4A7C15ull;
    v = (v ^ (v >> 30)) * 0xBF58476D1CE4E5B9ull;
    v = (v ^ (v >> 27)) * 0x94D049BB133111EBull;
    return v ^ (v >> 31);
}

std::uint64_t Seed()
{
    std::uint64_t seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    try {
        std::random_device device;
        seed ^= (std::uint64_t{device()} << 32) ^ device();
    } catch (...) {
        // The clock alone still tells runs apart well enough for names
        // that are retried when taken.
    }
    return Mix(seed);
}

}  // namespace

std::uint64_t NewRunTag()
{
    static const std::uint64_t seed = Seed();
    static std::atomic<std::uint64_t> serial{0};
    return Mix(seed + serial.fetch_add(1));
}

JournalPool::JournalPool(FileSystem& system) : system_(system) {}

JournalPool::~JournalPool()
{
    try {
        Close();
    } catch (...) {
    }
}

std::unique_ptr<JournalPool::PooledJournal> JournalPool::Take(const std::string& path, RandomAccessFile& model)
{
    const OwnPath folder = ReusedJournalsFolder(path);
    std::unique_ptr<PooledJournal> pooled;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        folders_.emplace(folder.Full(), folder);
        auto& idle = idle_[folder.Full()];
        if (!idle.empty()) {
            pooled = std::move(idle.back());
            idle.pop_back();
        }
    }
    if (pooled) {
        // Reused only where this file's owner could have written it too: a
        // journal made for another owner's file may stand in a folder that
        // owner, not this one, holds.
        try {
            system_.CheckOwnFolder(folder, &model);
        } catch (const FileError&) {
            Give(std::move(pooled));
            throw;
        }
    } else {
        pooled = Create(folder, model);
    }
    pooled->holder = path;
    std::lock_guard<std::mutex> lock(mutex_);
    holders_.insert(path);
    return pooled;
}

bool JournalPool::TakenFor(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return holders_.count(path) != 0;
}

std::unique_ptr<JournalPool::PooledJournal> JournalPool::Create(const OwnPath& folder, RandomAccessFile& model)
{
    // Another program may remove the folder once it is empty, between its
    // creation here and the journal's; then it is made again.
    for (int attempt = 0;; ++attempt) {
        OwnPath path;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            path = folder.Child(HexName(NewRunTag()));
            // Counted as this run's before it exists, so that no conversion
            // of this run stops to read it.
            made_.insert(path.Full());
        }
        MakeDurableFolder(folder, model);
        std::unique_ptr<RandomAccessFile> file;
        try {
            file = CreateNamed(path, model);
        } catch (const FileError& e) {
            const bool retry = e.problem() == FileProblem::Missing || e.problem() == FileProblem::AlreadyExists;
            if (!retry || attempt == 3) throw;
            std::lock_guard<std::mutex> lock(mutex_);
            durableFolders_.erase(folder.Full());
            continue;
        }
        WriteCleared(file, path);
        return std::unique_ptr<PooledJournal>(new PooledJournal{folder, path, {}, std::move(file)});
    }
}

void JournalPool::MakeDurableFolder(const OwnPath& folder, RandomAccessFile& model)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (durableFolders_.count(folder.Full()) != 0) return;
    }
    MakeFolder(folder, &model);
    // Whoever made it, its name must survive a power cut before a record
    // in it counts.
    system_.SyncFolderOf(folder.Full());
    std::lock_guard<std::mutex> lock(mutex_);
    durableFolders_.insert(folder.Full());
}

std::unique_ptr<RandomAccessFile> JournalPool::CreateNamed(const OwnPath& path, RandomAccessFile& model)
{
    std::unique_ptr<RandomAccessFile> file = CreateIn(path, &model);
    // A look for abandoned journals may have removed it before its lock was
    // taken; then its records would go to a file with no name.
    if (system_.Inspect(path.Full()).identity != file->Identity())
        throw FileError(path.Full(), FileOperation::Open, "replaced while being made", FileProblem::Missing);
    return file;
}

void JournalPool::WriteCleared(std::unique_ptr<RandomAccessFile>& file, const OwnPath& path)
{
    try {
        // Written in place from its start: blocks that are already there and
        // a size that does not change let the sync of a small record carry
        // no change of the file system's own records. Marked as a cleared
        // journal of the program's, which is what lets a later look remove
        // it if this run is stopped.
        std::vector<char> cleared(journal::kReusedSize, '\0');
        std::copy(journal::kCleared, journal::kCleared + sizeof journal::kCleared, cleared.begin());
        file->WriteAt(0, cleared.data(), cleared.size());
        file->Flush();
        system_.SyncFolderOf(path.Full());
    } catch (const FileError&) {
        // Closed first: on Windows a file open without delete sharing
        // cannot be removed.
        const FileIdentity identity = file->Identity();
        file.reset();
        try {
            system_.RemoveOwn(path, identity);
        } catch (const FileError&) {
        }
        throw;
    }
}

void JournalPool::MakeFolder(const OwnPath& path, RandomAccessFile* model)
{
    try {
        system_.CreateOwnFolder(path, model);
    } catch (const FileError& e) {
        if (e.problem() != FileProblem::AlreadyExists) throw;
    }
}

std::unique_ptr<RandomAccessFile> JournalPool::CreateIn(const OwnPath& path, RandomAccessFile* model)
{
    return system_.CreateOwn(path, model);
}

std::unique_ptr<RandomAccessFile> JournalPool::OpenIn(const OwnPath& path, Lock access, RandomAccessFile* model)
{
    return system_.OpenOwn(path, access, model);
}

void JournalPool::Give(std::unique_ptr<PooledJournal> pooled)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto holder = holders_.find(pooled->holder);
    if (holder != holders_.end()) holders_.erase(holder);
    pooled->holder.clear();
    idle_[pooled->folder.Full()].push_back(std::move(pooled));
}

bool JournalPool::Made(const std::string& journalPath) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return made_.count(journalPath) != 0;
}

bool JournalPool::Close(bool durably)
{
    std::map<std::string, std::vector<std::unique_ptr<PooledJournal>>> idle;
    std::map<std::string, OwnPath> folders;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        idle.swap(idle_);
        folders.swap(folders_);
    }
    bool removed = true;
    for (auto& [name, journals] : idle) {
        std::string last;
        for (auto& pooled : journals) {
            FileIdentity identity;
            try {
                identity = pooled->file->Identity();
                pooled->file->Close();
            } catch (const FileError&) {
            }
            pooled->file.reset();
            try {
                system_.RemoveOwn(pooled->path, identity);
                last = pooled->path.Full();
            } catch (const FileError&) {
                removed = false;
            }
        }
        if (durably && !last.empty()) {
            try {
                system_.SyncFolderOf(last);
            } catch (const FileError&) {
                removed = false;
            }
        }
        // Still holding another run's journal, or one of a file that failed.
        try {
            system_.RemoveOwnFolder(folders.at(name));
        } catch (const FileError&) {
        }
    }
    return removed;
}

}  // namespace blevox
