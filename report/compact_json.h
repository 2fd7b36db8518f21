#pragma once
#include <json/value.h>

#include <string>

namespace report {

// The analytics service's wire form: members sorted by name, no spaces, control characters
// escaped, bytes from 0x80 up passed through unchanged, one trailing line feed.
std::string CompactJson(const Json::Value& value);

}  // namespace report
