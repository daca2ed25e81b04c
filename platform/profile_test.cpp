/*
 * Checks reading and writing of profile files through real files in a temporary folder. Each test
 * writes the starting text, calls the profile functions, and compares either the values returned
 * or the whole file byte for byte. The byte comparison is what shows that untouched lines and line
 * breaks survive a write.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>

#include "tests/support/fixtures.h"

namespace {

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeAll(const std::filesystem::path& path, const std::string& text) {
  // The unnamed stream is closed at the end of the statement, so the text is in the file before
  // the caller goes on.
  std::ofstream(path, std::ios::binary) << text;
}

TEST(Profile, ReadsSectionsAndKeysIgnoringCase) {
  testsupport::TempDir dir;
  std::string file = dir / "a.ini";
  writeAll(file,
           "; comment\n[Common]\nLog = 1\nCodePage=2abc\nNeg=-7\nEmpty=\nWord=yes\n"
           "Filter=  A>1 \nQuoted=\"  x \"\n[Other]\nLog=5\n[COMMON]\nLog=9\nLate=3\n");
  struct Case {
    const char* key;
    int expected;
  };
  // "2abc" stops at the first non-digit and gives 2, "yes" has no digits and gives 0, and an empty
  // value gives the default 42. Late stands only in the second [COMMON] section, which is not
  // searched, so it gives 42 as well.
  const Case ints[] = {{"log", 1},  {"CODEPAGE", 2}, {"Neg", -7}, {"Empty", 42},
                       {"Word", 0}, {"Missing", 42}, {"Late", 42}};
  for (const Case& c : ints)
    EXPECT_EQ(platform::readProfileInt("common", c.key, 42, file), c.expected) << c.key;
  EXPECT_EQ(platform::readProfileInt("other", "log", 0, file), 5);
  EXPECT_EQ(platform::readProfileInt("Common", "Log", 42, dir / "missing.ini"), 42);

  EXPECT_EQ(platform::readProfileString("Common", "filter", "", file), "A>1");
  // The quotes go but the blanks inside them stay, unlike the bare blanks around Filter's value.
  EXPECT_EQ(platform::readProfileString("Common", "Quoted", "", file), "  x ");
  EXPECT_EQ(platform::readProfileString("Common", "nothing", "dflt", file), "dflt");
  EXPECT_EQ(platform::readProfileString("Nosection", "Log", "d", file), "d");
}

TEST(Profile, StringIsCutToItsBufferWithTerminator) {
  testsupport::TempDir dir;
  std::string file = dir / "a.ini";
  writeAll(file, "[Common]\nFilter=" + std::string(300, 'x') + "\n");
  std::array<char, 260> buffer{};
  // Filled with "#" so that the terminator found below must come from the call; 300 characters are
  // cut to 259 plus that terminator.
  buffer.fill('#');
  EXPECT_EQ(platform::readProfileString("Common", "Filter", "", buffer, file), 259u);
  EXPECT_EQ(std::string(buffer.data()), std::string(259, 'x'));

  // The default may be the buffer's own text (a job field read over itself).
  std::array<char, 8> small{};
  std::snprintf(small.data(), small.size(), "keep");
  platform::readProfileString("Common", "Missing", small.data(), small, file);
  EXPECT_STREQ(small.data(), "keep");
}

TEST(Profile, WriteChangesOneLineAndKeepsTheRest) {
  testsupport::TempDir dir;
  std::string file = dir / "a.ini";
  writeAll(file, "; kept\r\n[Common]\r\nLog=0\r\nOther=x\r\n\r\n[Varnholt]\r\nTarget=a.mdb\r\n");
  ASSERT_TRUE(platform::writeProfileString("COMMON", "log", "1", file));
  // New goes after Other=x, the section's last entry, and so before the blank line that follows
  // it.
  ASSERT_TRUE(platform::writeProfileString("Common", "New", "n", file));
  // Reading strips one matching pair of quotes, so the quoted value is stored with a second pair
  // and reads back unchanged.
  ASSERT_TRUE(platform::writeProfileString("Extra", "K", "\"q\"", file));
  EXPECT_EQ(readAll(file),
            "; kept\r\n[Common]\r\nlog=1\r\nOther=x\r\nNew=n\r\n\r\n[Varnholt]\r\nTarget=a.mdb\r\n"
            "[Extra]\r\nK=\"\"q\"\"\r\n");
  EXPECT_EQ(platform::readProfileString("Extra", "K", "", file), "\"q\"");

  std::string fresh = dir / "new.ini";
  ASSERT_TRUE(platform::writeProfileString("Varnholt", "Result", "Successful", fresh));
  // The second write replaces the entry made by the first and adds no duplicate.
  ASSERT_TRUE(platform::writeProfileString("Varnholt", "Result", "Failed", fresh));
  EXPECT_EQ(readAll(fresh), "[Varnholt]\nResult=Failed\n");
}

TEST(Profile, UnwritableFileIsLeftAlone) {
  testsupport::TempDir dir;
  // Opening can create a file but not its missing parent folder.
  EXPECT_FALSE(platform::writeProfileString("S", "K", "v", dir / "no-such-folder" / "a.ini"));
  std::filesystem::create_directory(dir / "folder.ini");
  EXPECT_FALSE(platform::writeProfileString("S", "K", "v", dir / "folder.ini"));
  if (::geteuid() != 0) {  // permissions do not stop root
    std::string file = dir / "ro.ini";
    writeAll(file, "[S]\nK=old\n");
    std::filesystem::permissions(file, std::filesystem::perms::owner_read);
    EXPECT_FALSE(platform::writeProfileString("S", "K", "new", file));
    EXPECT_EQ(readAll(file), "[S]\nK=old\n");
  }
}

}  // namespace
