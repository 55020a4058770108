#include "platform/portable.h"

#include "brand/brand.h"
#include "common/files.h"
#include "common/log.h"
#include "common/unicode.h"
#include "platform/current_exe.h"

#include <atomic>
#include <iostream>
#include <mutex>

namespace corvane {
namespace fs = std::filesystem;
namespace {

// The marker text of the product this one grew out of; its copies keep working.
constexpr std::string_view kLegacyMarker = "Tovix Portable Mode";

bool entry_exists(const fs::path& p) {
    std::error_code ec;
    const auto st = fs::status(p, ec);
    return !ec && st.type() != fs::file_type::not_found;
}

std::once_flag g_once;
std::optional<fs::path> g_dir;
std::atomic<bool> g_decided{false};

} // namespace

std::optional<fs::path> detect_portable_mode(const std::optional<fs::path>& exe, std::ostream& notices,
                                             const std::function<void(std::function<void()>)>& write_later) {
    if (!exe || !exe->has_parent_path()) return std::nullopt;
    const fs::path folder = exe->parent_path();
    const fs::path marker = folder / "portable";
    const fs::path data = folder / "Data";
    const std::string& brand_marker = brand().portable_marker;

    bool matched = false;
    if (auto text = common::read_regular_file(marker, common::kSmallFileCap, common::Links::Refuse);
        text && common::is_valid_utf8(*text)) {
        const std::string_view t = common::trim_ws(*text);
        matched = t.starts_with(brand_marker) || t.starts_with(kLegacyMarker);
    }
    if (!matched) {
        if (!entry_exists(marker) || !entry_exists(data)) return std::nullopt;
        notices << "[portable] upgrading legacy empty marker to magic string" << std::endl;
        auto upgrade = [marker, brand_marker] { (void)common::write_file_atomic(marker, brand_marker); };
        if (write_later) write_later(std::move(upgrade));
        else upgrade();
    }
    std::error_code ec;
    if (!entry_exists(data)) {
        fs::create_directories(data, ec);
        if (ec) return std::nullopt;
    }
    notices << "[portable] data dir: " << data.string() << std::endl;
    return data;
}

const std::optional<fs::path>& force_portable_data_dir(const std::function<void(std::function<void()>)>& write_later) {
    std::call_once(g_once, [&] {
        auto exe = platform::current_exe();
        g_dir = detect_portable_mode(exe ? std::optional<fs::path>(*exe) : std::nullopt, std::cerr, write_later);
        g_decided.store(true, std::memory_order_release);
    });
    return g_dir;
}

std::optional<fs::path> portable_data_dir() {
    if (!g_decided.load(std::memory_order_acquire)) return std::nullopt;
    return g_dir;
}

bool is_portable() { return portable_data_dir().has_value(); }

std::optional<fs::path> webview_data_dir() {
    if (auto dir = portable_data_dir()) return *dir / "webview";
    return std::nullopt;
}

common::Result<fs::path> resolve_app_data_dir() {
    if (auto dir = portable_data_dir()) return *dir;
    auto data_home = common::xdg_data_home();
    if (!data_home) return data_home;
    return *data_home / brand().identifier;
}

common::Result<fs::path> prepare_app_data_dir() {
    auto dir = resolve_app_data_dir();
    if (!dir) return dir;
    if (auto made = common::ensure_private_dir(*dir); !made) {
        std::error_code ec;
        if (!fs::is_directory(*dir, ec)) return std::unexpected(made.error());
        // A folder that is there but cannot be made private (a link to a folder elsewhere, one of a
        // file system without modes, or of another owner) is used as it is, as before.
        common::log::warn(kLogTarget, "The data folder is used as it is: {}", made.error());
    }
    return dir;
}

} // namespace corvane
