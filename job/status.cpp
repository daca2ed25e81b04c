/*
 * Records the program's progress as one INI value, if a status path is set.
 */
#include "job/status.h"

#include <string>

#include "platform/profile.h"

void writeResult(std::string_view value, const ConversionJob& job) {
  if (job.statusPath[0] == '\0') return;
  platform::writeProfileString("Varnholt", "Result", value, std::string(textField(job.statusPath)));
}
