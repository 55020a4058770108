#include "platform/consent.h"

#include <string>

namespace corvane::platform {

std::string_view permission_access_name(PermissionAccess access) {
    switch (access) {
    case PermissionAccess::Allowed: return "allowed";
    case PermissionAccess::Denied: return "denied";
    case PermissionAccess::Unknown: return "unknown";
    }
    return "unknown";
}

PermissionAccess consent_from_value(std::optional<std::string_view> value) {
    if (!value) return PermissionAccess::Unknown;
    std::string lower;
    for (char c : *value) lower += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    if (lower == "deny") return PermissionAccess::Denied;
    if (lower == "allow") return PermissionAccess::Allowed;
    return PermissionAccess::Unknown;
}

PermissionAccess read_consent_store_value(ConsentRoot, std::string_view) {
    // No consent store on this system: every location reads as unknown.
    return consent_from_value(std::nullopt);
}

bool consent_store_present() { return false; }

ConsentReader system_consent_reader() { return &read_consent_store_value; }

} // namespace corvane::platform
