/*
 * Turns a ConversionJob into the argument text that sets up the same conversion again.
 * renderCommandLine goes through the options in a fixed order and hands each piece to addPiece,
 * which quotes it through shellWord and puts a space after it. Some switches are written even at
 * their default, others only when they differ from it. renderProgramCommandLine puts the program's
 * name in front, and showCommandLine passes that whole command to a report sink.
 */
#include "job/command_line.h"

#include "job/locales.h"

namespace {

// An allow list: a character not named here gets its word quoted. Braces are missing because
// shellWord judges them by the word as a whole.
bool isShellSafe(char c) {
  // Where char is signed, bytes from 0x80 up are negative, and the test below would miss them
  // without this cast.
  unsigned char u = static_cast<unsigned char>(c);
  if (u >= 0x80) return true;  // 8-bit text is never special to a shell
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '_':
    case '.':
    case '/':
    case ':':
    case '=':
    case ',':
    case '+':
    case '@':
    case '%':
    case '-':
      return true;
    default:
      return false;
  }
}

// An empty piece adds just its space, since shellWord returns an empty word unquoted; a shell then
// sees no word for it.
void addPiece(std::string& text, std::string_view piece) {
  text += shellWord(piece);
  text += ' ';
}

// The filter as the command line spells it: no "&", "|", "<" or ">", which
// shells take for operators and redirections.
std::string filterArgument(std::string_view filter) {
  std::string text;
  for (char c : filter) {
    // Each character is replaced on its own, so "AGE>30&A|B" becomes "AGE}30.AND.A.OR.B" and ">="
    // becomes "}=".
    switch (c) {
      case '&':
        text += ".AND.";
        break;
      case '|':
        text += ".OR.";
        break;
      case '<':
        text += '{';
        break;
      case '>':
        text += '}';
        break;
      default:
        text += c;
    }
  }
  return text;
}

}  // namespace

// Braces stand for "<" and ">" in filters; a shell expands them only as a
// pair with a "," or ".." inside, as in "A{1,B}".
bool mayBraceExpand(std::string_view word) {
  size_t open = word.find('{');
  if (open == std::string_view::npos) return false;
  size_t close = word.find('}', open);
  if (close == std::string_view::npos) return false;
  // For "A{1,B}", open is 1 and close is 5, so this holds "{1,B". The leading brace can stay
  // because neither search below matches it.
  std::string_view inside = word.substr(open, close - open);
  return inside.find(',') != std::string_view::npos || inside.find("..") != std::string_view::npos;
}

std::string shellWord(std::string_view word) {
  bool safe = !mayBraceExpand(word);
  // Braces pass here because mayBraceExpand has already decided about them.
  for (char c : word) safe = safe && (isShellSafe(c) || c == '{' || c == '}');
  if (safe) return std::string(word);
  std::string quoted = "'";
  for (char c : word) {
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and opens a new string: a'b becomes 'a'\''b'.
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  quoted += '\'';
  return quoted;
}

std::string renderCommandLine(const ConversionJob& job) {
  std::string text;
  addPiece(text, textField(job.sourcePath));
  if (job.sourceCharset == kSourceCharsetOem) addPiece(text, "/SOURCE=OEM");
  if (job.sourceCharset == kSourceCharsetAnsi) addPiece(text, "/SOURCE=ANSI");
  addPiece(text, textField(job.targetPath));
  addPiece(text, textField(job.dbcPath));
  // "SKIP" keeps an existing target file, so it must not come back as "1",
  // which deletes it.
  addPiece(text, job.overwriteFile == kOverwriteSkip ? "/OVERWRITE=SKIP"
                 : job.overwriteFile != 0            ? "/OVERWRITE=1"
                                                     : "/OVERWRITE=0");
  addPiece(text, job.overwriteTable == 1                ? "/OVERWRITETABLE=1"
                 : job.overwriteTable == kOverwriteSkip ? "/OVERWRITETABLE=SKIP"
                                                        : "/OVERWRITETABLE=0");
  switch (job.dateOrder) {
    case kDateDayMonthYear:
      addPiece(text, "/DD.MM.YYYY");
      break;
    case kDateMonthDayYear:
      addPiece(text, "/MM.DD.YYYY");
      break;
    case kDateYearMonthDay:
      addPiece(text, "/YYYY.MM.DD");
      break;
    default:
      break;
  }
  switch (job.codePage) {
    case kCodePageAsIs:
      addPiece(text, "/ASIS");
      break;
    case kCodePageAnsi:
      addPiece(text, "/ANSI");
      break;
    case kCodePageOem:
      addPiece(text, "/OEM");
      break;
    default:
      break;
  }
  if (job.importRecords == 0) addPiece(text, "/RECORDS=0");
  // Zero is the default of both limits, so a limit at zero is left out.
  if (job.maxLength != 0) addPiece(text, "/MAXLEN=" + std::to_string(job.maxLength));
  if (job.autoLimit != 0) addPiece(text, "/AUTOLIMIT=" + std::to_string(job.autoLimit));
  addPiece(text, "/VER=" + std::to_string(job.version));
  // localeStringFor gives the table's string for a list entry and languageName itself for the
  // custom entry, so the text carries a locale string and not a list name. The ";" in the table's
  // strings makes addPiece quote the piece.
  if (job.languageIndex != 0)
    addPiece(text, "/LANG=" + std::string(localeStringFor(job.languageIndex, job.languageName)));
  addPiece(text, job.removeTrailingSpaces != 0 ? "/REMTRAIL=1" : "/REMTRAIL=0");
  addPiece(text, job.removeCrLf != 0 ? "/REMCRLF=1" : "/REMCRLF=0");
  addPiece(text, job.skipDeleted != 0 ? "/SKIPDEL=1" : "/SKIPDEL=0");
  addPiece(text, job.logicalAsChar != 0 ? "/BOOLASCHAR=1" : "/BOOLASCHAR=0");
  // Off is the default: a line without it converts as it always did.
  if (job.createIndexes != 0) addPiece(text, "/INDEXES");
  // The operators are replaced before addPiece sees the text, so a simple filter such as "AGE>30"
  // ends up without quotes.
  if (job.filter[0] != '\0') addPiece(text, "/FILTER=" + filterArgument(textField(job.filter)));
  if (!job.columnList.empty()) {
    // Names are kept as ",A,B,"; a number range as given.
    std::string_view list = job.columnList;
    // ",A,B," becomes "A,B" and "2-5" stays as it is. A lone "," is empty after the first removal,
    // which is why the next line tests for that before calling back().
    if (list.front() == ',') list.remove_prefix(1);
    if (!list.empty() && list.back() == ',') list.remove_suffix(1);
    addPiece(text, "/COLUMNS=" + std::string(list));
  }
  if (job.orderText[0] != '\0') addPiece(text, "/ORDER=" + std::string(textField(job.orderText)));
  for (const std::string& entry : job.typeChanges) addPiece(text, "/CT:" + entry);
  if (job.statusPath[0] != '\0')
    addPiece(text, "/STATUS=" + std::string(textField(job.statusPath)));
  addPiece(text, job.openWhenDone != 0 ? "/OPEN=1" : "/OPEN=0");
  if (job.batch != 0) addPiece(text, "/BATCH");
  if (job.wait != 0) addPiece(text, "/WAIT");
  // The backslash keeps the next line part of the same shell command.
  text += "\\\n";
  // Written whatever job.silent holds, because the text is meant for a headless run. The
  // continuation before it bypasses addPiece, which would have quoted the backslash and the
  // newline.
  addPiece(text, "/SILENT");
  return text;
}

std::string renderProgramCommandLine(const ConversionJob& job) {
  return std::string(kProgramName) + " " + renderCommandLine(job);
}

void showCommandLine(platform::ReportSink& sink, const ConversionJob& job) {
  sink.message(kCommandLineCaption, renderProgramCommandLine(job), platform::ReportIcon::Information);
}
