#pragma once
// The lines of a batch run, each entry's in the order of the file list, however the files finish.
//
// A failure goes to standard error in its place among the lines: the lines
// before it are written first. In JSON everything goes to standard output,
// so a script reads one stream. Each entry is counted in the tally once.

#include "batch_folders.hpp"
#include "batch_run.hpp"
#include "report_lines.hpp"
#include "run_workers.hpp"

#include <cstddef>
#include <iosfwd>
#include <set>
#include <string>

namespace blevox::batch {

class ProgressLine;

class OrderedPrinter {
public:
    OrderedPrinter(std::ostream& out, std::ostream& err, ProgressLine& progress, const BatchFolders& folders,
                   const RunSettings& settings);

    // The next entry in order, finished or (the run stopped, no worker
    // left) never started. Nothing of it is kept but its count in the tally
    // (and a folder or journal left alone, told once).
    void Print(const Entry& entry, const EntryRun& run);
    // Writes the lines still held, so a program reading them as they come
    // sees each file when it is done.
    void Flush();

    std::size_t filesDone() const { return filesDone_; }
    const Tally& tally() const { return tally_; }

private:
    void ReportEntry(const Entry& entry, const EntryRun& run);
    // Writes and flushes; once standard output fails, the run is stopped.
    void Tell(const std::string& lines);

    std::ostream& out_;
    std::ostream& err_;
    ProgressLine& progress_;
    const BatchFolders& folders_;
    const RunSettings& settings_;
    std::string lines_, failures_;
    std::set<std::size_t> toldFolders_;  // a folder left alone is told once, at its first file
    std::set<std::string> toldJournals_;  // and so is a journal left alone
    Tally tally_;
    std::size_t filesDone_ = 0;
};

}  // namespace blevox::batch
