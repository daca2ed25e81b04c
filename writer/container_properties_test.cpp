#include "writer/container_properties.h"

#include <gtest/gtest.h>

namespace writer {
namespace {

TEST(ContainerProperties, DefaultValuesAccessReadsTheSame) {
  const std::pair<const char*, const char*> cases[] = {
      {"0", "0"},
      {" -12.50 ", "-12.50"},
      {"+3", "3"},
      {".T.", "True"},
      {".f.", "False"},
      {"date()", "Date()"},
      {"DATETIME()", "Now()"},
      {"\"You said \"\"hi\"\"\"", ""},  // a doubled quote is no escape in the source
      {"'it''s'", ""},
      {"[a \"b\"]", "\"a \"\"b\"\"\""},
      {"'x'", "\"x\""},
      {"newid()", ""},
      {"1+1", ""},
      {"{^2001-02-03}", ""},
      {"", ""},
      {"-", ""},
      {"1.2.3", ""},
  };
  for (const auto& [source, access] : cases)
    EXPECT_EQ(TranslateDefaultValue(source), access) << source;
}

}  // namespace
}  // namespace writer
