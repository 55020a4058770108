#include "common/json_out.h"

#include <charconv>
#include <cmath>

namespace common {

ojson json_f32(float v) {
    if (!std::isfinite(v)) return nullptr;
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    double d = 0;
    std::from_chars(buf, r.ptr, d);
    return d;
}

ojson json_f32_widened(float v) {
    if (!std::isfinite(v)) return nullptr;
    return double(v);
}

std::string dump_compact(const ojson& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

} // namespace common
