#include "writer/statement_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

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

}  // namespace
}  // namespace writer
