#pragma once

#include "conversion_runner.hpp"
#include "convert_command.hpp"
#include "file_system.hpp"
#include "notice_windows.hpp"

#include <QWidget>

class QPushButton;

namespace blevox {

constexpr int kEnterKey = 13;

class DriveBox;
class FileList;
class FolderList;
class WrappedLabel;

// The main window: walk drives and folders to an MDL file and convert it
// with a double-click or Enter.
class BlevoxWindow : public QWidget {
    Q_OBJECT

public:
    explicit BlevoxWindow(QWidget* parent = nullptr);
    // Converts through the given file system, so tests can slow it down or
    // make it fail.
    explicit BlevoxWindow(FileSystem& system, QWidget* parent = nullptr);

    DriveBox* Drive1;
    FolderList* Dir1;
    FileList* File1;
    QPushButton* Command1;
    WrappedLabel* Label1;

    WindowNotices notices;
    BackgroundRunner runner;
    ConvertCommand command;  // holds selectedFile

    const std::string& selectedFile() const { return command.selectedFile; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Drive1_Change();
    void Dir1_Change();
    void File1_Click();
    void File1_DblClick();
    void File1_KeyPress(int keyAscii);
    void Command1_Click();
    void ShowProblem(const QString& message, const QString& path);
};

}  // namespace blevox
