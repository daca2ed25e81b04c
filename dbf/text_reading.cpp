/*
 * Settles the reading by early return: an explicit choice leaves marked empty even if the header
 * has a mark, and a failed check keeps the OEM default.
 */
#include "dbf/text_reading.h"

#include "platform/codepage.h"

TextReading DecideTextReading(const DbfTable& table, TextChoice choice) {
  TextReading reading;
  if (choice != TextChoice::None) {
    reading.textIsAnsi = choice == TextChoice::Ansi;
    return reading;
  }
  const auto marked = TableCodePages(table);
  if (marked && !platform::codePagesOverridden() && platform::isCodePageSupported(marked->ansi) &&
      platform::isCodePageSupported(marked->oem)) {
    reading.textIsAnsi = marked->textIsAnsi;
    reading.marked = marked;
  }
  return reading;
}
