#pragma once
// The journal's bytes on disk: its header and records, written and read.
//
// Layout, all numbers little-endian:
//   header  "BLEVOXJ3", u64 tag, u64 file index, u64 file device, u64
//           file birth (0: none known; see FileIdentity), u64 size, u32 n,
//           n start bytes, u32 CRC
//   record  "REC2", u32 body length, u32 count, u64 first offset, body, u32
//           CRC (of the tag, then the record)
//   body    per change: its offset's distance from the one before (the
//           first: from the first offset) in 7-bit groups, low first, then
//           the four bytes it replaced (the dot between them never changes)
//   page    "PAG1", then as a record, but its body is the bytes under
//           chained changes (each four or five bytes after the one before,
//           so their windows cover every byte of it) from the first offset
//           on: each window's as it held them just before its rewrite, a
//           byte two share as the left one found it. Its changes are the
//           references the rewriter finds in it, exactly the ones the run
//           recorded, so it reads back as the same changes a REC2 of them
//           would, in no more bytes than it covers
//   cleared "BLEVOXJ0" over the header's magic: a reused journal between
//           two files, or one whose run is done
//
// The writer keeps chained changes as pages wherever that takes fewer bytes
// than their compact entries (about four bytes a change against five), and
// the rest as REC2, in file order.
//
// A record is made durable before any of its changes is written, so only
// the last record can be torn by a crash, and its changes never reached
// the file: reading stops at the first record that does not check out. A
// reused journal still holds, past the end of its newest record, whole
// records of earlier files; the tag, new for every conversion, is what
// makes them fail their CRC. Journals of the release before ("BLEVOXJ2",
// the same without the device and birth, read as 0) are still read.
//
// Refused on reading, as if torn: a header whose CRC fails, one that keeps
// more start bytes than a header holds, a record whose claimed body does
// not fit in the journal or exceeds what the writer ever makes, a body
// that does not decode into exactly its count of changes, and a page
// whose references are not exactly its count, its first at its first
// offset and its last ending where the page ends. So nothing a
// journal says can make the reader allocate more than the journal holds.

#include "file_system.hpp"
#include "texture_refs.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace blevox::journal {

// How many of a file's first bytes a header keeps, to tell it from another
// file of the same size.
constexpr std::size_t kStartBytes = 64;
// A reused journal takes turns between two places for its record, so that
// a new record is not written over the last one before that one's clearing
// is on storage: a crash then could leave the last file's header whole and
// some of its records gone, and undoing only the rest would convert the
// file twice where they were. The new record's first sync stores the last
// one's clearing with it.
constexpr std::uint64_t kSecondStart = 2048;
// A reused journal is made this long, cleared, before its first record.
constexpr std::size_t kReusedSize = 4096;
// The most changes one record holds; the writer splits a longer list. No
// record a real run writes comes near the bound on its body it implies.
constexpr std::size_t kMostChanges = 1u << 20;

struct Header {
    std::uint64_t at = 0;  // where in the journal it starts
    std::uint64_t index = 0, size = 0;
    // Of the file, as in FileIdentity; 0 in a header of the release before.
    std::uint64_t device = 0, birth = 0;
    std::vector<unsigned char> start;
    std::size_t length = 0;  // bytes of the journal it takes
    std::uint32_t seed = 0;  // the records' CRC starts here
};

struct RecordPlace {
    std::uint64_t at;
    std::uint32_t length;  // of the body
    std::uint32_t count;
    std::uint64_t first;
    bool page = false;  // the bytes found, not one entry per change
};

// Where a tag starts every record's CRC.
std::uint32_t SeedOf(std::uint64_t tag);

// A header for a run with `tag` of the file `index` on `device` born
// `birth`, `size` bytes long, whose first bytes are `start`.
std::vector<unsigned char> EncodeHeader(std::uint64_t tag, std::uint64_t index, std::uint64_t size,
                                        const std::vector<unsigned char>& start, std::uint64_t device = 0,
                                        std::uint64_t birth = 0);

// The records of `changes` (in file order), appended to `out`, each after
// `prefix` (what frames a record where it is kept): pages and REC2s of at
// most kMostChanges changes each. With `places`, where each record starts
// in `out` is added to it, so its writer can read them back without
// looking for them.
void EncodeRecords(const std::vector<FileChange>& changes, std::uint32_t seed, std::vector<unsigned char>& out,
                   std::vector<RecordPlace>* places = nullptr, const std::vector<unsigned char>& prefix = {});

// False when no whole header is at `at`: it never became whole (then no
// change was written), or it was cleared once its run was done.
bool ReadHeader(RandomAccessFile& journal, std::uint64_t journalSize, Header& h, std::uint64_t at = 0);

// Every whole record after the header, in the order written.
std::vector<RecordPlace> FindRecords(RandomAccessFile& journal, std::uint64_t journalSize, const Header& h);

// Whether a whole record whose CRC starts at `seed` is at `at`; `place`
// tells where it is. RecordLength is how many bytes it takes.
bool CheckRecordAt(RandomAccessFile& journal, std::uint64_t journalSize, std::uint64_t at, std::uint32_t seed,
                   RecordPlace& place);
std::uint64_t RecordLength(const RecordPlace& place);

// The changes of a record that FindRecords found.
std::vector<FileChange> ReadRecord(RandomAccessFile& journal, const RecordPlace& place);

// The bytes that clear a header: its magic overwritten.
extern const char kCleared[8];

// Whether the journal carries the mark of the program's own reused
// journals, holding no record: cleared at its first place, or still the
// zeros it was made with. Only such a journal is removed as abandoned.
bool CarriesClearedMark(RandomAccessFile& journal, std::uint64_t journalSize);

}  // namespace blevox::journal
