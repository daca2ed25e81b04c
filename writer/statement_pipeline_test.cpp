#include "writer/statement_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace writer {
namespace {

// Statements reach the run's thread in order, and the reader never gets
// further ahead than the ring and the byte budget let it: a few batches of
// small statements, two of 3 MiB.
TEST(StatementPipeline, HandsStatementsOverInOrderWithinItsBounds) {
  struct Case {
    size_t bytes;    // of each statement
    uint32_t batch;  // records per batch (0: the usual size)
    int records;
    int mostAhead;   // statements built and not yet handed over, at most
  };
  constexpr int kRing = static_cast<int>(StatementPipeline::kRingBatches);
  const Case cases[] = {{40, 1, 500, kRing},
                        {40, 3, 500, 3 * kRing},
                        {40, 0, 3000, 256 * kRing},
                        {size_t{3} << 20, 0, 12, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + " bytes, batch " + std::to_string(c.batch));
    std::atomic<int> built{0};
    StatementPipeline pipeline(
        0, static_cast<uint32_t>(c.records), 0,
        [&](uint32_t position, BuiltStatement& out) {
          out.text.assign(std::to_string(position) + ":");
          out.text.append(std::string(c.bytes, 'x'));
          ++built;
          return true;
        },
        {PipelineMode::On, c.batch});
    ASSERT_TRUE(pipeline.Start());
    int ahead = 0;
    for (int r = 0; r < c.records; ++r) {
      BuiltStatement* s = pipeline.Next();
      ASSERT_NE(s, nullptr);
      ASSERT_EQ(s->position, static_cast<uint32_t>(r));
      ASSERT_EQ(s->text.view().substr(0, s->text.view().find(':')), std::to_string(r));
      // A slow engine: the reader runs ahead as far as it may.
      if (r % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ahead = std::max(ahead, built.load() - r);
    }
    EXPECT_LE(ahead, c.mostAhead);
    EXPECT_GE(ahead, 1);
  }
}

// A statement whose building threw carries the exception; one after which
// building stops is the last handed over.
TEST(StatementPipeline, FailuresTravelWithTheirStatement) {
  StatementPipeline pipeline(
      0, 100, 0,
      [](uint32_t position, BuiltStatement& out) {
        out.text.assign("partial");
        if (position == 3) throw std::runtime_error("three");
        return position != 7;
      },
      {PipelineMode::On, 2});
  ASSERT_TRUE(pipeline.Start());
  for (uint32_t r = 0; r <= 7; ++r) {
    BuiltStatement* s = pipeline.Next();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->text.view(), "partial");
    EXPECT_EQ(s->failure != nullptr, r == 3) << r;
  }
  EXPECT_EQ(pipeline.Next(), nullptr);
}

// Between Pause and Resume the reader builds nothing; a stop while it is held,
// or while it waits for room, ends it.
TEST(StatementPipeline, PauseHoldsTheReaderAndStopEndsIt) {
  std::atomic<int> built{0};
  auto build = [&](uint32_t, BuiltStatement& out) {
    out.text.assign("x");
    ++built;
    return true;
  };
  {
    StatementPipeline pipeline(0, 100000, 0, build, {PipelineMode::On, 5});
    ASSERT_TRUE(pipeline.Start());
    ASSERT_NE(pipeline.Next(), nullptr);
    for (int k = 0; k < 3; ++k) {
      pipeline.Pause();
      const int held = built.load();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_EQ(built.load(), held);
      pipeline.Resume();
      for (int r = 0; r < 7; ++r) ASSERT_NE(pipeline.Next(), nullptr);
    }
    pipeline.Pause();
  }  // destroyed while held
  StatementPipeline waiting(0, 100000, 0, build, {PipelineMode::On, 5});
  ASSERT_TRUE(waiting.Start());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the ring fills
  waiting.Stop();
}

// Packed values read back as the literals they were, after what the arena
// held before them, into literals that held other values; values whose texts
// are too long for the arena are refused and leave it as it was.
TEST(StatementPipeline, PackedValuesReadBackAsTheyWere) {
  using Kind = jet::sql::Literal::Kind;
  const std::vector<jet::sql::Literal> values = {
      {Kind::Null, "", std::nullopt, false},
      {Kind::Number, "-12.5", std::nullopt, false},
      {Kind::Number, "-12.5", std::nullopt, false, jet::sql::PlainNumber{125, 1, true}},
      {Kind::Text, "Anna", std::nullopt, true},
      {Kind::Text, std::string("\xE9t\xE9\0x", 5), std::nullopt, false},
      {Kind::Date, "03/05/1987", 31841.0, false},
      {Kind::Date, "1987-03-05 10:00", std::nullopt, false},
      {Kind::Boolean, "TRUE", std::nullopt, false},
      {Kind::Binary, std::string("\0\1\xFF", 3), std::nullopt, false},
      {Kind::Text, std::string(300, 'x'), std::nullopt, true},
  };
  std::string arena = "before";
  ASSERT_TRUE(PackValues(values, arena));
  const size_t size = arena.size() - 6;
  ASSERT_TRUE(PackValues({values[1]}, arena));
  EXPECT_EQ(arena.substr(0, 6), "before");
  for (size_t held : {size_t{0}, size_t{3}, size_t{20}}) {
    std::vector<jet::sql::Literal> out(held,
                                       {Kind::Text, "stale", 1.0, true, jet::sql::PlainNumber{}});
    UnpackValues(std::string_view(arena).substr(6, size), out);
    ASSERT_EQ(out.size(), values.size());
    for (size_t k = 0; k < values.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(out[k].kind, values[k].kind);
      EXPECT_EQ(out[k].text, values[k].text);
      EXPECT_EQ(out[k].date, values[k].date);
      EXPECT_EQ(out[k].plain, values[k].plain);
      EXPECT_EQ(out[k].ascii, values[k].ascii);
    }
  }
  std::vector<jet::sql::Literal> last;
  UnpackValues(std::string_view(arena).substr(6 + size), last);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].text, "-12.5");

  const size_t before = arena.size();
  const std::vector<jet::sql::Literal> huge = {
      {Kind::Text, std::string(kMostPackedBytes / 2, 'a'), std::nullopt, true},
      {Kind::Text, std::string(kMostPackedBytes / 2 + 1, 'b'), std::nullopt, true}};
  EXPECT_FALSE(PackValues(huge, arena));
  EXPECT_EQ(arena.size(), before);
  EXPECT_TRUE(PackValues({huge[0]}, arena));
}

}  // namespace
}  // namespace writer
