#include "support/fbank_golden.h"

#include "support/paths.h"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <fstream>

namespace test_support {
namespace {

std::vector<float> read_f32(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<float> v(bytes.size() / sizeof(float));
    std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
    return v;
}

} // namespace

const FbankGolden& fbank_golden() {
    static const FbankGolden g = [] {
        const auto dir = fixtures_dir() / "fbank";
        FbankGolden g;
        std::ifstream in(dir / "manifest.json");
        auto m = nlohmann::json::parse(in);
        g.signal = read_f32(dir / m["signal"].get<std::string>());
        g.neg_mean = read_f32(dir / m["neg_mean"].get<std::string>());
        g.inv_stddev = read_f32(dir / m["inv_stddev"].get<std::string>());
        for (const auto& c : m["cases"]) {
            kestrune::features::Matrix mat;
            mat.rows = c["rows"];
            mat.cols = c["cols"];
            mat.data = read_f32(dir / c["file"].get<std::string>());
            g.cases[c["name"]] = std::move(mat);
        }
        return g;
    }();
    return g;
}

std::optional<std::string> fbank_mismatch(const kestrune::features::Matrix& got, const kestrune::features::Matrix& want,
                                          float tolerance) {
    if (got.rows != want.rows || got.cols != want.cols || got.data.size() != want.data.size() ||
        want.data.size() != want.rows * want.cols)
        return fmt::format("{} x {} ({} values) where the golden features are {} x {} ({} values)", got.rows, got.cols,
                           got.data.size(), want.rows, want.cols, want.data.size());
    float worst = 0;
    std::size_t worst_at = 0;
    for (std::size_t i = 0; i < got.data.size(); ++i) {
        const float d = std::fabs(got.data[i] - want.data[i]);
        if (!(d <= worst)) worst = d, worst_at = i;
    }
    if (worst <= tolerance) return std::nullopt;
    return fmt::format("off by {} at row {} column {}: {} where the golden value is {}", worst, worst_at / want.cols,
                       worst_at % want.cols, got.data[worst_at], want.data[worst_at]);
}

} // namespace test_support
