/*
 * Turns the index tags of a converted table into CREATE INDEX statements, and the relations of its
 * database container into foreign keys. The keys come first, table by table: CreateTableKeys reads
 * the container and the index files, runs each statement through the callback it is given and
 * returns what it made, what it could not make and the mapped tags. The foreign keys come once the
 * tables are converted, because PlanRelations needs the mapped tags of both the child and the
 * parent. CreateRelations then executes those plans, one connection and one transaction for each
 * target database. An index or relation the engine refuses is reported in words and the work goes
 * on, unless the transaction itself is gone.
 */
#include "writer/table_keys.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <variant>

#include "dbf/container_keys.h"
#include "dbf/dbf_table.h"
#include "dbf/index_file.h"
#include "job/activity_log.h"
#include "job/conversion_job.h"
#include "platform/ascii.h"
#include "platform/report.h"
#include "writer/convert_table.h"

namespace writer {

namespace {

// Longest name Access gives an index.
constexpr size_t kMaxIndexName = 64;
// The engine's "a related record is required" (0x800A0000 + 3201).
constexpr uint32_t kRelatedRecordRequired = 0x800A0C81;
// Header byte 28, bit 0: the table has a structural index.
constexpr uint8_t kStructuralFlag = 0x01;

// Changes the ASCII letters only, whatever the locale: bytes above 127 in a path or name pass
// through as they are.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The length test comes first because substr would otherwise start before the string: "a.db" is
// long enough and fails the comparison, "dbc" never reaches it. "DATA.DBC" passes.
bool endsWithDbc(std::string_view path) {
  return path.size() >= 4 && lower(std::string(path.substr(path.size() - 4))) == ".dbc";
}

// Column types Access cannot index.
bool indexableType(const Column& column) {
  // A column marked binary is refused whatever its type is called.
  if (column.binary) return false;
  const std::string type = lower(column.type);
  // Compares the start of the type only, so a type with a size or an attribute after its name is
  // still recognised: "LONGTEXT(10)" is refused as "longtext".
  for (const char* kind : {"memo", "longtext", "longbinary", "image", "oleobject", "general"})
    if (type.rfind(kind, 0) == 0) return false;
  return true;
}

// Messages show the file's name without its folder.
std::string fileName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

std::string columnList(const std::vector<std::string>& columns) {
  std::string s;
  for (const std::string& c : columns) s += (s.empty() ? "" : ", ") + c;
  return s;
}

// An index name not yet used on the table (Access compares them ignoring case).
std::string freeName(std::string name, const std::vector<std::string>& used) {
  // Cut before the first comparison, so that two long names that differ only after the 64th
  // character are seen as the same name.
  if (name.size() > kMaxIndexName) name.resize(kMaxIndexName);
  auto taken = [&](const std::string& n) {
    return std::any_of(used.begin(), used.end(), [&](const std::string& u) {
      return platform::equalsIgnoringAsciiCase(u, n);
    });
  };
  std::string candidate = name;
  // Numbering starts at 2, the bare name counting as the first: with "Name" and "NAME_2" in use,
  // "name" becomes "name_3".
  for (int n = 2; taken(candidate); ++n) {
    const std::string suffix = "_" + std::to_string(n);
    // The name gives up as many characters as the suffix needs, so the result stays within the
    // limit: a 64 character name keeps 62 before "_2" and 61 before "_10".
    candidate = name.substr(0, kMaxIndexName - suffix.size()) + suffix;
  }
  return candidate;
}

// Falls back to the error's number when the engine gave no description, so a message always names
// a cause.
std::string engineText(const EngineError& e) {
  return e.description() ? *e.description() : std::string("error ") + std::to_string(e.code());
}

}  // namespace

// The job's own container path wins, but only when it ends in .dbc; otherwise the table is asked
// for its container. The result may be empty, which CreateTableKeys takes as a table without a
// container.
std::string ContainerPathForTable(const ConversionJob& job, const DbfTable& table) {
  std::string containerPath(textField(job.dbcPath));
  if (!endsWithDbc(containerPath)) containerPath = ContainerPathOfTable(table);
  return containerPath;
}

// Calls `execute` once for each index, and a second time when a unique one is refused. `execute`
// reports a refusal by throwing EngineError; `transactionLost` then tells whether later statements
// still make sense. When it says no, the outcome comes back at once with `lost` set, holding what
// was gathered until then.
KeysOutcome CreateTableKeys(const ConversionJob& job, const DbfTable& table,
                            const std::vector<Column>& columns, const std::string& tableName,
                            const std::function<void(const std::string&)>& execute,
                            const std::function<bool(const EngineError&)>& transactionLost) {
  KeysOutcome out;
  out.keys.targetPath = std::string(textField(job.targetPath));
  out.keys.tableName = tableName;

  const std::string containerPath = ContainerPathForTable(job, table);
  std::string primaryTag;
  std::vector<std::string> longNames;
  if (!containerPath.empty()) {
    if (const auto container = ReadContainerKeys(containerPath)) {
      if (const ContainerTable* t = container->TableForPath(table.Path())) {
        // Keys name the fields by the container's long names.
        longNames = t->fields;
        // PlanRelations groups tables by comparing this path as text, so two spellings of one
        // container have to become one. The error code overload keeps a path that cannot be
        // resolved from throwing; the path is then used as it was given.
        std::error_code ec;
        const auto canonical = std::filesystem::weakly_canonical(containerPath, ec);
        out.keys.containerPath = ec ? containerPath : canonical.string();
        out.keys.containerName = t->name;
        primaryTag = t->primaryTag;
      }
    } else {
      out.problems.push_back("The database container \"" + containerPath +
                             "\" cannot be read: its primary keys and relations are not converted.");
    }
  }

  // One entry for each table field, in field order. A field that no column was made from keeps an
  // empty column name and stays not indexable.
  std::vector<KeyField> fields;
  for (int i = 0; i < table.FieldCount(); ++i) {
    KeyField f{table.FieldName(i), "", "", false};
    // The container's names are matched by position. Without a container, or past the end of its
    // list, the long name stays empty.
    if (static_cast<size_t>(i) < longNames.size()) f.longName = longNames[static_cast<size_t>(i)];
    for (const Column& c : columns) {
      if (c.field == i) {
        f.columnName = c.name;
        f.indexable = indexableType(c) && !table.IsMemoField(i);
      }
    }
    fields.push_back(std::move(f));
  }

  // The table's own header tells the search whether a structural index is expected.
  const TableIndexes found =
      FindTableIndexes(table.Path(), (table.TableFlags() & kStructuralFlag) != 0);
  for (const IndexFileProblem& p : found.skipped)
    out.problems.push_back("The index file \"" + p.path + "\" " + p.reason + ".");

  // Clipper and Harbour programs key on "Alias->Field"; a table's own alias
  // is its file's name.
  const std::string alias = std::filesystem::path(table.Path()).stem().string();
  // Holds only the names of indexes the engine accepted. It serves both to keep names apart and to
  // count towards the table's limit, so a refused index takes neither a name nor a place.
  std::vector<std::string> used;
  // Starts out true when the container names no primary key, so the check after the loops has
  // nothing to report.
  bool primaryFound = primaryTag.empty();
  for (const IndexFile& file : found.files) {
    // Only the structural index belongs to the container's table.
    const bool structural = file.format == IndexFormat::Cdx || file.format == IndexFormat::Mdx;
    for (const IndexTag& tag : file.tags) {
      // A tag of the same name in a file of another format does not become the primary key.
      const bool primary = structural && !primaryTag.empty() &&
                           platform::equalsIgnoringAsciiCase(tag.name, primaryTag);
      if (primary) primaryFound = true;
      const std::string label = "The index tag \"" + tag.name + "\" of \"" + fileName(file.path) + "\"";
      auto mapped = MapIndexTag(tag, fields, primary, alias);
      if (const auto* refusal = std::get_if<KeyRefusal>(&mapped)) {
        out.problems.push_back(label + " is not converted: " + refusal->reason + ".");
        continue;
      }
      KeyIndex index = std::get<KeyIndex>(std::move(mapped));
      // Recorded before the name may get a suffix and before uniqueness may be dropped:
      // PlanRelations looks tags up by their mapped name and needs their columns, even when the
      // index is not created below.
      out.keys.tags.push_back(index);
      if (used.size() >= kMaxTableIndexes) {
        out.problems.push_back(label + " is not converted: the table already has " +
                               std::to_string(kMaxTableIndexes) +
                               " indexes, the most Access keeps.");
        continue;
      }
      index.name = freeName(index.name, used);
      try {
        execute(CreateIndexStatement(tableName, index));
      } catch (const EngineError& e) {
        if (transactionLost(e)) {
          out.lost = true;
          return out;
        }
        // A plain index makes no promise that could be given up, so there is nothing to retry
        // with.
        if (!index.unique) {
          out.problems.push_back(label + " is not converted: the engine refused it: " +
                                 engineText(e));
          continue;
        }
        // The converted records break the key: keep the index, without the promise.
        const bool wasPrimary = index.primary;
        // Both flags go together, since a primary key has to be unique. The name and the columns
        // stay, so the second statement differs only in what it promises.
        index.unique = index.primary = false;
        std::string why = label + " is created as a non-unique index" +
                          (wasPrimary ? " and the table gets no primary key" : "") +
                          ": the converted records break its unique key (" + engineText(e) + ")";
        // Deleted or filtered records are named as possible reasons why a key that held in the
        // source does not hold here.
        if (job.skipDeleted == 0) why += "; deleted records were converted too";
        if (job.filter[0] != '\0') why += "; a filter chose the records";
        try {
          execute(CreateIndexStatement(tableName, index));
          // Listed as a problem although the index now exists, because it is weaker than the
          // source's; it also appears among the created ones below.
          out.problems.push_back(why + ".");
        } catch (const EngineError& again) {
          if (transactionLost(again)) {
            out.lost = true;
            return out;
          }
          out.problems.push_back(label + " is not converted: the engine refused it: " +
                                 engineText(again));
          continue;
        }
      }
      // Reached only after a statement succeeded, the strict or the relaxed one.
      used.push_back(index.name);
      out.created.push_back("Index \"" + index.name + "\" on [" + tableName + "] (" +
                            columnList(index.columns) + ")" +
                            (index.primary ? ": the primary key" : index.unique ? ": unique" : ""));
    }
  }
  if (!primaryFound)
    out.problems.push_back("The primary key \"" + primaryTag +
                           "\" that the container names is not among the table's index tags.");
  return out;
}

// Runs CreateTableKeys with a callback that stores each statement instead of executing it. Nothing
// throws, so no relaxed second statement appears: the list shows the keys as first asked for. The
// messages of the outcome are dropped.
std::vector<std::string> PlannedKeyStatements(const ConversionJob& job, const DbfTable& table,
                                              const std::vector<Column>& columns,
                                              const std::string& tableName) {
  std::vector<std::string> statements;
  CreateTableKeys(
      job, table, columns, tableName,
      [&](const std::string& statement) { statements.push_back(statement); },
      [](const EngineError&) { return false; });
  return statements;
}

// On unless the variable is exactly "0" or "off". The comparison minds case, so "OFF" leaves it
// on.
bool GatherKeysWhileInserting() {
  const char* setting = std::getenv("VARNHOLT_GATHER_KEYS");
  if (!setting) return true;
  const std::string_view value(setting);
  return value != "0" && value != "off";
}

std::string AddForeignKeyStatement(const std::string& name, const std::string& child,
                                   const std::vector<std::string>& childColumns,
                                   const std::string& parent,
                                   const std::vector<std::string>& parentColumns) {
  // Brackets each name by itself: the columns A and B give "[A], [B]".
  auto list = [](const std::vector<std::string>& columns) {
    std::string s;
    for (const std::string& c : columns) s += (s.empty() ? "[" : ", [") + c + "]";
    return s;
  };
  return "ALTER TABLE [" + child + "] ADD CONSTRAINT [" + name + "] FOREIGN KEY (" +
         list(childColumns) + ") REFERENCES [" + parent + "] (" + list(parentColumns) + ")";
}

// Works from the containers and the gathered keys alone, without the engine. Each plan holds
// either a statement or a refusal, never both; a relation with a table this run did not convert
// yields no plan.
std::vector<PlannedRelation> PlanRelations(const std::vector<ConvertedKeys>& converted) {
  std::vector<PlannedRelation> plans;
  // Each container once, in the order its first table was converted.
  std::vector<std::string> containers;
  for (const ConvertedKeys& k : converted)
    if (!k.containerPath.empty() &&
        std::find(containers.begin(), containers.end(), k.containerPath) == containers.end())
      containers.push_back(k.containerPath);

  for (const std::string& path : containers) {
    const auto container = ReadContainerKeys(path);
    // A container that cannot be read now is passed over without a plan.
    if (!container) continue;
    auto find = [&](const std::string& name) -> const ConvertedKeys* {
      // The last conversion of a table is the one in its database.
      const ConvertedKeys* hit = nullptr;
      for (const ConvertedKeys& k : converted)
        if (k.containerPath == path && platform::equalsIgnoringAsciiCase(k.containerName, name))
          hit = &k;
      return hit;
    };
    // Returns a pointer into `converted`, which stays unchanged while the plans are built; nullptr
    // when no mapped tag has the name.
    auto tag = [](const ConvertedKeys& k, const std::string& name) -> const KeyIndex* {
      for (const KeyIndex& t : k.tags)
        if (platform::equalsIgnoringAsciiCase(t.name, name)) return &t;
      return nullptr;
    };
    std::map<std::string, int> namesPerChild;
    for (const ContainerRelation& r : container->relations) {
      const ConvertedKeys* child = find(r.childTable);
      const ConvertedKeys* parent = find(r.parentTable);
      if (!child || !parent) continue;  // not both converted by this run
      PlannedRelation plan;
      plan.targetPath = child->targetPath;
      plan.description = child->tableName + " (" + r.childTag + ") -> " + parent->tableName +
                         " (" + r.parentTag + ")";
      const KeyIndex* childKey = tag(*child, r.childTag);
      const KeyIndex* parentKey = tag(*parent, r.parentTag);
      // The order matters: the branch that compares the column counts follows both keys, so the
      // test for missing keys has to stand before it. When both are missing, the message names the
      // child.
      if (child->targetPath != parent->targetPath) {
        plan.refusal = "the two tables went into different databases";
      } else if (!childKey || !parentKey) {
        plan.refusal = std::string("the key of the ") + (!childKey ? "child" : "parent") +
                       " tag was not converted";
      } else if (childKey->columns.size() != parentKey->columns.size()) {
        plan.refusal = "the two keys have different numbers of fields";
      } else {
        // Counts only relations that get a statement, per child table and ignoring case. If Orders
        // refers to Customers and then to Items, the names are "OrdersCustomers" and
        // "OrdersItems2".
        const int n = ++namesPerChild[lower(child->tableName)];
        // With no used names to avoid, freeName only shortens the joined names to the limit.
        const std::string name = freeName(child->tableName + parent->tableName, {}) +
                                 (n > 1 ? std::to_string(n) : "");
        plan.statement = AddForeignKeyStatement(name.substr(0, kMaxIndexName), child->tableName,
                                                childKey->columns, parent->tableName,
                                                parentKey->columns);
      }
      plans.push_back(std::move(plan));
    }
  }
  return plans;
}

void CreateRelations(const RunEnvironment& environment, const ConversionJob& job,
                     const std::vector<ConvertedKeys>& converted) {
  // Without reports nothing is done at all: no relation is created either.
  if (!environment.reports) return;
  const std::vector<PlannedRelation> plans = PlanRelations(converted);
  std::vector<std::string> done, problems;
  std::vector<std::string> targets;
  for (const PlannedRelation& p : plans) {
    if (!p.refusal.empty()) {
      problems.push_back("The relation " + p.description + " is not created: " + p.refusal + ".");
    } else if (std::find(targets.begin(), targets.end(), p.targetPath) == targets.end()) {
      // A database is opened only when at least one plan has a statement for it, and once however
      // many it has.
      targets.push_back(p.targetPath);
    }
  }
  const EngineErrorSink show = [&](const EngineError& e) { ShowEngineError(environment, e); };
  for (const std::string& target : targets) {
    // A copy of the job that differs only in its target path, since OpenOrCreate takes the
    // database from the job.
    auto at = std::make_unique<ConversionJob>(job);
    setTextField(at->targetPath, target);
    EngineConnection connection(environment.engine, environment.flavor);
    // A database that cannot be opened is skipped after `show` has reported the error; the other
    // targets still get their relations.
    if (!connection.Start(show) || !connection.OpenOrCreate(*at, show)) continue;
    try {
      connection.Begin();
      for (const PlannedRelation& p : plans) {
        if (p.targetPath != target || p.statement.empty()) continue;
        try {
          connection.Execute(p.statement, false, p.statement.size());
          done.push_back("Relation " + p.description + " (enforced)");
        } catch (const EngineError& e) {
          // If the error ended the transaction, trying the weaker form makes no sense: rethrowing
          // leaves the loop for the outer handler, which reports the whole database.
          if (!connection.InTransaction()) throw;
          // A relationship is enforced only when every record of the child finds
          // its record in the parent (and the parent's key is unique); otherwise
          // it is listed without enforcing it, as Access keeps such relations.
          const std::string why = e.code() == kRelatedRecordRequired
                                      ? "the converted records do not satisfy it (" +
                                            engineText(e) + ")"
                                      : "the engine refused to enforce it: " + engineText(e);
          // The same statement with the enforcement switched off, so name, tables and columns stay
          // as planned.
          const std::string loose = p.statement + " NOT ENFORCED";
          try {
            connection.Execute(loose, false, loose.size());
            done.push_back("Relation " + p.description + " (not enforced)");
            problems.push_back("The relation " + p.description +
                               " is created but not enforced: " + why);
          } catch (const EngineError& again) {
            if (!connection.InTransaction()) throw;
            problems.push_back("The relation " + p.description + " is not created: " + why +
                               "; unenforced: " + engineText(again));
          }
        }
      }
      connection.Commit();
    } catch (const EngineError& e) {
      problems.push_back("The relations in \"" + target + "\" are not created: " + engineText(e));
      done.clear();
    }
    // Also runs after a failure caught above, so the connection is closed either way.
    connection.Finish(show);
  }
  if (job.logEnabled != 0) {
    for (const std::string& line : done) writeLogLine(kLogSourceName, job, kLogText, line);
    for (const std::string& line : problems) writeLogLine(kLogSourceName, job, kLogText, line);
  }
  // Shown whether or not the log is on, as one message with a line for each problem. A run without
  // problems shows nothing.
  if (!problems.empty()) {
    std::string text;
    for (const std::string& line : problems) text += (text.empty() ? "" : "\n") + line;
    environment.reports->message("Relations", text, platform::ReportIcon::Warning,
                                 platform::kUtf8Text);
  }
}

}  // namespace writer
