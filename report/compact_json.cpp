#include "report/compact_json.h"

#include <json/writer.h>

namespace report {

std::string CompactJson(const Json::Value& value) {
    // This jsoncpp's FastWriter escapes every non-ASCII character; the builder can be told not to.
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value) + "\n";
}

}  // namespace report
