// Helpers shared by the job module's tests.
#pragma once

#include <sstream>
#include <string>

#include "job/conversion_job.h"

namespace jobtest {

// Every option field of a job, one per line, so that two jobs compare with a
// readable difference. The live fields of a run are left out.
inline std::string describeOptions(const ConversionJob& job) {
  std::ostringstream s;
  s << "sourcePath=" << job.sourcePath << "\ntargetPath=" << job.targetPath
    << "\noutputFolder=" << job.outputFolder << "\ndbcPath=" << job.dbcPath
    << "\noverwriteFile=" << job.overwriteFile << "\noverwriteTable=" << job.overwriteTable
    << "\nremoveTrailingSpaces=" << job.removeTrailingSpaces << "\nremoveCrLf=" << job.removeCrLf
    << "\nlogicalAsChar=" << job.logicalAsChar << "\ncreateIndexes=" << job.createIndexes
    << "\ncodePage=" << job.codePage
    << "\nlanguageIndex=" << job.languageIndex << "\nlanguageName=" << job.languageName
    << "\nversion=" << job.version << "\ndateOrder=" << job.dateOrder << "\nfilter=" << job.filter
    << "\nskipDeleted=" << job.skipDeleted << "\nsourceCharset=" << job.sourceCharset
    << "\nimportRecords=" << job.importRecords << "\nmaxLength=" << job.maxLength
    << "\nautoLimit=" << job.autoLimit << "\ncolumnList=" << job.columnList
    << "\nfirstColumn=" << job.firstColumn << "\nlastColumn=" << job.lastColumn
    << "\norderText=" << job.orderText << "\nlogEnabled=" << job.logEnabled
    << "\nopenWhenDone=" << job.openWhenDone << "\nbatch=" << job.batch << "\nwait=" << job.wait
    << "\nsilent=" << job.silent << "\nstatusPath=" << job.statusPath << "\ntypeChanges=";
  for (const std::string& entry : job.typeChanges) s << "[" << entry << "]";
  s << "\n";
  return s.str();
}

}  // namespace jobtest
