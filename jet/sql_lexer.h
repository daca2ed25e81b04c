// Tokens of the engine's SQL: words, [bracketed names], numbers, "strings" and
// 'strings' with doubled quotes inside, #dates#, and punctuation. An
// unterminated string, date or name becomes one Bad* token running to the end
// of the text, so that the parser can report it in the statement's terms.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jet::sql {

enum class TokenKind {
  End,
  Word,    // unquoted identifier or keyword
  Name,    // [bracketed name]; text is the name without brackets
  Number,  // digits with an optional fraction and exponent; no sign
  String,  // text is the unquoted value
  Date,    // text is what stands between the # signs
  LParen,
  RParen,
  Comma,
  Semicolon,
  Plus,
  Minus,
  Other,      // any other character (one UTF-8 sequence or byte)
  BadString,  // a quote without its closing quote
  BadDate,    // a # without its closing #
  BadName,    // a [ without its closing ]
};

struct Token {
  TokenKind kind = TokenKind::End;
  std::string text;
  size_t begin = 0;  // byte offsets into the statement: [begin, end)
  size_t end = 0;
};

// Splits the whole statement. The result always ends with one End token; a
// Bad* token, when there is one, is the last token before it.
std::vector<Token> tokenize(std::string_view sql);

// ASCII case-insensitive comparison of a word with an upper-case keyword.
bool isKeyword(const Token& token, std::string_view upperKeyword);

// Length of `utf8` in UTF-16 code units; nothing when it is not valid UTF-8.
std::optional<size_t> utf16Units(std::string_view utf8);

}  // namespace jet::sql
