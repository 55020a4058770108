#include "kestrune/native/records.h"

#include "common/fatal.h"
#include "common/unicode.h"

#include <fmt/core.h>

namespace kestrune::native::detail {
namespace {
constexpr std::size_t kAllocatedBytes = 512;
} // namespace

Record::Record(std::string_view name, std::size_t size, void (*init)(void*))
    : name_(name), size_(size), words_(new std::uint64_t[kAllocatedBytes / 8]()) {
    if (size_ < 8 || size_ > kAllocatedBytes) common::fatal(fmt::format("record {} has an impossible size", name));
    if (init) init(words_.get());
}

std::optional<NativeError> Record::check_size(std::string_view context) const {
    std::uint32_t declared;
    std::memcpy(&declared, bytes(), sizeof declared);
    if (declared == size_) return std::nullopt;
    std::string message = fmt::format("the library's {} record is {} bytes, these bindings expect {}", name_, declared, size_);
    if (!context.empty()) message = fmt::format("{}: {}", context, message);
    return make_error(NativeErrorKind::AbiStructSizeMismatch, std::move(message));
}

void Record::require(std::size_t offset, std::size_t len) const {
    if (offset < 8 || offset + len > size_)
        common::fatal(fmt::format("field at {} (+{}) lies outside the {} record of {} bytes", offset, len, name_, size_));
}

std::string Record::str(std::size_t offset) const { return native_string_to_owned(get<const char*>(offset)); }

std::optional<std::string> Record::opt_str(std::size_t offset) const {
    const char* p = get<const char*>(offset);
    if (!p || !*p) return std::nullopt;
    return native_string_to_owned(p);
}

std::vector<std::string> Record::str_list(std::size_t count_offset, std::size_t array_offset) const {
    std::int32_t count = get<std::int32_t>(count_offset);
    auto array = get<const char* const*>(array_offset);
    std::vector<std::string> out;
    if (!array || count <= 0) return out;
    out.reserve(std::size_t(count));
    for (std::int32_t i = 0; i < count; ++i) out.push_back(native_string_to_owned(array[i]));
    return out;
}

std::string native_string_to_owned(const char* s) { return s ? common::utf8_lossy(s) : std::string(); }

} // namespace kestrune::native::detail
