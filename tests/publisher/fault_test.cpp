#include "tools/publisher/fault.h"

#include <gtest/gtest.h>

using publisher::FaultKind;
using publisher::ParseFault;
using publisher::ParsePathFault;

TEST(FaultText, ParsesEverySwitch) {
    struct Case {
        const char* text;
        FaultKind kind;
        std::uint64_t amount;
        const char* url;
    };
    const Case cases[] = {
        {"stall=100", FaultKind::Stall, 100, ""},
        {"close=0", FaultKind::Close, 0, ""},
        {"nolength", FaultKind::NoLength, 0, ""},
        {"wronglength=12345678901", FaultKind::WrongLength, 12345678901ull, ""},
        {"redirect=https://127.0.0.1:9/a?b=c", FaultKind::Redirect, 0, "https://127.0.0.1:9/a?b=c"},
        {"404", FaultKind::NotFound, 0, ""},
        {"rate=32768", FaultKind::Rate, 32768, ""},
        {"norange", FaultKind::NoRange, 0, ""},
        {"gzip", FaultKind::Encoded, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto fault = ParseFault(c.text);
        ASSERT_TRUE(fault.has_value());
        EXPECT_EQ(fault->kind, c.kind);
        EXPECT_EQ(fault->amount, c.amount);
        EXPECT_EQ(fault->url, c.url);
    }
}

TEST(FaultText, RefusesWhatItDoesNotKnow) {
    for (const char* text : {"", "stall", "stall=", "stall=-1", "stall=1x", "close=ten", "rate=0",
                             "redirect=", "redirect=http://a/\r\nSet-Cookie: x", "405", "nolength=1", "Norange"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ParseFault(text).has_value());
    }
}

TEST(FaultText, SplitsPathAtTheFirstEqualsSign) {
    const auto fault = ParsePathFault("/en_my/morvane.7z=redirect=http://127.0.0.1:1/x?y=z");
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(fault->path, "/en_my/morvane.7z");
    EXPECT_EQ(fault->fault.kind, FaultKind::Redirect);
    EXPECT_EQ(fault->fault.url, "http://127.0.0.1:1/x?y=z");

    for (const char* text : {"", "=404", "en_my/a=404", "/a", "/a=", "/a=bogus"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ParsePathFault(text).has_value());
    }
}
