// The settings file: the user's preferred options, in the INI file named
// after the program (its name with ".ini", beside it). Read once at start,
// before the arguments; written when the wizard finishes with "Save new
// settings" checked.
#pragma once

#include <string>

#include "job/conversion_job.h"

// The program's path with the extension of its file name replaced by ".ini",
// or ".ini" appended when the name has none. Empty when the program path is unknown.
std::string settingsFilePath();
std::string settingsFilePathFor(std::string_view programPath);

// The per-user settings file, used when the program's folder cannot be
// written: "varnholt/varnholtwiz.ini" in the user's configuration folder.
// Empty when no home folder is known.
std::string userSettingsFilePath();

// Reads the fourteen settings into the job from the per-user settings file
// when it exists (settings saved there are the newer ones), else from the
// program's. A missing file or key gives the
// built-in default of that setting (which for "CodePage" is 0, not the job's 1).
void loadSettings(ConversionJob& job);
void loadSettings(ConversionJob& job, const std::string& file);

// Writes the fourteen settings, creating the file when missing. False when the
// file cannot be written; it is then left as it was.
bool saveSettings(const ConversionJob& job);
bool saveSettings(const ConversionJob& job, const std::string& file);

// Writes the settings where the user can write: the program's settings file,
// else the per-user one. The file written, or empty when neither could be.
std::string saveSettingsWhereWritable(const ConversionJob& job);
