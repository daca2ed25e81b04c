#include "platform/profile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>
#include "platform/ascii.h"

namespace platform {
namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view trim(std::string_view text) {
  size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

bool isQuote(char c) {
  return c == '"' || c == '\'';
}

// One line of the file as it stands (without its line break) and what it is.
struct Line {
  std::string text;
  enum class Kind { Other, Section, Entry } kind = Kind::Other;
  std::string_view name;   // section or key name, into text
  std::string_view value;  // entry value, trimmed, into text
};

// The file's lines, each classified. Line views point into the vector's own
// strings, so the vector must not be copied after parsing.
struct Profile {
  std::vector<Line> lines;
  bool crlf = false;              // the file's own line break, kept for new lines
  bool endsWithLineBreak = true;  // whether the last line had a line break
};

void classify(Line& line) {
  std::string_view text = trim(line.text);
  if (text.empty() || text.front() == ';') return;
  if (text.front() == '[') {
    size_t close = text.find(']');
    line.kind = Line::Kind::Section;
    line.name = trim(text.substr(1, close == std::string_view::npos ? text.size() - 1 : close - 1));
    return;
  }
  size_t equals = text.find('=');
  if (equals == std::string_view::npos) return;
  line.kind = Line::Kind::Entry;
  line.name = trim(text.substr(0, equals));
  line.value = trim(text.substr(equals + 1));
}

std::optional<std::string> readWholeFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

Profile parse(std::string_view content) {
  Profile profile;
  profile.crlf = content.find("\r\n") != std::string_view::npos;
  profile.endsWithLineBreak = content.empty() || content.back() == '\n';
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    std::string_view raw =
        content.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    profile.lines.emplace_back();
    profile.lines.back().text = std::string(raw);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  for (Line& line : profile.lines) classify(line);
  return profile;
}

// Index of the first line of the first section named `section`, if any.
std::optional<size_t> findSection(const Profile& profile, std::string_view section) {
  for (size_t i = 0; i < profile.lines.size(); ++i) {
    const Line& line = profile.lines[i];
    if (line.kind == Line::Kind::Section && equalsIgnoringAsciiCase(line.name, section)) return i;
  }
  return std::nullopt;
}

std::optional<std::string> lookup(std::string_view section, std::string_view key,
                                  const std::string& file) {
  std::optional<std::string> content = readWholeFile(file);
  if (!content) return std::nullopt;
  Profile profile = parse(*content);
  std::optional<size_t> header = findSection(profile, section);
  if (!header) return std::nullopt;
  for (size_t i = *header + 1; i < profile.lines.size(); ++i) {
    const Line& line = profile.lines[i];
    if (line.kind == Line::Kind::Section) break;
    if (line.kind == Line::Kind::Entry && equalsIgnoringAsciiCase(line.name, key)) {
      std::string_view value = line.value;
      if (value.size() >= 2 && isQuote(value.front()) && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
  }
  return std::nullopt;
}

// A value as it goes into the file: line breaks would end the entry, so they
// become blanks; a value that reading would unquote gets one more pair of
// quotes, and one with outer blanks is quoted, so that it reads back unchanged.
std::string encodeValue(std::string_view value) {
  std::string text(value);
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  bool unquotes = text.size() >= 2 && isQuote(text.front()) && text.back() == text.front();
  bool outerBlanks = !text.empty() && (kBlanks.find(text.front()) != std::string_view::npos ||
                                       kBlanks.find(text.back()) != std::string_view::npos);
  if (unquotes || outerBlanks) return '"' + text + '"';
  return text;
}

// Writes `content` over the file in place. Opening without truncation first
// means a file that cannot be written is left exactly as it was.
bool overwrite(const std::string& file, std::string_view content) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  size_t done = 0;
  while (ok && done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<size_t>(n);
  }
  if (ok && ::ftruncate(fd, static_cast<off_t>(content.size())) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  return ok;
}

}  // namespace

std::string readProfileString(std::string_view section, std::string_view key,
                              std::string_view defaultValue, const std::string& file) {
  std::optional<std::string> value = lookup(section, key, file);
  return value ? *value : std::string(defaultValue);
}

size_t readProfileString(std::string_view section, std::string_view key,
                         std::string_view defaultValue, std::span<char> buffer,
                         const std::string& file) {
  if (buffer.empty()) return 0;
  // Copied before the buffer is touched: the default may be the buffer's own text.
  std::string value = readProfileString(section, key, defaultValue, file);
  size_t length = std::min(value.size(), buffer.size() - 1);
  std::memcpy(buffer.data(), value.data(), length);
  buffer[length] = '\0';
  return length;
}

int readProfileInt(std::string_view section, std::string_view key, int defaultValue,
                   const std::string& file) {
  std::optional<std::string> value = lookup(section, key, file);
  if (!value || value->empty()) return defaultValue;
  std::string_view text = *value;
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Accumulated in 64 bits and wrapped to 32 like the platform's integer reader.
  unsigned long long number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    number = number * 10 + static_cast<unsigned>(c - '0');
    number &= 0xFFFFFFFFull;
  }
  auto result = static_cast<unsigned int>(number);
  if (negative) result = 0u - result;
  return static_cast<int>(result);
}

bool writeProfileString(std::string_view section, std::string_view key, std::string_view value,
                        const std::string& file) {
  std::string content = readWholeFile(file).value_or(std::string());
  Profile profile = parse(content);
  const std::string lineBreak = profile.crlf ? "\r\n" : "\n";
  std::string entry = std::string(key) + "=" + encodeValue(value);

  std::vector<std::string> out;
  out.reserve(profile.lines.size() + 2);
  for (const Line& line : profile.lines) out.push_back(line.text);

  std::optional<size_t> header = findSection(profile, section);
  if (!header) {
    out.push_back("[" + std::string(section) + "]");
    out.push_back(entry);
  } else {
    size_t insertAt = *header + 1;
    bool replaced = false;
    for (size_t i = *header + 1; i < profile.lines.size(); ++i) {
      const Line& line = profile.lines[i];
      if (line.kind == Line::Kind::Section) break;
      if (line.kind != Line::Kind::Entry) continue;
      if (equalsIgnoringAsciiCase(line.name, key)) {
        out[i] = entry;
        replaced = true;
        break;
      }
      insertAt = i + 1;
    }
    if (!replaced) out.insert(out.begin() + static_cast<std::ptrdiff_t>(insertAt), entry);
  }

  std::string text;
  for (size_t i = 0; i < out.size(); ++i) {
    text += out[i];
    // A last line that had no line break keeps none, unless lines follow it now.
    bool last = i + 1 == out.size();
    if (!last || profile.endsWithLineBreak || out.size() > profile.lines.size()) text += lineBreak;
  }
  return overwrite(file, text);
}

}  // namespace platform
