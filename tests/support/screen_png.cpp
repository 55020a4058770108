#include "support/screen_png.h"

#include <cairo.h>

#include <algorithm>
#include <cstddef>
#include <system_error>

namespace test_support {

bool save_png(const std::vector<std::uint32_t>& pixels, const X11Session::Geometry& area, const std::filesystem::path& file) {
    if (pixels.size() != std::size_t(area.width) * std::size_t(area.height)) return false;
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    // cairo's RGB24 is 0xRRGGBB per pixel too, in rows of its own stride.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, area.width, area.height);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < area.height; ++y)
        std::copy_n(pixels.begin() + std::ptrdiff_t(y) * area.width, area.width,
                    reinterpret_cast<std::uint32_t*>(data + std::ptrdiff_t(y) * stride));
    cairo_surface_mark_dirty(s);
    const bool ok = cairo_surface_write_to_png(s, file.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
}

} // namespace test_support
