#pragma once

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

// The conversion as the file list raises it: which notices to show, and
// when, for each outcome. The main window owns one and sets selectedFile
// whenever the user selects a file.
class ConvertCommand {
public:
    explicit ConvertCommand(Notices& notices);
    ConvertCommand(Notices& notices, FileSystem& system, ConversionOptions options = {});

    std::string selectedFile;
    bool converted = false;  // outcome of the last run

    void SetRunner(ConversionRunner* runner) { runner_ = runner; }

    // The user asked for the selected file to be converted: a prompt when
    // nothing was ever selected, else a conversion.
    void ConvertRequested();
    void ConvertSelectedFile();

    const ConversionOutcome& lastOutcome() const { return outcome_; }

private:
    Notices& notices_;
    FileSystem& system_;
    ConversionOptions options_;
    ConversionRunner* runner_ = nullptr;
    ConversionOutcome outcome_;
};

}  // namespace blevox
