/*
 * Turns command-line elements into fields of a ConversionJob and collects notes on those that are
 * refused, ignored or contradictory. Each element is tried as an option first, then by its path
 * ending, then as an output folder; options are looked up in a table of whole keywords and then in
 * a table of prefixes that carry a value. The notes and the versionGiven flag travel by reference
 * through these calls. The target's name is compared with the version only after the last element,
 * so it does not matter whether /VER= stands before or after the target.
 */
#include "job/arguments.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/ascii.h"
#include "platform/paths.h"

namespace {

// Elements of this length or less are never taken as paths by their ending.
constexpr size_t kShortElement = 4;
// A note shows at most this many bytes of its argument: the start and the end.
constexpr size_t kShownArgument = 120;

// The notes of one parse; every element that changes nothing or is refused
// adds one.
using Notes = std::vector<ArgumentNote>;

void ignore(Notes& notes, std::string_view element, std::string reason) {
  notes.push_back({ArgumentNote::Kind::Ignored, std::string(element), std::move(reason)});
}

// The limit shown is one less than the field size because the text's closing null needs a byte: a
// field of 100 bytes reports "at most 99 bytes". The path flag changes the wording only.
void refuseTooLong(Notes& notes, std::string_view element, size_t fieldSize, size_t valueSize,
                   bool path) {
  std::string reason = path ? "a path may have at most " : "this value may have at most ";
  reason += std::to_string(fieldSize - 1) + " bytes, it has " + std::to_string(valueSize);
  notes.push_back({ArgumentNote::Kind::Refused, std::string(element), std::move(reason)});
}

// Sets a path field unless the value does not fit; a refusal leaves the
// field as it was.
bool setPath(Notes& notes, std::string_view element, std::span<char> field,
             std::string_view value) {
  if (!fitsTextField(field, value)) {
    refuseTooLong(notes, element, field.size(), value.size(), true);
    return false;
  }
  setTextField(field, value);
  return true;
}

// Follows the same rule as setPath, so after an overlong second /ORDER= the value of the first one
// still stands.
void setText(Notes& notes, std::string_view element, std::span<char> field,
             std::string_view value) {
  if (!fitsTextField(field, value)) {
    refuseTooLong(notes, element, field.size(), value.size(), false);
    return;
  }
  setTextField(field, value);
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         platform::equalsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

// The size test has to come first. For a text shorter than the suffix the unsigned subtraction
// would wrap around and substr would throw.
bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         platform::equalsIgnoringAsciiCase(text.substr(text.size() - suffix.size()), suffix);
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Each search starts again at the front of the text. The loop ends only because the replacement
// does not contain the searched text; a pair such as "&" to "&&" would never finish.
void replaceAllRepeatedly(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from))
    text.replace(at, from.size(), to);
}

// A value that starts with a digit is a range of column numbers, anything else a list of names.
// "2-5" gives first 2 and last 5, "7" gives 7 for both, and "2-" gives last 0 because no digits
// follow the dash. The list form leaves firstColumn and lastColumn alone, so numbers from an
// earlier /COLUMNS= stay in them.
void setColumns(ConversionJob& job, std::string_view value) {
  if (!value.empty() && isDigit(value.front())) {
    job.columnList = std::string(value);
    job.firstColumn = readLeadingInteger(value);
    size_t dash = value.find('-');
    job.lastColumn = dash == std::string_view::npos ? job.firstColumn
                                                    : readLeadingInteger(value.substr(dash + 1));
    return;
  }
  // "name,City" becomes ",NAME,CITY,", so the first and last names also have a comma on both
  // sides.
  std::string list = "," + std::string(value) + ",";
  for (char& c : list) c = platform::asciiUpper(c);
  job.columnList = std::move(list);
}

// Both failures are notes of the Ignored kind, so they do not make anyRefused true. An entry
// without "=" is turned away before the count is looked at and takes no place in the list.
void addTypeChange(ConversionJob& job, std::string_view value, std::string_view element,
                   Notes& notes) {
  if (value.find('=') == std::string_view::npos) {
    ignore(notes, element, "no \"=\" between the field and its type; write /CT:NAME=type");
    return;
  }
  if (job.typeChanges.size() >= kMaxTypeChanges) {
    ignore(notes, element, "more than " + std::to_string(kMaxTypeChanges) + " type changes");
    return;
  }
  job.typeChanges.emplace_back(value);
}

// Applies `option` (the element without its leading "/" or "-"); false when it
// matches no keyword.
bool applyOption(ConversionJob& job, std::string_view option, std::string_view element,
                 Notes& notes, bool& versionGiven) {
  // The pointer to member lets one loop set whichever int32_t field a row names, so a new fixed
  // keyword needs a new row and no new code.
  struct Exact {
    std::string_view keyword;
    int32_t ConversionJob::*field;
    int32_t value;
  };
  // The whole option must equal the keyword, which is why "OVERWRITE=1" and "OVERWRITETABLE=1"
  // cannot be confused. It also means that "/RECORDS=1" or "/BATCH=1" matches no row and ends up
  // as an ignored argument.
  static constexpr Exact kExact[] = {
      {"REMTRAIL=1", &ConversionJob::removeTrailingSpaces, 1},
      {"REMTRAIL=0", &ConversionJob::removeTrailingSpaces, 0},
      {"REMCRLF=1", &ConversionJob::removeCrLf, 1},
      {"REMCRLF=0", &ConversionJob::removeCrLf, 0},
      {"OVERWRITETABLE=1", &ConversionJob::overwriteTable, 1},
      {"OVERWRITETABLE=YES", &ConversionJob::overwriteTable, 1},
      {"OVERWRITETABLE=0", &ConversionJob::overwriteTable, 0},
      {"OVERWRITETABLE=NO", &ConversionJob::overwriteTable, 0},
      {"OVERWRITETABLE=SKIP", &ConversionJob::overwriteTable, kOverwriteSkip},
      {"DD.MM.YYYY", &ConversionJob::dateOrder, kDateDayMonthYear},
      {"DD-MM-YYYY", &ConversionJob::dateOrder, kDateDayMonthYear},
      {"DD/MM/YYYY", &ConversionJob::dateOrder, kDateDayMonthYear},
      {"MM.DD.YYYY", &ConversionJob::dateOrder, kDateMonthDayYear},
      {"MM-DD-YYYY", &ConversionJob::dateOrder, kDateMonthDayYear},
      {"MM/DD/YYYY", &ConversionJob::dateOrder, kDateMonthDayYear},
      {"YYYY.MM.DD", &ConversionJob::dateOrder, kDateYearMonthDay},
      {"YYYY-MM-DD", &ConversionJob::dateOrder, kDateYearMonthDay},
      {"YYYY/MM/DD", &ConversionJob::dateOrder, kDateYearMonthDay},
      {"BOOLASCHAR=1", &ConversionJob::logicalAsChar, 1},
      {"BOOLASCHAR=0", &ConversionJob::logicalAsChar, 0},
      {"INDEXES", &ConversionJob::createIndexes, 1},
      {"INDEXES=1", &ConversionJob::createIndexes, 1},
      {"INDEXES=0", &ConversionJob::createIndexes, 0},
      {"SKIPDEL", &ConversionJob::skipDeleted, 1},
      {"SKIPDEL=1", &ConversionJob::skipDeleted, 1},
      {"SKIPDEL=0", &ConversionJob::skipDeleted, 0},
      {"RECORDS=0", &ConversionJob::importRecords, 0},
      {"LOG", &ConversionJob::logEnabled, 1},
      {"SOURCE=ANSI", &ConversionJob::sourceCharset, kSourceCharsetAnsi},
      {"SOURCE=OEM", &ConversionJob::sourceCharset, kSourceCharsetOem},
      {"ASIS", &ConversionJob::codePage, kCodePageAsIs},
      {"ANSI", &ConversionJob::codePage, kCodePageAnsi},
      {"OEM", &ConversionJob::codePage, kCodePageOem},
      {"OVERWRITE=1", &ConversionJob::overwriteFile, 1},
      {"OVERWRITE=YES", &ConversionJob::overwriteFile, 1},
      {"OVERWRITE=0", &ConversionJob::overwriteFile, 0},
      {"OVERWRITE=NO", &ConversionJob::overwriteFile, 0},
      {"OVERWRITE=2", &ConversionJob::overwriteFile, kOverwriteSkip},
      {"OVERWRITE=SKIP", &ConversionJob::overwriteFile, kOverwriteSkip},
      {"OPEN=1", &ConversionJob::openWhenDone, 1},
      {"OPEN=0", &ConversionJob::openWhenDone, 0},
      {"WAIT", &ConversionJob::wait, 1},
      {"BATCH", &ConversionJob::batch, 1},
      {"SILENT", &ConversionJob::silent, 1},
  };
  for (const Exact& rule : kExact) {
    if (platform::equalsIgnoringAsciiCase(option, rule.keyword)) {
      job.*rule.field = rule.value;
      return true;
    }
  }
  // The default path is built at run time, so this keyword cannot be a row of the constant table.
  // The form with a value, "STATUS=", is a prefix rule below.
  if (platform::equalsIgnoringAsciiCase(option, "STATUS")) {
    setPath(notes, element, job.statusPath, platform::programFolder() + "status.log");
    return true;
  }

  enum class Prefix { Lang, Ver, AutoLimit, Filter, Columns, Order, Status, MaxLen, TypeChange };
  struct PrefixRule {
    std::string_view keyword;
    Prefix kind;
  };
  // The first matching row wins. No keyword here is the beginning of another, so the order of the
  // rows is free; a new keyword that breaks this must stand after the longer one.
  static constexpr PrefixRule kPrefix[] = {
      {"LANG=", Prefix::Lang},
      {"VER=", Prefix::Ver},
      {"AUTOLIMIT=", Prefix::AutoLimit},
      {"FILTER=", Prefix::Filter},
      {"COLUMNS=", Prefix::Columns},
      {"ORDER=", Prefix::Order},
      {"STATUS=", Prefix::Status},
      {"MAXLEN=", Prefix::MaxLen},
      {"CHANGETYPE:", Prefix::TypeChange},
      {"CT:", Prefix::TypeChange},
  };
  for (const PrefixRule& rule : kPrefix) {
    if (!startsWithIgnoringCase(option, rule.keyword)) continue;
    // The value may be empty, and an empty value is stored like any other: "/FILTER=" clears a
    // filter set by an earlier argument.
    std::string_view value = option.substr(rule.keyword.size());
    switch (rule.kind) {
      case Prefix::Lang:
        job.languageName = std::string(value);
        break;
      case Prefix::Ver:
        // One digit of the list: "/VER=4.0" or "/VER=12" would otherwise
        // read as a format the user did not mean.
        if (value.size() != 1 || value[0] < '0' || value[0] - '0' > kVersion120) {
          notes.push_back({ArgumentNote::Kind::Refused, std::string(element),
                           "the format is 0 (version 4.0), 1 (3.0), 2 (2.0), 3 (1.0) or 4 "
                           "(12.0, .accdb)"});
          break;
        }
        job.version = value[0] - '0';
        // Reached for an accepted digit only. After a refused "/VER=12" the flag stays as it was,
        // and the target's name can still choose the format.
        versionGiven = true;
        break;
      case Prefix::AutoLimit:
        // Text after the digits is dropped without a note: "25abc" is stored as 25, and "abc" as
        // 0.
        job.autoLimit = readLeadingInteger(value);
        break;
      case Prefix::Filter:
        // The length is checked after the rewriting, which can shorten the text: 150 characters,
        // ".AND." and 150 more are 305 as typed but 301 as stored.
        setText(notes, element, job.filter, rewriteFilterArgument(value));
        break;
      case Prefix::Columns:
        setColumns(job, value);
        break;
      case Prefix::Order:
        setText(notes, element, job.orderText, value);
        break;
      case Prefix::Status:
        setPath(notes, element, job.statusPath, value);
        break;
      case Prefix::MaxLen:
        job.maxLength = readLeadingInteger(value);
        break;
      case Prefix::TypeChange:
        addTypeChange(job, value, element, notes);
        break;
    }
    // True even when the value was refused or ignored above. The keyword was recognised and the
    // note is already written, so the element must not go on to be read as a path.
    return true;
  }
  return false;
}

// The form of a short plain argument that is long enough to be classified.
std::string shortArgumentAdvice(std::string_view element) {
  // "db/" becomes "./db/" with five characters, which is enough. "ab" becomes "./ab" with four,
  // which would be turned away again, so no spelling is offered for it.
  std::string longer = "./" + std::string(element);
  if (longer.size() > kShortElement) return "too short to classify; write " + longer;
  return "too short to classify; write it as a longer path";
}

// Sorts one element into an option, a path field or a note. The tests run from the most specific
// to the most general, and each one relies on the earlier ones having returned.
void applyElement(ConversionJob& job, std::string_view element, Notes& notes,
                  bool& versionGiven) {
  if (element.empty()) {
    ignore(notes, element, "empty");
    return;
  }
  const bool optionMark = element.front() == '/' || element.front() == '-';
  // An option is read before the path endings: "/STATUS=run.ini" is a status
  // file, not a field map. A path that starts with "/" names no option, since
  // every option that takes a value has "=" or ":" in its keyword.
  if (optionMark && applyOption(job, element.substr(1), element, notes, versionGiven)) return;
  if (element.size() > kShortElement) {
    // Only the first .dbf becomes the source. A later one falls through the tests below: "b.dbf"
    // and "/data/b.dbf" become the output folder, while "/c.dbf" has no further "/" and is
    // ignored. If the first was refused as too long, sourcePath is still empty and the next .dbf
    // can fill it.
    if (endsWithIgnoringCase(element, ".dbf") && job.sourcePath[0] == '\0') {
      setPath(notes, element, job.sourcePath, element);
      return;
    }
    // Unlike the source, a target has no test for an earlier value, so the last one given wins.
    if (endsWithIgnoringCase(element, ".mdb") || endsWithIgnoringCase(element, ".accdb")) {
      setPath(notes, element, job.targetPath, element);
      return;
    }
    if (endsWithIgnoringCase(element, ".dbc") || endsWithIgnoringCase(element, ".ini")) {
      setPath(notes, element, job.dbcPath, element);
      return;
    }
    if (!optionMark) {
      setPath(notes, element, job.outputFolder, element);
      return;
    }
  }
  // Longer elements without a mark have already returned as folders, so what arrives here is four
  // characters or shorter.
  if (!optionMark) {
    ignore(notes, element, shortArgumentAdvice(element));
    return;
  }
  // "/" also starts absolute paths: one that names no option but holds a
  // further "/" is a folder, such as an output folder "/srv/out/".
  if (element.front() == '/' && element.find('/', 1) != std::string_view::npos) {
    // The search starts at index 1 to pass over the leading "/". Length does not count here: "/a/"
    // is accepted as a folder although it is short, but "/tmp" is not.
    setPath(notes, element, job.outputFolder, element);
    return;
  }
  ignore(notes, element, "no such option; see varnholtwiz --help");
}

std::string_view versionName(int32_t version) {
  switch (version) {
    case kVersion30: return "3.0";
    case kVersion20: return "2.0";
    case kVersion10: return "1.0";
    case kVersion120: return "12.0";
    default: return "4.0";
  }
}

// The target's name says its format unless /VER= says otherwise.
void agreeTargetFormat(ConversionJob& job, bool versionGiven, ArgumentsFor face, Notes& notes) {
  const std::string_view target = textField(job.targetPath);
  const bool accdb = endsWithIgnoringCase(target, ".accdb");
  const bool mdb = endsWithIgnoringCase(target, ".mdb");
  // With no target yet, or one with another ending, the name says nothing about the format and the
  // version stays as it is.
  if (!accdb && !mdb) return;
  const bool library = face == ArgumentsFor::Library;
  // In the program, and without an accepted /VER=, the name decides. An .mdb name changes the
  // version only when it was 12.0, so a 3.0 from the settings survives; an .accdb name replaces
  // whatever was set.
  if (!versionGiven && !library) {
    if (accdb) {
      job.version = kVersion120;
    } else if (job.version == kVersion120) {
      job.version = kVersion40;
    }
  }
  // Says whether the database will really be version 12.0. For the library this is false whatever
  // the number, so an .mdb name agrees there and an .accdb name is noted each time.
  const bool ace = job.version == kVersion120 && !library;
  if (accdb == ace) return;
  // versionName would call the library's version 4 "12.0", so that case is named by hand.
  const std::string_view written =
      library && job.version == kVersion120 ? "4.0" : versionName(job.version);
  std::string reason = "a version " + std::string(written) + " database is written into " +
                       std::string(target) + ", whose name says " +
                       (accdb ? "version 12.0" : "an .mdb format (1.0 to 4.0)");
  if (library && accdb) reason += "; the library makes no version 12.0 databases";
  // The note points at the argument that caused the conflict: the /VER= option, spelled again from
  // the stored number, or the target when no version was given.
  notes.push_back({ArgumentNote::Kind::Noted,
                   versionGiven ? "/VER=" + std::to_string(job.version) : std::string(target),
                   std::move(reason)});
}

}  // namespace

int32_t readLeadingInteger(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int64_t value = 0;
  // The limit is 2147483648, the size of the lowest 32-bit value. Clamping after each digit keeps
  // the product far inside 64 bits, however many digits follow.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > kLimit) value = kLimit;
  }
  if (negative) value = -value;
  // The clamped 2147483648 fits when negative but is one too many when positive, so only the
  // positive side is lowered, to 2147483647.
  if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

// No replacement is longer than what it replaces, so the reserved size is enough.
// "AGE}30.AND.NAME{X" becomes "AGE>30&NAME<X".
std::string rewriteFilterArgument(std::string_view value) {
  std::string text;
  text.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '{':
        text += '<';
        break;
      case '}':
        text += '>';
        break;
      case ';':
        text += '|';
        break;
      default:
        text += c;
    }
  }
  // The order shows when two operators share a dot: "A.AND.OR.B" becomes "A&OR.B", and the second
  // replacement then finds nothing.
  replaceAllRepeatedly(text, ".AND.", "&");
  replaceAllRepeatedly(text, ".OR.", "|");
  return text;
}

// Copies the entries into strings and passes them to the other form. With an argc of 0 or 1 only
// the placeholder is left, so just the final check of the target runs.
std::vector<ArgumentNote> parseArguments(ConversionJob& job, int argc, const char* const* argv,
                                         ArgumentsFor face) {
  // argv[0] keeps its place; a null entry is no argument at all.
  std::vector<std::string> arguments(1);
  for (int i = 1; i < argc; ++i)
    if (argv[i] != nullptr) arguments.emplace_back(argv[i]);
  return parseArguments(job, arguments, face);
}

std::vector<ArgumentNote> parseArguments(ConversionJob& job,
                                         std::span<const std::string> arguments,
                                         ArgumentsFor face) {
  Notes notes;
  bool versionGiven = false;
  // Starts at 1 because element 0 is the program's name. An empty span is allowed and reads
  // nothing.
  for (size_t i = 1; i < arguments.size(); ++i) applyElement(job, arguments[i], notes, versionGiven);
  agreeTargetFormat(job, versionGiven, face, notes);
  return notes;
}

std::string describeNote(const ArgumentNote& note) {
  std::string line = note.kind == ArgumentNote::Kind::Refused ? "refused argument: "
                     : note.kind == ArgumentNote::Kind::Noted ? "note on argument: "
                                                                : "ignored argument: ";
  if (note.argument.size() <= kShownArgument) {
    line += note.argument;
  } else {
    // A long argument shows its first 80 bytes, "..." and its last 40, so the ending that decided
    // how it was read stays visible.
    constexpr size_t kTail = 40;
    line += note.argument.substr(0, kShownArgument - kTail) + "..." +
            note.argument.substr(note.argument.size() - kTail);
  }
  line += " (" + note.reason + ")";
  return line;
}

// Ignored and Noted entries do not count, and an empty list gives false.
bool anyRefused(const std::vector<ArgumentNote>& notes) {
  for (const ArgumentNote& note : notes)
    if (note.kind == ArgumentNote::Kind::Refused) return true;
  return false;
}
