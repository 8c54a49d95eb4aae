#include "convert_command.hpp"

#include "file_error.hpp"
#include "posix_file.hpp"

namespace blevox {
namespace {

PosixOpener& SystemOpener()
{
    static PosixOpener opener;
    return opener;
}

}  // namespace

ConvertCommand::ConvertCommand(Notices& notices) : ConvertCommand(notices, SystemOpener()) {}

ConvertCommand::ConvertCommand(Notices& notices, FileOpener& opener, std::size_t blockSize)
    : notices_(notices), opener_(opener), blockSize_(blockSize)
{
}

void ConvertCommand::File1_DblClick()
{
    // A double-click before anything was ever selected gets the same prompt
    // as Enter: an empty name must never reach the file system.
    if (selectedFile.empty()) {
        notices_.Show(Notice::high);
        return;
    }
    ConvertSelectedFile();
}

void ConvertCommand::File1_KeyPress(int keyAscii)
{
    if (keyAscii != kEnterKey) return;
    if (selectedFile.empty()) notices_.Show(Notice::high);
    if (!selectedFile.empty()) ConvertSelectedFile();
}

void ConvertCommand::ConvertSelectedFile()
{
    converted = false;
    std::unique_ptr<RandomAccessFile> file;
    try {
        file = opener_.OpenExisting(selectedFile);
    } catch (const FileError& e) {
        notices_.ShowFailure(FailureMessage(e, false));
        return;
    }

    notices_.Show(Notice::texpwt);
    RewriteStats stats;
    try {
        converted = RewriteTextureRefs(*file, stats, blockSize_);
        // The outcome is only claimed once the changes are on storage and
        // the close has gone through.
        if (stats.wroteAny) file->Flush();
        file->Close();
    } catch (const FileError& e) {
        file.reset();
        converted = false;
        notices_.Hide(Notice::texpwt);
        notices_.ShowFailure(FailureMessage(e, stats.wroteAny));
        return;
    }
    file.reset();
    notices_.Hide(Notice::texpwt);
    notices_.Show(converted ? Notice::txtdun : Notice::nobmp);
}

std::string FailureMessage(const FileError& error, bool mayBePartlyConverted)
{
    std::string text = "The file could not be converted.\n\n" + error.path() + "\n\n" + "Could not " +
                       Describe(error.operation()) + ": " + error.reason() + ".\n\n";
    if (mayBePartlyConverted)
        text += "The file may be partly converted. Converting it again once the problem is "
                "solved finishes it.";
    else
        text += "The file was not changed.";
    return text;
}

}  // namespace blevox
