#pragma once
// The Qt main window: the three lists, EXIT and the instructions.

#include "conversion_runner.hpp"
#include "convert_command.hpp"
#include "file_system.hpp"
#include "notice_windows.hpp"

#include "refresh_pace.hpp"

#include <QFileSystemWatcher>
#include <QTimer>
#include <QWidget>

class QPushButton;

namespace blevox {

class DriveBox;
class FileList;
class FolderList;
class WrappedLabel;

// The main window: walk drives and folders to an MDL file and convert it
// with a double-click or Enter.
class BlevoxWindow : public QWidget {
    Q_OBJECT

public:
    // When the drive and folder lists are filled: at once, or right after
    // the window is first shown, so that the window system maps it while
    // the folder, the drives and the fonts load. Either way they are filled
    // before the window is first painted.
    enum class Fill { AtOnce, AfterFirstShow };

    // Lists folders and converts through the given file system: the
    // program's main passes the system's own, tests may slow it down or
    // make it fail.
    explicit BlevoxWindow(FileSystem& system, Fill fill = Fill::AtOnce);

    DriveBox* Drive1 = nullptr;
    FolderList* Dir1 = nullptr;
    FileList* File1 = nullptr;
    QPushButton* Command1 = nullptr;
    WrappedLabel* Label1 = nullptr;

    WindowNotices notices;
    BackgroundRunner runner;
    ConvertCommand command;  // holds selectedFile

    const std::string& selectedFile() const { return command.selectedFile; }

    // Reads the folder's lists again, as F5 does and as a change in the
    // folder does a moment later. selectedFile stays as it is; during a
    // conversion the lists are read once its notice is up.
    void Refresh();

    void setVisible(bool visible) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildControls();
    void OpenStartFolder();
    void Drive1_Change();
    void Dir1_Change();
    void File1_Click();
    void File1_DblClick();
    void File1_KeyPress(int keyAscii);
    void Command1_Click();
    void ShowProblem(const QString& message, const QString& path);
    void Watch(const QString& folder);
    void RefreshIfPutOff();

    FileSystem& system_;
    bool filled_ = false;
    QFileSystemWatcher watcher_;
    QTimer changed_;  // from the first change of a burst to the reading
    RefreshPace pace_;
    bool converting_ = false;  // from the request to its outcome notice
    bool putOff_ = false;      // a reading asked for meanwhile
};

}  // namespace blevox
