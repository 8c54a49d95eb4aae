#pragma once
// Standard descriptors 0, 1 and 2 held open before any file is opened.

namespace blevox {

// A program started with a standard stream closed (`cmd >&-`, a launcher,
// a cron job) would be handed that descriptor by its next open(): a model
// file or a journal would become "standard output", and the program's own
// lines would be written into it. Call first thing in main(), before any
// other file is opened: every one of descriptors 0, 1 and 2 that is closed
// is opened on the null device. False only when that cannot be done; the
// program must then not go on. Nothing to do on Windows, where files are
// never reached through the standard handles' numbers.
bool KeepStandardStreamsOpen();

}  // namespace blevox
