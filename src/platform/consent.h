#pragma once
// The microphone consent of the desktop. Linux keeps no such store, so the system reader answers
// "unknown" everywhere; tests inject readers of their own.
#include <functional>
#include <optional>
#include <string_view>

namespace corvane::platform {

enum class PermissionAccess { Allowed, Denied, Unknown };
std::string_view permission_access_name(PermissionAccess access); // "allowed", "denied", "unknown"

enum class ConsentRoot { LocalMachine, CurrentUser };

// The three consent locations, read in this order: the whole device, the user's applications,
// the user's desktop (not packaged) applications.
struct ConsentLocation {
    ConsentRoot root;
    std::string_view sub_key;
};
inline constexpr std::string_view kMicrophoneConsentKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\microphone";
inline constexpr std::string_view kMicrophoneConsentNonPackagedKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\microphone\\NonPackaged";
inline constexpr ConsentLocation kMicrophoneConsentLocations[3] = {
    {ConsentRoot::LocalMachine, kMicrophoneConsentKey},
    {ConsentRoot::CurrentUser, kMicrophoneConsentKey},
    {ConsentRoot::CurrentUser, kMicrophoneConsentNonPackagedKey},
};

// A stored value: "deny" and "allow" in any ASCII case; anything else (or none) is unknown.
PermissionAccess consent_from_value(std::optional<std::string_view> value);

// Whether this system keeps such a store at all. Linux does not: there is nothing to read, and
// nothing that can deny the microphone to the program.
bool consent_store_present();

// Reads one location; never fails.
using ConsentReader = std::function<PermissionAccess(ConsentRoot root, std::string_view sub_key)>;
PermissionAccess read_consent_store_value(ConsentRoot root, std::string_view sub_key);
ConsentReader system_consent_reader();

} // namespace corvane::platform
