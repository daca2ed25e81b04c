/*
 * Writes and reads the fixed character fields of a ConversionJob, always ending what it writes
 * with a terminator, and puts a whole job back to its starting values.
 */
#include "job/conversion_job.h"

#include <algorithm>

void setTextField(std::span<char> field, std::string_view text) {
  // An empty field has no room even for the terminator, and size() - 1 would wrap around to a huge
  // length.
  if (field.empty()) return;
  size_t length = std::min(text.size(), field.size() - 1);
  std::memmove(field.data(), text.data(), length);
  field[length] = '\0';
}

std::string_view textField(std::span<const char> field) {
  auto end = std::find(field.begin(), field.end(), '\0');
  return std::string_view(field.data(), static_cast<size_t>(end - field.begin()));
}

// Assigns each field by name, so a field added to ConversionJob needs a line here that agrees with
// its initializer in the struct.
void resetToDefaults(ConversionJob& job) {
  // Fills the whole array, so nothing of an older, longer text is left behind the terminator.
  auto clear = [](auto& field) { std::fill(std::begin(field), std::end(field), '\0'); };
  job.titleFont = nullptr;
  clear(job.sourcePath);
  // Only the pointer is dropped; the table is not closed here.
  job.sourceTable = nullptr;
  job.codePageScore = 0;
  clear(job.targetPath);
  clear(job.outputFolder);
  clear(job.dbcPath);
  job.overwriteFile = 0;
  job.overwriteTable = 1;
  job.progressWindow = nullptr;
  job.removeTrailingSpaces = 1;
  job.removeCrLf = 1;
  job.logicalAsChar = 0;
  job.createIndexes = 0;
  job.codePage = kCodePageAnsi;
  job.languageIndex = 0;
  job.languageName.clear();
  job.version = kVersion40;
  job.hasNullFlags = 0;
  job.dateOrder = kDateMonthDayYear;
  clear(job.filter);
  job.skipDeleted = 0;
  job.sourceCharset = 0;
  job.importRecords = 1;
  job.maxLength = 0;
  job.autoLimit = 0;
  job.cancelRequested.store(0);
  job.importedCount = 0;
  job.columnList.clear();
  job.firstColumn = 0;
  job.lastColumn = 0;
  job.typeChanges.clear();
  clear(job.orderText);
  job.logEnabled = 0;
  job.openWhenDone = 1;
  job.batch = 0;
  job.wait = 0;
  job.silent = 0;
  clear(job.statusPath);
}
