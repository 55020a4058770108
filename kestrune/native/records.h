#pragma once
// A record that crosses the library interface: allocated here, zero-filled, prepared by the
// library's init function (which writes the first eight bytes: the record's size and tag, and the
// defaults). The binding writes and reads only the fields of its layout, at fixed byte offsets,
// little-endian, and never the first eight bytes. Every access stays within the record's size; the
// buffer has room to spare so that an init function of a library with larger records cannot write
// past it, and check_size() turns such a library into an error.
#include "kestrune/native/error.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kestrune::native::detail {

class Record {
public:
    // `name` names the record in errors ("segment"); `size` is its size in bytes in this layout.
    Record(std::string_view name, std::size_t size, void (*init)(void*));

    void* data() { return words_.get(); }
    const void* data() const { return words_.get(); }
    std::size_t size() const { return size_; }

    // The ABI struct-size mismatch error when the library declares another size for the record.
    std::optional<NativeError> check_size(std::string_view context) const;

    template <class T>
    void put(std::size_t offset, T value) {
        static_assert(std::is_trivially_copyable_v<T>);
        require(offset, sizeof(T));
        std::memcpy(bytes() + offset, &value, sizeof(T));
    }
    void put_ptr(std::size_t offset, const void* p) { put<const void*>(offset, p); }

    template <class T>
    T get(std::size_t offset) const {
        static_assert(std::is_trivially_copyable_v<T>);
        require(offset, sizeof(T));
        T v;
        std::memcpy(&v, bytes() + offset, sizeof(T));
        return v;
    }
    Block16 block(std::size_t offset) const { return get<Block16>(offset); }
    // A string field: null gives "", invalid UTF-8 is replaced.
    std::string str(std::size_t offset) const;
    // A string field that is absent when null or empty.
    std::optional<std::string> opt_str(std::size_t offset) const;
    // A string list (i32 count, pointer to an array of string pointers): empty when the pointer is
    // null or the count is not positive; null entries give "".
    std::vector<std::string> str_list(std::size_t count_offset, std::size_t array_offset) const;

private:
    unsigned char* bytes() { return reinterpret_cast<unsigned char*>(words_.get()); }
    const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(words_.get()); }
    void require(std::size_t offset, std::size_t len) const;

    std::string_view name_;
    std::size_t size_;
    std::unique_ptr<std::uint64_t[]> words_;
};

// A string read from the library: null gives "", invalid UTF-8 is replaced.
std::string native_string_to_owned(const char* s);

} // namespace kestrune::native::detail
