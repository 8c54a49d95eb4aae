#pragma once
// A folder of the real file system for a test, removed with everything in it.

#include <windows.h>

#include <string>

namespace blevox {

class ScratchFolder {
public:
    // In the temporary folder, named after the prefix and the process.
    explicit ScratchFolder(const std::wstring& prefix)
    {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        path_ = std::wstring(base) + prefix + std::to_wstring(GetCurrentProcessId());
        made_ = CreateDirectoryW(path_.c_str(), nullptr);
    }
    ~ScratchFolder() { RemoveAll(path_); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    bool made() const { return made_; }
    const std::wstring& path() const { return path_; }

    std::wstring Folder(const std::wstring& name) const
    {
        std::wstring path = path_ + L"\\" + name;
        CreateDirectoryW(path.c_str(), nullptr);
        return path;
    }
    // A new file with the given bytes; false when it could not be made.
    bool File(const std::wstring& name, const std::string& bytes = {}) const
    {
        HANDLE file = CreateFileW((path_ + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        DWORD written = 0;
        bool ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
        CloseHandle(file);
        return ok;
    }

private:
    static void RemoveAll(const std::wstring& path)
    {
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = data.cFileName;
                if (name == L"." || name == L"..") continue;
                std::wstring child = path + L"\\" + name;
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveAll(child);
                else DeleteFileW(child.c_str());
            } while (FindNextFileW(find, &data));
            FindClose(find);
        }
        RemoveDirectoryW(path.c_str());
    }

    std::wstring path_;
    bool made_ = false;
};

}  // namespace blevox
