#pragma once
// The convert command: what the file list's requests do, and which notice
// each outcome shows, for every front end.

#include "convert_file.hpp"
#include "notices.hpp"

#include <functional>
#include <string>

namespace blevox {

// Carries out a conversion's long part for the convert command. A window
// program keeps its windows painted meanwhile and drops what the user does,
// so that a click made while waiting cannot start a second run afterwards.
class ConversionRunner {
public:
    virtual ~ConversionRunner() = default;
    virtual void Run(const std::function<void()>& work) = 0;
};

// The key code of Enter, as a file list reports a key press.
constexpr int kEnterKey = 13;

// The conversion as the file list raises it: which notices to show, and
// when, for each outcome. The main window owns one and sets selectedFile
// whenever the user selects a file.
class ConvertCommand {
public:
    ConvertCommand(Notices& notices, FileSystem& system, ConversionOptions options = {});

    std::string selectedFile;

    void SetRunner(ConversionRunner* runner) { runner_ = runner; }

    // The user asked for the selected file to be converted (a double-click,
    // Enter): a prompt when nothing was ever selected, else a conversion.
    void ConvertRequested();
    // A key pressed in the file list: Enter asks for the conversion, every
    // other key does nothing. Whether it was Enter.
    bool File1_KeyPress(int keyAscii);
    void ConvertSelectedFile();

private:
    Notices& notices_;
    FileSystem& system_;
    ConversionOptions options_;
    ConversionRunner* runner_ = nullptr;
};

}  // namespace blevox
