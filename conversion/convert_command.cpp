#include "convert_command.hpp"

#include <utility>

namespace blevox {

ConvertCommand::ConvertCommand(Notices& notices, FileSystem& system, ConversionOptions options)
    : notices_(notices), system_(system), options_(std::move(options))
{
}

void ConvertCommand::ConvertRequested()
{
    // An empty name must never reach the file system, whichever way the
    // request came.
    if (selectedFile.empty()) notices_.Show(Notice::high);
    if (!selectedFile.empty()) ConvertSelectedFile();
}

bool ConvertCommand::File1_KeyPress(int keyAscii)
{
    if (keyAscii != kEnterKey) return false;
    ConvertRequested();
    return true;
}

void ConvertCommand::ConvertSelectedFile()
{
    FileConversion conversion(system_, selectedFile, options_);
    if (!conversion.Open()) {
        notices_.ShowFailure(DescribeFailure(conversion.outcome()));
        return;
    }

    notices_.Show(Notice::texpwt);
    if (runner_) runner_->Run([&] { conversion.Run(); });
    else conversion.Run();
    notices_.Hide(Notice::texpwt);

    const ConversionOutcome& outcome = conversion.outcome();
    switch (outcome.result) {
    case ConversionOutcome::Result::Failed: notices_.ShowFailure(DescribeFailure(outcome)); break;
    case ConversionOutcome::Result::NothingFound: notices_.Show(Notice::nobmp); break;
    case ConversionOutcome::Result::Stopped: break;  // the window never asks a conversion to stop
    case ConversionOutcome::Result::Converted: notices_.Show(Notice::txtdun); break;
    }
}

}  // namespace blevox
