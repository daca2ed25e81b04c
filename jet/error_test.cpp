/*
 * Pins down the engine's error texts and the report built from them by comparing against literal
 * strings. The first tests build errors from an ErrorNumber and check code, source and
 * description. The later ones pass errors or bare codes through formatErrorReport and codeMeaning,
 * where the number must lead back to the same wording. No database file is opened and the tests
 * share no state, so they can run in any order.
 */
#include "jet/error.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The code is 0x800A0000 plus the number: 3292 is 0xCDC, giving 0x800A0CDC, and 3010 is 0xBC2,
// giving 0x800A0BC2. The first error passes no source and so gets the default; the second passes
// one, which must replace it.
TEST(EngineError, CodeSourceAndDescriptionFollowTheEngineNumbering) {
  const jet::EngineError syntax(jet::ErrorNumber::FieldDefinitionSyntax);
  EXPECT_EQ(syntax.code(), 0x800A0CDCu);
  EXPECT_EQ(syntax.source(), "DAO.Database");
  EXPECT_EQ(syntax.description(), "Syntax error in field definition.");
  EXPECT_STREQ(syntax.what(), "Syntax error in field definition.");

  const jet::EngineError exists(jet::ErrorNumber::TableExists, "people", jet::kSourceEngine);
  EXPECT_EQ(exists.code(), 0x800A0BC2u);
  EXPECT_EQ(exists.source(), "DAO.DBEngine");
  EXPECT_EQ(exists.description(), "Table 'people' already exists.");

  EXPECT_EQ(jet::EngineError(jet::ErrorNumber::ObjectNotFound, "x").code(), 0x800A0BC3u);
}

// Calls errorMessage directly, without building an error. Rows with an empty name have messages
// that quote nothing. For TooFewParameters the name slot carries the expected count as text, so
// "2" ends up in "Expected 2.".
TEST(EngineError, EveryNumberHasItsOwnWording) {
  const struct {
    jet::ErrorNumber number;
    const char* name;
    const char* text;
  } cases[] = {
      {jet::ErrorNumber::TableNotExists, "t", "Table 't' does not exist."},
      {jet::ErrorNumber::UnknownInsertField, "Agee",
       "The INSERT INTO statement contains the following unknown field name: 'Agee'. Make sure "
       "you have typed the name correctly, and try the operation again."},
      {jet::ErrorNumber::InputTableNotFound, "nope",
       "The Microsoft Jet database engine cannot find the input table or query 'nope'. Make "
       "sure it exists and that its name is spelled correctly."},
      {jet::ErrorNumber::ValueCountMismatch, "",
       "Number of query values and destination fields are not the same."},
      {jet::ErrorNumber::FieldTooSmall, "",
       "The field is too small to accept the amount of data you attempted to add. Try "
       "inserting or pasting less data."},
      {jet::ErrorNumber::NumericOverflow, "", "Numeric field overflow."},
      {jet::ErrorNumber::TypeMismatch, "", "Data type mismatch in criteria expression."},
      {jet::ErrorNumber::FieldSizeTooLong, "a", "Size of field 'a' is too long."},
      {jet::ErrorNumber::NameNotValid, "a.b",
       "'a.b' is not a valid name. Make sure that it does not include invalid characters or "
       "punctuation and that it is not too long."},
      {jet::ErrorNumber::TooFewParameters, "2", "Too few parameters. Expected 2."},
  };
  // The cast makes the number printable on failure, since a scoped enum has no stream output of
  // its own.
  for (const auto& c : cases)
    EXPECT_EQ(jet::errorMessage(c.number, c.name), c.text) << static_cast<int>(c.number);
}

// All three faults give code 3075, so only the description tells them apart. The expression is
// quoted exactly as written: the unclosed double quote of "abc must survive inside the single
// quotes.
TEST(EngineError, ExpressionFaultsShareNumber3075WithTheirOwnWording) {
  const auto date = jet::expressionError(jet::ExpressionFault::Date, "#13/45/2020#");
  EXPECT_EQ(date.code(), 0x800A0000u + 3075);
  EXPECT_EQ(date.description(), "Syntax error in date in query expression '#13/45/2020#'.");
  EXPECT_EQ(jet::expressionError(jet::ExpressionFault::String, "\"abc").description(),
            "Syntax error in string in query expression '\"abc'.");
  EXPECT_EQ(jet::expressionError(jet::ExpressionFault::MissingOperator, "1 2").description(),
            "Syntax error (missing operator) in query expression '1 2'.");
  EXPECT_EQ(jet::tooFewParameters(1).description(), "Too few parameters. Expected 1.");
}

// The Code line is lower-case hex without a 0x prefix. Meaning and description agree here because
// both come from the same number and name.
TEST(ErrorReport, FourLinesWithCodeMeaningSourceAndDescription) {
  const jet::EngineError error(jet::ErrorNumber::TableExists, "people");
  EXPECT_EQ(jet::formatErrorReport(error),
            "Code = 800a0bc2\n"
            "Code meaning = Table 'people' already exists.\n"
            "Source = DAO.Database\n"
            "Description = Table 'people' already exists.\n");
}

// Every message of the table: one that quotes a name shows that name in both
// the meaning and the description, and no placeholder is left in either.
TEST(ErrorReport, EveryMessageWithAPlaceShowsTheNameItIsAbout) {
  const std::string name = "/srv/data/orders-2024.mdb";
  int withName = 0;
  // Walking the table itself means a message added later is checked without editing this test.
  for (const jet::ErrorNumber number : jet::errorNumbers()) {
    const std::string report = jet::formatErrorReport(jet::EngineError(number, name));
    SCOPED_TRACE(report);
    EXPECT_EQ(report.find('|'), std::string::npos);
    EXPECT_EQ(report.find("\xC2\xAB"), std::string::npos);  // the opening of the placeholder
    const size_t meaning = report.find("Code meaning = ");
    const size_t source = report.find("\nSource = ");
    // Stops here if the line is absent, because substr throws when its start is npos.
    ASSERT_NE(meaning, std::string::npos);
    // Meaning and description are cut out separately, so a name found in one line cannot hide its
    // absence from the other.
    const std::string meaningLine = report.substr(meaning, source - meaning);
    const std::string description = report.substr(report.find("Description = "));
    if (jet::messageHasName(number)) {
      ++withName;
      EXPECT_NE(meaningLine.find(name), std::string::npos);
      EXPECT_NE(description.find(name), std::string::npos);
    } else {
      // The name was handed to the constructor all the same, so a message without a place for it
      // must drop it from the whole report.
      EXPECT_EQ(report.find(name), std::string::npos);
    }
  }
  EXPECT_GE(withName, 15);  // the table's quoting messages, not an empty loop
}

TEST(ErrorReport, AnErrorRaisedWithoutItsPathIsReportedAboutTheFile) {
  // Damaged pages are found where the file's path is not known.
  const jet::EngineError damaged(jet::ErrorNumber::CannotOpenDatabase, {}, jet::kSourceDatabase);
  // about() returns a new error and leaves damaged as it was; the source carries over and the name
  // is filled into both texts.
  const jet::EngineError named = damaged.about("/data/x.mdb");
  EXPECT_EQ(named.name(), "/data/x.mdb");
  EXPECT_EQ(named.source(), "DAO.Database");
  const std::string report = jet::formatErrorReport(named);
  EXPECT_NE(report.find("Code meaning = Cannot open database '/data/x.mdb'."), std::string::npos);
  EXPECT_NE(report.find("Description = Cannot open database '/data/x.mdb'."), std::string::npos);
  // An error that already names its object, or quotes nothing, stays as it was.
  EXPECT_EQ(jet::EngineError(jet::ErrorNumber::TableExists, "t").about("/x").description(),
            "Table 't' already exists.");
  EXPECT_EQ(jet::EngineError(jet::ErrorNumber::DiskFull).about("/x").name(), "");
  // The meaning is looked up from the code and name alone, so a date fault shows the
  // missing-operator wording there. The kind of fault survives only in the description.
  const auto expression = jet::expressionError(jet::ExpressionFault::Date, "#1/2#");
  EXPECT_NE(jet::formatErrorReport(expression)
                .find("Code meaning = Syntax error (missing operator) "
                      "in query expression '#1/2#'."),
            std::string::npos);
}

// Dispatch errors are numbered from 0x80040200: 0x80040205 is #5 and 0x8004FFFF is 0xFFFF - 0x200
// = 65023. Offset zero is not counted as one and falls through to the unknown text, as does
// 0x800A0001, whose number 1 has no message. Unknown codes print in upper-case hex without
// padding, so 0x12 stays 0x12.
TEST(ErrorReport, AbsentTextsPrintAsNullAndUnknownCodesGetGenericMeanings) {
  EXPECT_EQ(jet::formatErrorReport(0x80004003, std::nullopt, std::nullopt),
            "Code = 80004003\n"
            "Code meaning = Invalid pointer\n"
            "Source = (null)\n"
            "Description = (null)\n");
  EXPECT_EQ(jet::codeMeaning(0x80040205), "IDispatch error #5");
  EXPECT_EQ(jet::codeMeaning(0x8004FFFF), "IDispatch error #65023");
  EXPECT_EQ(jet::codeMeaning(0x80040200), "Unknown error 0x80040200");
  EXPECT_EQ(jet::codeMeaning(0x800A0001), "Unknown error 0x800A0001");
  EXPECT_EQ(jet::codeMeaning(0x12), "Unknown error 0x12");
}

// A description of 100,000 characters would expose any fixed-size buffer or cut-off in the
// formatting. The code is 3134 (0xC3E), whose message quotes no name, so none is passed.
TEST(ErrorReport, KeepsLongTextsWhole) {
  const std::string longText(100000, 'x');
  EXPECT_EQ(jet::formatErrorReport(0x800A0C3E, std::string("src"), longText),
            "Code = 800a0c3e\n"
            "Code meaning = Syntax error in INSERT INTO statement.\n"
            "Source = src\n"
            "Description = " +
                longText + "\n");
}

}  // namespace
