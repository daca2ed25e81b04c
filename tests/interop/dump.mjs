// Dumps an Access file as JSON with mdb-reader, an independent reader:
//   node dump.mjs FILE
// {"tables": {"name": {"columns": [{"name","type","size",...}], "rows": [[...], ...]}}}
//   node dump.mjs FILE --rows [TABLE]
// the rows of every table (or of TABLE), a line each: the table's name, a tab, the
// values in column order as a JSON array ({"error": ...} for a table it cannot read).
// Dates are ISO 8601 (UTC), binary values hex, big integers decimal text.
import { readFileSync } from "node:fs";
import MDBReader from "mdb-reader";

function plain(value) {
  if (value === null || value === undefined) return null;
  if (value instanceof Date) return value.toISOString();
  if (Buffer.isBuffer(value)) return value.toString("hex");
  if (typeof value === "bigint") return value.toString();
  return value;
}

const reader = new MDBReader(readFileSync(process.argv[2]));
// Node writes to a pipe asynchronously: the output is written once, at the end, and the
// process ends by itself (process.exit() would cut off what is still queued).
function rows(names) {
  let text = "";
  for (const name of names) {
    // A table mdb-reader cannot read (complex columns) is one line with its error, so
    // the other tables can still be compared.
    let lines;
    try {
      const table = reader.getTable(name);
      const columns = table.getColumns();
      lines = table.getData().map((row) => JSON.stringify(columns.map((c) => plain(row[c.name]))));
    } catch (error) {
      lines = [JSON.stringify({ error: String(error.message) })];
    }
    for (const line of lines) text += name + "\t" + line + "\n";
  }
  return text;
}

function everything() {
  const out = { tables: {} };
  for (const name of reader.getTableNames()) {
    const table = reader.getTable(name);
    const columns = table.getColumns();
    out.tables[name] = {
      rowCount: table.rowCount,
      columns: columns.map((c) => ({
        name: c.name,
        type: c.type,
        size: c.size,
        precision: c.precision,
        scale: c.scale,
        autoLong: c.autoLong,
      })),
      rows: table.getData().map((row) => columns.map((c) => plain(row[c.name]))),
    };
  }
  return JSON.stringify(out);
}

if (process.argv[3] === "--rows") {
  process.stdout.write(rows(process.argv.length > 4 ? [process.argv[4]] : reader.getTableNames()));
} else {
  process.stdout.write(everything());
}
