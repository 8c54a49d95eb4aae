#pragma once
// The Win32 main window: the three lists, EXIT and the instructions.

#include "conversion_runner.hpp"
#include "convert_command.hpp"
#include "file_chooser.hpp"
#include "folder_watch.hpp"
#include "refresh_pace.hpp"
#include "notice_windows.hpp"
#include "window.hpp"

#include <memory>
#include <string>

namespace blevox {

// The main window: walk drives and folders to an MDL file and convert it
// with a double-click or Enter.
class BlevoxWindow final : public Window {
public:
    // Lists folders and converts through the given file system: the
    // program's main passes the system's own, tests may pass another.
    explicit BlevoxWindow(FileSystem& system);

    void Show();

    std::unique_ptr<DriveBox> Drive1;
    std::unique_ptr<FolderList> Dir1;
    std::unique_ptr<FileList> File1;
    HWND Command1 = nullptr;
    HWND Label1 = nullptr;

    WindowNotices notices;
    BackgroundRunner runner;
    ConvertCommand command;  // holds selectedFile

    const std::string& selectedFile() const { return command.selectedFile; }

    // Reads the folder's lists again, as F5 does and as a change in the
    // folder does a moment later. selectedFile stays as it is; during a
    // conversion the lists are read once its notice is up.
    void Refresh();

protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void Layout(UINT dpi);
    void Drive1_Change();
    void Dir1_Change();
    void File1_Click();
    void File1_DblClick();
    void File1_KeyPress(int keyAscii);
    void Command1_Click();
    void ShowProblem(const std::string& message);  // UTF-8
    void CloseIfAsked();
    void RefreshIfPutOff();

    bool closeWhenDone_ = false;
    std::unique_ptr<FolderWatch> watch_;
    RefreshPace pace_;
    bool refreshDue_ = false;  // the timer from a change to the reading is set
    bool converting_ = false;  // from the request to its outcome notice
    bool putOff_ = false;      // a reading asked for meanwhile

    FontHandle exitFont_, labelFont_, listFont_;
};

}  // namespace blevox
