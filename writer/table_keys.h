// The source's keys in a conversion run: after a table's records are in, its
// index tags become indexes (one bulk build each, in the table's transaction);
// after the run's last table, the container's relations between tables that
// the run put into the same database become relationships.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "writer/engine_connection.h"
#include "writer/keys.h"
#include "writer/schema.h"

class DbfTable;
struct ConversionJob;

namespace writer {

// One converted table's keys, kept for the run's relations.
struct ConvertedKeys {
  std::string targetPath;
  std::string tableName;       // UTF-8
  std::string containerPath;   // the container the table belongs to; empty when none
  std::string containerName;   // the table's name in the container
  std::vector<KeyIndex> tags;  // every tag that maps to columns, created or not
};

// What creating a table's keys did, in words for the run's reports.
struct KeysOutcome {
  std::vector<std::string> problems;  // refused tags, unusable files, weakened keys
  std::vector<std::string> created;   // one line per index made
  bool lost = false;                  // the engine lost the transaction; stop
  ConvertedKeys keys;
};

// The container of `table`: the one the job names, else the one the table's
// header names; empty when there is none.
std::string ContainerPathForTable(const ConversionJob& job, const DbfTable& table);

// Creates the indexes for `table` (converted into `tableName` with `columns`)
// through `execute`, which runs one statement and throws EngineError.
// `transactionLost` says whether an error ended the table's transaction.
KeysOutcome CreateTableKeys(const ConversionJob& job, const DbfTable& table,
                            const std::vector<Column>& columns, const std::string& tableName,
                            const std::function<void(const std::string&)>& execute,
                            const std::function<bool(const EngineError&)>& transactionLost);

// The CREATE INDEX statements that CreateTableKeys sends first, one per tag
// it converts, when the engine takes every one: announced to the engine
// before the records go in, so that it gathers their keys as the rows are
// stored. Reads the same files; reports nothing.
std::vector<std::string> PlannedKeyStatements(const ConversionJob& job, const DbfTable& table,
                                              const std::vector<Column>& columns,
                                              const std::string& tableName);

// Whether a run announces its indexes before the records (see
// PlannedKeyStatements): yes, unless the environment variable
// VARNHOLT_GATHER_KEYS is "0" or "off", which leaves every index to be built
// from the stored rows, for comparing the two.
bool GatherKeysWhileInserting();

// "ALTER TABLE [child] ADD CONSTRAINT [name] FOREIGN KEY ([a]) REFERENCES [parent] ([b])".
std::string AddForeignKeyStatement(const std::string& name, const std::string& child,
                                   const std::vector<std::string>& childColumns,
                                   const std::string& parent,
                                   const std::vector<std::string>& parentColumns);

// One relationship to create, or why not, for the tables of one run.
struct PlannedRelation {
  std::string targetPath;
  std::string statement;  // empty when refused
  std::string description;  // "orders (customerid) -> customers (customerid)"
  std::string refusal;      // why the relation is not created
};

// The relations of the converted tables' containers whose two tables this run
// converted into the same database.
std::vector<PlannedRelation> PlanRelations(const std::vector<ConvertedKeys>& converted);

}  // namespace writer
