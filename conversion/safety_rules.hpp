#pragma once
// The rules that keep a user's model safe, stated once; the code that keeps
// each says "rule N" where it does. A new mechanism needs a rule here that
// no existing one serves. What each rule guards against, and where it
// lives, is the table in docs/architecture.md ("The safety mechanisms").
//
// (1) Before any byte of a model changes, the bytes it replaces are in a
//     record of the run, and that record is on storage.
//
// (2) A record is cleared only after the model's converted bytes are on
//     storage. So after any stop (a kill, a crash, a power cut, a full
//     disk) every model is its original, one whole conversion, or under a
//     record that turns it back into its original.
//
// (3) A record is applied only to the file it names: its number (device
//     and index) and, where the system tells it, its birth, its size and
//     its first bytes. A record whose file no longer exists (a new file
//     took the number) is removed, not applied and not left to refuse the
//     new file; one that may still be the file's is refused in words the
//     user can act on.
//
// (4) Undoing goes newest first, and a byte is put back only where it still
//     holds what the run wrote or what it found: a record never turns
//     another program's bytes into old ones.
//
// (5) A record or a folder of the program's own is used only if this
//     user, or the model's owner, could have written it: reached without a
//     link from the folder that holds the model (or the user's state
//     folder), a regular file with one name or a real folder, owned by one
//     of them, writable by nobody else.
//
// (6) Every name the program makes, judges or removes beside a model goes
//     through the folder that holds the model, checked to hold it still: a
//     folder swapped for a link during a run is never written.
//
// (7) A run converts only what it found: each file and folder as its
//     folder's listing told it, a folder listed only while it is still the
//     one found, a file converted only while its name still leads to the
//     file found.
//
// (8) One conversion of a file at a time, whoever runs it: the file is
//     locked while it is converted, and a batch run holds each folder it
//     works in (the folder's own lock where the system has one, and its
//     record's) for the whole run.
//
// (9) In a batch run a file's DONE in the run's record is written only
//     after its converted bytes are on storage; a file's newest entry in
//     the record says whether it is to undo or finished; an entry counts
//     as finished only while the file's bytes still match its digest;
//     where a file has an open entry or a journal of its own, that wins.
//     So the same command again, after any end, converts each file once
//     overall.
//
// (10) A record goes only after a run that converted every file (or found
//      it unchanged), once its summary is out and every record of the run
//      is on storage with nothing open in it. Anything short of every file
//      keeps it.
//
// (11) Another program's writes are kept. Where nothing holds other
//      programs off, every write first reads again the bytes it carries,
//      and the end reads back every window; where the system holds them
//      off (a write lease on Linux, sharing only reading on Windows), the
//      checks run from the first moment it no longer does. A file changed
//      elsewhere is reported and left with the other program's bytes.
//
// (12) Nothing is written that the file does not store: its length never
//      changes, and a hole stays a hole.
//
// (13) A backup is the file as the run found it, complete and on storage,
//      name and all, before the first change; it never replaces a file, and
//      something already at its name counts as the backup only if this user
//      or the file's owner could have made it and it holds the file's bytes.
