#pragma once

#include "notices.hpp"
#include "random_access_file.hpp"
#include "texture_refs.hpp"

#include <string>

namespace blevox {

class FileError;

constexpr int kEnterKey = 13;

// The conversion as the file list raises it. The main window owns one and
// sets selectedFile whenever the user selects a file.
class ConvertCommand {
public:
    explicit ConvertCommand(Notices& notices);
    ConvertCommand(Notices& notices, FileOpener& opener, std::size_t blockSize = kDefaultBlockSize);

    std::string selectedFile;
    bool converted = false;  // outcome of the last run

    void File1_DblClick();
    void File1_KeyPress(int keyAscii);
    void ConvertSelectedFile();

private:
    Notices& notices_;
    FileOpener& opener_;
    std::size_t blockSize_;
};

// The words of the failure notice: which file, what failed and why, and
// what state the file is left in.
std::string FailureMessage(const FileError& error, bool mayBePartlyConverted);

}  // namespace blevox
