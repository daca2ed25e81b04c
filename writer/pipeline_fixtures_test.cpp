// Every fixture table the reader opens, converted on one thread and on two,
// with the records sent as statement text and as values, into our own engine:
// the files are byte for byte the same, and so are the reports, as they come,
// with a filter and a sort, and with records that the engine rejects and that
// go in on a retry. A rejected record's statement, which a run that sends
// values builds only then, is the one the text path executed, for every record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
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

// Our own engine, behind a backend that counts the records that came as
// values and, when asked, rejects every INSERT, as text or as values.
class TapBackend : public EngineBackend {
 public:
  TapBackend(bool rejectInserts, int& valueInserts)
      : inner_(MakeJetBackend()), reject_(rejectInserts), valueInserts_(valueInserts) {}
  void OpenDatabase(const std::string& path) override { inner_->OpenDatabase(path); }
  void CreateDatabase(const std::string& path, std::string_view locale, int version) override {
    inner_->CreateDatabase(path, locale, version);
  }
  std::vector<std::string> TableNames() override { return inner_->TableNames(); }
  void Execute(std::string_view sql) override {
    if (reject_ && sql.starts_with("INSERT")) throw rejected();
    inner_->Execute(sql);
  }
  bool TakesValues() const override { return inner_->TakesValues(); }
  void Insert(std::string_view head, std::vector<jet::sql::Literal>& values) override {
    ++valueInserts_;
    if (reject_) throw rejected();
    inner_->Insert(head, values);
  }
  void Begin() override { inner_->Begin(); }
  void Commit() override { inner_->Commit(); }
  void Rollback() override { inner_->Rollback(); }
  bool InTransaction() override { return inner_->InTransaction(); }
  void Close() override { inner_->Close(); }

 private:
  static EngineError rejected() {
    return EngineError(0x800A0C5B, std::string("Tap"), std::string("Rejected for the test."));
  }
  std::unique_ptr<EngineBackend> inner_;
  bool reject_;
  int& valueInserts_;
};

struct Path {
  ValuePath values;
  PipelineSettings pipeline;
};

struct Result {
  RunOutcome outcome = RunOutcome::Failed;
  int imported = 0;
  std::vector<std::string> boxes;
  std::string bytes;  // the database file
  int valueInserts = 0;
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

Result convert(const fs::path& source, const fs::path& target, Variant variant, const Path& path,
               bool rejectInserts = false) {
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
  env.pipeline = path.pipeline;
  env.values = path.values;
  env.engine = [&result, rejectInserts] {
    return std::make_unique<TapBackend>(rejectInserts, result.valueInserts);
  };
  result.outcome = ConvertTable(env, job);
  result.imported = job.importedCount;
  result.boxes = std::move(sink.boxes);
  std::ifstream in(target, std::ios::binary);
  result.bytes.assign(std::istreambuf_iterator<char>(in), {});
  return result;
}

// Every fixture table, in parts that CTest runs side by side (each part is a
// test of its own): part k takes every kParts-th convertible table from the
// k-th on. Under the sanitizers the whole comparison takes minutes.
constexpr int kParts = 4;

class PipelineFixturesInParts : public ::testing::TestWithParam<int> {};

TEST_P(PipelineFixturesInParts, OneThreadAndTwoWriteTheSameFile) {
  SKIP_WITHOUT_SHARED();
  const int part = GetParam();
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
  int convertible = 0, tables = 0, rejectedRuns = 0, records = 0, valueRecords = 0;
  while (std::getline(manifest, line)) {
    const std::string path = line.substr(0, line.find('\t'));
    if (!DbfTable::Open((root / path).string())) continue;
    if (convertible++ % kParts != part) continue;
    ++tables;
    for (const Variant variant : {Variant::AsItIs, Variant::FilteredAndSorted, Variant::Rejected}) {
      SCOPED_TRACE(path + " variant " + std::to_string(static_cast<int>(variant)));
      const Result one =
          convert(root / path, dir / "one.mdb", variant, {ValuePath::Text, {PipelineMode::Off, 0}});
      fs::remove(dir / "one.mdb");
      EXPECT_FALSE(one.bytes.empty());
      EXPECT_EQ(one.valueInserts, 0);
      // Small batches: the threads meet many times even in a small table.
      for (const Path& other : {Path{ValuePath::Text, {PipelineMode::On, 4}},
                                Path{ValuePath::Typed, {PipelineMode::Off, 0}},
                                Path{ValuePath::Typed, {PipelineMode::On, 4}}}) {
        SCOPED_TRACE(std::string(other.values == ValuePath::Typed ? "values" : "text") +
                     (other.pipeline.mode == PipelineMode::On ? ", two threads" : ", one thread"));
        const Result two = convert(root / path, dir / "two.mdb", variant, other);
        fs::remove(dir / "two.mdb");
        EXPECT_EQ(two.outcome, one.outcome);
        EXPECT_EQ(two.imported, one.imported);
        EXPECT_EQ(two.boxes, one.boxes);
        EXPECT_TRUE(two.bytes == one.bytes) << "the files differ";
        if (other.values == ValuePath::Typed && variant == Variant::AsItIs)
          valueRecords += two.valueInserts;
      }
      if (variant == Variant::AsItIs) records += one.imported;
      if (variant == Variant::Rejected && !one.boxes.empty()) ++rejectedRuns;
    }
  }
  unsetenv("SOURCE_DATE_EPOCH");
  std::printf("part %d of %d: %d tables, %d records (%d of them sent as values on one thread "
              "and two); %d tables had records rejected\n",
              part + 1, kParts, tables, records, valueRecords, rejectedRuns);
  // The fixtures hold well over a hundred tables, many with text longer than
  // three bytes: a part that compared little would say nothing.
  EXPECT_GT(tables, 100 / kParts);
  EXPECT_GT(rejectedRuns, 50 / kParts);
  // Most records went as values (the others hold values only text reads right).
  EXPECT_GT(valueRecords, records);
}

INSTANTIATE_TEST_SUITE_P(Parts, PipelineFixturesInParts, ::testing::Range(0, kParts));

TEST(PipelineFixtures, EveryRejectedRecordShowsTheStatementTheTextPathExecutes) {
  SKIP_WITHOUT_SHARED();
  setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
  const fs::path root = testsupport::sharedDir() / "fixtures" / "dbf";
  std::ifstream manifest(root / "MANIFEST.tsv");
  ASSERT_TRUE(manifest) << "no MANIFEST.tsv";
  const char* shm = "/dev/shm";
  std::error_code ec;
  if (fs::is_directory(shm, ec)) setenv("TMPDIR", shm, 1);
  testsupport::TempDir dir;
  unsetenv("TMPDIR");
  std::string line;
  std::getline(manifest, line);  // column names
  int statements = 0, rebuilt = 0;
  while (std::getline(manifest, line)) {
    const std::string path = line.substr(0, line.find('\t'));
    if (!DbfTable::Open((root / path).string())) continue;
    SCOPED_TRACE(path);
    // Every INSERT is rejected: each record's statement is reported, as the
    // text path executed it and as a run that sent values built it afterwards.
    const Result text = convert(root / path, dir / "text.mdb", Variant::AsItIs,
                                {ValuePath::Text, {PipelineMode::Off, 0}}, true);
    fs::remove(dir / "text.mdb");
    for (const PipelineMode mode : {PipelineMode::Off, PipelineMode::On}) {
      const Result values = convert(root / path, dir / "values.mdb", Variant::AsItIs,
                                    {ValuePath::Typed, {mode, 4}}, true);
      fs::remove(dir / "values.mdb");
      EXPECT_EQ(values.boxes, text.boxes);
      EXPECT_EQ(values.imported, 0);
      rebuilt += values.valueInserts;
    }
    for (const std::string& box : text.boxes) statements += box.starts_with("2|INSERT") ? 1 : 0;
  }
  unsetenv("SOURCE_DATE_EPOCH");
  std::printf("%d statements reported; %d rebuilt after their values were rejected\n",
              statements, rebuilt);
  EXPECT_GT(statements, 1000);
  EXPECT_GT(rebuilt, statements);
}

}  // namespace
}  // namespace writer
