// Index files of xBase tables: the definitions of their tags, never their keys.
//
// Five formats carry a table's keys outside the .dbf:
//   .cdx  FoxPro / Visual FoxPro compound index: a tree of tag names whose
//         entries point at one compact tag header (1,024 bytes) per tag.
//   .mdx  dBase IV and later multiple index: a table of up to 47 tags at byte
//         544, each pointing at a tag header page.
//   .idx  FoxPro single index, compact (same header as a .cdx tag) or the
//         older 512-byte layout.
//   .ndx  dBase III single index, 512-byte header.
//   .ntx  Clipper / Harbour single index, 1,024-byte header.
// Only the headers are read. A file whose header does not hold together (an
// offset past the end, a length beyond its field, a tree that loops) is
// damaged: it yields no tags and a reason, never a partial answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class IndexFormat { Cdx, Mdx, Idx, Ndx, Ntx };

// One tag (an order): its name and the expressions as the file stores them,
// in the table's own 8-bit text.
struct IndexTag {
  std::string name;           // the tag name; a single-index file's own name when it has none
  std::string keyExpression;  // never empty
  std::string forExpression;  // empty when the tag has no FOR filter
  bool unique = false;        // xBase UNIQUE: only the first record of each key is indexed
  bool candidate = false;     // Visual FoxPro candidate key: no two records share the key
  bool descending = false;
};

struct IndexFile {
  std::string path;
  IndexFormat format = IndexFormat::Cdx;
  std::vector<IndexTag> tags;
};

// An index file that was not used, and why, for the run's messages.
struct IndexFileProblem {
  std::string path;
  std::string reason;
};

// What the index files beside a table hold.
struct TableIndexes {
  std::vector<IndexFile> files;
  std::vector<IndexFileProblem> skipped;
};

// The format an index file's extension names (any case); nothing for others.
std::optional<IndexFormat> IndexFormatForPath(std::string_view path);

// Reads the tag definitions of one index file. On failure returns nothing and
// sets `reason` (the file cannot be opened, is not of its format, is damaged).
std::optional<IndexFile> ReadIndexFile(const std::string& path, IndexFormat format,
                                       std::string& reason);

// Finds and reads the index files that belong to the table at `tablePath`:
//  - its structural index: the .cdx or .mdx file with the table's name (the
//    extension in any case, the name as the table's or in any case), whether
//    or not the table's header flag says there is one; `headerSaysStructural`
//    (header byte 28, bit 0) only adds a message when none is found;
//  - single-index files (.idx, .ndx, .ntx) in the table's folder whose name
//    begins with the table's name, ignoring case; and when the table is the
//    only .dbf file of its folder, every single-index file there.
// Files are taken in name order; damaged and unreadable ones go to `skipped`.
TableIndexes FindTableIndexes(const std::string& tablePath, bool headerSaysStructural);
