/*
 * Checks which index tags become indexes, which are refused and with what words, and the text of
 * the CREATE INDEX statements. Most tests build a tag from a key expression, run it through
 * MapIndexTag over one shared field table and compare a one-line summary, so a case is just a key
 * and its expected string. The refusal texts are compared in full or by their start, so rewording
 * a reason in the mapping means changing it here too.
 */
#include "writer/keys.h"

#include <gtest/gtest.h>

#include "dbf/index_file.h"

namespace writer {
namespace {

// The table: NAME, CITY, BORN (date), QTY (number), NOTES (memo), SKIPPED
// (left out by the job's column choice); long column names where the
// container gives them.
const std::vector<KeyField> kFields = {
    {"NAME", "", "CustomerName", true}, {"CITY", "", "CITY", true},
    {"BORN", "", "BORN", true},         {"QTY", "", "QTY", true},
    {"NOTES", "", "NOTES", false},      {"SKIPPED", "", "", true},
    // A Visual FoxPro field whose key names it by the container's long name.
    {"CATEGORYNA", "categoryname", "CATEGORYNA", true},
};

// What a tag becomes: "[cols]" with flags, or "refused: reason".
std::string mapped(const IndexTag& tag, bool primary = false) {
  // The table's own alias is the same in all tests; a key with another alias is a foreign one.
  const auto result = MapIndexTag(tag, kFields, primary, "Clientes");
  if (const auto* r = std::get_if<KeyRefusal>(&result)) return "refused: " + r->reason;
  const KeyIndex& index = std::get<KeyIndex>(result);
  std::string s;
  for (const std::string& c : index.columns) s += (s.empty() ? "" : ",") + c;
  if (index.descending) s += " desc";
  if (index.unique) s += " unique";
  if (index.primary) s += " primary";
  return s;
}

// The fixed name holds no "]", and the filter stays empty unless a test sets it, so the outcome
// hangs on the key alone.
IndexTag tag(std::string key) {
  IndexTag t;
  t.name = "T";
  t.keyExpression = std::move(key);
  return t;
}

// A refusal names the first term that fails, spelled as in the key: "lastname + firstname" stops
// at "lastname" and does not mention the second.
TEST(Keys, KeysOfFieldsBecomeIndexes) {
  const std::pair<const char*, const char*> cases[] = {
      {"name", "CustomerName"},
      {"UPPER(name)", "CustomerName"},
      {"upper( City )", "CITY"},
      {"UPPE(NAME)", "CustomerName"},  // abbreviated to four letters
      {"ALLTRIM(city)", "CITY"},
      {"LTRIM(RTRIM(city))", "CITY"},
      {"TRIM(city)", "CITY"},
      {"LOWER(name)+DTOS(born)", "CustomerName,BORN"},
      {"STR(qty)+STR(qty2)", "refused: its key names \"qty2\", which is not a field of the table"},
      {"STR(qty,10,2) + city", "QTY,CITY"},
      {"lastname + firstname", "refused: its key names \"lastname\", which is not a field of the table"},
      {"UPPER(categoryname)", "CATEGORYNA"},
      {"categoryna", "CATEGORYNA"},
  };
  for (const auto& [key, expected] : cases) EXPECT_EQ(mapped(tag(key)), expected) << key;
}

TEST(Keys, TheTablesOwnAliasNamesItsFields) {
  const std::pair<const char*, const char*> cases[] = {
      {"Clientes->Name", "CustomerName"},
      {"CLIENTES -> city + clientes->BORN", "CITY,BORN"},
      {"UPPER(Clientes->name)", "CustomerName"},
      {"Otros->NAME",
       "refused: its key names \"Otros->NAME\", a field of the alias \"Otros\", not of this "
       "table (Clientes)"},
      {"name + UPPER(Otros->city)",
       "refused: its key names \"UPPER(Otros->city)\", a field of the alias \"Otros\", not of "
       "this table (Clientes)"},
      {"Clientes->nosuch",
       "refused: its key names \"nosuch\", which is not a field of the table"},
  };
  for (const auto& [key, expected] : cases) EXPECT_EQ(mapped(tag(key)), expected) << key;
  // An empty or malformed side of the arrow is no field name, so these get the general refusal and
  // not the one about aliases. rfind with position 0 tests whether the text starts with the
  // prefix.
  for (const char* key : {"->name", "Clientes->", "Clientes->->name", "Clientes->(name)"})
    EXPECT_EQ(mapped(tag(key)).rfind("refused: its key (", 0), 0u) << key;
}

TEST(Keys, OtherExpressionsAreRefused) {
  const std::string expression = "refused: its key (";
  // Each key breaks a different step: "UPPER(name" does not balance, "UPPERCASE" is longer than
  // any known function, "UPPER(name,1)" has one argument too many and the dot in "c.name" is not a
  // name character.
  for (const char* key : {"SUBSTR(name,1,3)", "name+\"x\"", "STR(qty)+\"-\"", "IIF(qty>0,name,city)",
                          "UPPER(name", "name)", "qty*2", "STR(qty,len)", "UPPER(name,1)",
                          "c.name", "DTOS(born,1)", "UPPERCASE(name)"}) {
    EXPECT_EQ(mapped(tag(key)).rfind(expression, 0), 0u) << key << " -> " << mapped(tag(key));
  }
  EXPECT_EQ(mapped(tag("notes")),
            "refused: the field \"notes\" is a memo or binary column, which Access cannot index");
  // SKIPPED is marked indexable but has no target column, so the refusal comes from the missing
  // column.
  EXPECT_EQ(mapped(tag("skipped")), "refused: the field \"skipped\" is not converted");
  EXPECT_EQ(mapped(tag("name+UPPER(NAME)")), "refused: its key names the field \"NAME\" twice");
  IndexTag filtered = tag("name");
  // The key alone would convert; the filter is enough to refuse the tag.
  filtered.forExpression = "!DELETED()";
  EXPECT_EQ(mapped(filtered),
            "refused: it has a FOR filter (!DELETED()), and an Access index holds every record");
}

TEST(Keys, FlagsDecideUniqueAndPrimary) {
  IndexTag t = tag("name");
  t.unique = true;  // xBase UNIQUE: first record of each key only
  EXPECT_EQ(mapped(t), "CustomerName");
  t.unique = false;
  t.candidate = true;
  EXPECT_EQ(mapped(t), "CustomerName unique");
  t.candidate = false;
  EXPECT_EQ(mapped(t, true), "CustomerName unique primary");
  t.descending = true;
  // The primary flag is an argument and not part of the tag, so this call without it gives neither
  // unique nor primary.
  EXPECT_EQ(mapped(t), "CustomerName desc");
}

TEST(Keys, CreateIndexStatements) {
  // The three flags are, in order, descending, unique and primary.
  KeyIndex index{"PK", {"A", "B"}, false, true, true};
  EXPECT_EQ(CreateIndexStatement("orders", index),
            "CREATE UNIQUE INDEX [PK] ON [orders] ([A], [B]) WITH PRIMARY");
  index = KeyIndex{"byDate", {"D"}, true, false, false};
  EXPECT_EQ(CreateIndexStatement("t", index), "CREATE INDEX [byDate] ON [t] ([D] DESC)");
}

}  // namespace
}  // namespace writer
