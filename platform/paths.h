// Where the program and the user's files live. Folders are returned without a
// trailing separator unless the function says otherwise.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Full path of the running executable; empty when the system cannot tell.
std::string programPath();

// The executable's folder up to and including its last "/"; empty when the
// program path is unknown.
std::string programFolder();

// The per-user configuration folder: $XDG_CONFIG_HOME when it is an absolute
// path, else ~/.config. Empty when no home folder is known.
std::string userConfigFolder();

// The per-user data folder, standing in for the roaming application-data
// folder: $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
// Empty when no home folder is known.
std::string userDataFolder();

// The part of `path` up to and including its last "/"; empty when it has none.
std::string_view folderPart(std::string_view path);

// The part of `path` after its last "/".
std::string_view fileNamePart(std::string_view path);

}  // namespace platform
