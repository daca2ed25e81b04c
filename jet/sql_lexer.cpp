/*
 * Splits statement text into tokens in one pass from left to right, and turns the raw text of
 * string and binary tokens into values on request. The tokenize functions all go through
 * tokenizeInto, which checks the length and then runs a Scanner over the caller's buffer. Token
 * texts are views, so the statement must outlive them. After tokenizeInto, slots past the returned
 * count may hold tokens of an earlier statement, so callers must respect the count.
 */
#include "jet/sql_lexer.h"

#include "jet/error.h"

#include <algorithm>
#include <cstdint>

namespace jet::sql {

namespace {

// Serves one pass: pos_ and count_ are not reset, so run is meant to be called once per object.
class Scanner {
 public:
  // A start past the end is clamped to the size, which yields just the End token.
  Scanner(std::string_view sql, std::vector<Token>& tokens, size_t start)
      : sql_(sql), tokens_(tokens), pos_(std::min(start, sql.size())) {}

  // Returns the number of tokens written to the front of the buffer.
  size_t run() {
    // Each call of next adds one token and, except for End, moves pos_ forward, so the loop
    // finishes.
    for (;;) {
      while (pos_ < sql_.size() && isSpace(sql_[pos_])) ++pos_;
      const TokenKind kind = next();
      if (kind == TokenKind::End || kind == TokenKind::BadString || kind == TokenKind::BadDate ||
          kind == TokenKind::BadName)
        break;
    }
    // At least one token exists here, so the index is valid. The parser's lookahead stops at the
    // last token and relies on that being End, even after a Bad token.
    if (tokens_[count_ - 1].kind != TokenKind::End) {
      pos_ = sql_.size();
      add(TokenKind::End, sql_.size(), {});
    }
    return count_;
  }

 private:
  // Call this only after pos_ has moved past the token, because pos_ is stored as its end offset.
  TokenKind add(TokenKind kind, size_t begin, std::string_view text, char doubledQuote = 0) {
    // The buffer only grows: its size is the most tokens any statement had,
    // and the slots are overwritten rather than appended.
    if (count_ == tokens_.size()) tokens_.resize(std::max<size_t>(2 * count_, kFirstBufferTokens));
    // The casts to 32 bits lose nothing, since tokenizeInto refuses longer statements first.
    tokens_[count_++] =
        Token{kind, doubledQuote, text, static_cast<uint32_t>(begin), static_cast<uint32_t>(pos_)};
    return kind;
  }

  TokenKind next() {
    const size_t begin = pos_;
    if (pos_ >= sql_.size()) return add(TokenKind::End, begin, {});
    const char c = sql_[pos_];
    if (c == '"' || c == '\'') return quoted(c);
    if (c == '[') return delimited(']', TokenKind::Name, TokenKind::BadName);
    if (c == '#') return delimited('#', TokenKind::Date, TokenKind::BadDate);
    // This test must come before the one for numbers: otherwise 0x41 would split into the number 0
    // and the word x41.
    if (startsBinary(sql_, pos_)) {
      // Every word character after the 0x belongs to the literal, so that a
      // stray letter makes the literal malformed instead of a second token.
      pos_ += 2;
      while (pos_ < sql_.size() && isWordChar(sql_[pos_])) ++pos_;
      // The text may be empty (a bare 0x) or hold letters that are no hex digits;
      // appendBinaryValue refuses those later.
      return add(TokenKind::Binary, begin, sql_.substr(begin + 2, pos_ - begin - 2));
    }
    // A point counts only with a digit after it: .5 is a number, a lone point is Other, and 1.2.3
    // gives 1.2 and then .3.
    if (isDigit(c) || (c == '.' && pos_ + 1 < sql_.size() && isDigit(sql_[pos_ + 1])))
      return number();
    if (isWordStart(c)) {
      while (pos_ < sql_.size() && isWordChar(sql_[pos_])) ++pos_;
      return add(TokenKind::Word, begin, sql_.substr(begin, pos_ - begin));
    }
    // The step comes before the switch so that add records the right end for these one-byte
    // tokens.
    ++pos_;
    switch (c) {
      case '(':
        return add(TokenKind::LParen, begin, {});
      case ')':
        return add(TokenKind::RParen, begin, {});
      case ',':
        return add(TokenKind::Comma, begin, {});
      case ';':
        return add(TokenKind::Semicolon, begin, {});
      case '+':
        return add(TokenKind::Plus, begin, {});
      case '-':
        return add(TokenKind::Minus, begin, {});
      default:
        return add(TokenKind::Other, begin, sql_.substr(begin, 1));
    }
  }

  // A quote inside is written twice; the token keeps the text as written and
  // notes whether it has any, so that the value is built only when asked for.
  TokenKind quoted(char quote) {
    const size_t begin = pos_++;
    const size_t inner = pos_;
    char doubled = 0;
    for (;;) {
      // For 'it''s' the first hit is at offset 3 with its twin at 4, so the search resumes at 5
      // and closes at 6; the text is it''s, with both quotes.
      const size_t found = sql_.find(quote, pos_);
      if (found == std::string_view::npos) {
        pos_ = sql_.size();
        // A Bad token's text includes the opening quote, unlike that of a good one.
        return add(TokenKind::BadString, begin, sql_.substr(begin));
      }
      if (found + 1 < sql_.size() && sql_[found + 1] == quote) {
        doubled = quote;
        pos_ = found + 2;
        continue;
      }
      pos_ = found + 1;
      return add(TokenKind::String, begin, sql_.substr(inner, found - inner), doubled);
    }
  }

  // The first closing character ends the token, as there is no way to escape it inside; [] gives a
  // Name with empty text, which the parser's name check must refuse.
  TokenKind delimited(char close, TokenKind good, TokenKind bad) {
    const size_t begin = pos_++;
    const size_t found = sql_.find(close, pos_);
    if (found == std::string_view::npos) {
      pos_ = sql_.size();
      return add(bad, begin, sql_.substr(begin));
    }
    const std::string_view inner = sql_.substr(pos_, found - pos_);
    pos_ = found + 1;
    return add(good, begin, inner);
  }

  TokenKind number() {
    const size_t begin = pos_;
    pos_ = numberEnd(sql_, begin);
    return add(TokenKind::Number, begin, sql_.substr(begin, pos_ - begin));
  }

  std::string_view sql_;
  static constexpr size_t kFirstBufferTokens = 64;
  std::vector<Token>& tokens_;
  size_t pos_;
  size_t count_ = 0;
};

char upperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

size_t numberEnd(std::string_view sql, size_t at) {
  while (at < sql.size() && isDigit(sql[at])) ++at;
  if (at < sql.size() && sql[at] == '.') {
    ++at;
    while (at < sql.size() && isDigit(sql[at])) ++at;
  }
  // An exponent only when digits follow it; "1e" is the number 1 and the word e.
  if (at < sql.size() && (sql[at] == 'e' || sql[at] == 'E')) {
    // The lookahead uses its own index, so 1e+ leaves the end after the 1, while 1e+5 is taken
    // whole.
    size_t p = at + 1;
    if (p < sql.size() && (sql[p] == '+' || sql[p] == '-')) ++p;
    if (p < sql.size() && isDigit(sql[p])) {
      at = p;
      while (at < sql.size() && isDigit(sql[at])) ++at;
    }
  }
  return at;
}

size_t tokenizeInto(std::string_view sql, std::vector<Token>& buffer, size_t start) {
  // The check must precede the scan, which narrows offsets to 32 bits.
  if (sql.size() > kMaxStatementBytes) throw EngineError(ErrorNumber::RecordTooLarge);
  return Scanner(sql, buffer, start).run();
}

void tokenize(std::string_view sql, std::vector<Token>& tokens, size_t start) {
  // Resizing to the count drops leftover tokens behind End and keeps the capacity.
  tokens.resize(tokenizeInto(sql, tokens, start));
}

std::vector<Token> tokenize(std::string_view sql) {
  std::vector<Token> tokens;
  tokenize(sql, tokens);
  return tokens;
}

// For it''s the first round appends it' and skips four bytes; the second finds no quote and
// appends s.
void appendStringValue(const Token& token, std::string& out) {
  if (token.doubledQuote == 0) {
    out.append(token.text);
    return;
  }
  std::string_view rest = token.text;
  for (;;) {
    const size_t found = rest.find(token.doubledQuote);
    if (found == std::string_view::npos) {
      out.append(rest);
      return;
    }
    // Inside a well-formed String token every quote is followed by its twin.
    out.append(rest.substr(0, found + 1));
    // The limit keeps the removal in range if a quote is the last byte.
    rest.remove_prefix(std::min(found + 2, rest.size()));
  }
}

namespace {

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The digits 41 become the single byte 0x41.
bool appendBinaryValue(std::string_view hexDigits, std::string& out) {
  if (hexDigits.empty() || hexDigits.size() % 2 != 0) return false;
  const size_t kept = out.size();
  out.reserve(kept + hexDigits.size() / 2);
  for (size_t i = 0; i < hexDigits.size(); i += 2) {
    const int high = hexDigitValue(hexDigits[i]);
    const int low = hexDigitValue(hexDigits[i + 1]);
    if (high < 0 || low < 0) {
      // Removes the bytes of the pairs already converted, so a failure leaves the caller's earlier
      // content alone.
      out.resize(kept);
      return false;
    }
    out.push_back(static_cast<char>(high << 4 | low));
  }
  return true;
}

// Only Word tokens match, so a bracketed [NULL] stays a name. The keyword must be given in upper
// case, since only the token's side is folded.
bool isKeyword(const Token& token, std::string_view upperKeyword) {
  if (token.kind != TokenKind::Word || token.text.size() != upperKeyword.size()) return false;
  for (size_t i = 0; i < upperKeyword.size(); ++i)
    if (upperAscii(token.text[i]) != upperKeyword[i]) return false;
  return true;
}

// Decodes each sequence to its code point to validate it. The bytes C3 A9 give 3 shifted left by
// 6, plus 0x29, which is U+00E9 and one unit.
std::optional<size_t> utf16Units(std::string_view utf8) {
  size_t units = 0;
  size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    size_t length = 0;
    uint32_t cp = 0;
    if (lead < 0x80) {
      length = 1;
      cp = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      cp = lead & 0x07;
    } else {
      // These are stray continuation bytes, C0 and C1, which could only begin overlong forms, and
      // F5 upwards, which lie past U+10FFFF.
      return std::nullopt;
    }
    // Must stand before the loop, which reads the continuation bytes without a bounds check.
    if (i + length > utf8.size()) return std::nullopt;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return std::nullopt;
    // Code points from U+10000 need a surrogate pair, so an emoji of four bytes counts as two
    // units.
    units += cp >= 0x10000 ? 2 : 1;
    i += length;
  }
  return units;
}

}  // namespace jet::sql
