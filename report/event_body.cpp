/*
 * Turns a stage's report into the JSON body sent to the analytics endpoint. EventFields reads the
 * stage's section of the status file, fills empty values with defaults, and adds the channel id
 * and the system name. BuildEventJson then drops empty members and wraps the rest with the device
 * id and the stage's event name. It renders the result through CompactJson, and BuildEventBody
 * runs the two steps in sequence.
 */
#include "report/event_body.h"

#include <json/value.h>

#include "report/compact_json.h"
#include "report/identity.h"
#include "status/status_file.h"

namespace report {
namespace {

std::string OrDefault(const std::string& value, const char* fallback) {
    return value.empty() ? std::string(fallback) : value;
}

}  // namespace

FieldMap EventFields(const ReportState& window, int type) {
    workflow::StageSection section = workflow::ReadStageSection(type);
    FieldMap fields;
    if (type == workflow::kStageError) {
        // Only an error stage carries errortype; only the downloaded stage carries CDN, further
        // down.
        fields.emplace_back("errortype", OrDefault(section.errorType, "0"));
    }
    fields.emplace_back("channelid", window.channelId.Get());
    fields.emplace_back("version", OrDefault(section.version, "0"));
    fields.emplace_back("downloaded", OrDefault(section.downloaded, "0%"));
    fields.emplace_back("morvaneextracted", OrDefault(section.extracted, "0%"));
    fields.emplace_back("averagespeed", OrDefault(section.averageSpeed, "0"));
    fields.emplace_back("time", OrDefault(section.time, "00:00:00"));
    // osName and the CDN value get no default, so when they are empty, BuildEventJson leaves them
    // out.
    fields.emplace_back("os", window.osName);
    if (type == workflow::kStageDownloaded) {
        fields.emplace_back("CDN", section.cdn);
    }
    return fields;
}

FieldMap StartupFields(const std::string& version) {
    return {{"version", version},
            {"downloaded", "0%"},
            {"morvaneextracted", "0%"},
            {"averagespeed", "0KB/S"},
            {"time", "00:00:00"}};
}

std::string BuildEventJson(int type, const FieldMap& fields) {
    Json::Value value(Json::objectValue);
    for (const auto& [name, text] : fields) {
        // Empty values are skipped; a repeated name keeps its last value, because operator[]
        // overwrites the member.
        if (!text.empty()) {
            value[name] = text;
        }
    }
    const char* event = workflow::StageEventName(type);
    Json::Value root(Json::objectValue);
    // GetDeviceId recomputes the fingerprint on every report, reading adapters, mounts and CPUID
    // again each time.
    root["DeviceID"] = GetDeviceId();
    // StageEventName can return null, and that case becomes an empty EventID.
    root["EventID"] = event != nullptr ? event : "";
    root["EventValue"] = value;
    return CompactJson(root);
}

std::string BuildEventBody(const ReportState& window, int type) {
    return BuildEventJson(type, EventFields(window, type));
}

}  // namespace report
