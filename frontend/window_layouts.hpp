#pragma once
// The windows' texts and geometry, in twips (1/1440 inch), once for every
// front end. Texts are UTF-8 and reproduced space for space: their runs of
// spaces place words on the wrapped lines.

#include <string>
#include <vector>

namespace blevox {

// The face the windows were laid out for; a front end without it picks the
// nearest it has.
constexpr const char* kWindowFont = "MS Sans Serif";

struct ControlLayout {
    const char* name;
    int left, top, width, height;  // a height of 0 fits the text
    double points;
    std::string text;
    const char* accessibleName = nullptr;  // what a screen reader calls a control with no text of its own
};

struct MainWindowLayout {
    std::string caption;
    int width, height;  // client area
    ControlLayout drives, folders, files, exit, label;  // Drive1, Dir1, File1, Command1, Label1
};

// A notice with fixed texts and one OK button.
struct NoticeLayout {
    int width, height;  // client area; a height of 0 fits the labels
    ControlLayout ok;   // a top of 0: under the labels
    std::vector<ControlLayout> labels;
};

struct WaitLayout {
    std::string caption;  // the whole message
    int width;            // client area; it has no height
};

MainWindowLayout MainLayout();
NoticeLayout HighLayout();
NoticeLayout NobmpLayout();
NoticeLayout TxtdunLayout();
NoticeLayout FailureLayout(const std::string& message);
WaitLayout TexpwtLayout();

// What the lists say when a drive or folder picked in them cannot be read;
// the lists then stay where they were.
std::string UnreadableDriveText(const std::string& drive, const std::string& reason);
std::string UnreadableFolderText(const std::string& folder, const std::string& reason);

// The read-only field of the failure notice that holds a long path whole.
constexpr const char* kPathFieldName = "Path";

}  // namespace blevox
