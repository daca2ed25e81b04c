// Parser of the statements the engine executes. Each statement kind has
// its own syntax error (3290 CREATE TABLE, 3292 a field definition, 3295 DROP,
// 3134 INSERT INTO, 3291 CREATE INDEX, 3293 ALTER TABLE, 3289 a constraint); a value that is not a literal is error 3075, a name the
// engine cannot resolve among the values is a parameter (3061).
#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <span>
#include <string>

#include "jet/error.h"
#include "jet/sql.h"
#include "jet/sql_date.h"
#include "jet/sql_lexer.h"

namespace jet::sql {

namespace {

constexpr size_t kMaxNameUnits = 64;
constexpr size_t kMaxColumns = 255;
constexpr size_t kMaxKeyColumns = 10;  // columns of one index
constexpr uint16_t kMaxTextLength = 255;    // characters
constexpr uint16_t kMaxBinaryLength = 255;  // bytes
constexpr uint16_t kDefaultTextLength = 255;
constexpr uint16_t kDefaultBinaryLength = 255;
constexpr uint8_t kMaxDecimalPrecision = 28;
constexpr uint8_t kDefaultDecimalPrecision = 18;
// Room reserved ahead for a column or value list; longer lists grow as usual.
constexpr size_t kMaxListReserve = 1024;

// Words that cannot stand unbracketed where a name is expected.
constexpr std::array<std::string_view, 24> kReserved = {
    "ADD",        "ALTER",  "AND",   "CONSTRAINT", "CREATE", "DELETE", "DROP",  "FROM",
    "INDEX",      "INSERT", "INTO",  "KEY",        "NOT",    "NULL",   "OR",    "PRIMARY",
    "REFERENCES", "SELECT", "TABLE", "UNIQUE",     "UPDATE", "VALUES", "WHERE", "WITH"};

// Words that stand for a boolean constant, in upper case.
constexpr std::array<std::string_view, 6> kBooleanWords = {"TRUE", "FALSE", "YES",
                                                           "NO",   "ON",    "OFF"};

bool isReserved(const Token& token) {
  for (const std::string_view word : kReserved)
    if (isKeyword(token, word)) return true;
  return false;
}

// The statement's tokens. The vector is kept per thread so that a statement
// reuses the room of the one before it; a rare huge statement gives its room
// back instead of holding it for the rest of the run.
constexpr size_t kKeptTokenCapacity = 4096;

class TokenBuffer {
 public:
  TokenBuffer(std::string_view sql, size_t start) : tokens_(buffer()) {
    count_ = tokenizeInto(sql, tokens_, start);
  }
  ~TokenBuffer() {
    if (tokens_.capacity() > kKeptTokenCapacity) {
      std::vector<Token>().swap(tokens_);
    }
  }
  TokenBuffer(const TokenBuffer&) = delete;
  TokenBuffer& operator=(const TokenBuffer&) = delete;
  std::span<const Token> tokens() const { return {tokens_.data(), count_}; }

 private:
  static std::vector<Token>& buffer() {
    thread_local std::vector<Token> tokens;
    return tokens;
  }
  std::vector<Token>& tokens_;
  size_t count_ = 0;
};

// Object and column names: 1 to 64 characters, none of . ! ` [ ] or a control
// character, no leading blank, valid UTF-8.
bool isValidName(std::string_view name) {
  const auto units = utf16Units(name);
  if (!units || *units == 0 || *units > kMaxNameUnits || name.front() == ' ') return false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == '.' || c == '!' || c == '`' || c == '[' || c == ']') return false;
  }
  return true;
}

// How the parameters after a type name are read.
enum class TypeArgs { None, Length, Precision, Seed };

struct TypeName {
  std::string_view words;  // upper case, one blank between words
  ColumnType type;
  TypeArgs args;
  bool autoNumber = false;
};

// Jet's type names and synonyms. Longer names come before their prefixes so
// that the first match that fits the statement's words is the longest.
constexpr std::array kTypeNames = {
    TypeName{"NATIONAL CHARACTER VARYING", ColumnType::Text, TypeArgs::Length},
    TypeName{"NATIONAL CHAR VARYING", ColumnType::Text, TypeArgs::Length},
    TypeName{"NATIONAL CHARACTER", ColumnType::Text, TypeArgs::Length},
    TypeName{"NATIONAL CHAR", ColumnType::Text, TypeArgs::Length},
    TypeName{"CHARACTER VARYING", ColumnType::Text, TypeArgs::Length},
    TypeName{"CHAR VARYING", ColumnType::Text, TypeArgs::Length},
    TypeName{"BINARY VARYING", ColumnType::Binary, TypeArgs::Length},
    TypeName{"BIT VARYING", ColumnType::Binary, TypeArgs::Length},
    TypeName{"BIT", ColumnType::Boolean, TypeArgs::None},
    TypeName{"BOOLEAN", ColumnType::Boolean, TypeArgs::None},
    TypeName{"LOGICAL", ColumnType::Boolean, TypeArgs::None},
    TypeName{"LOGICAL1", ColumnType::Boolean, TypeArgs::None},
    TypeName{"YESNO", ColumnType::Boolean, TypeArgs::None},
    TypeName{"TINYINT", ColumnType::Byte, TypeArgs::None},
    TypeName{"INTEGER1", ColumnType::Byte, TypeArgs::None},
    TypeName{"BYTE", ColumnType::Byte, TypeArgs::None},
    TypeName{"SMALLINT", ColumnType::Integer, TypeArgs::None},
    TypeName{"SHORT", ColumnType::Integer, TypeArgs::None},
    TypeName{"INTEGER2", ColumnType::Integer, TypeArgs::None},
    TypeName{"INTEGER", ColumnType::Long, TypeArgs::None},
    TypeName{"LONG", ColumnType::Long, TypeArgs::None},
    TypeName{"INT", ColumnType::Long, TypeArgs::None},
    TypeName{"INTEGER4", ColumnType::Long, TypeArgs::None},
    TypeName{"COUNTER", ColumnType::Long, TypeArgs::Seed, true},
    TypeName{"AUTOINCREMENT", ColumnType::Long, TypeArgs::Seed, true},
    TypeName{"MONEY", ColumnType::Money, TypeArgs::None},
    TypeName{"CURRENCY", ColumnType::Money, TypeArgs::None},
    TypeName{"REAL", ColumnType::Single, TypeArgs::None},
    TypeName{"SINGLE", ColumnType::Single, TypeArgs::None},
    TypeName{"FLOAT4", ColumnType::Single, TypeArgs::None},
    TypeName{"IEEESINGLE", ColumnType::Single, TypeArgs::None},
    TypeName{"FLOAT", ColumnType::Double, TypeArgs::None},
    TypeName{"DOUBLE", ColumnType::Double, TypeArgs::None},
    TypeName{"FLOAT8", ColumnType::Double, TypeArgs::None},
    TypeName{"IEEEDOUBLE", ColumnType::Double, TypeArgs::None},
    TypeName{"NUMBER", ColumnType::Double, TypeArgs::None},
    TypeName{"DATETIME", ColumnType::DateTime, TypeArgs::None},
    TypeName{"DATE", ColumnType::DateTime, TypeArgs::None},
    TypeName{"TIME", ColumnType::DateTime, TypeArgs::None},
    // TEXT without a size is Text(255), as SQL run through the database object reads it.
    TypeName{"TEXT", ColumnType::Text, TypeArgs::Length},
    TypeName{"CHAR", ColumnType::Text, TypeArgs::Length},
    TypeName{"CHARACTER", ColumnType::Text, TypeArgs::Length},
    TypeName{"ALPHANUMERIC", ColumnType::Text, TypeArgs::Length},
    TypeName{"STRING", ColumnType::Text, TypeArgs::Length},
    TypeName{"VARCHAR", ColumnType::Text, TypeArgs::Length},
    TypeName{"NCHAR", ColumnType::Text, TypeArgs::Length},
    TypeName{"LONGTEXT", ColumnType::Memo, TypeArgs::None},
    TypeName{"LONGCHAR", ColumnType::Memo, TypeArgs::None},
    TypeName{"MEMO", ColumnType::Memo, TypeArgs::None},
    TypeName{"NOTE", ColumnType::Memo, TypeArgs::None},
    TypeName{"NTEXT", ColumnType::Memo, TypeArgs::None},
    TypeName{"BINARY", ColumnType::Binary, TypeArgs::Length},
    TypeName{"VARBINARY", ColumnType::Binary, TypeArgs::Length},
    TypeName{"IMAGE", ColumnType::Ole, TypeArgs::None},
    TypeName{"LONGBINARY", ColumnType::Ole, TypeArgs::None},
    TypeName{"GENERAL", ColumnType::Ole, TypeArgs::None},
    TypeName{"OLEOBJECT", ColumnType::Ole, TypeArgs::None},
    TypeName{"UNIQUEIDENTIFIER", ColumnType::Guid, TypeArgs::None},
    TypeName{"GUID", ColumnType::Guid, TypeArgs::None},
    TypeName{"DECIMAL", ColumnType::Numeric, TypeArgs::Precision},
    TypeName{"NUMERIC", ColumnType::Numeric, TypeArgs::Precision},
    TypeName{"DEC", ColumnType::Numeric, TypeArgs::Precision},
};

class Parser {
 public:
  explicit Parser(std::string_view sql, size_t start = 0)
      : sql_(sql), buffer_(sql, start), tokens_(buffer_.tokens()) {}

  Statement statement() {
    if (isKeyword(peek(), "CREATE")) {
      if (isKeyword(peek(1), "INDEX") || isKeyword(peek(1), "UNIQUE")) return createIndex();
      return createTable();
    }
    if (isKeyword(peek(), "DROP")) {
      if (isKeyword(peek(1), "INDEX")) return dropIndex();
      return dropTable();
    }
    if (isKeyword(peek(), "ALTER")) return alterTable();
    if (isKeyword(peek(), "INSERT")) return insert();
    if (peek().kind == TokenKind::BadName) throw bracketError();
    throw EngineError(ErrorNumber::InvalidSqlStatement);
  }

 private:
  const Token& peek(size_t ahead = 0) const {
    return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)];
  }
  const Token& take() {
    const Token& token = peek();
    if (pos_ + 1 < tokens_.size()) ++pos_;
    return token;
  }
  bool accept(TokenKind kind) {
    if (peek().kind != kind) return false;
    take();
    return true;
  }
  bool acceptKeyword(std::string_view keyword) {
    if (!isKeyword(peek(), keyword)) return false;
    take();
    return true;
  }

  EngineError bracketError() const {
    return EngineError(ErrorNumber::InvalidBracketing, peek().text);
  }

  // The error for an unexpected token: an unclosed bracket is reported as such
  // wherever it stands; everything else as the statement's syntax error.
  EngineError syntax(ErrorNumber number) const {
    if (peek().kind == TokenKind::BadName) return bracketError();
    return EngineError(number);
  }

  // A name: bracketed, or a word that is not reserved.
  bool name(std::string& out) {
    const Token& token = peek();
    if (token.kind == TokenKind::Name || (token.kind == TokenKind::Word && !isReserved(token))) {
      out.assign(take().text);
      return true;
    }
    return false;
  }

  // After a complete statement: an optional semicolon, then nothing.
  void end(ErrorNumber number) {
    if (accept(TokenKind::Semicolon)) {
      if (peek().kind != TokenKind::End) throw EngineError(ErrorNumber::CharactersAfterEnd);
      return;
    }
    if (peek().kind != TokenKind::End) throw syntax(number);
  }

  Statement createTable() {
    take();
    if (!acceptKeyword("TABLE")) throw syntax(ErrorNumber::CreateTableSyntax);
    CreateTable create;
    if (!name(create.table)) throw syntax(ErrorNumber::CreateTableSyntax);
    if (!isValidName(create.table)) throw EngineError(ErrorNumber::NameNotValid, create.table);
    if (!accept(TokenKind::LParen)) throw syntax(ErrorNumber::CreateTableSyntax);
    std::vector<Constraint> tableConstraints;
    for (;;) {
      if (acceptKeyword("CONSTRAINT")) {
        tableConstraints.push_back(tableConstraint());
      } else {
        if (!tableConstraints.empty()) throw syntax(ErrorNumber::ConstraintSyntax);
        create.defaults.emplace_back();
        create.columns.push_back(columnDefinition(create.constraints, create.defaults.back()));
      }
      if (accept(TokenKind::Comma)) continue;
      if (accept(TokenKind::RParen)) break;
      throw syntax(ErrorNumber::FieldDefinitionSyntax);
    }
    end(ErrorNumber::CreateTableSyntax);
    if (create.columns.empty()) throw EngineError(ErrorNumber::CreateTableSyntax);
    for (auto& c : tableConstraints) create.constraints.push_back(std::move(c));
    if (create.columns.size() > kMaxColumns) throw EngineError(ErrorNumber::TooManyFields);
    for (size_t i = 0; i < create.columns.size(); ++i)
      for (size_t k = 0; k < i; ++k)
        if (equalNoCase(create.columns[i].name, create.columns[k].name))
          throw EngineError(ErrorNumber::DuplicateField);
    return create;
  }

  ColumnDef columnDefinition(std::vector<Constraint>& constraints, std::string& defaultText) {
    ColumnDef column;
    if (!name(column.name)) throw syntax(ErrorNumber::FieldDefinitionSyntax);
    if (!isValidName(column.name)) throw EngineError(ErrorNumber::NameNotValid, column.name);
    const TypeName* type = typeName();
    if (!type) throw syntax(ErrorNumber::FieldDefinitionSyntax);
    column.type = type->type;
    column.autoNumber = type->autoNumber;
    typeArguments(*type, column);
    // Access's words for a text column whose values may be stored compressed.
    if (acceptKeyword("WITH")) {
      if (!acceptKeyword("COMPRESSION") && !acceptKeyword("COMP"))
        throw syntax(ErrorNumber::FieldDefinitionSyntax);
      if (column.type != ColumnType::Text && column.type != ColumnType::Memo)
        throw syntax(ErrorNumber::FieldDefinitionSyntax);
      column.compressedUnicode = true;
    }
    // Column constraints: NULL or NOT NULL, a DEFAULT value, and a key over the column alone.
    for (;;) {
      if (acceptKeyword("DEFAULT")) {
        if (!defaultText.empty()) throw syntax(ErrorNumber::FieldDefinitionSyntax);
        defaultText = defaultValue();
        continue;
      }
      if (acceptKeyword("NOT")) {
        if (!acceptKeyword("NULL")) throw syntax(ErrorNumber::FieldDefinitionSyntax);
        column.notNull = true;
        continue;
      }
      if (acceptKeyword("NULL")) continue;
      Constraint c;
      if (acceptKeyword("CONSTRAINT")) {
        if (!name(c.name)) throw syntax(ErrorNumber::ConstraintSyntax);
        if (!isValidName(c.name)) throw EngineError(ErrorNumber::NameNotValid, c.name);
        if (!constraintKind(c, false)) throw syntax(ErrorNumber::ConstraintSyntax);
      } else if (!constraintKind(c, false)) {
        break;
      }
      c.columns.push_back({column.name, false});
      constraints.push_back(std::move(c));
    }
    return column;
  }

  // DEFAULT's value: a literal (a number with its sign, a string, a #date#,
  // TRUE/FALSE/YES/NO/ON/OFF) or a function without arguments such as Date()
  // or Now(). Its text as written becomes the column's DefaultValue.
  std::string defaultValue() {
    const uint32_t begin = peek().begin;
    if (peek().kind == TokenKind::Plus || peek().kind == TokenKind::Minus) {
      take();
      if (peek().kind != TokenKind::Number) throw syntax(ErrorNumber::FieldDefinitionSyntax);
    }
    const Token& t = peek();
    switch (t.kind) {
      case TokenKind::Number:
      case TokenKind::String:
      case TokenKind::Date:
        take();
        break;
      case TokenKind::Word:
        take();
        if (!(isKeyword(t, "TRUE") || isKeyword(t, "FALSE") || isKeyword(t, "YES") ||
              isKeyword(t, "NO") || isKeyword(t, "ON") || isKeyword(t, "OFF"))) {
          if (!accept(TokenKind::LParen) || !accept(TokenKind::RParen))
            throw syntax(ErrorNumber::FieldDefinitionSyntax);
        }
        break;
      default:
        throw syntax(ErrorNumber::FieldDefinitionSyntax);
    }
    return std::string(sql_.substr(begin, tokens_[pos_ - 1].end - begin));
  }

  // The kind of a constraint and what follows it: the column list of a table
  // constraint (`withColumns`), the referenced table of a foreign key. False
  // when no constraint kind starts here.
  bool constraintKind(Constraint& c, bool withColumns) {
    if (acceptKeyword("PRIMARY")) {
      if (!acceptKeyword("KEY")) throw syntax(ErrorNumber::ConstraintSyntax);
      c.kind = Constraint::Kind::PrimaryKey;
    } else if (acceptKeyword("UNIQUE")) {
      c.kind = Constraint::Kind::Unique;
    } else if (withColumns && acceptKeyword("FOREIGN")) {
      if (!acceptKeyword("KEY")) throw syntax(ErrorNumber::ConstraintSyntax);
      c.kind = Constraint::Kind::ForeignKey;
    } else if (!withColumns && isKeyword(peek(), "REFERENCES")) {
      c.kind = Constraint::Kind::ForeignKey;
    } else {
      return false;
    }
    if (withColumns) keyColumns(c.columns, false, ErrorNumber::ConstraintSyntax);
    if (c.kind == Constraint::Kind::ForeignKey) {
      if (!acceptKeyword("REFERENCES") || !name(c.referencedTable))
        throw syntax(ErrorNumber::ConstraintSyntax);
      if (peek().kind == TokenKind::LParen) {
        std::vector<KeyColumn> referenced;
        keyColumns(referenced, false, ErrorNumber::ConstraintSyntax);
        for (auto& k : referenced) c.referencedColumns.push_back(std::move(k.name));
      }
      // The standard's constraint characteristic: a relationship that is listed
      // but not enforced (Access's own SQL has no words for it).
      if (isKeyword(peek(), "NOT") && isKeyword(peek(1), "ENFORCED")) {
        acceptKeyword("NOT");
        acceptKeyword("ENFORCED");
        c.enforced = false;
      } else {
        acceptKeyword("ENFORCED");
      }
    }
    return true;
  }

  // A table constraint after its CONSTRAINT keyword.
  Constraint tableConstraint() {
    Constraint c;
    if (!name(c.name)) throw syntax(ErrorNumber::ConstraintSyntax);
    if (!isValidName(c.name)) throw EngineError(ErrorNumber::NameNotValid, c.name);
    if (!constraintKind(c, true)) throw syntax(ErrorNumber::ConstraintSyntax);
    return c;
  }

  // "(a, b DESC, ...)": at least one column, at most an index's ten; ASC and
  // DESC only where `withOrder`.
  void keyColumns(std::vector<KeyColumn>& out, bool withOrder, ErrorNumber error) {
    if (!accept(TokenKind::LParen)) throw syntax(error);
    for (;;) {
      KeyColumn k;
      if (!name(k.name)) throw syntax(error);
      if (withOrder) {
        if (acceptKeyword("DESC"))
          k.descending = true;
        else
          acceptKeyword("ASC");
      }
      for (const auto& other : out)
        if (equalNoCase(other.name, k.name)) throw EngineError(ErrorNumber::DuplicateField);
      out.push_back(std::move(k));
      if (accept(TokenKind::Comma)) continue;
      if (accept(TokenKind::RParen)) break;
      throw syntax(error);
    }
    if (out.size() > kMaxKeyColumns)
      throw EngineError(ErrorNumber::InvalidArgument, "An index or key has at most 10 columns.",
                        std::string(kSourceDatabase), 0);
  }

  Statement createIndex() {
    take();
    CreateIndex create;
    create.unique = acceptKeyword("UNIQUE");
    if (!acceptKeyword("INDEX")) throw syntax(ErrorNumber::CreateIndexSyntax);
    if (!name(create.index)) throw syntax(ErrorNumber::CreateIndexSyntax);
    if (!isValidName(create.index)) throw EngineError(ErrorNumber::NameNotValid, create.index);
    if (!acceptKeyword("ON") || !name(create.table)) throw syntax(ErrorNumber::CreateIndexSyntax);
    keyColumns(create.columns, true, ErrorNumber::CreateIndexSyntax);
    if (acceptKeyword("WITH")) {
      bool any = false;
      for (;;) {
        if (acceptKeyword("PRIMARY")) {
          create.primary = true;
        } else if (acceptKeyword("DISALLOW")) {
          if (!acceptKeyword("NULL")) throw syntax(ErrorNumber::CreateIndexSyntax);
          create.disallowNull = true;
        } else if (acceptKeyword("IGNORE")) {
          if (!acceptKeyword("NULL")) throw syntax(ErrorNumber::CreateIndexSyntax);
          create.ignoreNull = true;
        } else {
          break;
        }
        any = true;
      }
      if (!any) throw syntax(ErrorNumber::CreateIndexSyntax);
    }
    end(ErrorNumber::CreateIndexSyntax);
    return create;
  }

  Statement dropIndex() {
    take();
    take();
    DropIndex drop;
    if (!name(drop.index) || !acceptKeyword("ON") || !name(drop.table))
      throw syntax(ErrorNumber::DropSyntax);
    end(ErrorNumber::DropSyntax);
    return drop;
  }

  Statement alterTable() {
    take();
    if (!acceptKeyword("TABLE")) throw syntax(ErrorNumber::AlterTableSyntax);
    AlterTable alter;
    if (!name(alter.table)) throw syntax(ErrorNumber::AlterTableSyntax);
    // Only keys change here: ADD, ALTER or DROP of a column is a statement the
    // engine does not execute.
    if (isKeyword(peek(), "ADD") && isKeyword(peek(1), "CONSTRAINT")) {
      pos_ += 2;
      alter.add = tableConstraint();
    } else if (isKeyword(peek(), "DROP") && isKeyword(peek(1), "CONSTRAINT")) {
      pos_ += 2;
      if (!name(alter.drop)) throw syntax(ErrorNumber::AlterTableSyntax);
    } else if (isKeyword(peek(), "ADD") || isKeyword(peek(), "DROP") ||
               isKeyword(peek(), "ALTER")) {
      throw EngineError(ErrorNumber::InvalidSqlStatement);
    } else {
      throw syntax(ErrorNumber::AlterTableSyntax);
    }
    end(ErrorNumber::AlterTableSyntax);
    return alter;
  }

  const TypeName* typeName() {
    for (const TypeName& candidate : kTypeNames) {
      size_t ahead = 0;
      bool match = true;
      std::string_view rest = candidate.words;
      while (match && !rest.empty()) {
        const size_t blank = rest.find(' ');
        const std::string_view word = rest.substr(0, blank);
        rest = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1);
        match = isKeyword(peek(ahead++), word);
      }
      if (match) {
        pos_ += ahead;
        return &candidate;
      }
    }
    return nullptr;
  }

  // A whole number in parentheses' argument list; fails on anything else.
  unsigned smallNumber() {
    const Token& token = peek();
    unsigned value = 0;
    if (token.kind != TokenKind::Number) throw syntax(ErrorNumber::FieldDefinitionSyntax);
    const auto [ptr, ec] =
        std::from_chars(token.text.data(), token.text.data() + token.text.size(), value);
    if (ec != std::errc{} || ptr != token.text.data() + token.text.size())
      throw syntax(ErrorNumber::FieldDefinitionSyntax);
    take();
    return value;
  }

  void typeArguments(const TypeName& type, ColumnDef& column) {
    const bool text = type.type == ColumnType::Text;
    if (type.args == TypeArgs::Length)
      column.length = text ? kDefaultTextLength : kDefaultBinaryLength;
    if (type.args == TypeArgs::Precision) column.precision = kDefaultDecimalPrecision;
    if (!accept(TokenKind::LParen)) return;
    switch (type.args) {
      case TypeArgs::None:
        throw syntax(ErrorNumber::FieldDefinitionSyntax);
      case TypeArgs::Length: {
        const unsigned length = smallNumber();
        if (length == 0) throw EngineError(ErrorNumber::FieldDefinitionSyntax);
        if (length > (text ? kMaxTextLength : kMaxBinaryLength))
          throw EngineError(ErrorNumber::FieldSizeTooLong, column.name);
        column.length = static_cast<uint16_t>(length);
        break;
      }
      case TypeArgs::Precision: {
        const unsigned precision = smallNumber();
        unsigned scale = 0;
        if (accept(TokenKind::Comma)) scale = smallNumber();
        if (precision == 0 || precision > kMaxDecimalPrecision || scale > precision)
          throw EngineError(ErrorNumber::FieldDefinitionSyntax);
        column.precision = static_cast<uint8_t>(precision);
        column.scale = static_cast<uint8_t>(scale);
        break;
      }
      case TypeArgs::Seed:
        // The seed and the increment are accepted; numbering starts at 1 by 1.
        smallNumber();
        if (!accept(TokenKind::Comma)) throw syntax(ErrorNumber::FieldDefinitionSyntax);
        smallNumber();
        break;
    }
    if (!accept(TokenKind::RParen)) throw syntax(ErrorNumber::FieldDefinitionSyntax);
  }

  Statement dropTable() {
    take();
    if (!acceptKeyword("TABLE")) throw syntax(ErrorNumber::DropSyntax);
    DropTable drop;
    if (!name(drop.table)) throw syntax(ErrorNumber::DropSyntax);
    end(ErrorNumber::DropSyntax);
    return drop;
  }

  Statement insert() {
    take();
    if (!acceptKeyword("INTO")) throw syntax(ErrorNumber::InsertSyntax);
    Insert insert;
    if (!name(insert.table)) throw syntax(ErrorNumber::InsertSyntax);
    if (accept(TokenKind::LParen)) {
      insert.columns.reserve(listLength());
      for (;;) {
        std::string column;
        if (!name(column)) throw syntax(ErrorNumber::InsertSyntax);
        insert.columns.push_back(std::move(column));
        if (accept(TokenKind::Comma)) continue;
        if (accept(TokenKind::RParen)) break;
        throw syntax(ErrorNumber::InsertSyntax);
      }
    }
    if (!acceptKeyword("VALUES") || !accept(TokenKind::LParen))
      throw syntax(ErrorNumber::InsertSyntax);
    insert.valuesOffset = peek().begin;
    insert.values.reserve(insert.columns.empty() ? listLength() : insert.columns.size());
    const size_t parameters = valueList(insert.values);
    for (size_t i = 0; i < insert.columns.size(); ++i)
      for (size_t k = 0; k < i; ++k)
        if (equalNoCase(insert.columns[i], insert.columns[k]))
          throw EngineError(ErrorNumber::InsertSyntax);
    valueListChecks(insert.columns.size(), insert.values.size(), parameters);
    return insert;
  }

 public:
  // The value list from the current token to the statement's end, into
  // `values` (whose elements' storage is reused); returns how many names
  // (parameters) stood among the values.
  size_t valueList(std::vector<Literal>& values) {
    size_t parameters = 0;
    size_t count = 0;
    for (;;) {
      if (count == values.size()) values.emplace_back();
      value(parameters, values[count++]);
      if (accept(TokenKind::Comma)) continue;
      if (accept(TokenKind::RParen)) break;
      values.resize(count);
      throw syntax(ErrorNumber::InsertSyntax);
    }
    values.resize(count);
    end(ErrorNumber::InsertSyntax);
    return parameters;
  }

  // `named`: how many columns the statement names (0: none, every column).
  static void valueListChecks(size_t named, size_t values, size_t parameters) {
    if (named != 0 && named != values) throw EngineError(ErrorNumber::ValueCountMismatch);
    if (parameters > 0) throw tooFewParameters(parameters);
  }

 private:
  // The number of items of the list that starts at the current token (an
  // upper bound when the list is malformed), so that its vector grows once.
  size_t listLength() const {
    size_t items = 1;
    for (size_t at = pos_; at < tokens_.size(); ++at) {
      const TokenKind kind = tokens_[at].kind;
      if (kind == TokenKind::RParen || kind == TokenKind::End) break;
      if (kind == TokenKind::Comma) ++items;
    }
    return std::min(items, kMaxListReserve);
  }

  // One value: a literal, optionally signed, up to the next comma or closing
  // parenthesis. A name counts as a parameter.
  void value(size_t& parameters, Literal& literal) {
    literal.kind = Literal::Kind::Null;
    literal.text.clear();
    literal.date.reset();
    literal.plain.reset();
    literal.ascii = false;
    const size_t first = pos_;
    size_t last = pos_;
    while (peek(last - pos_).kind != TokenKind::Comma &&
           peek(last - pos_).kind != TokenKind::RParen &&
           peek(last - pos_).kind != TokenKind::End &&
           peek(last - pos_).kind != TokenKind::Semicolon) {
      const TokenKind kind = peek(last - pos_).kind;
      if (kind == TokenKind::BadString)
        throw expressionError(ExpressionFault::String, peek(last - pos_).text);
      if (kind == TokenKind::BadDate)
        throw expressionError(ExpressionFault::Date, peek(last - pos_).text);
      if (kind == TokenKind::BadName) {
        pos_ = last;
        throw bracketError();
      }
      ++last;
    }
    const size_t count = last - first;
    if (count == 0) throw syntax(ErrorNumber::InsertSyntax);
    const std::string_view expression =
        sql_.substr(tokens_[first].begin, tokens_[last - 1].end - tokens_[first].begin);
    size_t at = first;
    bool negative = false;
    if (count == 2 &&
        (tokens_[at].kind == TokenKind::Minus || tokens_[at].kind == TokenKind::Plus)) {
      negative = tokens_[at].kind == TokenKind::Minus;
      ++at;
    } else if (count != 1) {
      throw expressionError(ExpressionFault::MissingOperator, expression);
    }
    const Token& token = tokens_[at];
    pos_ = last;
    const std::string_view constant = booleanWord(token);
    const bool isName =
        token.kind == TokenKind::Name ||
        (token.kind == TokenKind::Word && constant.empty() && !isKeyword(token, "NULL"));
    if (isName) {
      ++parameters;
      return;
    }
    if (token.kind == TokenKind::Number) {
      literal.kind = Literal::Kind::Number;
      if (negative) literal.text.push_back('-');
      literal.text.append(token.text);
      return;
    }
    if (at != first) throw expressionError(ExpressionFault::MissingOperator, expression);
    switch (token.kind) {
      case TokenKind::String:
        literal.kind = Literal::Kind::Text;
        appendStringValue(token, literal.text);
        return;
      case TokenKind::Binary:
        if (!appendBinaryValue(token.text, literal.text))
          throw expressionError(ExpressionFault::MissingOperator, expression);
        literal.kind = Literal::Kind::Binary;
        return;
      case TokenKind::Date:
        literal.date = parseDateTime(token.text);
        if (!literal.date) throw expressionError(ExpressionFault::Date, expression);
        literal.kind = Literal::Kind::Date;
        literal.text.assign(token.text);
        return;
      case TokenKind::Word:
        // NULL or a boolean constant
        if (!constant.empty()) {
          literal.kind = Literal::Kind::Boolean;
          literal.text.assign(constant);
        }
        return;
      default:
        throw expressionError(ExpressionFault::MissingOperator, expression);
    }
  }

  // The boolean constant a word stands for, in upper case; empty for any other token.
  static std::string_view booleanWord(const Token& token) {
    if (token.kind != TokenKind::Word) return {};
    for (const std::string_view word : kBooleanWords)
      if (isKeyword(token, word)) return word;
    return {};
  }

  std::string_view sql_;
  TokenBuffer buffer_;
  std::span<const Token> tokens_;
  size_t pos_ = 0;
};

// The value lists a program writes hold literals only: numbers, "text",
// 'text', #dates#, NULL and the boolean words, between commas. They are read
// here in one pass straight from the text, without tokens. Anything else
// (names, expressions, malformed text) makes this return false, and the
// caller reads the list again with the full parser, which gives its error.
class LiteralListReader {
 public:
  LiteralListReader(std::string_view sql, size_t at) : sql_(sql), pos_(at) {}

  // One value that is the whole text, blanks around it aside.
  bool whole(Literal& literal) {
    if (sql_.size() > kMaxStatementBytes || !value(literal)) return false;
    skipSpace();
    return pos_ == sql_.size();
  }

  bool read(std::vector<Literal>& values, size_t& count) {
    count = 0;
    if (sql_.size() > kMaxStatementBytes) return false;
    for (;;) {
      if (count == values.size()) values.emplace_back();
      if (!value(values[count++])) return false;
      skipSpace();
      if (pos_ >= sql_.size()) return false;
      const char c = sql_[pos_++];
      if (c == ',') continue;
      if (c != ')') return false;
      break;
    }
    skipSpace();
    if (pos_ < sql_.size() && sql_[pos_] == ';') {
      ++pos_;
      skipSpace();
    }
    return pos_ == sql_.size();
  }

 private:
  void skipSpace() {
    // Blanks are all at or below ' ': most bytes leave at the first test.
    while (pos_ < sql_.size() && static_cast<unsigned char>(sql_[pos_]) <= ' ' &&
           isSpace(sql_[pos_]))
      ++pos_;
  }

  bool value(Literal& literal) {
    // The date's flag is read before the text's first byte is written: the
    // other order makes the read wait on the write.
    literal.date.reset();
    literal.plain.reset();
    literal.text.clear();
    literal.ascii = false;
    skipSpace();
    if (pos_ >= sql_.size()) return false;
    char c = sql_[pos_];
    bool negative = false;
    if (c == '-' || c == '+') {
      negative = c == '-';
      ++pos_;
      skipSpace();
      if (pos_ >= sql_.size()) return false;
      c = sql_[pos_];
      // A sign goes with numbers only: a signed binary literal is an error.
      if (!startsNumber() || startsBinary(sql_, pos_)) return false;
    }
    if (startsBinary(sql_, pos_)) {
      const size_t begin = pos_ + 2;
      pos_ = begin;
      while (pos_ < sql_.size() && isWordChar(sql_[pos_])) ++pos_;
      if (!appendBinaryValue(sql_.substr(begin, pos_ - begin), literal.text)) return false;
      literal.kind = Literal::Kind::Binary;
      return true;
    }
    if (startsNumber()) {
      literal.kind = Literal::Kind::Number;
      if (negative) literal.text.push_back('-');
      literal.text.append(number());
      return true;
    }
    if (c == '"' || c == '\'') return quoted(c, literal);
    if (c == '#') {
      const size_t close = sql_.find('#', pos_ + 1);
      if (close == std::string_view::npos) return false;
      const std::string_view inner = sql_.substr(pos_ + 1, close - pos_ - 1);
      literal.date = parseDateTime(inner);
      if (!literal.date) return false;
      literal.kind = Literal::Kind::Date;
      literal.text.assign(inner);
      pos_ = close + 1;
      return true;
    }
    if (!isWordStart(c)) return false;
    const size_t begin = pos_;
    while (pos_ < sql_.size() && isWordChar(sql_[pos_])) ++pos_;
    const std::string_view word = sql_.substr(begin, pos_ - begin);
    if (equalNoCase(word, "NULL")) {
      literal.kind = Literal::Kind::Null;
      return true;
    }
    for (const std::string_view constant : kBooleanWords) {
      if (equalNoCase(word, constant)) {
        literal.kind = Literal::Kind::Boolean;
        literal.text.assign(constant);
        return true;
      }
    }
    return false;
  }

  bool startsNumber() const {
    const char c = sql_[pos_];
    return isDigit(c) || (c == '.' && pos_ + 1 < sql_.size() && isDigit(sql_[pos_ + 1]));
  }

  // The number at the current position, as the tokenizer reads it.
  std::string_view number() {
    const size_t begin = pos_;
    pos_ = numberEnd(sql_, begin);
    return sql_.substr(begin, pos_ - begin);
  }

  // Text between quotes, a doubled quote standing for one. Eight bytes at a
  // time: most texts hold neither a quote nor a byte past ASCII.
  bool quoted(char quote, Literal& literal) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighBits = 0x8080808080808080ull;
    size_t at = pos_ + 1;
    size_t from = at;
    uint64_t high = 0;
    for (;;) {
      while (at + sizeof(uint64_t) <= sql_.size()) {
        uint64_t word;
        std::memcpy(&word, sql_.data() + at, sizeof word);
        const uint64_t q = word ^ (kOnes * static_cast<unsigned char>(quote));
        if (((q - kOnes) & ~q & kHighBits) != 0) break;
        high |= word;
        at += sizeof word;
      }
      while (at < sql_.size() && sql_[at] != quote) high |= static_cast<unsigned char>(sql_[at++]);
      if (at >= sql_.size()) return false;
      literal.text.append(sql_.data() + from, at - from);
      if (at + 1 < sql_.size() && sql_[at + 1] == quote) {
        literal.text.push_back(quote);
        at += 2;
        from = at;
        continue;
      }
      break;
    }
    literal.kind = Literal::Kind::Text;
    literal.ascii = (high & kHighBits) == 0;
    pos_ = at + 1;
    return true;
  }

  std::string_view sql_;
  size_t pos_;
};
}  // namespace

Statement parse(std::string_view sqlUtf8) {
  return Parser(sqlUtf8).statement();
}

bool readLiteral(std::string_view text, Literal& out) {
  return LiteralListReader(text, 0).whole(out);
}

void parseInsertValues(std::string_view sqlUtf8, size_t valuesOffset, size_t namedColumns,
                       std::vector<Literal>& values) {
  size_t count = 0;
  if (LiteralListReader(sqlUtf8, valuesOffset).read(values, count)) {
    values.resize(count);
    Parser::valueListChecks(namedColumns, count, 0);
    return;
  }
  Parser parser(sqlUtf8, valuesOffset);
  const size_t parameters = parser.valueList(values);
  Parser::valueListChecks(namedColumns, values.size(), parameters);
}

}  // namespace jet::sql
