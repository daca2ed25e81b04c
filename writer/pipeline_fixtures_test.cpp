// Every fixture table the reader opens, converted on one thread and on two
// into our own engine: the files are byte for byte the same, and so are the
// reports, as they come, with a filter and a sort, and with records that the
// engine rejects and that go in on a retry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dbf/dbf_table.h"
#include "job/conversion_job.h"
#include "platform/report.h"
#include "tests/support/fixtures.h"
#include "writer/convert_table.h"

namespace writer {
namespace {

namespace fs = std::filesystem;

class RecordingSink : public platform::ReportSink {
 public:
  platform::ReportAnswer show(const platform::Report& r) override {
    boxes.push_back(std::string(r.caption) + "|" + std::string(r.text));
    return platform::ReportAnswer::Cancel;
  }
  std::vector<std::string> boxes;
};

enum class Variant { AsItIs, FilteredAndSorted, Rejected };

struct Result {
  RunOutcome outcome = RunOutcome::Failed;
  int imported = 0;
  std::vector<std::string> boxes;
  std::string bytes;  // the database file
};

// The first character field's name when it is a plain ASCII word (one a
// filter can name), else nothing.
std::string plainTextField(const DbfTable& table) {
  for (int i = 0; i < table.FieldCount(); ++i) {
    if (table.FieldType(i) != 'C') continue;
    const std::string name = table.FieldName(i);
    bool plain = !name.empty();
    for (const char c : name)
      plain = plain && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
                        (c >= '0' && c <= '9'));
    return plain ? name : std::string();
  }
  return {};
}

Result convert(const fs::path& source, const fs::path& target, Variant variant,
               const PipelineSettings& pipeline) {
  Result result;
  auto table = DbfTable::Open(source.string());
  if (!table) return result;
  ConversionJob job;
  resetToDefaults(job);
  job.sourceTable = table.get();
  setTextField(job.targetPath, target.string());
  table->dateFormat = job.dateOrder;
  table->trimMode = 3;
  if (variant == Variant::FilteredAndSorted) {
    if (const std::string field = plainTextField(*table); !field.empty())
      table->ApplyFilter(field + ">\"M\"");
    table->SortBy(table->FieldName(0));
  }
  if (variant == Variant::Rejected) {
    // Text longer than three bytes is rejected; the retries cut it to 254
    // bytes, which may still be rejected, and then to 3, which goes in.
    for (int i = 0; i < table->FieldCount(); ++i) {
      const char type = table->FieldType(i);
      if (type == 'C' || type == 'M')
        job.typeChanges.push_back(std::string(table->FieldName(i)) + "=varchar(3)");
    }
    job.autoLimit = 251;
  }
  RecordingSink sink;
  RunEnvironment env;
  env.reports = &sink;
  env.flavor = Flavor::Library;
  env.pipeline = pipeline;
  result.outcome = ConvertTable(env, job);
  result.imported = job.importedCount;
  result.boxes = std::move(sink.boxes);
  std::ifstream in(target, std::ios::binary);
  result.bytes.assign(std::istreambuf_iterator<char>(in), {});
  return result;
}

TEST(PipelineFixtures, OneThreadAndTwoWriteTheSameFile) {
  SKIP_WITHOUT_SHARED();
  // The time stamped into a new database and table: the same for every run.
  setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  const fs::path root = testsupport::sharedDir() / "fixtures" / "dbf";
  std::ifstream manifest(root / "MANIFEST.tsv");
  ASSERT_TRUE(manifest) << "no MANIFEST.tsv";
  // The files go to memory where it can hold them: each run ends in a sync,
  // which on a busy disk takes longer than the conversion.
  const char* shm = "/dev/shm";
  std::error_code ec;
  if (fs::is_directory(shm, ec)) setenv("TMPDIR", shm, 1);
  testsupport::TempDir dir;
  unsetenv("TMPDIR");
  std::string line;
  std::getline(manifest, line);  // column names
  int tables = 0, rejectedRuns = 0, records = 0;
  while (std::getline(manifest, line)) {
    const std::string path = line.substr(0, line.find('\t'));
    if (!DbfTable::Open((root / path).string())) continue;
    ++tables;
    for (const Variant variant : {Variant::AsItIs, Variant::FilteredAndSorted, Variant::Rejected}) {
      SCOPED_TRACE(path + " variant " + std::to_string(static_cast<int>(variant)));
      const Result one =
          convert(root / path, dir / "one.mdb", variant, {PipelineMode::Off, 0});
      // Small batches: the threads meet many times even in a small table.
      const Result two = convert(root / path, dir / "two.mdb", variant, {PipelineMode::On, 4});
      fs::remove(dir / "one.mdb");
      fs::remove(dir / "two.mdb");
      EXPECT_FALSE(one.bytes.empty());
      EXPECT_EQ(two.outcome, one.outcome);
      EXPECT_EQ(two.imported, one.imported);
      EXPECT_EQ(two.boxes, one.boxes);
      EXPECT_TRUE(two.bytes == one.bytes) << "the files differ";
      if (variant == Variant::AsItIs) records += one.imported;
      if (variant == Variant::Rejected && !one.boxes.empty()) ++rejectedRuns;
    }
  }
  unsetenv("SOURCE_DATE_EPOCH");
  std::printf("%d tables, %d records; %d tables had records rejected\n", tables, records,
              rejectedRuns);
  // The fixtures hold well over a hundred tables, many with text longer than
  // three bytes: a run that compared little would say nothing.
  EXPECT_GT(tables, 100);
  EXPECT_GT(rejectedRuns, 50);
}

}  // namespace
}  // namespace writer
