#include "writer/names.h"

#include <gtest/gtest.h>

#include "writer/schema.h"

namespace writer {
namespace {

TEST(UsableName, ReplacesOnlyWhatAccessRefuses) {
  const struct {
    const char* name;
    const char* expected;
  } cases[] = {
      {"archive.2004", "archive_2004"},
      {"a!b`c[d", "a_b_c_d"},
      {"  lead", "__lead"},
      {"in side ", "in side "},           // blanks inside and at the end are kept
      {"tab\there", "tab_here"},          // control characters
      {"m\xc3\xbcller", "m\xc3\xbcller"},  // non-ASCII letters are kept
      {"\xd1\x82\xd0\xb0\xd0\xb1", "\xd1\x82\xd0\xb0\xd0\xb1"},
      {"a]b", "a]b"},                     // refused on its own, with a message
      {"#$%&'()*+,-/:;<=>?@^{|}~\"", "#$%&'()*+,-/:;<=>?@^{|}~\""},
      {"", "_"},
      {"bad\xff", "bad_"},  // a byte that is no UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(UsableName(c.name), c.expected) << c.name;
  // Access holds 64 characters: longer names are cut, never inside a character.
  EXPECT_EQ(UsableName(std::string(70, 'x')), std::string(64, 'x'));
  std::string cyrillic;
  for (int k = 0; k < 70; ++k) cyrillic += "\xd0\xb6";
  EXPECT_EQ(UsableName(cyrillic), cyrillic.substr(0, 128));
  std::string emoji = std::string(63, 'e') + "\xf0\x9f\x98\x80";  // two UTF-16 units
  EXPECT_EQ(UsableName(emoji), std::string(63, 'e'));
}

TEST(MakeNamesUnique, LaterDuplicatesTakeTheFirstFreeSuffix) {
  std::vector<std::string> names = {"A_B", "ID", "id", "ID", "ID_2", "Point_ID", "Point_ID"};
  MakeNamesUnique(names);
  EXPECT_EQ(names, (std::vector<std::string>{"A_B", "ID", "id_3", "ID_4", "ID_2", "Point_ID",
                                             "Point_ID_2"}));
  std::vector<std::string> longNames(2, std::string(64, 'n'));
  MakeNamesUnique(longNames);
  EXPECT_EQ(longNames[1], std::string(62, 'n') + "_2");
}

TEST(RunTableNames, ATakenNameGetsASuffixInItsOwnDatabaseOnly) {
  RunTableNames names;
  EXPECT_EQ(names.Claim("all.mdb", "x_1"), "x_1");
  EXPECT_EQ(names.Claim("all.mdb", "X_1"), "X_1_2");  // case does not tell tables apart
  EXPECT_EQ(names.Claim("all.mdb", "x_1_2"), "x_1_2_2");
  EXPECT_EQ(names.Claim("all.mdb", "x_1"), "x_1_3");
  EXPECT_EQ(names.Claim("other.mdb", "x_1"), "x_1");
  const std::string full(64, 'n');
  EXPECT_EQ(names.Claim("all.mdb", full), full);
  EXPECT_EQ(names.Claim("all.mdb", full), std::string(62, 'n') + "_2");
}

TEST(MakeUsableNames, FileNamesAsTheUserSeesThemAndFieldNamesFromAnsi) {
  constexpr int kWestern = 1252;
  // A file name in UTF-8 stays as it is; one that is not UTF-8 is ANSI text.
  EXPECT_EQ(FileNameToUtf8("m\xc3\xbcller", kWestern), "m\xc3\xbcller");
  EXPECT_EQ(FileNameToUtf8("\xe5\x90\x8d\xe5\x89\x8d", kWestern), "\xe5\x90\x8d\xe5\x89\x8d");
  EXPECT_EQ(FileNameToUtf8("m\xfcller", kWestern), "m\xc3\xbcller");

  std::string table = "archive.2004";
  std::vector<Column> columns(4);
  columns[0].name = "GR\xd6\xdf""E";  // GRÖSSE in code page 1252
  columns[1].name = "A.B";
  columns[2].name = "NAME";
  columns[3].name = "name";
  const auto changes = MakeUsableNames(table, columns, kWestern);
  EXPECT_EQ(table, "archive_2004");
  EXPECT_EQ(columns[0].name, "GR\xc3\x96\xc3\x9f""E");
  EXPECT_EQ(columns[1].name, "A_B");
  EXPECT_EQ(columns[3].name, "name_2");
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(NameChangesText(changes),
            "Names changed to names that Access can hold: \"archive.2004\" -> \"archive_2004\", "
            "\"A.B\" -> \"A_B\", \"name\" -> \"name_2\".");
}

}  // namespace
}  // namespace writer
