#pragma once

#include "support/x11_session.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace test_support {

// Writes a picture of `area` as the screen showed it (X11Session::capture's pixels, 0xRRGGBB row by
// row) to `file` as a PNG, making its folder. False when the pixels do not fill the area or the file
// cannot be written.
bool save_png(const std::vector<std::uint32_t>& pixels, const X11Session::Geometry& area, const std::filesystem::path& file);

} // namespace test_support
