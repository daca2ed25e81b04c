#include "jet/sql_lexer.h"

#include <cstdint>

namespace jet::sql {

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Letters, digits, underscore and every byte of a multi-byte UTF-8 sequence.
bool isWordChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || isDigit(c) || u == '_' || u >= 0x80;
}

bool isWordStart(char c) {
  return isWordChar(c) && !isDigit(c);
}

class Scanner {
 public:
  explicit Scanner(std::string_view sql) : sql_(sql) {}

  std::vector<Token> run() {
    std::vector<Token> tokens;
    for (;;) {
      while (pos_ < sql_.size() && isSpace(sql_[pos_])) ++pos_;
      Token token = next();
      const bool stop = token.kind == TokenKind::End || token.kind == TokenKind::BadString ||
                        token.kind == TokenKind::BadDate || token.kind == TokenKind::BadName;
      tokens.push_back(std::move(token));
      if (stop) break;
    }
    if (tokens.back().kind != TokenKind::End)
      tokens.push_back(Token{TokenKind::End, {}, sql_.size(), sql_.size()});
    return tokens;
  }

 private:
  Token make(TokenKind kind, size_t begin, std::string text = {}) {
    return Token{kind, std::move(text), begin, pos_};
  }

  Token next() {
    const size_t begin = pos_;
    if (pos_ >= sql_.size()) return make(TokenKind::End, begin);
    const char c = sql_[pos_];
    if (c == '"' || c == '\'') return quoted(c);
    if (c == '[') return delimited(']', TokenKind::Name, TokenKind::BadName);
    if (c == '#') return delimited('#', TokenKind::Date, TokenKind::BadDate);
    if (isDigit(c) || (c == '.' && pos_ + 1 < sql_.size() && isDigit(sql_[pos_ + 1])))
      return number();
    if (isWordStart(c)) {
      while (pos_ < sql_.size() && isWordChar(sql_[pos_])) ++pos_;
      return make(TokenKind::Word, begin, std::string(sql_.substr(begin, pos_ - begin)));
    }
    ++pos_;
    switch (c) {
      case '(':
        return make(TokenKind::LParen, begin);
      case ')':
        return make(TokenKind::RParen, begin);
      case ',':
        return make(TokenKind::Comma, begin);
      case ';':
        return make(TokenKind::Semicolon, begin);
      case '+':
        return make(TokenKind::Plus, begin);
      case '-':
        return make(TokenKind::Minus, begin);
      default:
        return make(TokenKind::Other, begin, std::string(1, c));
    }
  }

  // A quote inside is written twice.
  Token quoted(char quote) {
    const size_t begin = pos_++;
    std::string value;
    while (pos_ < sql_.size()) {
      const char c = sql_[pos_++];
      if (c != quote) {
        value += c;
      } else if (pos_ < sql_.size() && sql_[pos_] == quote) {
        value += quote;
        ++pos_;
      } else {
        return make(TokenKind::String, begin, std::move(value));
      }
    }
    return make(TokenKind::BadString, begin, std::string(sql_.substr(begin)));
  }

  Token delimited(char close, TokenKind good, TokenKind bad) {
    const size_t begin = pos_++;
    const size_t found = sql_.find(close, pos_);
    if (found == std::string_view::npos) {
      pos_ = sql_.size();
      return make(bad, begin, std::string(sql_.substr(begin)));
    }
    std::string inner(sql_.substr(pos_, found - pos_));
    pos_ = found + 1;
    return make(good, begin, std::move(inner));
  }

  Token number() {
    const size_t begin = pos_;
    while (pos_ < sql_.size() && isDigit(sql_[pos_])) ++pos_;
    if (pos_ < sql_.size() && sql_[pos_] == '.') {
      ++pos_;
      while (pos_ < sql_.size() && isDigit(sql_[pos_])) ++pos_;
    }
    // An exponent only when digits follow it; "1e" is the number 1 and the word e.
    if (pos_ < sql_.size() && (sql_[pos_] == 'e' || sql_[pos_] == 'E')) {
      size_t p = pos_ + 1;
      if (p < sql_.size() && (sql_[p] == '+' || sql_[p] == '-')) ++p;
      if (p < sql_.size() && isDigit(sql_[p])) {
        pos_ = p;
        while (pos_ < sql_.size() && isDigit(sql_[pos_])) ++pos_;
      }
    }
    return make(TokenKind::Number, begin, std::string(sql_.substr(begin, pos_ - begin)));
  }

  std::string_view sql_;
  size_t pos_ = 0;
};

}  // namespace

std::vector<Token> tokenize(std::string_view sql) {
  return Scanner(sql).run();
}

bool isKeyword(const Token& token, std::string_view upperKeyword) {
  if (token.kind != TokenKind::Word || token.text.size() != upperKeyword.size()) return false;
  for (size_t i = 0; i < upperKeyword.size(); ++i) {
    char c = token.text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upperKeyword[i]) return false;
  }
  return true;
}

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
      return std::nullopt;
    }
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
    units += cp >= 0x10000 ? 2 : 1;
    i += length;
  }
  return units;
}

}  // namespace jet::sql
