#pragma once
#include <string>
#include <utility>
#include <vector>

#include "report/report_state.h"

namespace report {

// Members of a report's EventValue, name and value, in the order they are gathered.
using FieldMap = std::vector<std::pair<std::string, std::string>>;

// The members of a threaded report: the stage's section of the status file with its defaults,
// the channel id and the system name.
FieldMap EventFields(const ReportState& window, int type);

// The fixed members of the start-up report; `version` is left out while it is empty.
FieldMap StartupFields(const std::string& version);

// {"DeviceID":..,"EventID":..,"EventValue":{..}} plus a line feed; members with an empty value
// are left out of EventValue.
std::string BuildEventJson(int type, const FieldMap& fields);

std::string BuildEventBody(const ReportState& window, int type);

}  // namespace report
