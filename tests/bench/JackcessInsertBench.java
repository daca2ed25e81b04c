// The other side of tests/bench/jackcess_vs_jet.sh: the rows that
// jet_insert_bench inserts through our engine, inserted through Jackcess (an
// independent Java library for Access files) into a new version 4.0 database,
// so that the two can be timed on the same machine in the same run.
//
// The table has the same 12 columns with the same types as jet_insert_bench's
// CREATE TABLE (INTEGER is a 4-byte Long, FLOAT a Double, LOGICAL a Yes/No,
// VARCHAR(n) Text of n characters, no Unicode compression on either side), and
// row i holds the values that jet_insert_bench's statement of row i states.
// The doubles are computed rather than parsed from text: i + 0.25 is exact, and
// (i % 10000) / 10000.0 is the correctly rounded quotient, which is the double
// nearest the decimal 0.dddd that the statement spells.
//
// Rows go to Table.addRows in batches. Jackcess by default forces the file to
// disk after every write call (auto-sync); that is switched off here, so that,
// as in our engine, the only sync is the one at close (Jackcess forces the
// channel when the database closes).
//
// Usage (Java 17 single-file launch, Jackcess and its two commons jars on the
// class path):
//   java -cp "$JACKCESS_JAR:commons-lang3.jar:commons-logging.jar" \
//       tests/bench/JackcessInsertBench.java ROWS FILE [BATCH]
// Prints rows per second measured inside the program (from before the file is
// created to after it is closed: the JVM's start and the compilation of this
// file are left out; the driver script's clock counts them). FILE is replaced
// if it exists and is left in place for the caller to check and remove.
import com.healthmarketscience.jackcess.ColumnBuilder;
import com.healthmarketscience.jackcess.DataType;
import com.healthmarketscience.jackcess.Database;
import com.healthmarketscience.jackcess.DatabaseBuilder;
import com.healthmarketscience.jackcess.DateTimeType;
import com.healthmarketscience.jackcess.Table;
import com.healthmarketscience.jackcess.TableBuilder;

import java.io.File;
import java.nio.file.Files;
import java.time.LocalDateTime;
import java.util.ArrayList;
import java.util.List;

public final class JackcessInsertBench {
  private JackcessInsertBench() {}

  // Row i as jet_insert_bench's INSERT states it; the order is the table's.
  static Object[] row(long i) {
    return new Object[] {
      (int) i,                                                   // id INTEGER
      "Name " + i,                                               // name VARCHAR(30)
      "City " + (i % 977),                                       // city VARCHAR(20)
      i + 0.25,                                                  // amount FLOAT
      (int) (i % 1000),                                          // qty INTEGER
      LocalDateTime.of(1900 + (int) (i % 100), 1 + (int) (i % 12),
                       1 + (int) (i % 28), 0, 0),                // born: #m/d/19yy#
      i % 2 != 0,                                                // active LOGICAL
      "C" + (i % 10000),                                         // code VARCHAR(5)
      (i % 10000) / 10000.0,                                     // rate DOUBLE: 0.dddd
      "memo of row " + i,                                        // notes MEMO
      LocalDateTime.of(2003, 1, 2, 10, (int) (i % 60), 0),       // updated: #1/2/2003 10:mm:00#
      "remark text for row " + i,                                // remark VARCHAR(60)
    };
  }

  static ColumnBuilder text(String name, int characters) {
    return new ColumnBuilder(name, DataType.TEXT).setLengthInUnits(characters);
  }

  public static void main(String[] args) throws Exception {
    if (args.length < 2) {
      System.err.println("usage: JackcessInsertBench ROWS FILE [BATCH]");
      System.exit(2);
    }
    final long rows = Long.parseLong(args[0]);
    final File file = new File(args[1]);
    final int batch = args.length > 2 ? Integer.parseInt(args[2]) : 1000;
    if (rows < 0 || rows > Integer.MAX_VALUE || batch < 1) {
      System.err.println("ROWS must fit a 4-byte id and BATCH be at least 1");
      System.exit(2);
    }
    Files.deleteIfExists(file.toPath());

    final long start = System.nanoTime();
    try (Database db = new DatabaseBuilder(file)
             .setFileFormat(Database.FileFormat.V2000)
             .setAutoSync(false)
             .create()) {
      db.setDateTimeType(DateTimeType.LOCAL_DATE_TIME);
      final Table table = new TableBuilder("bench")
          .addColumn(new ColumnBuilder("id", DataType.LONG))
          .addColumn(text("name", 30))
          .addColumn(text("city", 20))
          .addColumn(new ColumnBuilder("amount", DataType.DOUBLE))
          .addColumn(new ColumnBuilder("qty", DataType.LONG))
          .addColumn(new ColumnBuilder("born", DataType.SHORT_DATE_TIME))
          .addColumn(new ColumnBuilder("active", DataType.BOOLEAN))
          .addColumn(text("code", 5))
          .addColumn(new ColumnBuilder("rate", DataType.DOUBLE))
          .addColumn(new ColumnBuilder("notes", DataType.MEMO))
          .addColumn(new ColumnBuilder("updated", DataType.SHORT_DATE_TIME))
          .addColumn(text("remark", 60))
          .toTable(db);
      final List<Object[]> pending = new ArrayList<>(batch);
      for (long i = 0; i < rows; ++i) {
        pending.add(row(i));
        if (pending.size() == batch) {
          table.addRows(pending);
          pending.clear();
        }
      }
      if (!pending.isEmpty()) table.addRows(pending);
    }
    final double seconds = (System.nanoTime() - start) / 1e9;
    System.out.printf("jackcess: %d rows in %.2f s, %.0f rows/s (batches of %d, one sync at close)%n",
                      rows, seconds, rows / seconds, batch);
  }
}
