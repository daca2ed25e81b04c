/*
 * Checks the two things other code relies on in a ConversionJob: its starting state and its fixed
 * text fields. The first test changes the fields, resets the job and compares it, and then a new
 * job, with one expected description. The second fills fields of three sizes with a text too long
 * for them and then sets a field from its own contents.
 */
#include "job/conversion_job.h"

#include <gtest/gtest.h>

#include "tests/support/job_test_support.h"

namespace {

TEST(ConversionJob, ResetGivesTheNineDefaultsAndEmptiesEverythingElse) {
  ConversionJob job;
  // Dirty every field, then reset.
  int token = 0;
  // Only the address of token matters: it gives the pointers a value other than null, and nothing
  // may read through them.
  job.titleFont = &token;
  setTextField(job.sourcePath, "a.dbf");
  job.sourceTable = reinterpret_cast<DbfTable*>(&token);
  job.codePageScore = 5;
  setTextField(job.targetPath, "a.mdb");
  setTextField(job.outputFolder, "out/");
  setTextField(job.dbcPath, "a.dbc");
  job.overwriteFile = 2;
  job.overwriteTable = 0;
  job.progressWindow = &token;
  job.removeTrailingSpaces = 0;
  job.removeCrLf = 0;
  job.logicalAsChar = 1;
  job.createIndexes = 1;
  job.codePage = 2;
  job.languageIndex = 11;
  job.languageName = "Cyrillic";
  job.version = 4;
  job.hasNullFlags = 1;
  job.dateOrder = 3;
  setTextField(job.filter, "A>1");
  job.skipDeleted = 1;
  job.sourceCharset = 2;
  job.importRecords = 0;
  job.maxLength = 9;
  job.autoLimit = 3;
  job.cancelRequested = 1;
  job.importedCount = 77;
  job.columnList = ",A,";
  job.firstColumn = 2;
  job.lastColumn = 4;
  job.typeChanges = {"A=C(1)"};
  setTextField(job.orderText, "A");
  job.logEnabled = job.batch = job.wait = job.silent = 1;
  job.openWhenDone = 0;
  setTextField(job.statusPath, "s.log");

  resetToDefaults(job);

  // Checked one by one because the description compared below does not contain these fields.
  EXPECT_EQ(job.titleFont, nullptr);
  EXPECT_EQ(job.sourceTable, nullptr);
  EXPECT_EQ(job.progressWindow, nullptr);
  EXPECT_EQ(job.codePageScore, 0);
  EXPECT_EQ(job.hasNullFlags, 0);
  EXPECT_EQ(job.cancelRequested.load(), 0);
  EXPECT_EQ(job.importedCount, 0);
  const std::string expected =
      "sourcePath=\ntargetPath=\noutputFolder=\ndbcPath=\noverwriteFile=0\noverwriteTable=1\n"
      "removeTrailingSpaces=1\nremoveCrLf=1\nlogicalAsChar=0\ncreateIndexes=0\ncodePage=1\n"
      "languageIndex=0\n"
      "languageName=\nversion=0\ndateOrder=2\nfilter=\nskipDeleted=0\nsourceCharset=0\n"
      "importRecords=1\nmaxLength=0\nautoLimit=0\ncolumnList=\nfirstColumn=0\nlastColumn=0\n"
      "orderText=\nlogEnabled=0\nopenWhenDone=1\nbatch=0\nwait=0\nsilent=0\nstatusPath=\n"
      "typeChanges=\n";
  EXPECT_EQ(jobtest::describeOptions(job), expected);
  // A newly constructed job is already in that state.
  ConversionJob fresh;
  // Ties the initializers in the struct to resetToDefaults: changing a default in only one of the
  // two places fails here or above.
  EXPECT_EQ(jobtest::describeOptions(fresh), expected);
}

TEST(ConversionJob, TextFieldsAreCutToFitWithTheirTerminator) {
  ConversionJob job;
  // Longer than the largest field, so it is cut in all three: to 4,095, 259 and 99 characters.
  const std::string longPath(5000, 'p');
  setTextField(job.sourcePath, longPath);
  EXPECT_EQ(textField(job.sourcePath), std::string(kPathFieldSize - 1, 'p'));
  EXPECT_FALSE(fitsTextField(job.sourcePath, longPath));
  // The longest path that fits: 4,095 characters and the terminator fill the 4,096 bytes exactly.
  EXPECT_TRUE(fitsTextField(job.sourcePath, std::string(kPathFieldSize - 1, 'p')));
  setTextField(job.filter, longPath);
  EXPECT_EQ(textField(job.filter), std::string(kTextFieldSize - 1, 'p'));
  setTextField(job.orderText, longPath);
  EXPECT_EQ(textField(job.orderText), std::string(kOrderTextSize - 1, 'p'));
  // Overlapping source: a field set from its own tail.
  setTextField(job.filter, "abcdef");
  // The text starts two bytes into the field it is written to. Its four characters move to the
  // front and the terminator goes to index 4, which leaves "cdef".
  setTextField(job.filter, std::string_view(job.filter + 2));
  EXPECT_STREQ(job.filter, "cdef");
}

}  // namespace
