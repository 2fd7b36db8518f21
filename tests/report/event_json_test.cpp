/*
 * Checks the analytics report text: the signed token line, compact JSON serialisation, and event
 * bodies built from the stage sections of a status file. EventBody points the status folder at a
 * fresh temporary directory and writes the template before each test, so a body reads only what
 * that test wrote. TearDown empties the folder again. Wrap builds the expected envelope around a
 * value list, using this machine's device id. Expected values list keys in byte order, upper-case
 * first, as CompactJson writes them.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <ctime>

#include "platform/ini_file.h"
#include "platform/settings.h"
#include "report/compact_json.h"
#include "report/event_body.h"
#include "report/event_token.h"
#include "report/identity.h"
#include "tests/report/md5_reference.h"
#include "tests/support/temp_dir.h"
#include "status/status_file.h"

using testsupport::ReferenceMd5;
using testsupport::TempDir;
namespace wf = workflow;

namespace {

// Fixed key and secret, so the expected sign can be recomputed independently with ReferenceMd5.
const std::string kKey = "4f1c9a7e2b6d08d35e7a91c4b2f06a18";
const std::string kSecret = "9BA92A6128C82DBCE199B924139F8E57";

// A status file of its own for each test.
class EventBody : public ::testing::Test {
protected:
    void SetUp() override {
        // ASSERT stops the test if the folder or template cannot be made, so no body is built from
        // a stale status file.
        ASSERT_TRUE(wf::SetStatusFolder(dir.str()));
        ASSERT_TRUE(wf::CreateStatusTemplate());
    }
    // Resets the global status folder that SetUp changed, so later tests do not read this test's
    // directory.
    void TearDown() override { wf::SetStatusFolder(""); }
    std::string Body(int type) { return report::BuildEventBody(state, type); }
    std::string Wrap(const std::string& event, const std::string& value) {
        return "{\"DeviceID\":\"" + report::GetDeviceId() + "\",\"EventID\":\"" + event + "\",\"EventValue\":{" +
               value + "}}\n";
    }
    TempDir dir;
    report::ReportState state;
};

// Positional helper whose arguments follow StageValues' member order. The error type and CDN
// default to empty, which the bodies treat as unset.
wf::StageValues Values(const std::string& version, int down, int extract, std::uint32_t speed, const std::string& time,
                       const std::string& error = "", const std::string& cdn = "") {
    return {version, down, extract, speed, time, error, cdn};
}

}  // namespace

// For each timestamp, the sign is the six characters from index 7 of the upper-case MD5 of key +
// decimal timestamp + secret. The token lists AppKey, Sign and TimeStamp in that order and ends
// with a line feed.
TEST(EventToken, SignIsTheSeventhToTwelfthDigestCharacters) {
    // 1 and 4294967295 cover the shortest and the largest 32-bit timestamps.
    for (std::uint64_t t : {1700000000ull, 1ull, 999999999ull, 4294967295ull}) {
        std::string ts = std::to_string(t);
        std::string sign = ReferenceMd5(kKey + ts + kSecret).substr(7, 6);
        EXPECT_EQ(report::EventSign(kKey, ts, kSecret), sign) << t;
        EXPECT_TRUE(testsupport::IsUpperHex(sign, 6)) << sign;
        EXPECT_EQ(report::BuildEventToken(kKey, kSecret, t),
                  "{\"AppKey\":\"" + kKey + "\",\"Sign\":\"" + sign + "\",\"TimeStamp\":\"" + ts + "\"}\n");
    }
}

TEST(EventToken, TimeStampIsTheLow32BitsInDecimal) {
    // 2^32 + 42 leaves 42 in the low 32 bits, so the token reads "42" and its sign is computed
    // over "42".
    std::uint64_t later = (1ull << 32) + 42;
    std::string token = report::BuildEventToken(kKey, kSecret, later);
    EXPECT_NE(token.find("\"TimeStamp\":\"42\""), std::string::npos) << token;
    EXPECT_NE(token.find("\"Sign\":\"" + ReferenceMd5(kKey + "42" + kSecret).substr(7, 6) + "\""), std::string::npos);
}

TEST(EventToken, UsesTheSettingsAndTheCurrentTime) {
    const platform::Settings& settings = platform::CurrentSettings();
    // Two clock reads bracket the call, so the token's timestamp is checked against a range rather
    // than an exact second.
    std::uint32_t before = static_cast<std::uint32_t>(std::time(nullptr));
    std::string text = report::BuildEventToken();
    std::uint32_t after = static_cast<std::uint32_t>(std::time(nullptr));
    Json::Value token;
    ASSERT_TRUE(Json::Reader().parse(text, token));
    EXPECT_EQ(token["AppKey"].asString(), settings.appKey);
    std::string ts = token["TimeStamp"].asString();
    EXPECT_GE(std::stoul(ts), before);
    EXPECT_LE(std::stoul(ts), after);
    EXPECT_EQ(token["Sign"].asString(), ReferenceMd5(settings.appKey + ts + settings.signSecret).substr(7, 6));
    // The secret only enters the digest and must never appear in the token text.
    EXPECT_EQ(text.find(settings.signSecret), std::string::npos);
}

TEST(CompactJson, SortedNoSpacesEscapedAndOneLineFeed) {
    Json::Value v(Json::objectValue);
    v["time"] = "00:00:00";
    v["CDN"] = "2";
    v["averagespeed"] = "0";
    v["esc"] = std::string("q\" b\\ \b\f\n\r\t \x01\x1f");
    v["bytes"] = "\xC3\xA9\xFF";
    EXPECT_EQ(report::CompactJson(v),
              "{\"CDN\":\"2\",\"averagespeed\":\"0\",\"bytes\":\"\xC3\xA9\xFF\","
              "\"esc\":\"q\\\" b\\\\ \\b\\f\\n\\r\\t \\u0001\\u001f\",\"time\":\"00:00:00\"}\n");
}

TEST_F(EventBody, ErrorReportWithoutErrorTypeSendsZeroAndDefaults) {
    // With only the template written, the error body reports errortype "0", zero percentages and
    // speed, time 00:00:00, version "0" and channelid "0", and has no os key.
    EXPECT_EQ(Body(wf::kStageError),
              Wrap("Error", "\"averagespeed\":\"0\",\"channelid\":\"0\",\"downloaded\":\"0%\",\"errortype\":\"0\","
                            "\"morvaneextracted\":\"0%\",\"time\":\"00:00:00\",\"version\":\"0\""));
}

TEST_F(EventBody, ValuesComeFromTheStageSection) {
    state.osName = "Linux_Debian_12";
    state.channelId.Set("ORV0001");
    // Speed 456 becomes "456KB/S", the percentages get a "%" suffix, and the set osName adds an os
    // key.
    wf::WriteStageSection(wf::kStageError, Values("1.0.3", 37, 12, 456, "01:02:03", "23"));
    EXPECT_EQ(Body(wf::kStageError),
              Wrap("Error", "\"averagespeed\":\"456KB/S\",\"channelid\":\"ORV0001\",\"downloaded\":\"37%\","
                            "\"errortype\":\"23\",\"morvaneextracted\":\"12%\",\"os\":\"Linux_Debian_12\","
                            "\"time\":\"01:02:03\",\"version\":\"1.0.3\""));
}

TEST_F(EventBody, DownloadedCarriesCdnOnlyWhenSet) {
    // An empty CDN leaves the key out; CDN "3" adds it, first in the sorted list.
    wf::WriteStageSection(wf::kStageDownloaded, Values("1.0.3", 5, 0, 80, "00:00:09", "", ""));
    const std::string common = "\"averagespeed\":\"80KB/S\",\"channelid\":\"0\",\"downloaded\":\"5%\","
                               "\"morvaneextracted\":\"0%\",\"time\":\"00:00:09\",\"version\":\"1.0.3\"";
    EXPECT_EQ(Body(wf::kStageDownloaded), Wrap("Downloaded", common));
    wf::WriteStageSection(wf::kStageDownloaded, Values("1.0.3", 5, 0, 80, "00:00:09", "", "3"));
    EXPECT_EQ(Body(wf::kStageDownloaded), Wrap("Downloaded", "\"CDN\":\"3\"," + common));
}

TEST_F(EventBody, OtherStagesNeverCarryCdnOrErrorType) {
    // Keys a hand-edited file might hold are not read for these stages.
    platform::IniWrite(wf::StatusPath(), "Pause", "CDN", "1");
    platform::IniWrite(wf::StatusPath(), "Pause", "ErrorType", "11");
    for (int type : {2, 3, 4, 6, 7, 8, 9, 10}) {
        std::string body = Body(type);
        EXPECT_EQ(body.find("\"CDN\""), std::string::npos) << type;
        EXPECT_EQ(body.find("errortype"), std::string::npos) << type;
        EXPECT_NE(body.find(std::string("\"EventID\":\"") + wf::StageEventName(type) + "\""), std::string::npos)
            << type;
    }
}

TEST_F(EventBody, EmptyChannelIdIsLeftOut) {
    // An empty channel id drops the key entirely, unlike the default state, where it is sent as
    // "0".
    state.channelId.Set("");
    EXPECT_EQ(Body(wf::kStageInstall).find("channelid"), std::string::npos);
}

TEST(StartupReport, FixedValuesWithoutVersionChannelOrOs) {
    std::string id = report::GetDeviceId();
    // The startup event uses fixed fields instead of the status file: averagespeed "0KB/S", no
    // channel id or os, and version only when a non-empty one is passed.
    EXPECT_EQ(report::BuildEventJson(wf::kStageInit, report::StartupFields("")),
              "{\"DeviceID\":\"" + id +
                  "\",\"EventID\":\"LaunchDler\",\"EventValue\":{\"averagespeed\":\"0KB/S\","
                  "\"downloaded\":\"0%\",\"morvaneextracted\":\"0%\",\"time\":\"00:00:00\"}}\n");
    EXPECT_NE(report::BuildEventJson(wf::kStageInit, report::StartupFields("1.0.3")).find("\"version\":\"1.0.3\""),
              std::string::npos);
}
