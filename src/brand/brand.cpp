#include "brand/brand.h"

#include "common/embedded.h"
#include "common/fatal.h"

#include <fmt/core.h>

#include <array>
#include <mutex>

VEMTRA_EMBEDDED_TEXT(brand_vemtra_json)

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

// One field of a record R: its key in the file next to the step that reads it into the record, so
// that a key and its reader cannot drift apart.
template <class R>
struct Field {
    std::string_view key;
    JStatus (*read)(const Node&, R&);
};

// Reads a record whose fields are listed, in declaration order, in one table.
template <class R, std::size_t N>
JStatus read_fields(const Node& n, std::string_view name, const std::array<Field<R>, N>& fields, R& out) {
    std::array<std::string_view, N> keys;
    for (std::size_t i = 0; i < N; ++i) keys[i] = fields[i].key;
    return common::json::read_record(n, RecordSpec{name, keys, true},
                                     [&](std::size_t i, const Node& v) { return fields[i].read(v, out); });
}

// A text (or boolean) field read into the member M.
template <auto M>
constexpr auto text_field = [](const Node& n, auto& r) { return text(n, r.*M); };
template <auto M>
constexpr auto bool_field = [](const Node& n, auto& r) { return boolean(n, r.*M); };

constexpr std::array<Field<TrayTone>, 2> kToneFields{{
    {"structure", text_field<&TrayTone::structure>},
    {"voice", text_field<&TrayTone::voice>},
}};

constexpr std::array<Field<TrayColors>, 3> kTrayColorFields{{
    {"onDark", [](const Node& n, TrayColors& c) { return read_fields(n, "TrayTone", kToneFields, c.on_dark); }},
    {"onLight", [](const Node& n, TrayColors& c) { return read_fields(n, "TrayTone", kToneFields, c.on_light); }},
    {"colored", text_field<&TrayColors::colored>},
}};

constexpr std::array<Field<BrandUrls>, 5> kUrlFields{{
    {"site", text_field<&BrandUrls::site>},
    {"download", text_field<&BrandUrls::download>},
    {"offlineDownload", text_field<&BrandUrls::offline_download>},
    {"phraseSite", text_field<&BrandUrls::phrase_site>},
    {"updaterManifest", text_field<&BrandUrls::updater_manifest>},
}};

constexpr std::array<Field<BrandDefaults>, 1> kDefaultFields{{
    {"writingMode",
     [](const Node& n, BrandDefaults& d) -> JStatus {
         auto m = read_writing_mode(n);
         if (!m) return std::unexpected(m.error());
         d.writing_mode = *m;
         return {};
     }},
}};

constexpr std::array<Field<BrandFeatures>, 2> kFeatureFields{{
    {"clinical", bool_field<&BrandFeatures::clinical>},
    {"medicalDictionary", bool_field<&BrandFeatures::medical_dictionary>},
}};

constexpr std::array<Field<BrandIcons>, 7> kIconFields{{
    {"appIcons", text_field<&BrandIcons::app_icons>},
    {"trayIcons", text_field<&BrandIcons::tray_icons>},
    {"markSvg", text_field<&BrandIcons::mark_svg>},
    {"markSvg16", text_field<&BrandIcons::mark_svg16>},
    {"appTileSvg", text_field<&BrandIcons::app_tile_svg>},
    {"appTile16Svg", text_field<&BrandIcons::app_tile16_svg>},
    {"traySvg16", text_field<&BrandIcons::tray_svg16>},
}};

constexpr std::array<Field<BrandColors>, 8> kColorFields{{
    {"accent", text_field<&BrandColors::accent>},
    {"accentText", text_field<&BrandColors::accent_text>},
    {"mark", text_field<&BrandColors::mark>},
    {"markStructure", text_field<&BrandColors::mark_structure>},
    {"tray", text_field<&BrandColors::tray>},
    {"accentDark", text_field<&BrandColors::accent_dark>},
    {"markDark", text_field<&BrandColors::mark_dark>},
    {"markStructureDark", text_field<&BrandColors::mark_structure_dark>},
}};

constexpr std::array<Field<Brand>, 22> kBrandFields{{
    {"id", text_field<&Brand::id>},
    {"name", text_field<&Brand::name>},
    {"tagline", text_field<&Brand::tagline>},
    {"identifier", text_field<&Brand::identifier>},
    {"binaryName", text_field<&Brand::binary_name>},
    {"publisher", text_field<&Brand::publisher>},
    {"copyright", text_field<&Brand::copyright>},
    {"deepLinkScheme", text_field<&Brand::deep_link_scheme>},
    {"packExtension", text_field<&Brand::pack_extension>},
    {"acceptedPackExtensions",
     [](const Node& n, Brand& b) -> JStatus {
         auto l = common::json::read_string_list(n);
         if (!l) return std::unexpected(l.error());
         b.accepted_pack_extensions = std::move(*l);
         return {};
     }},
    {"packFormat", text_field<&Brand::pack_format>},
    {"portableMarker", text_field<&Brand::portable_marker>},
    {"urls", [](const Node& n, Brand& b) { return read_fields(n, "BrandUrls", kUrlFields, b.urls); }},
    {"supportEmail", text_field<&Brand::support_email>},
    {"defaults", [](const Node& n, Brand& b) { return read_fields(n, "BrandDefaults", kDefaultFields, b.defaults); }},
    {"features", [](const Node& n, Brand& b) { return read_fields(n, "BrandFeatures", kFeatureFields, b.features); }},
    {"starterPack", text_field<&Brand::starter_pack>},
    {"readme", text_field<&Brand::readme>},
    {"theme", text_field<&Brand::theme>},
    {"icons", [](const Node& n, Brand& b) { return read_fields(n, "BrandIcons", kIconFields, b.icons); }},
    {"colors", [](const Node& n, Brand& b) { return read_fields(n, "BrandColors", kColorFields, b.colors); }},
    {"trayColors",
     [](const Node& n, Brand& b) { return read_fields(n, "TrayColors", kTrayColorFields, b.tray_colors); }},
}};

} // namespace

common::json::JResult<Brand> parse_brand(std::string_view text) {
    auto doc = common::json::parse(text);
    if (!doc) return std::unexpected(doc.error());
    Brand b;
    auto r = read_fields(*doc, "Brand", kBrandFields, b);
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
        std::string_view text = brand_vemtra_json_text();
        value = new Brand(parse_brand_or_die(text));
    });
    return *value;
}

} // namespace corvane
