#pragma once
// Shared application state, one value per type, reached from any thread by the value's type.
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

namespace corvane::shell {

// The readable name of a type ("corvane::CliArgs").
std::string type_display_name(const std::type_info& type);

class StateRegistry {
public:
    // Registers the value; false (and the value is dropped) when a value of that type is there already.
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        return put(typeid(T), std::static_pointer_cast<void>(std::move(value)));
    }
    template <class T>
    bool contains() const {
        return static_cast<bool>(find(typeid(T)));
    }
    // The registered value, or null.
    template <class T>
    std::shared_ptr<T> try_get() const {
        return std::static_pointer_cast<T>(find(typeid(T)));
    }
    // The registered value; a missing value is a programming error that stops the program with
    // "state for type '{}' is not managed".
    template <class T>
    std::shared_ptr<T> get() const {
        auto v = find(typeid(T));
        if (!v) missing(typeid(T));
        return std::static_pointer_cast<T>(std::move(v));
    }

private:
    bool put(const std::type_info& type, std::shared_ptr<void> value);
    std::shared_ptr<void> find(const std::type_info& type) const;
    [[noreturn]] static void missing(const std::type_info& type);

    mutable std::mutex mu_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

} // namespace corvane::shell
