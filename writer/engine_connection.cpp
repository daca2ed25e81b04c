#include "writer/engine_connection.h"

#include <algorithm>
#include <optional>

#include "jet/database.h"
#include "job/conversion_job.h"
#include "job/locales.h"
#include "jet/error.h"
#include "platform/ascii.h"
#include "platform/codepage.h"

namespace writer {

EngineError::EngineError(uint32_t code, std::optional<std::string> source,
                         std::optional<std::string> description, std::string name)
    : std::runtime_error(description ? *description : std::string("engine error")),
      code_(code),
      source_(std::move(source)),
      description_(std::move(description)),
      name_(std::move(name)) {}

namespace {

// Statement room kept between statements, in bytes.
constexpr size_t kKeptStatementCapacity = size_t{1} << 20;

// The engine's error as the run reports it. Code deep in the engine that
// finds a damaged page does not know the file's path; the error is about the
// database file then, and says so.
EngineError fromJet(const jet::EngineError& raised, std::string_view path) {
  const jet::EngineError e = raised.about(path);
  std::optional<std::string> source;
  std::optional<std::string> description;
  if (!e.source().empty()) source = e.source();
  if (!e.description().empty()) description = e.description();
  return EngineError(e.code(), std::move(source), std::move(description), e.name());
}

bool versionFromOption(int option, jet::Version& out) {
  switch (option) {
    case 1: out = jet::Version::V1_0; return true;
    case 16: out = jet::Version::V2_0; return true;
    case 32: out = jet::Version::V3_0; return true;
    case 64: out = jet::Version::V4_0; return true;
    case 128: out = jet::Version::V12_0; return true;
    default: return false;
  }
}

// The tables a conversion creates store their text compressed where it can
// be, as tables designed in Access do: a table of Latin text takes about half
// the room it would in UTF-16 (Jet 4 and ACE; Jet 3 files hold code-page text).
class JetBackend final : public EngineBackend {
 public:
  void SetProperties(std::string_view table,
                     const std::vector<jet::PropertySetting>& settings) override {
    if (!db_) throw EngineError(kInvalidPointer, std::nullopt, std::nullopt);
    try {
      db_->setProperties(table, settings);
    } catch (const jet::EngineError& e) {
      throw fromJet(e, path_);
    }
  }

  std::vector<jet::ColumnDef> ScanColumns(std::string_view table, const std::vector<std::string>& columns,
                   const std::function<void(const std::vector<jet::ColumnDef>&,
                                            std::vector<jet::Value>&)>& fn) override {
    if (!db_) throw EngineError(kInvalidPointer, std::nullopt, std::nullopt);
    try {
      return db_->scanColumns(table, columns, fn);
    } catch (const jet::EngineError& e) {
      throw fromJet(e, path_);
    }
  }

  void OpenDatabase(const std::string& path) override {
    path_ = path;
    try {
      db_ = jet::Database::open(path);
      db_->compressNewText(true);
    } catch (const jet::EngineError& e) {
      throw fromJet(e, path_);
    }
  }
  void CreateDatabase(const std::string& path, std::string_view locale,
                      int versionOption) override {
    path_ = path;
    jet::Version version;
    if (!versionFromOption(versionOption, version))
      throw fromJet(jet::EngineError(jet::ErrorNumber::InvalidArgument, {}, jet::kSourceEngine),
                    path_);
    try {
      db_ = jet::Database::create(path, version, locale);
      db_->compressNewText(true);
    } catch (const jet::EngineError& e) {
      throw fromJet(e, path_);
    }
  }
  std::vector<std::string> TableNames() override {
    try {
      return db_ ? db_->tableNames() : std::vector<std::string>{};
    } catch (const jet::EngineError& e) {
      throw fromJet(e, path_);
    }
  }
  void Execute(std::string_view sql) override {
    if (!db_) throw EngineError(kInvalidPointer, std::nullopt, std::nullopt);
    try {
      db_->execute(sql);
    } catch (const jet::EngineError& e) {
      throw fromJet(e, path_);
    }
  }
  bool ExpectIndex(std::string_view sql) override {
    if (!db_) return false;
    try {
      return db_->expectIndex(sql);
    } catch (const jet::EngineError&) {
      return false;
    }
  }
  bool TakesValues() const override { return true; }
  void Insert(std::string_view head, std::vector<jet::sql::Literal>& values) override {
    if (!db_) throw EngineError(kInvalidPointer, std::nullopt, std::nullopt);
    try {
      db_->insert(head, values);
    } catch (const jet::EngineError& e) {
      throw fromJet(e, path_);
    }
  }
  void Begin() override { call([](jet::Database& db) { db.begin(); }); }
  void Commit() override { call([](jet::Database& db) { db.commit(); }); }
  void Rollback() override { call([](jet::Database& db) { db.rollback(); }); }
  bool InTransaction() override { return db_ && db_->inTransaction(); }
  uint64_t SizeLimit() override { return db_ ? db_->sizeLimit() : 0; }
  int TextCodePage() override { return db_ ? db_->textCodePage() : 0; }
  void Close() override {
    if (!db_) return;
    // The handle is dropped whatever close() says: the file must not stay locked.
    auto db = std::move(db_);
    try {
      db->close();
    } catch (const jet::EngineError& e) {
      throw fromJet(e, path_);
    }
  }

 private:
  template <typename F>
  void call(F f) {
    if (!db_) throw EngineError(kInvalidPointer, std::nullopt, std::nullopt);
    try {
      f(*db_);
    } catch (const jet::EngineError& e) {
      throw fromJet(e, path_);
    }
  }

  std::unique_ptr<jet::Database> db_;
  std::string path_;  // of the database opened or created last
};

}  // namespace

void EngineBackend::SetProperties(std::string_view, const std::vector<jet::PropertySetting>&) {
  throw EngineError(kInvalidPointer, std::nullopt,
                    std::string("This engine keeps no table or column properties."));
}

std::vector<jet::ColumnDef> EngineBackend::ScanColumns(
    std::string_view, const std::vector<std::string>&,
    const std::function<void(const std::vector<jet::ColumnDef>&, std::vector<jet::Value>&)>&) {
  throw EngineError(kInvalidPointer, std::nullopt,
                    std::string("This engine does not read rows back."));
}

void EngineBackend::Insert(std::string_view, std::vector<jet::sql::Literal>&) {
  throw EngineError(kNoInterface, std::nullopt, std::nullopt);
}

std::unique_ptr<EngineBackend> MakeJetBackend() { return std::make_unique<JetBackend>(); }

EngineConnection::EngineConnection(EngineFactory factory, Flavor flavor)
    : factory_(std::move(factory)), flavor_(flavor) {}

EngineConnection::~EngineConnection() { Finish({}); }

bool EngineConnection::Start(const EngineErrorSink& report) {
  try {
    engine_ = factory_ ? factory_() : MakeJetBackend();
  } catch (const EngineError& e) {
    engine_.reset();
    // "No interface" leaves the connection without an engine silently: the
    // open that follows reports the missing engine.
    if (e.code() != kNoInterface && report) report(e);
  }
  return engine_ != nullptr;
}

bool EngineConnection::OpenOrCreate(const ConversionJob& job, const EngineErrorSink& report) {
  const std::string path(textField(job.targetPath));
  std::optional<EngineError> openFailure;
  if (engine_) {
    try {
      engine_->OpenDatabase(path);
      open_ = true;
      return true;
    } catch (const EngineError& e) {
      // Any failure to open leads to creation; it is the one reported when
      // the file is there all the same (locked, read-only, no database).
      openFailure = e;
    }
  }
  try {
    if (!engine_) throw EngineError(kInvalidPointer, std::nullopt, std::nullopt);
    const std::string locale =
        platform::toUtf8(LocaleForJob(job), platform::ansiCodePage());
    engine_->CreateDatabase(path, locale, VersionOptionForJob(job, flavor_));
    open_ = true;
    return true;
  } catch (const EngineError& e) {
    const bool exists = e.code() == jet::EngineError(jet::ErrorNumber::DatabaseExists).code();
    if (report) report(exists && openFailure ? *openFailure : e);
    return false;
  }
}

bool EngineConnection::FindTable(std::string_view utf8Name) {
  if (!engine_ || !open_) throw EngineError(kInvalidPointer, std::nullopt, std::nullopt);
  for (const std::string& table : engine_->TableNames()) {
    if (platform::equalsIgnoringAsciiCase(table, utf8Name)) return true;
  }
  return false;
}

void EngineConnection::SetProperties(std::string_view utf8Table,
                                     std::vector<jet::PropertySetting> settings) {
  if (!engine_ || !open_) throw EngineError(kInvalidPointer, std::nullopt, std::nullopt);
  LookUpCodePage();
  for (auto& s : settings) {
    s.column = platform::toUtf8(s.column, statementCodePage_);
    if (s.value.kind == jet::Value::Kind::Text)
      s.value.text = platform::toUtf8(s.value.text, statementCodePage_);
  }
  engine_->SetProperties(utf8Table, settings);
}

std::vector<jet::ColumnDef> EngineConnection::ScanColumns(
    std::string_view utf8Table, const std::vector<std::string>& columns,
    const std::function<void(const std::vector<jet::ColumnDef>&, std::vector<jet::Value>&)>& fn) {
  if (!engine_ || !open_) throw EngineError(kInvalidPointer, std::nullopt, std::nullopt);
  LookUpCodePage();
  std::vector<std::string> names;
  for (const std::string& c : columns) names.push_back(platform::toUtf8(c, statementCodePage_));
  return engine_->ScanColumns(utf8Table, names, fn);
}

void EngineConnection::Execute(std::string_view statement, bool knownAscii, size_t utf8Head) {
  if (!engine_ || !open_) throw EngineError(kInvalidPointer, std::nullopt, std::nullopt);
  LookUpCodePage();
  // Most statements are plain ASCII, which is UTF-8 already: no copy.
  if (asciiIsUtf8_ && (knownAscii || platform::isAscii(statement))) {
    engine_->Execute(statement);
    return;
  }
  if (utf8Head == 0) {
    platform::toUtf8(statement, statementCodePage_, utf8_);
  } else {
    utf8Head = std::min(utf8Head, statement.size());
    platform::toUtf8(statement.substr(utf8Head), statementCodePage_, tail_);
    utf8_.assign(statement.substr(0, utf8Head));
    utf8_ += tail_;
    if (tail_.capacity() > kKeptStatementCapacity) std::string().swap(tail_);
  }
  engine_->Execute(utf8_);
  if (utf8_.capacity() > kKeptStatementCapacity) std::string().swap(utf8_);
}

bool EngineConnection::ExpectIndex(std::string_view utf8Statement) {
  if (!engine_ || !open_) return false;
  try {
    return engine_->ExpectIndex(utf8Statement);
  } catch (const EngineError&) {
    return false;
  }
}

void EngineConnection::LookUpCodePage() {
  // The code page is looked up once per connection, not once per record.
  if (statementCodePage_ == 0) {
    statementCodePage_ = platform::ansiCodePage();
    asciiIsUtf8_ = platform::asciiIsUtf8(statementCodePage_);
  }
}

bool EngineConnection::TakesValues() {
  if (!engine_ || !open_ || !engine_->TakesValues()) return false;
  LookUpCodePage();
  // asciiIsUtf8 holds for UTF-8 itself and for the single-byte code pages
  // that convert byte by byte; UTF-8 is left out: a broken sequence at a
  // text's end would meet the closing quote in the statement, not here.
  constexpr int kUtf8CodePage = 65001;
  return asciiIsUtf8_ && statementCodePage_ != kUtf8CodePage;
}

void EngineConnection::ExecuteValues(std::string_view utf8Head,
                                     std::vector<jet::sql::Literal>& values) {
  if (!engine_ || !open_) throw EngineError(kInvalidPointer, std::nullopt, std::nullopt);
  LookUpCodePage();
  for (jet::sql::Literal& value : values) {
    // Only texts can hold bytes above 0x7F (the maker of the values sends the
    // others as statement text then); ASCII is UTF-8 as it stands.
    if (value.kind != jet::sql::Literal::Kind::Text || value.ascii) continue;
    platform::toUtf8(value.text, statementCodePage_, utf8_);
    value.text.swap(utf8_);
    // As the engine's reader would find it in the converted statement: a
    // byte without a character became '?'.
    value.ascii = platform::isAscii(value.text);
    if (utf8_.capacity() > kKeptStatementCapacity) std::string().swap(utf8_);
  }
  engine_->Insert(utf8Head, values);
}

void EngineConnection::Begin() {
  if (!engine_ || !open_) throw EngineError(kInvalidPointer, std::nullopt, std::nullopt);
  engine_->Begin();
}

void EngineConnection::Commit() {
  if (!engine_ || !open_) throw EngineError(kInvalidPointer, std::nullopt, std::nullopt);
  engine_->Commit();
}

void EngineConnection::Rollback() {
  if (!engine_ || !open_) throw EngineError(kInvalidPointer, std::nullopt, std::nullopt);
  engine_->Rollback();
}

bool EngineConnection::InTransaction() { return engine_ && open_ && engine_->InTransaction(); }

int EngineConnection::TextCodePage() { return engine_ && open_ ? engine_->TextCodePage() : 0; }

uint64_t EngineConnection::SizeLimit() { return engine_ && open_ ? engine_->SizeLimit() : 0; }

void EngineConnection::Finish(const EngineErrorSink& report) {
  if (engine_ && open_) {
    open_ = false;
    try {
      engine_->Close();
    } catch (const EngineError& e) {
      if (report) report(e);
    } catch (const std::exception&) {
      // Finishing must not fail: the rest of the release still runs.
    }
  }
  engine_.reset();
}

std::string EngineErrorText(const EngineError& error) {
  return jet::formatErrorReport(error.code(), error.source(), error.description(), error.name());
}

std::string LocaleForJob(const ConversionJob& job) {
  return std::string(localeStringFor(job.languageIndex, job.languageName));
}

int VersionOptionForJob(const ConversionJob& job, Flavor flavor) {
  return versionOptionFor(job.version, flavor == Flavor::Library);
}

}  // namespace writer
