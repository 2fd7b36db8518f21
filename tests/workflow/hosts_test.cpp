/*
 * Checks how settings become host URLs, how NextHost turns through the ring, and which error code
 * and class each URL gets. LoopbackSettings gives every test the same three loopback hosts and
 * fragments.
 */
#include "workflow/hosts.h"

#include <gtest/gtest.h>

namespace {

platform::Settings LoopbackSettings() {
    // The lookup answers nullptr for every name, so ReadSettings starts from its own values; the
    // assignments below then replace the host and fragment fields this test depends on.
    platform::Settings s = platform::ReadSettings([](const char*) -> const char* { return nullptr; });
    s.primaryHost = "127.0.0.1:4431";
    s.cdnHost = "localhost:4432";
    s.secondaryHost = "127.0.0.2:4433";
    s.cdnFragment = "localhost";
    s.secondaryFragment = "127.0.0.2";
    return s;
}

}  // namespace

TEST(Hosts, BaseUrlForms) {
    workflow::HostUrls u = workflow::MakeHostUrls(LoopbackSettings());
    // The primary and secondary URLs get the "/en_my/" path and the CDN gets only a trailing
    // slash, in both the https and http forms.
    EXPECT_EQ(u.primary, "https://127.0.0.1:4431/en_my/");
    EXPECT_EQ(u.cdn, "https://localhost:4432/");
    EXPECT_EQ(u.secondary, "https://127.0.0.2:4433/en_my/");
    EXPECT_EQ(u.primaryHttp, "http://127.0.0.1:4431/en_my/");
    EXPECT_EQ(u.secondaryHttp, "http://127.0.0.2:4433/en_my/");
}

TEST(Hosts, RingComesBackToThePrimaryAfterThreeTurns) {
    workflow::HostUrls u = workflow::MakeHostUrls(LoopbackSettings());
    std::string host = u.primary;
    std::vector<std::string> seen;
    for (int i = 0; i < 3; ++i) {
        host = workflow::NextHost(host, u);
        seen.push_back(host);
    }
    // Three turns from the primary visit the CDN, then the secondary, then the primary again.
    EXPECT_EQ(seen, (std::vector<std::string>{u.cdn, u.secondary, u.primary}));
    // A URL outside the ring, and the empty string, both give the empty string rather than a host.
    EXPECT_EQ(workflow::NextHost("https://elsewhere.test/", u), "");
    EXPECT_EQ(workflow::NextHost("", u), "");
}

TEST(Hosts, ErrorCodesAndClasses) {
    platform::Settings s = LoopbackSettings();
    workflow::HostUrls u = workflow::MakeHostUrls(s);
    struct Case {
        std::string url;
        const char* code;
        const char* hostClass;
    } cases[] = {
        {u.primary, "11", "1"},
        {u.cdn, "13", "2"},
        {u.secondary, "12", "3"},
        {u.primary + "1.0/morvane.7z", "", "1"},  // codes compare whole strings, classes search
        {u.cdn + "1.0/art.vpk", "", "2"},
        {"https://127.0.0.2:4433/en_my/1.0/data.vpk", "", "3"},
        {"https://other.test/", "", ""},
        {"", "", ""},
    };
    // The third-host row spells its URL out instead of building it from `u`, so the class has to
    // come from the URL text.
    for (const Case& c : cases) {
        EXPECT_EQ(workflow::HostErrorCode(c.url, u), c.code) << c.url;
        EXPECT_EQ(workflow::HostClass(c.url, s), c.hostClass) << c.url;
    }
}
