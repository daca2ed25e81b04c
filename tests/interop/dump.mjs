// Dumps an Access file as JSON with mdb-reader, an independent reader:
//   node dump.mjs FILE
// {"tables": {"name": {"columns": [{"name","type","size",...}], "rows": [[...], ...]}}}
//   node dump.mjs FILE TABLE
// one table's rows, one JSON array per line, values in column order.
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
if (process.argv.length > 3) {
  const table = reader.getTable(process.argv[3]);
  const columns = table.getColumns();
  for (const row of table.getData())
    process.stdout.write(JSON.stringify(columns.map((c) => plain(row[c.name]))) + "\n");
  process.exit(0);
}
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
process.stdout.write(JSON.stringify(out));
