/*
 * Feeds SQL text to jet::sql::parse and checks the statement object that comes back, or the
 * EngineError thrown instead. Statements that should parse are unpacked from the returned variant
 * with std::get, then compared field by field, often against a local table of expected values that
 * a loop walks in step with the result. Malformed statements go through try/catch loops that
 * record a failure when nothing is thrown and otherwise compare the error's number. The tests work
 * on text alone: no database file is opened, and no state is shared between them, so they can run
 * in any order.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <variant>

#include "jet/error.h"
#include "jet/sql.h"

namespace {

using jet::ColumnType;
using jet::ErrorNumber;
using jet::sql::Literal;

// std::get throws std::bad_variant_access if the text parsed as another kind of statement, so a
// wrong kind fails the calling test without a separate check. An EngineError from parse passes
// through untouched.
jet::sql::CreateTable parseCreate(std::string_view sql) {
  return std::get<jet::sql::CreateTable>(jet::sql::parse(sql));
}

// The insert counterpart of parseCreate. BinaryLiteralsCarryEveryByte depends on the parser's
// EngineError coming through here uncaught, because its catch block reads the error number.
jet::sql::Insert parseInsert(std::string_view sql) {
  return std::get<jet::sql::Insert>(jet::sql::parse(sql));
}

TEST(SqlParse, CreateTableAsTheConverterWritesIt) {
  // Type words are given in lower, upper and mixed case on purpose: the parser has to match them
  // without regard to case, while column names must keep the case they were written in.
  const auto create = parseCreate(
      "CREATE TABLE [people] ([NAME] varchar(20), [AGE] int, [PRICE] float, [BORN] DateTime, "
      "[OK] logical, [NOTES] memo, [ID] Integer, [X] Double, [B] Binary, [V] Varbinary)");
  EXPECT_EQ(create.table, "people");
  // Length is the declared size, so varchar(20) gives 20. Binary and Varbinary without a size give
  // 255, and types that take no size give 0.
  const struct {
    const char* name;
    ColumnType type;
    uint16_t length;
  } expected[] = {{"NAME", ColumnType::Text, 20},   {"AGE", ColumnType::Long, 0},
                  {"PRICE", ColumnType::Double, 0}, {"BORN", ColumnType::DateTime, 0},
                  {"OK", ColumnType::Boolean, 0},   {"NOTES", ColumnType::Memo, 0},
                  {"ID", ColumnType::Long, 0},      {"X", ColumnType::Double, 0},
                  {"B", ColumnType::Binary, 255},   {"V", ColumnType::Binary, 255}};
  // This must stay an ASSERT: the loop below is bounded by the parsed column count but also
  // indexes expected, so an extra column would read past the end of that array.
  ASSERT_EQ(create.columns.size(), std::size(expected));
  for (size_t i = 0; i < create.columns.size(); ++i) {
    EXPECT_EQ(create.columns[i].name, expected[i].name);
    EXPECT_EQ(create.columns[i].type, expected[i].type) << expected[i].name;
    EXPECT_EQ(create.columns[i].length, expected[i].length) << expected[i].name;
    // A plain Integer column named ID must not be taken for a counter; in these tests autoNumber
    // is set by COUNTER and AUTOINCREMENT.
    EXPECT_FALSE(create.columns[i].autoNumber);
  }
}

TEST(SqlParse, EveryTypeNameAndSynonym) {
  // INTEGER on its own is a Long, while SMALLINT, SHORT and INTEGER2 give ColumnType::Integer, so
  // the SQL word and the enum name do not line up. Text and binary names without a size take 255.
  // Numeric rows expect length 0 because their digits are held in precision and scale, which are
  // checked after the loop.
  const struct {
    const char* type;
    ColumnType expected;
    uint16_t length;
  } cases[] = {
      {"BIT", ColumnType::Boolean, 0},
      {"boolean", ColumnType::Boolean, 0},
      {"LOGICAL1", ColumnType::Boolean, 0},
      {"YesNo", ColumnType::Boolean, 0},
      {"TINYINT", ColumnType::Byte, 0},
      {"INTEGER1", ColumnType::Byte, 0},
      {"BYTE", ColumnType::Byte, 0},
      {"SMALLINT", ColumnType::Integer, 0},
      {"SHORT", ColumnType::Integer, 0},
      {"INTEGER2", ColumnType::Integer, 0},
      {"INTEGER", ColumnType::Long, 0},
      {"LONG", ColumnType::Long, 0},
      {"INTEGER4", ColumnType::Long, 0},
      {"MONEY", ColumnType::Money, 0},
      {"CURRENCY", ColumnType::Money, 0},
      {"REAL", ColumnType::Single, 0},
      {"SINGLE", ColumnType::Single, 0},
      {"FLOAT4", ColumnType::Single, 0},
      {"IEEESINGLE", ColumnType::Single, 0},
      {"FLOAT8", ColumnType::Double, 0},
      {"IEEEDOUBLE", ColumnType::Double, 0},
      {"NUMBER", ColumnType::Double, 0},
      {"DATE", ColumnType::DateTime, 0},
      {"TIME", ColumnType::DateTime, 0},
      {"TEXT", ColumnType::Text, 255},
      {"TEXT(10)", ColumnType::Text, 10},
      {"CHAR(3)", ColumnType::Text, 3},
      {"CHARACTER", ColumnType::Text, 255},
      {"ALPHANUMERIC(40)", ColumnType::Text, 40},
      {"STRING(255)", ColumnType::Text, 255},
      {"VARCHAR", ColumnType::Text, 255},
      {"CHARACTER VARYING(7)", ColumnType::Text, 7},
      {"NCHAR(2)", ColumnType::Text, 2},
      {"NATIONAL CHARACTER(5)", ColumnType::Text, 5},
      {"national char", ColumnType::Text, 255},
      {"NATIONAL CHARACTER VARYING (9)", ColumnType::Text, 9},
      {"NATIONAL CHAR VARYING", ColumnType::Text, 255},
      {"LONGTEXT", ColumnType::Memo, 0},
      {"LONGCHAR", ColumnType::Memo, 0},
      {"NOTE", ColumnType::Memo, 0},
      {"NTEXT", ColumnType::Memo, 0},
      {"BINARY(16)", ColumnType::Binary, 16},
      {"BINARY VARYING", ColumnType::Binary, 255},
      {"BIT VARYING(4)", ColumnType::Binary, 4},
      {"IMAGE", ColumnType::Ole, 0},
      {"LONGBINARY", ColumnType::Ole, 0},
      {"GENERAL", ColumnType::Ole, 0},
      {"OLEOBJECT", ColumnType::Ole, 0},
      {"UNIQUEIDENTIFIER", ColumnType::Guid, 0},
      {"GUID", ColumnType::Guid, 0},
      {"DECIMAL", ColumnType::Numeric, 0},
      {"NUMERIC(8)", ColumnType::Numeric, 0},
      {"DEC(28,4)", ColumnType::Numeric, 0},
  };
  for (const auto& c : cases) {
    // Each type is spliced into a one-column statement, so "CHARACTER VARYING(7)" becomes "CREATE
    // TABLE t ([c] CHARACTER VARYING(7))". A parser that stopped at the first word of a longer
    // type name would trip over the rest instead of reaching the closing parenthesis.
    const auto create = parseCreate(std::string("CREATE TABLE t ([c] ") + c.type + ")");
    // Stops the test before columns[0] is read from an empty vector.
    ASSERT_EQ(create.columns.size(), 1u);
    EXPECT_EQ(create.columns[0].type, c.expected) << c.type;
    EXPECT_EQ(create.columns[0].length, c.length) << c.type;
  }
  // One argument sets the precision and leaves the scale at 0, two set both, and none gives a
  // precision of 18. The space inside DEC(28, 4) must make no difference.
  const auto numeric = parseCreate("CREATE TABLE t (a NUMERIC(8), b DECIMAL, c DEC(28, 4))");
  EXPECT_EQ(numeric.columns[0].precision, 8);
  EXPECT_EQ(numeric.columns[0].scale, 0);
  EXPECT_EQ(numeric.columns[1].precision, 18);
  EXPECT_EQ(numeric.columns[2].precision, 28);
  EXPECT_EQ(numeric.columns[2].scale, 4);
}

TEST(SqlParse, CounterNotNullAndNames) {
  const auto create = parseCreate(
      "create table [Заказы 2004] (id COUNTER(1, 1) NOT NULL, [x y] AUTOINCREMENT, z TEXT(5) "
      "NULL);");
  // A bracketed name may hold spaces, digits and letters outside ASCII, and comes back without its
  // brackets. The statement also ends in a semicolon, which is accepted.
  EXPECT_EQ(create.table, "Заказы 2004");
  // COUNTER's two arguments must be read past for NOT NULL to be seen after them. The resulting
  // column is a Long with autoNumber set, not a type of its own.
  EXPECT_TRUE(create.columns[0].autoNumber);
  EXPECT_TRUE(create.columns[0].notNull);
  EXPECT_EQ(create.columns[0].type, ColumnType::Long);
  EXPECT_EQ(create.columns[1].name, "x y");
  EXPECT_TRUE(create.columns[1].autoNumber);
  // An explicit NULL is accepted as a constraint and leaves notNull false, the same as writing
  // nothing.
  EXPECT_FALSE(create.columns[2].notNull);
  EXPECT_FALSE(create.columns[2].compressedUnicode);

  // Access's words for compressed text, before the column's constraints.
  const auto compressed =
      parseCreate("CREATE TABLE t (a TEXT(5) WITH COMPRESSION, b MEMO with comp NOT NULL, c TEXT)");
  // COMPRESSION and its short form comp mean the same and match in either case. Column b also
  // shows that NOT NULL is still read after the compression words, and column c that the flag does
  // not carry over from the columns before it.
  EXPECT_TRUE(compressed.columns[0].compressedUnicode);
  EXPECT_TRUE(compressed.columns[1].compressedUnicode);
  EXPECT_TRUE(compressed.columns[1].notNull);
  EXPECT_FALSE(compressed.columns[2].compressedUnicode);

  // DEFAULT keeps its value's text as written, for the column's DefaultValue.
  const auto defaults = parseCreate(
      "CREATE TABLE t (a LONG DEFAULT -5 NOT NULL, b TEXT(9) DEFAULT \"it\"\"s\", "
      "c DATETIME DEFAULT Now ( ), d BIT DEFAULT yes, e DATETIME DEFAULT #2001/2/3#, f TEXT)");
  // The defaults list runs parallel to columns, so a column without DEFAULT holds an empty string
  // to keep the positions aligned. A quoted default keeps its outer quotes and its doubled inner
  // ones, unlike an INSERT literal, whose text has them removed. "Now ( )" keeps its inner spaces,
  // and yes keeps its case.
  EXPECT_EQ(defaults.defaults,
            (std::vector<std::string>{"-5", "\"it\"\"s\"", "Now ( )", "yes", "#2001/2/3#", ""}));
  // The default's text has to end at -5; if it ran on, NOT NULL would be swallowed into the value
  // and this flag lost.
  EXPECT_TRUE(defaults.columns[0].notNull);
  // In order: no value, a bare name, a second DEFAULT, a minus sign before something that is not a
  // number, and a call with an argument. Now ( ) passes above because its parentheses are empty.
  // The loop checks the exception type, not the error number.
  for (const char* bad :
       {"CREATE TABLE t (a LONG DEFAULT)", "CREATE TABLE t (a LONG DEFAULT x)",
        "CREATE TABLE t (a LONG DEFAULT 1 DEFAULT 2)", "CREATE TABLE t (a LONG DEFAULT - x)",
        "CREATE TABLE t (a LONG DEFAULT f(1))"})
    EXPECT_THROW(jet::sql::parse(bad), jet::EngineError) << bad;

  // Exactly at the length limit, so it must be accepted; ColumnCountAndNameLengthLimits covers the
  // name one character longer.
  std::string sixtyFour(64, 'n');
  EXPECT_EQ(parseCreate("CREATE TABLE [" + sixtyFour + "] (a int)").table, sixtyFour);
  // The closing semicolon is optional for DROP too: it is present here and left out in the next
  // check.
  EXPECT_EQ(std::get<jet::sql::DropTable>(jet::sql::parse("DROP TABLE [a table];")).table,
            "a table");
  EXPECT_EQ(std::get<jet::sql::DropTable>(jet::sql::parse("drop table t")).table, "t");
}

// Keys as Access's SQL spells them: CREATE INDEX with its options, constraints
// of a column and of a table, ALTER TABLE ADD and DROP CONSTRAINT.
TEST(SqlParse, IndexesAndConstraints) {
  using jet::sql::Constraint;
  // Options after WITH follow one another without a comma, and a column may be marked desc, ASC or
  // neither.
  const auto index = std::get<jet::sql::CreateIndex>(jet::sql::parse(
      "create unique index [by name] on [people] (last desc, [first] ASC, born) with primary "
      "disallow null;"));
  EXPECT_EQ(index.index, "by name");
  EXPECT_EQ(index.table, "people");
  // Guards the indexed reads below, which would run past the vector if a column were lost.
  ASSERT_EQ(index.columns.size(), 3u);
  EXPECT_TRUE(index.columns[0].descending);
  EXPECT_FALSE(index.columns[1].descending);
  EXPECT_EQ(index.columns[1].name, "first");
  // UNIQUE is written before INDEX and the other options after WITH, yet they all end up as flags
  // on one object. DISALLOW NULL and IGNORE NULL are separate flags, so setting one must leave the
  // other clear.
  EXPECT_TRUE(index.unique && index.primary && index.disallowNull && !index.ignoreNull);
  const auto plain =
      std::get<jet::sql::CreateIndex>(jet::sql::parse("CREATE INDEX i ON t (a) WITH IGNORE NULL"));
  EXPECT_TRUE(!plain.unique && !plain.primary && plain.ignoreNull);
  const auto drop = std::get<jet::sql::DropIndex>(jet::sql::parse("DROP INDEX [i] ON [t]"));
  EXPECT_EQ(drop.index, "i");
  EXPECT_EQ(drop.table, "t");

  // Constraints written on a column and those written as clauses of the table go into one list, in
  // the order of the text: pk, the unnamed UNIQUE of code, the unnamed reference of customer,
  // both, then fk. The indexes 0 to 4 below depend on that order.
  const auto create = parseCreate(
      "CREATE TABLE o (id COUNTER CONSTRAINT pk PRIMARY KEY, code TEXT(5) NOT NULL UNIQUE, "
      "customer LONG REFERENCES customers, CONSTRAINT both UNIQUE (code, customer), "
      "CONSTRAINT fk FOREIGN KEY (customer, code) REFERENCES c (id, code))");
  // The two CONSTRAINT clauses stand between the same commas as columns do, but must not be
  // counted as columns.
  ASSERT_EQ(create.columns.size(), 3u);
  EXPECT_TRUE(create.columns[1].notNull);
  ASSERT_EQ(create.constraints.size(), 5u);
  EXPECT_EQ(create.constraints[0].kind, Constraint::Kind::PrimaryKey);
  EXPECT_EQ(create.constraints[0].name, "pk");
  // A constraint written on a column lists no columns itself, so the parser fills in the column it
  // was attached to.
  EXPECT_EQ(create.constraints[0].columns[0].name, "id");
  EXPECT_EQ(create.constraints[1].kind, Constraint::Kind::Unique);
  // An unnamed constraint keeps an empty name; the parser does not make one up.
  EXPECT_EQ(create.constraints[1].name, "");
  EXPECT_EQ(create.constraints[2].kind, Constraint::Kind::ForeignKey);
  EXPECT_EQ(create.constraints[2].referencedTable, "customers");
  // REFERENCES without a column list stays empty here, so code that uses the constraint must
  // handle an empty list as well as a filled one.
  EXPECT_TRUE(create.constraints[2].referencedColumns.empty());
  EXPECT_EQ(create.constraints[3].columns.size(), 2u);
  // Foreign key columns pair with the referenced ones by position: customer goes with id, and code
  // with code. Both lists must therefore keep the written order.
  EXPECT_EQ(create.constraints[4].columns[1].name, "code");
  EXPECT_EQ(create.constraints[4].referencedColumns,
            (std::vector<std::string>{"id", "code"}));

  const auto add = std::get<jet::sql::AlterTable>(
      jet::sql::parse("ALTER TABLE t ADD CONSTRAINT k PRIMARY KEY (a, b)"));
  // The optional has to be checked with ASSERT first, since the next lines dereference it.
  ASSERT_TRUE(add.add.has_value());
  EXPECT_EQ(add.add->name, "k");
  EXPECT_EQ(add.add->columns.size(), 2u);
  const auto dropKey =
      std::get<jet::sql::AlterTable>(jet::sql::parse("alter table t drop constraint k;"));
  // ADD and DROP share the AlterTable type: an empty add marks a drop, and the constraint's name
  // is then in drop.
  EXPECT_FALSE(dropKey.add.has_value());
  EXPECT_EQ(dropKey.drop, "k");
}

TEST(SqlParse, InsertAsTheConverterWritesIt) {
  // The uneven spacing around names, commas and values is deliberate and must not change the
  // result.
  const auto insert = parseInsert(
      "INSERT INTO [people]  ([AGE] , [BORN] , [NAME] , [OK] , [T] , [N] , [P] ) VALUES "
      "(        42, #12/31/1970#, \"say \"\"hi\"\"\", -1, '12/31/2004 10:05:00', NULL,   .50)");
  EXPECT_EQ(insert.table, "people");
  ASSERT_EQ(insert.columns.size(), 7u);
  EXPECT_EQ(insert.columns[1], "BORN");
  ASSERT_EQ(insert.values.size(), 7u);
  // The kind follows the delimiter, not the content: a date in single quotes is Text, and one
  // between # signs is a Date. Delimiters are dropped and doubled quotes undone, but numbers stay
  // as typed, so .50 does not become 0.5. NULL has empty text.
  const struct {
    Literal::Kind kind;
    const char* text;
  } expected[] = {{Literal::Kind::Number, "42"},
                  {Literal::Kind::Date, "12/31/1970"},
                  {Literal::Kind::Text, "say \"hi\""},
                  {Literal::Kind::Number, "-1"},
                  {Literal::Kind::Text, "12/31/2004 10:05:00"},
                  {Literal::Kind::Null, ""},
                  {Literal::Kind::Number, ".50"}};
  for (size_t i = 0; i < insert.values.size(); ++i) {
    EXPECT_EQ(insert.values[i].kind, expected[i].kind) << i;
    EXPECT_EQ(insert.values[i].text, expected[i].text) << i;
  }
}

TEST(SqlParse, InsertLiteralForms) {
  const auto insert = parseInsert(
      "INSERT INTO t VALUES ('it''s', \"\", + 5, - 1.5E+3, 7e-2, True, no, #2004-12-31 10:05 PM#, "
      "'', null)");
  // Without a column list the vector is empty, and ten values are accepted because there is no
  // list to count them against.
  EXPECT_TRUE(insert.columns.empty());
  // A sign is joined to its number even across a space: "- 1.5E+3" gives "-1.5E+3", and a plus is
  // dropped, so "+ 5" gives "5". Boolean words come back in upper case. An empty string and NULL
  // both have empty text, so callers must look at kind to tell them apart.
  const struct {
    Literal::Kind kind;
    const char* text;
  } expected[] = {{Literal::Kind::Text, "it's"},   {Literal::Kind::Text, ""},
                  {Literal::Kind::Number, "5"},    {Literal::Kind::Number, "-1.5E+3"},
                  {Literal::Kind::Number, "7e-2"}, {Literal::Kind::Boolean, "TRUE"},
                  {Literal::Kind::Boolean, "NO"},  {Literal::Kind::Date, "2004-12-31 10:05 PM"},
                  {Literal::Kind::Text, ""},       {Literal::Kind::Null, ""}};
  ASSERT_EQ(insert.values.size(), std::size(expected));
  for (size_t i = 0; i < insert.values.size(); ++i) {
    EXPECT_EQ(insert.values[i].kind, expected[i].kind) << i;
    EXPECT_EQ(insert.values[i].text, expected[i].text) << i;
  }
}

// Binary literals: every byte value comes back as written, in either case of
// hex digit; a malformed one is the engine's syntax error, not a crash.
TEST(SqlParse, BinaryLiteralsCarryEveryByte) {
  // The literal's digits and the bytes they should decode to are built side by side, so neither
  // can drift from the other.
  std::string hex, bytes;
  for (int b = 0; b < 256; ++b) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[b >> 4];
    // Odd values get an upper-case low digit: 171 is written "aB", while 170 is "aa". Decimal
    // digits pass through toupper unchanged. The upper-case F in the high position is covered by
    // the separate 0xFF literal.
    hex += (b & 1) ? static_cast<char>(std::toupper(kDigits[b & 15])) : kDigits[b & 15];
    bytes += static_cast<char>(b);
  }
  for (const std::string prefix : {"0x", "0X"}) {
    // The long literal holds 512 digits. The two short ones sit directly against a comma and a
    // closing parenthesis, which must end a literal without any space.
    const auto insert = parseInsert("INSERT INTO t VALUES (" + prefix + hex + ", 0x00,0xFF)");
    ASSERT_EQ(insert.values.size(), 3u);
    EXPECT_EQ(insert.values[0].kind, Literal::Kind::Binary);
    EXPECT_EQ(insert.values[0].text, bytes);
    // The value is one zero byte, not an empty string. Building it with a count matters, because a
    // plain "\0" would convert to a std::string of length zero.
    EXPECT_EQ(insert.values[1].text, std::string(1, '\0'));
    EXPECT_EQ(insert.values[2].text, "\xff");
  }
  // Covers no digits, an odd number of digits, characters that are not hex, a gap inside the
  // digits, a sign in front, a stray character behind, and a literal following another value
  // without a comma.
  for (const char* bad : {"0x", "0x1", "0x123", "0xzz", "0x0g", "0x12 34", "-0x01", "+0x01",
                          "0x12x", "'a' 0x12"}) {
    SCOPED_TRACE(bad);
    try {
      parseInsert(std::string("INSERT INTO t VALUES (1, ") + bad + ")");
      // Reached when nothing was thrown. It records a failure without leaving the loop, so the
      // remaining literals are still tried.
      ADD_FAILURE() << "accepted";
    } catch (const jet::EngineError& e) {
      EXPECT_EQ(e.number(), ErrorNumber::QueryExpressionSyntax);
    }
  }
}

// Doubled quotes at either end of a string and next to each other; each
// statement is parsed after a longer one, whose tokens it must not see.
TEST(SqlParse, DoubledQuotesAtTheEdges) {
  // Take "''''": the outer two quotes delimit the string and the inner two stand for one quote,
  // giving a single character. In "'a''''b'" the four inner quotes make two. The other kind of
  // quote, and square brackets, need no doubling inside a string.
  const struct {
    const char* value;
    const char* expected;
  } cases[] = {{"''''", "'"},
               {"'a'''", "a'"},
               {"'''a'", "'a"},
               {"'a''''b'", "a''b"},
               {"\"\"\"x\"\"\"", "\"x\""},
               {"\"it's\"", "it's"},
               {"'say \"hi\"'", "say \"hi\""},
               {"'[x]'", "[x]"}};
  for (const auto& c : cases) {
    parseInsert("INSERT INTO t VALUES (1, 2, 3, 4, 5, 6, 7, 8, 'padding', 'more padding')");
    const auto insert = parseInsert(std::string("INSERT INTO t VALUES (") + c.value + ")");
    // A value left over from the ten-value statement parsed just before would show up here as a
    // count other than 1.
    ASSERT_EQ(insert.values.size(), 1u) << c.value;
    EXPECT_EQ(insert.values[0].kind, Literal::Kind::Text) << c.value;
    EXPECT_EQ(insert.values[0].text, c.expected) << c.value;
  }
}

// Malformed statements and the engine's answer to each.
TEST(SqlParse, BadStatementsGiveTheEngineCodeAndDescription) {
  // The error number tells how far the parser got. "CREATE t" is a CREATE TABLE error, but after
  // "CREATE UNIQUE" the statement counts as an index. TEXT(0) is a bad definition, whereas
  // TEXT(300) is a size that is too long. A repeated column is DuplicateField in CREATE TABLE and
  // CREATE INDEX, yet InsertSyntax in an INSERT column list. Names are compared without regard to
  // case, so a and A clash.
  const struct {
    const char* sql;
    // In a VALUES list an unknown name counts as a parameter: "-nan, inf, [x]" holds three, so the
    // message expects 3. A date must be a real one, which is why #2/30/2020# fails although its
    // form is right.
    ErrorNumber number;
    // A null pointer means the wording is not checked for that row; the number and code still are.
    // Where a message quotes the statement, an unclosed bracket, date or string is quoted up to
    // the end of the text, as in '[t (a int)'.
    const char* description;
  } cases[] = {
      {"", ErrorNumber::InvalidSqlStatement,
       "Invalid SQL statement; expected 'DELETE', 'INSERT', 'PROCEDURE', 'SELECT', or 'UPDATE'."},
      {"SELECT * FROM t", ErrorNumber::InvalidSqlStatement, nullptr},
      {"ALTER TABLE t ADD COLUMN c int", ErrorNumber::InvalidSqlStatement, nullptr},
      {"CREATE t (a int)", ErrorNumber::CreateTableSyntax,
       "Syntax error in CREATE TABLE statement."},
      {"CREATE TABLE (a int)", ErrorNumber::CreateTableSyntax, nullptr},
      {"CREATE TABLE t", ErrorNumber::CreateTableSyntax, nullptr},
      {"CREATE TABLE t a int", ErrorNumber::CreateTableSyntax, nullptr},
      {"CREATE TABLE t (a int) extra", ErrorNumber::CreateTableSyntax, nullptr},
      {"CREATE TABLE [people] ([PIC] Picture)", ErrorNumber::FieldDefinitionSyntax,
       "Syntax error in field definition."},
      {"CREATE TABLE [t] ([b] Blob)", ErrorNumber::FieldDefinitionSyntax, nullptr},
      {"CREATE TABLE [t] ([u] Unknown)", ErrorNumber::FieldDefinitionSyntax, nullptr},
      {"CREATE TABLE [t] ([v] Variant)", ErrorNumber::FieldDefinitionSyntax, nullptr},
      {"CREATE TABLE [t] ()", ErrorNumber::FieldDefinitionSyntax, nullptr},
      {"CREATE TABLE [t] ([a])", ErrorNumber::FieldDefinitionSyntax, nullptr},
      {"CREATE TABLE [t] ([a] int,)", ErrorNumber::FieldDefinitionSyntax, nullptr},
      {"CREATE TABLE [t] ([a] int", ErrorNumber::FieldDefinitionSyntax, nullptr},
      {"CREATE TABLE [t] ([a] int(4))", ErrorNumber::FieldDefinitionSyntax, nullptr},
      {"CREATE TABLE [t] ([a] TEXT(abc))", ErrorNumber::FieldDefinitionSyntax, nullptr},
      {"CREATE TABLE [t] ([a] TEXT(0))", ErrorNumber::FieldDefinitionSyntax, nullptr},
      {"CREATE TABLE [t] ([a] TEXT(2.5))", ErrorNumber::FieldDefinitionSyntax, nullptr},
      {"CREATE TABLE [t] ([a] DECIMAL(29))", ErrorNumber::FieldDefinitionSyntax, nullptr},
      {"CREATE TABLE [t] ([a] DECIMAL(5,6))", ErrorNumber::FieldDefinitionSyntax, nullptr},
      {"CREATE TABLE [t] ([a] int WITH COMPRESSION)", ErrorNumber::FieldDefinitionSyntax, nullptr},
      {"CREATE TABLE [t] ([a] TEXT(5) WITH)", ErrorNumber::FieldDefinitionSyntax, nullptr},
      {"CREATE TABLE [t] ([a] TEXT(5) WITH PRIMARY)", ErrorNumber::FieldDefinitionSyntax,
       nullptr},
      {"CREATE TABLE [t] ([a] int PRIMARY)", ErrorNumber::ConstraintSyntax,
       "Syntax error in CONSTRAINT clause."},
      {"CREATE TABLE [t] ([a] int, CONSTRAINT PRIMARY KEY (a))", ErrorNumber::ConstraintSyntax,
       nullptr},
      {"CREATE TABLE [t] ([a] int, CONSTRAINT k UNIQUE (a), b int)", ErrorNumber::ConstraintSyntax,
       nullptr},
      {"CREATE TABLE [t] ([a] int, CONSTRAINT k UNIQUE ())", ErrorNumber::ConstraintSyntax,
       nullptr},
      {"CREATE INDEX i ON t", ErrorNumber::CreateIndexSyntax,
       "Syntax error in CREATE INDEX statement."},
      {"CREATE UNIQUE i ON t (a)", ErrorNumber::CreateIndexSyntax, nullptr},
      {"CREATE INDEX i ON t (a) WITH", ErrorNumber::CreateIndexSyntax, nullptr},
      {"CREATE INDEX i ON t (a) WITH DISALLOW", ErrorNumber::CreateIndexSyntax, nullptr},
      {"CREATE INDEX i ON t (a, b) extra", ErrorNumber::CreateIndexSyntax, nullptr},
      {"CREATE INDEX i ON t (a, A)", ErrorNumber::DuplicateField, nullptr},
      {"DROP INDEX i", ErrorNumber::DropSyntax, nullptr},
      {"ALTER TABLE t ADD CONSTRAINT k KEY (a)", ErrorNumber::ConstraintSyntax, nullptr},
      {"ALTER TABLE t ADD CONSTRAINT k FOREIGN KEY (a) REFERENCES", ErrorNumber::ConstraintSyntax,
       nullptr},
      {"ALTER TABLE t DROP CONSTRAINT", ErrorNumber::AlterTableSyntax,
       "Syntax error in ALTER TABLE statement."},
      {"ALTER TABLE t RENAME u", ErrorNumber::AlterTableSyntax, nullptr},
      {"CREATE TABLE [t] ([a] int NOT)", ErrorNumber::FieldDefinitionSyntax, nullptr},
      {"CREATE TABLE [t] (select int)", ErrorNumber::FieldDefinitionSyntax, nullptr},
      {"CREATE TABLE [t] ([a] NATIONAL)", ErrorNumber::FieldDefinitionSyntax, nullptr},
      {"CREATE TABLE [t] ([a] TEXT(300))", ErrorNumber::FieldSizeTooLong,
       "Size of field 'a' is too long."},
      {"CREATE TABLE [t] ([a] BINARY(256))", ErrorNumber::FieldSizeTooLong, nullptr},
      {"CREATE TABLE [archive.2004] ([a] int)", ErrorNumber::NameNotValid,
       "'archive.2004' is not a valid name. Make sure that it does not include invalid "
       "characters or punctuation and that it is not too long."},
      {"CREATE TABLE [t] ([a!b] int)", ErrorNumber::NameNotValid, nullptr},
      {"CREATE TABLE [t] ([ lead] int)", ErrorNumber::NameNotValid, nullptr},
      {"CREATE TABLE [t] ([a`b] int)", ErrorNumber::NameNotValid, nullptr},
      {"CREATE TABLE [t\tx] ([a] int)", ErrorNumber::NameNotValid, nullptr},
      {"CREATE TABLE [] ([a] int)", ErrorNumber::NameNotValid, nullptr},
      {"CREATE TABLE [t] ([a[b] int)", ErrorNumber::NameNotValid, nullptr},
      {"CREATE TABLE [t] ([bad\xff] int)", ErrorNumber::NameNotValid, nullptr},
      {"CREATE TABLE [t] ([a] int, [A] text)", ErrorNumber::DuplicateField,
       "Cannot define field more than once."},
      {"CREATE TABLE [t (a int)", ErrorNumber::InvalidBracketing,
       "Invalid bracketing of name '[t (a int)'."},
      {"CREATE TABLE t (a int); x", ErrorNumber::CharactersAfterEnd,
       "Characters found after end of SQL statement."},
      {"DROP t", ErrorNumber::DropSyntax, "Syntax error in DROP TABLE or DROP INDEX."},
      {"DROP TABLE", ErrorNumber::DropSyntax, nullptr},
      {"DROP TABLE a b", ErrorNumber::DropSyntax, nullptr},
      {"DROP TABLE 'a'", ErrorNumber::DropSyntax, nullptr},
      {"INSERT t VALUES (1)", ErrorNumber::InsertSyntax, "Syntax error in INSERT INTO statement."},
      {"INSERT INTO VALUES (1)", ErrorNumber::InsertSyntax, nullptr},
      {"INSERT INTO t (a VALUES (1)", ErrorNumber::InsertSyntax, nullptr},
      {"INSERT INTO t () VALUES (1)", ErrorNumber::InsertSyntax, nullptr},
      {"INSERT INTO t (a) VALUES 1", ErrorNumber::InsertSyntax, nullptr},
      {"INSERT INTO t (a) VALUES ()", ErrorNumber::InsertSyntax, nullptr},
      {"INSERT INTO t (a, b) VALUES (1,)", ErrorNumber::InsertSyntax, nullptr},
      {"INSERT INTO t (a) VALUES (1", ErrorNumber::InsertSyntax, nullptr},
      {"INSERT INTO t (a) VALUES (1) x", ErrorNumber::InsertSyntax, nullptr},
      {"INSERT INTO t (a, A) VALUES (1, 2)", ErrorNumber::InsertSyntax, nullptr},
      {"INSERT INTO t (a, b) VALUES (1)", ErrorNumber::ValueCountMismatch,
       "Number of query values and destination fields are not the same."},
      {"INSERT INTO t (a) VALUES (1, 2)", ErrorNumber::ValueCountMismatch, nullptr},
      {"INSERT INTO t (a) VALUES (1 2)", ErrorNumber::QueryExpressionSyntax,
       "Syntax error (missing operator) in query expression '1 2'."},
      {"INSERT INTO t (a) VALUES (1+2)", ErrorNumber::QueryExpressionSyntax, nullptr},
      {"INSERT INTO t (a) VALUES (--1)", ErrorNumber::QueryExpressionSyntax, nullptr},
      {"INSERT INTO t (a) VALUES (-'x')", ErrorNumber::QueryExpressionSyntax, nullptr},
      {"INSERT INTO t (a) VALUES (*****)", ErrorNumber::QueryExpressionSyntax, nullptr},
      {"INSERT INTO t (a) VALUES (#13/45/2020#)", ErrorNumber::QueryExpressionSyntax,
       "Syntax error in date in query expression '#13/45/2020#'."},
      {"INSERT INTO t (a) VALUES (#2/30/2020#)", ErrorNumber::QueryExpressionSyntax, nullptr},
      {"INSERT INTO t (a) VALUES (#12/31/2004 25:00#)", ErrorNumber::QueryExpressionSyntax,
       nullptr},
      {"INSERT INTO t (a) VALUES (#1/2/2000)", ErrorNumber::QueryExpressionSyntax,
       "Syntax error in date in query expression '#1/2/2000)'."},
      {"INSERT INTO t (a) VALUES (\"abc)", ErrorNumber::QueryExpressionSyntax,
       "Syntax error in string in query expression '\"abc)'."},
      {"INSERT INTO t (a) VALUES ('it''s)", ErrorNumber::QueryExpressionSyntax, nullptr},
      {"INSERT INTO t (a) VALUES (abc)", ErrorNumber::TooFewParameters,
       "Too few parameters. Expected 1."},
      {"INSERT INTO t (a, b, c) VALUES (-nan, inf, [x])", ErrorNumber::TooFewParameters,
       "Too few parameters. Expected 3."},
      {"INSERT INTO t (a) VALUES ([x)", ErrorNumber::InvalidBracketing, nullptr},
      {"INSERT INTO t (a) VALUES (1);;", ErrorNumber::CharactersAfterEnd, nullptr},
  };
  for (const auto& c : cases) {
    try {
      jet::sql::parse(c.sql);
      // This does not throw, so the catch below never sees it and the loop goes on to the next
      // statement.
      ADD_FAILURE() << "accepted: " << c.sql;
    } catch (const jet::EngineError& e) {
      EXPECT_EQ(e.number(), c.number) << c.sql << " -> " << e.description();
      // The full code is the error number added to 0x800A0000, so each row needs to list the
      // number alone.
      EXPECT_EQ(e.code(), 0x800A0000u + static_cast<uint32_t>(c.number)) << c.sql;
      if (c.description) {
        EXPECT_EQ(e.description(), c.description) << c.sql;
      }
    }
  }
}

TEST(SqlParse, ColumnCountAndNameLengthLimits) {
  std::string sql = "CREATE TABLE t (";
  // Builds "c0 int, c1 int" and so on up to c255, which is 256 columns with distinct names;
  // repeated names would fail as DuplicateField rather than for their count.
  for (int i = 0; i < 256; ++i) sql += (i ? ", c" : "c") + std::to_string(i) + " int";
  sql += ")";
  try {
    jet::sql::parse(sql);
    ADD_FAILURE() << "256 columns accepted";
  } catch (const jet::EngineError& e) {
    EXPECT_EQ(e.number(), ErrorNumber::TooManyFields);
  }
  // Cuts the text just before ", c255" and closes the parenthesis again, leaving c0 to c254: 255
  // columns, the largest count accepted.
  const std::string cut = sql.substr(0, sql.rfind(", c255")) + ")";
  EXPECT_EQ(parseCreate(cut).columns.size(), 255u);

  // 64 characters is the limit, counted in characters, not bytes.
  std::string cyrillic;
  // Each of these letters takes two bytes in UTF-8, so the name is 64 characters but 128 bytes. A
  // limit applied to bytes would refuse it.
  for (int i = 0; i < 64; ++i) cyrillic += "Ж";
  EXPECT_EQ(parseCreate("CREATE TABLE [" + cyrillic + "] (a int)").table, cyrillic);
  try {
    // One letter more makes 65 characters, and the error is the one for an invalid name rather
    // than a syntax error.
    jet::sql::parse("CREATE TABLE [" + cyrillic + "Ж] (a int)");
    ADD_FAILURE() << "65 characters accepted";
  } catch (const jet::EngineError& e) {
    EXPECT_EQ(e.number(), ErrorNumber::NameNotValid);
  }
}

}  // namespace
