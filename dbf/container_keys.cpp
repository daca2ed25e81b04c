/*
 * Reads a Visual FoxPro database container, which is itself a table, and collects its tables,
 * their fields and the relations between them. ContainerPathOfTable finds the container from the
 * link in a table's header, ReadContainerKeys loads it, and TableForPath picks the entry for a
 * given table file. The rows refer to one another by id, so all of them are copied into memory
 * before tables and relations are built. Names, keys and rules come from the rows' PROPERTY memos,
 * which propertyText searches for one id at a time.
 */
#include "dbf/container_keys.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>

#include "dbf/dbf_table.h"
#include "platform/ascii.h"

namespace {

// Property ids in a PROPERTY memo.
constexpr uint8_t kPropertyFile = 0x01;        // Table: the table's file
constexpr uint8_t kPropertyChildTag = 0x0D;    // Relation: the child table's tag
constexpr uint8_t kPropertyParentTable = 0x12;  // Relation: the parent table's name
constexpr uint8_t kPropertyParentTag = 0x13;   // Relation: the parent table's tag
constexpr uint8_t kPropertyPrimaryKey = 0x14;  // Table: its primary key tag
constexpr uint8_t kPropertyComment = 0x07;     // Table, Field: the comment
constexpr uint8_t kPropertyRule = 0x09;        // Field: validation rule; Table: record rule
constexpr uint8_t kPropertyRuleText = 0x0A;    // Field, Table: the rule's message
constexpr uint8_t kPropertyDefault = 0x0B;     // Field: default value
constexpr uint8_t kPropertyInputMask = 0x36;   // Field: input mask
constexpr uint8_t kPropertyFormat = 0x37;      // Field: format codes
constexpr uint8_t kPropertyCaption = 0x38;     // Field: caption
// Bytes 0 to 3 hold the entry's length, low byte first, and byte 6 its property id; the value
// follows.
constexpr size_t kPropertyHeader = 7;
// The backlink of a Visual FoxPro table: the bytes before the end of its header.
constexpr size_t kBacklinkSize = 263;

std::string trimmed(const char* text) {
  std::string s = text ? text : "";
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  size_t start = 0;
  while (start < s.size() && s[start] == ' ') ++start;
  return s.substr(start);
}

// The text value of property `id` in a PROPERTY memo, empty when absent. An
// entry whose length leaves the memo ends the walk.
std::string propertyText(std::string_view memo, uint8_t id) {
  size_t at = 0;
  while (at + kPropertyHeader <= memo.size()) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(memo[at + i]); };
    const uint32_t length = byte(0) | (byte(1) << 8) | (byte(2) << 16) | (uint32_t{byte(3)} << 24);
    // The length counts the header too: 12 means 5 bytes of value. A length under 7 must end the
    // walk, since 0 would never move it forward.
    if (length < kPropertyHeader || length > memo.size() - at) break;
    if (byte(6) == id) {
      std::string_view value = memo.substr(at + kPropertyHeader, length - kPropertyHeader);
      const size_t nul = value.find('\0');
      if (nul != std::string_view::npos) value = value.substr(0, nul);
      return std::string(value);
    }
    at += length;
  }
  return {};
}

// Container paths may use backslashes, which are ordinary characters in a POSIX path: without the
// change "data\orders.dbf" would be its own file name.
std::string fileName(const std::string& path) {
  std::string p = path;
  for (char& c : p)
    if (c == '\\') c = '/';
  return std::filesystem::path(p).filename().string();
}

}  // namespace

// Only file names are compared, not folders, and ASCII case is ignored. A recorded file wins over
// a table name: the second loop runs only when no entry's file matched. The pointer refers into
// `tables` and lasts only as long as that vector is unchanged.
const ContainerTable* ContainerKeys::TableForPath(const std::string& path) const {
  const std::string name = fileName(path);
  for (const ContainerTable& t : tables)
    if (!t.file.empty() && platform::equalsIgnoringAsciiCase(fileName(t.file), name)) return &t;
  const std::string stem = std::filesystem::path(name).stem().string();
  for (const ContainerTable& t : tables)
    if (platform::equalsIgnoringAsciiCase(t.name, stem)) return &t;
  return nullptr;
}

// Converting a double outside the range of int is undefined in C++, so such values, NaN and
// infinities become -1; 12.9 becomes 12.
int ContainerObjectId(double value) {
  if (!std::isfinite(value) || value < INT_MIN || value > INT_MAX) return -1;
  return static_cast<int>(std::trunc(value));
}

// No value means that the file did not open as a table or lacks one of the five columns; a
// container without tables gives empty lists instead.
std::optional<ContainerKeys> ReadContainerKeys(const std::string& path) {
  std::unique_ptr<DbfTable> dbc = DbfTable::Open(path);
  if (!dbc) return std::nullopt;
  const int objectId = dbc->FindField("OBJECTID");
  const int parentId = dbc->FindField("PARENTID");
  const int objectType = dbc->FindField("OBJECTTYPE");
  const int objectName = dbc->FindField("OBJECTNAME");
  const int property = dbc->FindField("PROPERTY");
  if (objectId < 0 || parentId < 0 || objectType < 0 || objectName < 0 || property < 0)
    return std::nullopt;

  struct Row {
    int id, parent;
    std::string type, name, property;
  };
  std::vector<Row> rows;
  const uint32_t count = dbc->RecordCount();
  for (uint32_t r = 0; r < count; ++r) {
    if (!dbc->ReadRecord(r) || dbc->RecordIsDeleted()) continue;
    Row row;
    row.id = ContainerObjectId(dbc->FieldNumber(objectId));
    row.parent = ContainerObjectId(dbc->FieldNumber(parentId));
    row.type = trimmed(dbc->FieldText(objectType));
    row.name = trimmed(dbc->FieldText(objectName));
    size_t length = 0;
    // Assigned with its length because the memo is binary and holds NUL bytes, and copied before
    // ReleaseMemo gives the buffer up.
    if (const char* memo = dbc->ReadMemo(property, length)) row.property.assign(memo, length);
    dbc->ReleaseMemo();
    rows.push_back(std::move(row));
  }

  ContainerKeys keys;
  for (const Row& row : rows) {
    if (!platform::equalsIgnoringAsciiCase(row.type, "Table")) continue;
    ContainerTable table{row.name, propertyText(row.property, kPropertyFile),
                         propertyText(row.property, kPropertyPrimaryKey), {}};
    table.comment = propertyText(row.property, kPropertyComment);
    table.rule = propertyText(row.property, kPropertyRule);
    table.ruleText = propertyText(row.property, kPropertyRuleText);
    // fields and fieldProperties grow together, so one index serves both; they keep the order of
    // the container's records.
    for (const Row& field : rows)
      if (field.parent == row.id && platform::equalsIgnoringAsciiCase(field.type, "Field")) {
        table.fields.push_back(field.name);
        const std::string& p = field.property;
        table.fieldProperties.push_back(
            {propertyText(p, kPropertyCaption), propertyText(p, kPropertyComment),
             propertyText(p, kPropertyDefault), propertyText(p, kPropertyRule),
             propertyText(p, kPropertyRuleText), propertyText(p, kPropertyFormat),
             propertyText(p, kPropertyInputMask)});
      }
    keys.tables.push_back(std::move(table));
  }
  for (const Row& row : rows) {
    if (!platform::equalsIgnoringAsciiCase(row.type, "Relation")) continue;
    // The row's parent and the relation's parent differ: a Relation row hangs under the child
    // table. With "orders" as id 5, a Relation row whose parent is 5 and whose memo names
    // "customers" makes orders the child and customers the parent.
    const Row* child = nullptr;
    for (const Row& r : rows)
      if (r.id == row.parent && platform::equalsIgnoringAsciiCase(r.type, "Table")) child = &r;
    if (!child) continue;
    ContainerRelation relation{child->name, propertyText(row.property, kPropertyChildTag),
                               propertyText(row.property, kPropertyParentTable),
                               propertyText(row.property, kPropertyParentTag)};
    if (relation.childTag.empty() || relation.parentTable.empty() || relation.parentTag.empty())
      continue;
    keys.relations.push_back(std::move(relation));
  }
  return keys;
}

// Returns an empty string whenever no container is found: another version byte, an empty link, a
// failed read or a missing file.
std::string ContainerPathOfTable(const DbfTable& table) {
  const uint8_t version = table.VersionByte();
  if (version != 0x30 && version != 0x31 && version != 0x32) return {};
  // Keeps the seek below from going negative. A header of 360 bytes puts the link at offset 97.
  if (table.HeaderLength() < kBacklinkSize) return {};
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(table.Path().c_str(), "rb"),
                                                        &std::fclose);
  if (!file) return {};
  char backlink[kBacklinkSize] = {};
  if (std::fseek(file.get(), table.HeaderLength() - kBacklinkSize, SEEK_SET) != 0 ||
      std::fread(backlink, 1, kBacklinkSize, file.get()) != kBacklinkSize)
    return {};
  std::string link(backlink, strnlen(backlink, kBacklinkSize));
  if (link.empty()) return {};
  for (char& c : link)
    if (c == '\\') c = '/';
  const std::filesystem::path folder = std::filesystem::path(table.Path()).parent_path();
  // A relative link counts from the table's folder, not the working directory; an absolute one
  // replaces the folder.
  const std::filesystem::path wanted = folder / link;
  std::error_code ec;
  if (std::filesystem::is_regular_file(wanted, ec)) return wanted.string();
  // Written on Windows: the name's case may differ from the file's.
  const std::filesystem::path where = wanted.parent_path().empty() ? "." : wanted.parent_path();
  const std::string name = wanted.filename().string();
  // Only the last part of the path is matched without regard to case; the folder must exist as
  // written. A directory error ends the loop through ec instead of throwing.
  for (std::filesystem::directory_iterator it(where, ec), end; !ec && it != end; it.increment(ec)) {
    if (platform::equalsIgnoringAsciiCase(it->path().filename().string(), name))
      return it->path().string();
  }
  return {};
}
