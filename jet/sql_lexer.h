// Tokens of the engine's SQL: words, [bracketed names], numbers, "strings" and
// 'strings' with doubled quotes inside, #dates#, 0x binary literals, and
// punctuation. An
// unterminated string, date or name becomes one Bad* token running to the end
// of the text, so that the parser can report it in the statement's terms.
//
// Tokens are views into the statement: splitting allocates nothing once the
// caller's token vector has grown to the statement's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jet::sql {

// Character classes of the engine's SQL: blanks between tokens, digits, and
// the bytes of a word (letters, digits, underscore and every byte of a
// multi-byte UTF-8 sequence; a word does not start with a digit).
inline bool isSpace(char c) {
  // Tab, line feed, vertical tab, form feed and carriage return are 9 to 13.
  return c == ' ' || (c >= '\t' && c <= '\r');
}
inline bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
inline bool isWordChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || isDigit(c) || u == '_' || u >= 0x80;
}
inline bool isWordStart(char c) {
  return isWordChar(c) && !isDigit(c);
}

enum class TokenKind : uint8_t {
  End,
  Word,    // unquoted identifier or keyword
  Name,    // [bracketed name]; text is the name without brackets
  Number,  // digits with an optional fraction and exponent; no sign
  String,  // text is what stands between the quotes (see appendStringValue)
  Date,    // text is what stands between the # signs
  Binary,  // 0x followed by word characters; text is what follows the 0x
  LParen,
  RParen,
  Comma,
  Semicolon,
  Plus,
  Minus,
  Other,      // any other character (one byte)
  BadString,  // a quote without its closing quote
  BadDate,    // a # without its closing #
  BadName,    // a [ without its closing ]
};

// 32 bytes: a statement makes one per word, value and punctuation mark.
struct Token {
  TokenKind kind = TokenKind::End;
  // String only: the quote character when `text` holds doubled quotes that
  // stand for one; 0 when `text` is the value as it is.
  char doubledQuote = 0;
  std::string_view text;  // a view into the statement
  uint32_t begin = 0;     // byte offsets into the statement: [begin, end)
  uint32_t end = 0;
};

// Longest statement the engine reads, in bytes: token offsets are 32-bit. A
// longer one could only hold a record far beyond the largest the engine stores.
inline constexpr size_t kMaxStatementBytes = 0xFFFFFFFFu;

// Splits the whole statement into `tokens` (cleared first; its capacity is
// kept for the next statement). Throws the record-too-large error for a
// statement longer than kMaxStatementBytes. The result always ends with one End token; a
// Bad* token, when there is one, is the last token before it.
// With `start`, splitting begins at that byte offset (a token boundary); the
// tokens' offsets still count from the beginning of `sql`.
void tokenize(std::string_view sql, std::vector<Token>& tokens, size_t start = 0);
// The same into the front of `buffer`, which only grows (its size is kept, its
// slots overwritten); returns how many tokens the statement has.
size_t tokenizeInto(std::string_view sql, std::vector<Token>& buffer, size_t start = 0);
std::vector<Token> tokenize(std::string_view sql);

// Where the number starting at `at` (a digit, or a point before one) ends:
// digits, an optional fraction, and an exponent only when digits follow it.
size_t numberEnd(std::string_view sql, size_t at);

// Appends the value of a String token to `out`: each doubled quote as one.
void appendStringValue(const Token& token, std::string& out);

// True when `at` starts a binary literal: "0x" or "0X".
inline bool startsBinary(std::string_view sql, size_t at) {
  return at + 1 < sql.size() && sql[at] == '0' && (sql[at + 1] == 'x' || sql[at + 1] == 'X');
}
// The bytes that the hex digits of a binary literal (the text after its 0x)
// stand for, two digits a byte, appended to `out`; false, with `out` as it
// was, when the text is empty, odd in length or holds anything but hex digits.
bool appendBinaryValue(std::string_view hexDigits, std::string& out);

// ASCII case-insensitive comparison of a word with an upper-case keyword.
bool isKeyword(const Token& token, std::string_view upperKeyword);

// ASCII case-insensitive equality of two texts; other bytes must be equal.
// Inline: the value reader compares every word it meets with a few keywords.
inline bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto upper = [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  };
  for (size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

// Length of `utf8` in UTF-16 code units; nothing when it is not valid UTF-8.
std::optional<size_t> utf16Units(std::string_view utf8);

}  // namespace jet::sql
