// The one streaming SHA-256 and the check of a finished direct download.
#include "download_fixture.h"

#include "catalog/bundled.h"
#include "catalog/builtin_models.h"
#include "managers/model/default_model_download.h"

namespace download_test {
namespace {

TEST(Sha256, KnownDigestsAndStreaming) {
    EXPECT_EQ(corvane::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(corvane::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const std::string data = pattern_bytes(1'000'003);
    corvane::Sha256 h;
    for (std::size_t i = 0; i < data.size(); i += 4097) h.update(std::string_view(data).substr(i, 4097));
    EXPECT_EQ(h.finish_hex(), corvane::sha256_hex(data));
}

TEST(Sha256, VerifyingADownload) {
    test_support::TempDir dir;
    const std::string body = "model bytes";
    const std::string digest = corvane::sha256_hex(body);
    const std::string corrupt = "Download verification failed for model m: file is corrupt. Please retry.";
    struct Case {
        const char* name;
        std::optional<std::string> file; // none: no file
        std::optional<std::string> expected;
        std::string error;
        bool file_stays;
    };
    const std::vector<Case> cases = {
        {"no digest, no file", std::nullopt, std::nullopt, "", false},
        {"match", body, digest, "", true},
        // A digest is a number: its hexadecimal digits match in either case.
        {"upper-case digest", body, [&] {
             std::string up = digest;
             for (auto& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return up;
         }(),
         "", true},
        {"digest with spaces", body, " " + digest + " ", corrupt, false},
        {"empty file", "", corvane::sha256_hex(""), "", true},
        {"other content", "other", digest, corrupt, false},
        {"file gone", std::nullopt, digest, "Failed to verify download for model m: No such file or directory. Please retry.",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = dir / "m.bin.partial";
        fs::remove(p);
        if (c.file) write_bytes(p, *c.file);
        auto r = corvane::verify_model_sha256(p, c.expected, "m");
        if (c.error.empty()) {
            EXPECT_TRUE(r) << r.error();
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), c.error);
        }
        EXPECT_EQ(fs::exists(p), c.file_stays);
    }
}

// Every address compiled into the program is https, or pinned by a digest.
TEST(DownloadSources, CompiledInAddressesAreHttpsOrPinned) {
    auto is_hex64 = [](const std::string& s) {
        return s.size() == 64 && std::ranges::all_of(s, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    };
    for (const auto& m : corvane::builtin_models()) {
        const auto* url = m.source.url();
        ASSERT_TRUE(url) << m.id;
        EXPECT_TRUE(url->url.starts_with("https://") || (url->sha256 && is_hex64(*url->sha256))) << m.id;
        if (url->sha256) { EXPECT_TRUE(is_hex64(*url->sha256)) << m.id; }
    }
    EXPECT_TRUE(std::string_view(corvane::kDefaultHubEndpoint).starts_with("https://"));
    EXPECT_TRUE(std::string_view(corvane::kDefaultModelHostUrl).starts_with("https://"));
    const auto& d = corvane::force_bundled_model_descriptor();
    EXPECT_TRUE(is_hex64(d.sha256));
    for (const auto& e : d.extra_files) EXPECT_TRUE(is_hex64(e.sha256)) << e.filename;
    EXPECT_TRUE(corvane::default_model_url(corvane::kDefaultModelHostUrl, corvane::kDefaultHubEndpoint, d.repo_id, d.revision,
                                           d.extra_files[0].filename, d.extra_files[0].dest)
                    .starts_with("https://"));
}

} // namespace
} // namespace download_test
