#pragma once
// The brand file compiled into the program: read once per process on first use.
#include "brand/writing_mode.h"

#include <string>
#include <vector>

namespace corvane {

struct BrandUrls {
    std::string site, download, offline_download, phrase_site, updater_manifest;
};
struct BrandDefaults {
    WritingMode writing_mode = WritingMode::Letter;
};
struct BrandFeatures {
    bool clinical = false;
    bool medical_dictionary = false;
};
struct BrandIcons {
    std::string app_icons, tray_icons, mark_svg, mark_svg16, app_tile_svg, app_tile16_svg, tray_svg16;
};
struct BrandColors {
    std::string accent, accent_text, mark, mark_structure, tray, accent_dark, mark_dark, mark_structure_dark;
};
struct TrayTone {
    std::string structure, voice;
};
struct TrayColors {
    TrayTone on_dark, on_light;
    std::string colored;
};

struct Brand {
    std::string id, name, tagline, identifier, binary_name, publisher, copyright, deep_link_scheme;
    std::string pack_extension;
    std::vector<std::string> accepted_pack_extensions;
    std::string pack_format, portable_marker;
    BrandUrls urls;
    std::string support_email;
    BrandDefaults defaults;
    BrandFeatures features;
    std::string starter_pack, readme, theme;
    BrandIcons icons;
    BrandColors colors;
    TrayColors tray_colors;
};

// The process-wide brand record. The first call reads the compiled-in text (concurrent first
// callers wait for it); a text that does not read ends the process with
// "invalid brand config: {}" (exit code 101).
const Brand& brand();

// The reader itself: the error text carries line and column.
common::json::JResult<Brand> parse_brand(std::string_view text);
// Reads the text or ends the process with "invalid brand config: {}" (exit code 101).
Brand parse_brand_or_die(std::string_view text);

} // namespace corvane
