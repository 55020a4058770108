#include "common/base64.h"
#include "common/rfc3339.h"
#include "common/url.h"

#include <gtest/gtest.h>

namespace {

TEST(UrlParser, AbsoluteUrls) {
    struct Case {
        const char* in;
        const char* href; // "" when parsing fails
        const char* error;
    };
    const std::vector<Case> cases = {
        {"HTTPS://Phrases.Vemtra.App:443/api/pack?id=a b#", "https://phrases.vemtra.app/api/pack?id=a%20b#", ""},
        {"https://h.example:8443/x/./y/../z", "https://h.example:8443/x/z", ""},
        {"https://user:pw@h.example/", "https://user:pw@h.example/", ""},
        {"https:h.example", "https://h.example/", ""},
        {"  https://h.example/a\tb  ", "https://h.example/ab", ""},
        {"https://127.1/", "https://127.0.0.1/", ""},
        {"https://[0:0::1]/", "https://[::1]/", ""},
        {"https://b\xC3\xBC" "cher.example/", "https://xn--bcher-kva.example/", ""},
        {"vemtra://IMPORT?v=1", "vemtra://IMPORT?v=1", ""},
        {"Vemtra://import/?pack=x", "vemtra://import/?pack=x", ""},
        {"vemtra:import", "vemtra:import", ""},
        {"mailto:a@b", "mailto:a@b", ""},
        {"relative/path", "", "relative URL without a base"},
        {"", "", "relative URL without a base"},
        {"https://", "", "empty host"},
        {"https://h.example:99999/", "", "invalid port number"},
        {"https://h.example:8x/", "", "invalid port number"},
        {"https://999.1.1.1/", "", "invalid IPv4 address"},
        {"https://[1::2::3]/", "", "invalid IPv6 address"},
        {"https://a<b/", "", "invalid domain character"},
        {"vemtra://a b/", "", "invalid domain character"},
        {"vemtra://:1/", "", "empty host"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto u = common::parse_url(c.in);
        if (*c.href) {
            ASSERT_TRUE(u) << u.error();
            EXPECT_EQ(u->href(), c.href);
        } else {
            ASSERT_FALSE(u) << u->href();
            EXPECT_EQ(u.error(), c.error);
        }
    }
    auto u = *common::parse_url("https://phrases.vemtra.app:443/api/pack");
    EXPECT_EQ(u.port, std::nullopt);
    EXPECT_EQ(u.host_kind, common::Url::HostKind::Domain);
    EXPECT_EQ(common::parse_url("https://10.0.0.1/")->host_kind, common::Url::HostKind::Ipv4);
    EXPECT_EQ(common::parse_url("vemtra://import")->path, "");
}

TEST(UrlParser, FormUrlencoded) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(common::parse_form_urlencoded("v=1&&pack=a+b%2B&x&=y&url=a%3Db=c"),
              (Pairs{{"v", "1"}, {"pack", "a b+"}, {"x", ""}, {"", "y"}, {"url", "a=b=c"}}));
    EXPECT_EQ(common::parse_form_urlencoded("a=%FF"), (Pairs{{"a", "\xEF\xBF\xBD"}}));
    EXPECT_TRUE(common::parse_form_urlencoded("").empty());
}

TEST(Base64url, UnpaddedDecoding) {
    struct Case {
        const char* in;
        const char* out;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"", "", ""},
        {"aGk", "hi", ""},
        {"aGk_-w", "hi?\xFB", ""},
        {"aGk=", "", "invalid symbol '=' at offset 3"},
        {"aG+k", "", "invalid symbol '+' at offset 2"},
        {"a", "", "invalid length 1"},
        {"aGl", "", "invalid last symbol 'l' at offset 2"},
        {"a\x01", "", "invalid symbol 0x01 at offset 1"},
    };
    for (const auto& c : cases) {
        auto r = common::base64url_decode_unpadded(c.in);
        if (*c.error) {
            ASSERT_FALSE(r) << c.in;
            EXPECT_EQ(r.error(), c.error);
        } else {
            ASSERT_TRUE(r) << c.in << ": " << r.error();
            EXPECT_EQ(*r, c.out);
        }
    }
}

TEST(Rfc3339, DateTimes) {
    for (const char* ok : {"2024-02-29 10:00:00+01:00", "2024-01-01t10:00:00.5z", "2024-01-01T23:59:60Z",
                           "2024-01-01T10:00:00.1234567891Z", "2024-01-01T10:00:00\u221205:30", "2000-02-29T00:00:00Z"})
        EXPECT_TRUE(common::is_rfc3339_date_time(ok)) << ok;
    for (const char* bad : {"2024-02-30T10:00:00Z", "2024-01-01T10:00:00", "2024-01-01T10:00:00+0100",
                            "2024-01-01T24:00:00Z", "1900-02-29T00:00:00Z", "2024-01-01T10:00Z", "2024-01-01T10:00:00.Z",
                            "2024-01-01T10:00:00+24:00", "2024-01-01T10:00:00Zx", "2024-1-01T10:00:00Z", ""})
        EXPECT_FALSE(common::is_rfc3339_date_time(bad)) << bad;
}

} // namespace
