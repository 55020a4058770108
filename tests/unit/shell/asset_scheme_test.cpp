// The asset scheme over a real recordings folder: what it serves, what it answers as not found,
// and which bytes a range request gets.
#include "shell/asset_scheme.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::shell {
namespace {
namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

std::string body_of(const AssetReply& reply) {
    std::string out(reply.length, '\0');
    const ssize_t n = ::pread(reply.file->fd(), out.data(), out.size(), off_t(reply.offset));
    out.resize(n < 0 ? 0 : std::size_t(n));
    return out;
}

std::string header(const AssetReply& reply, std::string_view name) {
    for (const auto& [k, v] : reply.headers)
        if (k == name) return v;
    return "<none>";
}

class AssetScheme : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(recordings);
        fs::create_directories(recordings / "sub");
        write(recordings / "take one.wav", "RIFF0123456789");
        write(recordings / "sub" / "inner.wav", "RIFFinner");
        write(recordings / "notes.txt", "text");
        write(recordings / "upper.WAV", "RIFFupper");
        write(root / "outside.wav", "RIFFoutside");
        fs::create_directories(recordings / "folder.wav");
        fs::create_symlink(root / "outside.wav", recordings / "link-out.wav");
        fs::create_symlink(recordings / "take one.wav", recordings / "link-in.wav");
        ::mkfifo((recordings / "pipe.wav").c_str(), 0600);
    }
    test_support::TempDir root;
    fs::path recordings = root / "data" / "recordings";
};

TEST_F(AssetScheme, ServesOnlyWavFilesDirectlyInTheFolder) {
    // Served folder given through a link and with a trailing slash: it is compared resolved.
    fs::create_symlink(root / "data", root / "data-link");
    const fs::path folder_spelling = root / "data-link" / "recordings/";
    const std::string base = asset_url(recordings);
    struct Case {
        std::string name;
        std::string uri;
        std::optional<fs::path> served;
    };
    const std::vector<Case> cases{
        {"a recording", asset_url(recordings / "take one.wav"), recordings / "take one.wav"},
        {"the path unencoded", std::string(kAssetOrigin) + (recordings / "take one.wav").string(), recordings / "take one.wav"},
        {"a query is not part of the path", asset_url(recordings / "take one.wav") + "?t=1#x", recordings / "take one.wav"},
        {"a link to a recording of the folder", asset_url(recordings / "link-in.wav"), recordings / "take one.wav"},
        {"..", asset_url(recordings / ".." / ".." / "outside.wav"), std::nullopt},
        {"escaped ..", base + "%2F..%2F..%2Foutside.wav", std::nullopt},
        {"a link out", asset_url(recordings / "link-out.wav"), std::nullopt},
        {"a subfolder", asset_url(recordings / "sub" / "inner.wav"), std::nullopt},
        {"another extension", asset_url(recordings / "notes.txt"), std::nullopt},
        {"another spelling of the extension", asset_url(recordings / "upper.WAV"), std::nullopt},
        {"a missing file", asset_url(recordings / "gone.wav"), std::nullopt},
        {"a folder", asset_url(recordings / "folder.wav"), std::nullopt},
        {"a FIFO", asset_url(recordings / "pipe.wav"), std::nullopt},
        {"the folder itself", asset_url(recordings), std::nullopt},
        {"a broken escape", base + "%2Ftake%2", std::nullopt},
        {"an escaped NUL", asset_url(recordings / "take one.wav") + "%00.wav", std::nullopt},
        {"another host", "asset://example.org" + (recordings / "take one.wav").string(), std::nullopt},
        {"another scheme", "app://localhost" + (recordings / "take one.wav").string(), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_asset_file(c.uri, folder_spelling), c.served) << c.name << ": " << c.uri;
        const AssetReply reply = answer_asset_request("GET", c.uri, "", folder_spelling);
        EXPECT_EQ(reply.status, c.served ? 200 : 404) << c.name;
        EXPECT_EQ(reply.file.has_value(), c.served.has_value()) << c.name;
    }
    EXPECT_EQ(answer_asset_request("GET", asset_url(recordings / "take one.wav"), "", std::nullopt).status, 404)
        << "nothing is served before the folder is known";
}

TEST_F(AssetScheme, RangeRequestsGetTheirBytes) {
    const std::string uri = asset_url(recordings / "take one.wav"); // "RIFF0123456789", 14 bytes
    struct Case {
        std::string range;
        int status;
        std::string body;
        std::string content_range;
    };
    const std::vector<Case> cases{
        {"", 200, "RIFF0123456789", "<none>"},
        {"bytes=0-", 206, "RIFF0123456789", "bytes 0-13/14"},
        {"bytes=4-7", 206, "0123", "bytes 4-7/14"},
        {"bytes=10-", 206, "6789", "bytes 10-13/14"},
        {"bytes=10-99", 206, "6789", "bytes 10-13/14"},
        {"bytes=-3", 206, "789", "bytes 11-13/14"},
        {"bytes=-99", 206, "RIFF0123456789", "bytes 0-13/14"},
        {"Bytes = 13-13", 206, "9", "bytes 13-13/14"},
        {"bytes=14-", 416, "", "bytes */14"},
        {"bytes=-0", 416, "", "bytes */14"},
        {"bytes=0-1,4-5", 200, "RIFF0123456789", "<none>"},
        {"bytes=7-4", 200, "RIFF0123456789", "<none>"},
        {"items=0-1", 200, "RIFF0123456789", "<none>"},
        {"bytes=x-", 200, "RIFF0123456789", "<none>"},
    };
    for (const auto& c : cases) {
        const AssetReply reply = answer_asset_request("GET", uri, c.range, recordings);
        EXPECT_EQ(reply.status, c.status) << c.range;
        EXPECT_EQ(header(reply, "Content-Range"), c.content_range) << c.range;
        EXPECT_EQ(header(reply, "Content-Type"), "audio/wav") << c.range;
        EXPECT_EQ(header(reply, "Accept-Ranges"), "bytes") << c.range;
        EXPECT_EQ(header(reply, "Access-Control-Allow-Origin"), "app://localhost") << "the pages may read it";
        EXPECT_EQ(header(reply, "Content-Length"), std::to_string(c.body.size())) << c.range;
        if (c.status == 416) {
            EXPECT_FALSE(reply.file) << c.range;
        } else {
            ASSERT_TRUE(reply.file) << c.range;
            EXPECT_EQ(body_of(reply), c.body) << c.range;
        }
    }
}

TEST_F(AssetScheme, APreflightOfThePagesIsAnsweredWithoutTheFile) {
    const AssetReply reply = answer_asset_request("OPTIONS", asset_url(recordings / "take one.wav"), "", recordings);
    EXPECT_EQ(reply.status, 204);
    EXPECT_FALSE(reply.file);
    EXPECT_EQ(header(reply, "Access-Control-Allow-Origin"), "app://localhost");
    EXPECT_EQ(header(reply, "Access-Control-Allow-Headers"), "Range");
    EXPECT_EQ(header(reply, "Access-Control-Allow-Methods"), "GET");
}

TEST(AssetSchemeUrl, EncodesEveryByteOfThePathButUnreservedOnes) {
    EXPECT_EQ(asset_url("/home/ä b/rec-1_2.~.wav"), "asset://localhost/%2Fhome%2F%C3%A4%20b%2Frec-1_2.~.wav");
}

} // namespace
} // namespace corvane::shell
