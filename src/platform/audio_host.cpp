#include "platform/audio_host.h"

#include <map>

namespace corvane::platform {

std::string_view sample_format_name(SampleFormat f) {
    switch (f) {
    case SampleFormat::I8: return "I8";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I24: return "I24";
    case SampleFormat::I32: return "I32";
    case SampleFormat::I64: return "I64";
    case SampleFormat::U8: return "U8";
    case SampleFormat::U16: return "U16";
    case SampleFormat::U32: return "U32";
    case SampleFormat::U64: return "U64";
    case SampleFormat::F32: return "F32";
    case SampleFormat::F64: return "F64";
    }
    return "?";
}

std::size_t sample_format_bytes(SampleFormat f) {
    switch (f) {
    case SampleFormat::I8:
    case SampleFormat::U8: return 1;
    case SampleFormat::I16:
    case SampleFormat::U16: return 2;
    case SampleFormat::I24: return 3;
    case SampleFormat::I32:
    case SampleFormat::U32:
    case SampleFormat::F32: return 4;
    case SampleFormat::I64:
    case SampleFormat::U64:
    case SampleFormat::F64: return 8;
    }
    return 1;
}

common::Result<std::string> device_name(const DeviceHandle& device) {
    if (!device.name) return common::err("The requested device is no longer available");
    return *device.name;
}

void make_device_names_distinct(std::vector<DeviceHandle>& devices) {
    std::map<std::string, int, std::less<>> uses;
    for (const auto& d : devices)
        if (d.name) ++uses[*d.name];
    for (auto& d : devices) {
        if (!d.name || uses[*d.name] < 2) continue;
        d.shared_name = d.name;
        d.name = *d.name + " (" + d.id + ")";
    }
}

namespace {

// "{anything} ({id})".
bool names_id(std::string_view choice, const std::string& id) { return !id.empty() && choice.ends_with(" (" + id + ")"); }

} // namespace

std::optional<std::size_t> find_device_by_name(const std::vector<DeviceHandle>& devices, std::string_view choice) {
    for (std::size_t i = 0; i < devices.size(); ++i)
        if (devices[i].name == choice) return i;
    for (std::size_t i = 0; i < devices.size(); ++i)
        if (names_id(choice, devices[i].id)) return i;
    for (std::size_t i = 0; i < devices.size(); ++i)
        if (devices[i].shared_name == choice) return i;
    return std::nullopt;
}

std::string stored_device_choice(const DeviceHandle& device) {
    return device.shared_name.value_or(device.name.value_or("Unknown")) + " (" + device.id + ")";
}

std::optional<std::string> upgraded_device_choice(const std::vector<DeviceHandle>& devices, std::string_view choice) {
    const DeviceHandle* named = nullptr;
    for (const auto& d : devices) {
        if (names_id(choice, d.id)) return std::nullopt;
        const auto& description = d.shared_name ? d.shared_name : d.name;
        if (description != choice) continue;
        if (named) return std::nullopt; // which twin was meant cannot be told
        named = &d;
    }
    if (!named) return std::nullopt;
    return stored_device_choice(*named);
}

bool is_sound_server_error(std::string_view text) { return text.find(kSoundServerUnreachable) != std::string_view::npos; }

} // namespace corvane::platform
