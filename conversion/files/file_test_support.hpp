#pragma once
// Helpers shared by the tests of every room, on POSIX and Win32 alike: an
// in-memory file, a scratch folder, whole-file reads and writes, and the
// count of open files or handles; on POSIX, the names in a folder and work
// done in a child process.

#include "file_error.hpp"
#include "file_system.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef _WIN32
#include "utf16.hpp"
#include "win32_file.hpp"

#include <windows.h>
#else
#include "linux_calls.hpp"

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace blevox::testing {

// Refuses any access outside the file, which the real file would not
// catch for writes (it would grow).
class MemoryFile final : public RandomAccessFile {
public:
    explicit MemoryFile(std::string bytes) : bytes(std::move(bytes)) {}

    std::uint64_t Size() override { return bytes.size(); }
    void ReadAt(std::uint64_t offset, char* data, std::size_t n) override
    {
        Check(offset, n);
        bytes.copy(data, n, offset);
        ++reads;
    }
    void WriteAt(std::uint64_t offset, const char* data, std::size_t n) override
    {
        Check(offset, n);
        bytes.replace(offset, n, data, n);
        ++writes;
    }
    void Flush() override {}
    void Close() override {}
    FileIdentity Identity() override { return {0, reinterpret_cast<std::uintptr_t>(this)}; }

    std::string bytes;
    int reads = 0, writes = 0;

private:
    void Check(std::uint64_t offset, std::size_t n) const
    {
        if (offset > bytes.size() || n > bytes.size() - offset)
            throw std::logic_error("access outside the file");
    }
};

#ifdef _WIN32
// The names go through the program's own UTF-16 conversion, so that long
// and non-ASCII names work here as they do in the code under test; the
// files themselves are read and written with plain Win32 calls.
inline std::wstring Wide(const std::string& path) { return WidePath(path, FileOperation::Open); }

inline std::string ReadWhole(const std::string& path)
{
    HANDLE file = ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string bytes;
    char chunk[65536];
    DWORD got = 0;
    while (::ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
    ::CloseHandle(file);
    return bytes;
}

inline void WriteWhole(const std::string& path, const std::string& bytes)
{
    HANDLE file = ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path << ": " << SystemMessage(::GetLastError());
    DWORD put = 0;
    BOOL ok = bytes.empty() || ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
    ::CloseHandle(file);
    ASSERT_TRUE(ok && put == bytes.size()) << path;
}

inline bool Exists(const std::string& path)
{
    return ::GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline void MakeFolder(const std::string& path)
{
    ASSERT_TRUE(::CreateDirectoryW(Wide(path).c_str(), nullptr)) << path << ": " << SystemMessage(::GetLastError());
}

inline void RemoveFile(const std::string& path)
{
    ASSERT_TRUE(::DeleteFileW(Wide(path).c_str())) << path << ": " << SystemMessage(::GetLastError());
}

// Handles count here as descriptors do on POSIX: a file left open by the
// code under test shows as one more. Wine answers GetProcessHandleCount
// with 0, so there the handle values are tried one by one; a test process
// holds far fewer than the range tried. Some handles are opened once and
// kept for good: by the unwinder at the first exception thrown (four,
// under wine), and by GoogleTest at a thread's first SCOPED_TRACE (its
// thread-local storage watches the thread through a handle). Both happen
// before the first count, so that they are not taken for files left open.
inline int OpenDescriptorCount()
{
    static const bool settled = [] {
        try {
            throw 0;
        } catch (int) {
        }
        SCOPED_TRACE("");
        return true;
    }();
    (void)settled;
    DWORD count = 0;
    if (::GetProcessHandleCount(::GetCurrentProcess(), &count) && count > 0) return static_cast<int>(count);
    int open = 0;
    for (std::uintptr_t value = 4; value < 0x4000; value += 4) {
        DWORD flags = 0;
        if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++open;
    }
    return open;
}

// The system's words for a name that is not there, as FileError carries
// them: a missing last part, or a missing folder on the way to it.
inline std::string MissingFileReason() { return SystemMessage(ERROR_FILE_NOT_FOUND); }
inline std::string MissingFolderReason() { return SystemMessage(ERROR_PATH_NOT_FOUND); }

// Removes a tree, read-only and hidden entries included, without following
// links out of it.
inline void RemoveTree(const std::wstring& folder)
{
    WIN32_FIND_DATAW data{};
    HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring child = folder + L"\\" + name;
            ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            const bool isFolder = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
            if (isFolder && !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) RemoveTree(child);
            else if (isFolder) ::RemoveDirectoryW(child.c_str());
            else ::DeleteFileW(child.c_str());
        } while (::FindNextFileW(find, &data));
        ::FindClose(find);
    }
    ::RemoveDirectoryW(folder.c_str());
}

// A fresh folder per test, removed afterwards.
class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t temp[MAX_PATH + 1];
        DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
        ASSERT_GT(n, 0u);
        static unsigned serial = 0;
        for (int attempt = 0; attempt < 100 && dir.empty(); ++attempt) {
            std::wstring name = std::wstring(temp, n) + L"blevox-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                std::to_wstring(++serial);
            if (::CreateDirectoryW(name.c_str(), nullptr)) dir = Narrow(name);
        }
        ASSERT_FALSE(dir.empty()) << "no scratch folder";
    }
    void TearDown() override { RemoveTree(Wide(dir)); }

    std::string Path(const std::string& name) const { return dir + "\\" + name; }

    std::string dir;
};
#else
inline std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The same for files of tens or hundreds of MiB read many times, where a
// stream iterator takes seconds.
inline std::string ReadBig(const std::string& path)
{
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        bytes.resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        for (ssize_t n; done < bytes.size() && (n = ::pread(fd, &bytes[done], bytes.size() - done, done)) > 0;)
            done += static_cast<std::size_t>(n);
        bytes.resize(done);
    }
    ::close(fd);
    return bytes;
}

inline void WriteWhole(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

inline bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

inline void MakeFolder(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }

inline void RemoveFile(const std::string& path) { ASSERT_EQ(::unlink(path.c_str()), 0) << path; }

inline int OpenDescriptorCount()
{
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir)) ++count;
        ::closedir(dir);
    }
    return count;
}

inline std::string MissingFileReason() { return "No such file or directory"; }
inline std::string MissingFolderReason() { return "No such file or directory"; }

// Every name in a folder, sorted, lock files and hidden names included:
// what the system itself has there, past the file layer's own filters.
inline std::vector<std::string> NamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Runs `work` in a child process and returns what it said (a FileError
// said as its reason), so that a lock is met as another process meets it.
// `unprivileged`, the child first drops root for uid and gid 65534, so that
// a permission check is real even when the suite runs as root.
inline std::string InChild(const std::function<std::string()>& work, bool unprivileged = false)
{
    int pipefd[2];
    if (::pipe(pipefd) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        return "fork failed";
    }
    if (pid == 0) {
        ::close(pipefd[0]);
        std::string result;
        if (unprivileged && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            result = "cannot drop root";
        else {
            try {
                result = work();
            } catch (const FileError& e) {
                result = e.reason();
            } catch (...) {
                result = "failed";  // never back into the parent's tests
            }
        }
        (void)!::write(pipefd[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(pipefd[1]);
    std::string result;
    char chunk[256];
    for (ssize_t n; (n = ::read(pipefd[0], chunk, sizeof chunk)) > 0;) result.append(chunk, static_cast<std::size_t>(n));
    ::close(pipefd[0]);
    ::waitpid(pid, nullptr, 0);
    return result;
}

// Whether the file system under `dir` grants a write lease to a file of
// this user's that nothing else has open (not where leases are switched
// off, nor on most network file systems).
inline bool LeasesWorkIn(const std::string& dir)
{
    const std::string path = dir + "/.lease-probe";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // Through the layer's own call, which the build without the Linux-only
    // calls answers as a file system without leases does.
    const bool granted = ::fcntl(fd, F_SETSIG, SIGURG) == 0 && linux_calls::SetLease(fd, F_WRLCK) == 0;
    ::close(fd);
    ::unlink(path.c_str());
    return granted;
}

// A fresh folder per test, removed afterwards.
class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (::testing::TempDir().empty() ? "/tmp/" : ::testing::TempDir()) + "blevox-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        ::chmod(dir.c_str(), 0755);  // an unprivileged helper process must reach into it
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    std::string Path(const std::string& name) const { return dir + "/" + name; }

    std::string dir;
};
#endif

// Removes a folder and everything in it, if it is there.
inline void RemoveAll(const std::string& path)
{
#ifdef _WIN32
    RemoveTree(Wide(path));
#else
    std::system(("rm -rf '" + path + "'").c_str());
#endif
}

}  // namespace blevox::testing
