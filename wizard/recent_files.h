// The recent source tables and target databases, per user: the last one of each
// kind ("LastDBFFile", "LastMDBFile") and two lists of ten ("DBFfiles0" ...
// "DBFfiles9", "MDBfiles0" ... "MDBfiles9"), most recent first. Nothing about
// the store is ever reported: a read failure gives an empty value, a write
// failure is ignored.
//
// The store is an INI file under the user's configuration folder
// ($XDG_CONFIG_HOME, else ~/.config) with one section named after the key path
// "Software\Fernwold\Wizards"; the value names are its keys.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

class QComboBox;

namespace wizard {

// Positions of a recent list.
inline constexpr int kRecentListSize = 10;
// Longest value that reads back, terminator included.
inline constexpr size_t kRecentValueLimit = 255;
// Size of the callers' path buffers.
inline constexpr size_t kRecentBufferSize = 260;

// Path of the store's file.
std::string recentStorePath();

// Reads `name` into `buffer` (at least kRecentBufferSize bytes): true when the
// value exists and has at most kRecentValueLimit - 1 characters; otherwise the
// buffer becomes empty and the result is false. Never creates the store.
bool readRecentValue(std::string_view name, std::span<char> buffer);
// Stores `text` under `name`, creating the store when it is missing.
void writeRecentValue(std::string_view name, std::string_view text);
// Appends the non-empty entries of list `listName`, position 0 first, to the
// drop-down list of `box`.
void fillRecentList(QComboBox& box, std::string_view listName);
// Puts `path` at the head of list `listName`: the old entries follow in their
// order, without those equal to `path` ignoring case; all ten positions are
// written, empty ones as empty strings; what falls past position 9 is dropped.
void addRecentFile(std::string_view path, std::string_view listName);

}  // namespace wizard
