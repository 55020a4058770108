#include "brand.h"

#include "common/fatal.h"

#include <fmt/core.h>

#include <array>
#include <functional>
#include <mutex>

extern const unsigned char brand_vemtra_json[];
extern const std::size_t brand_vemtra_json_size;

namespace corvane {

using common::json::JStatus;
using common::json::Node;
using common::json::RecordSpec;

namespace {

// Reads a text field into `out`.
JStatus text(const Node& n, std::string& out) {
    auto s = common::json::read_string(n);
    if (!s) return std::unexpected(s.error());
    out = std::move(*s);
    return {};
}

JStatus boolean(const Node& n, bool& out) {
    auto b = common::json::read_bool(n);
    if (!b) return std::unexpected(b.error());
    out = *b;
    return {};
}

// A record whose fields are all texts, listed as (key, member) pairs.
template <std::size_t N>
JStatus text_record(const Node& n, std::string_view name, const std::array<std::string_view, N>& keys,
                    const std::array<std::string*, N>& members) {
    RecordSpec layout{name, keys, true};
    return common::json::read_record(n, layout, [&](std::size_t i, const Node& v) { return text(v, *members[i]); });
}

JStatus read_tone(const Node& n, TrayTone& t) {
    static constexpr std::array<std::string_view, 2> keys = {"structure", "voice"};
    return text_record<2>(n, "TrayTone", keys, {&t.structure, &t.voice});
}

JStatus read_tray_colors(const Node& n, TrayColors& c) {
    static constexpr std::array<std::string_view, 3> keys = {"onDark", "onLight", "colored"};
    return common::json::read_record(n, RecordSpec{"TrayColors", keys, true}, [&](std::size_t i, const Node& v) -> JStatus {
        switch (i) {
        case 0: return read_tone(v, c.on_dark);
        case 1: return read_tone(v, c.on_light);
        default: return text(v, c.colored);
        }
    });
}

JStatus read_brand(const Node& n, Brand& b) {
    static constexpr std::array<std::string_view, 22> keys = {
        "id", "name", "tagline", "identifier", "binaryName", "publisher", "copyright", "deepLinkScheme",
        "packExtension", "acceptedPackExtensions", "packFormat", "portableMarker", "urls", "supportEmail",
        "defaults", "features", "starterPack", "readme", "theme", "icons", "colors", "trayColors"};
    return common::json::read_record(n, RecordSpec{"Brand", keys, true}, [&](std::size_t i, const Node& v) -> JStatus {
        switch (i) {
        case 0: return text(v, b.id);
        case 1: return text(v, b.name);
        case 2: return text(v, b.tagline);
        case 3: return text(v, b.identifier);
        case 4: return text(v, b.binary_name);
        case 5: return text(v, b.publisher);
        case 6: return text(v, b.copyright);
        case 7: return text(v, b.deep_link_scheme);
        case 8: return text(v, b.pack_extension);
        case 9: {
            auto l = common::json::read_string_list(v);
            if (!l) return std::unexpected(l.error());
            b.accepted_pack_extensions = std::move(*l);
            return {};
        }
        case 10: return text(v, b.pack_format);
        case 11: return text(v, b.portable_marker);
        case 12: {
            static constexpr std::array<std::string_view, 5> k = {"site", "download", "offlineDownload", "phraseSite", "updaterManifest"};
            auto& u = b.urls;
            return text_record<5>(v, "BrandUrls", k, {&u.site, &u.download, &u.offline_download, &u.phrase_site, &u.updater_manifest});
        }
        case 13: return text(v, b.support_email);
        case 14: {
            static constexpr std::array<std::string_view, 1> k = {"writingMode"};
            return common::json::read_record(v, RecordSpec{"BrandDefaults", k, true}, [&](std::size_t, const Node& w) -> JStatus {
                auto m = read_writing_mode(w);
                if (!m) return std::unexpected(m.error());
                b.defaults.writing_mode = *m;
                return {};
            });
        }
        case 15: {
            static constexpr std::array<std::string_view, 2> k = {"clinical", "medicalDictionary"};
            return common::json::read_record(v, RecordSpec{"BrandFeatures", k, true}, [&](std::size_t j, const Node& w) {
                return boolean(w, j == 0 ? b.features.clinical : b.features.medical_dictionary);
            });
        }
        case 16: return text(v, b.starter_pack);
        case 17: return text(v, b.readme);
        case 18: return text(v, b.theme);
        case 19: {
            static constexpr std::array<std::string_view, 7> k = {"appIcons", "trayIcons", "markSvg", "markSvg16",
                                                                  "appTileSvg", "appTile16Svg", "traySvg16"};
            auto& c = b.icons;
            return text_record<7>(v, "BrandIcons", k, {&c.app_icons, &c.tray_icons, &c.mark_svg, &c.mark_svg16,
                                                      &c.app_tile_svg, &c.app_tile16_svg, &c.tray_svg16});
        }
        case 20: {
            static constexpr std::array<std::string_view, 8> k = {"accent", "accentText", "mark", "markStructure",
                                                                  "tray", "accentDark", "markDark", "markStructureDark"};
            auto& c = b.colors;
            return text_record<8>(v, "BrandColors", k, {&c.accent, &c.accent_text, &c.mark, &c.mark_structure, &c.tray,
                                                       &c.accent_dark, &c.mark_dark, &c.mark_structure_dark});
        }
        default: return read_tray_colors(v, b.tray_colors);
        }
    });
}

} // namespace

common::json::JResult<Brand> parse_brand(std::string_view text) {
    auto doc = common::json::parse(text);
    if (!doc) return std::unexpected(doc.error());
    Brand b;
    auto r = read_brand(*doc, b);
    if (!r) return std::unexpected(r.error());
    return b;
}

Brand parse_brand_or_die(std::string_view text) {
    auto b = parse_brand(text);
    if (!b) common::fatal(fmt::format("invalid brand config: {}", b.error().to_string()));
    return std::move(*b);
}

const Brand& brand() {
    // call_once gives the waiting-first-callers rule; later calls cost one acquire load.
    static std::once_flag once;
    static const Brand* value = nullptr;
    std::call_once(once, [] {
        std::string_view text(reinterpret_cast<const char*>(brand_vemtra_json), brand_vemtra_json_size);
        value = new Brand(parse_brand_or_die(text));
    });
    return *value;
}

} // namespace corvane
