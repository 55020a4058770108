// Reading and writing the settings record. One field table (CORVANE_APP_SETTINGS_FIELDS) drives the
// reader, the stored-value writer and the text writer; each field is handled by the overloads for
// its C++ type.
#include "settings/settings_json.h"

#include "common/log.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvane {

using common::json::JResult;
using common::json::JStatus;
using common::json::Kind;
using common::json::Node;
using common::json::RecordSpec;
using nlohmann::json;
using common::ojson;

namespace {

// ---- the field table ---------------------------------------------------------------------------

enum FieldIndex : std::size_t {
#define CORVANE_FIELD_INDEX(name, type, init) k_##name,
    CORVANE_APP_SETTINGS_FIELDS(CORVANE_FIELD_INDEX)
#undef CORVANE_FIELD_INDEX
    kFieldCount
};
static_assert(kFieldCount == kAppSettingsFieldCount);

constexpr auto kFieldNames = std::to_array<std::string_view>({
#define CORVANE_FIELD_NAME(name, type, init) #name,
    CORVANE_APP_SETTINGS_FIELDS(CORVANE_FIELD_NAME)
#undef CORVANE_FIELD_NAME
});
static_assert(kFieldNames.size() == kAppSettingsFieldCount);

constexpr std::string_view kMissingSelectedModel = "keldra/parakeet-tdt-0.6b-v3-gguf";

// ---- readers by type ---------------------------------------------------------------------------

template <class T>
JStatus assign(T& out, JResult<T> r) {
    if (!r) return std::unexpected(r.error());
    out = std::move(*r);
    return {};
}

struct ReadContext {
    SecretBox& secrets;
};

JStatus read_field(bool& out, const Node& n, ReadContext&) { return assign(out, common::json::read_bool(n)); }
JStatus read_field(std::string& out, const Node& n, ReadContext&) { return assign(out, common::json::read_string(n)); }
JStatus read_field(std::vector<std::string>& out, const Node& n, ReadContext&) {
    return assign(out, common::json::read_string_list(n));
}
JStatus read_field(std::uint32_t& out, const Node& n, ReadContext&) {
    auto v = common::json::read_unsigned(n, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!v) return std::unexpected(v.error());
    out = std::uint32_t(*v);
    return {};
}
JStatus read_field(std::uint64_t& out, const Node& n, ReadContext&) {
    return assign(out, common::json::read_unsigned(n, std::numeric_limits<std::uint64_t>::max(), "u64"));
}
JStatus read_field(std::int32_t& out, const Node& n, ReadContext&) {
    auto v = common::json::read_signed(n, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), "i32");
    if (!v) return std::unexpected(v.error());
    out = std::int32_t(*v);
    return {};
}
JStatus read_field(float& out, const Node& n, ReadContext&) { return assign(out, common::json::read_f32(n)); }
JStatus read_field(double& out, const Node& n, ReadContext&) { return assign(out, common::json::read_f64(n)); }
JStatus read_field(BindingsMap& out, const Node& n, ReadContext&) { return assign(out, deserialize_bindings_map(n)); }
JStatus read_field(std::vector<PostProcessProvider>& out, const Node& n, ReadContext&) {
    return assign(out, deserialize_post_process_providers(n));
}
JStatus read_field(std::vector<LLMPrompt>& out, const Node& n, ReadContext&) { return assign(out, deserialize_llm_prompts(n)); }
JStatus read_field(TextMap& out, const Node& n, ReadContext&) { return assign(out, deserialize_string_map(n)); }
JStatus read_field(SecretMap& out, const Node& n, ReadContext& ctx) {
    auto map = deserialize_string_map(n);
    if (!map) return std::unexpected(map.error());
    SecretMap keys;
    for (auto& [id, stored] : *map) {
        auto plain = ctx.secrets.unprotect(stored);
        if (!plain) {
            common::log::warn(kLogTarget,
                              "The stored API key of provider '{}' cannot be read on this machine; it reads as empty and "
                              "is kept as stored until a new key is set: {}",
                              id, plain.error());
            keys.emplace(id, std::string());
            keys.unreadable.emplace(id, stored);
        } else {
            keys.emplace(id, std::move(*plain));
        }
    }
    out = std::move(keys);
    return {};
}
JStatus read_field(LogLevel& out, const Node& n, ReadContext&) { return assign(out, read_log_level(n)); }
template <class E>
    requires std::is_enum_v<E>
JStatus read_field(E& out, const Node& n, ReadContext&) {
    return assign(out, read_setting_enum<E>(n));
}
template <class T>
JStatus read_field(std::optional<T>& out, const Node& n, ReadContext& ctx) {
    if (n.is_null()) {
        out.reset();
        return {};
    }
    T v{};
    if (auto r = read_field(v, n, ctx); !r) return r;
    out = std::move(v);
    return {};
}

using FieldReader = JStatus (*)(AppSettings&, const Node&, ReadContext&);
constexpr auto kFieldReaders = std::to_array<FieldReader>({
#define CORVANE_FIELD_READER(name, type, init) \
    [](AppSettings& s, const Node& n, ReadContext& c) { return read_field(s.name, n, c); },
    CORVANE_APP_SETTINGS_FIELDS(CORVANE_FIELD_READER)
#undef CORVANE_FIELD_READER
});

// ---- writers by type ---------------------------------------------------------------------------
// J is nlohmann::json for the stored value (keys sorted by the type itself) or ordered_json for the
// text (keys in insertion order, which is declaration order).

template <class J>
struct WriteContext {
    SecretBox* secrets = nullptr; // stored value only
    const TextMap* in_the_clear = nullptr; // stored value only: keys written as they are
    std::optional<std::string> failure{}; // the first key that could not be protected
};

template <class J>
J finite_or_null(double d) {
    return std::isfinite(d) ? J(d) : J(nullptr);
}

template <class J> J write_field(bool v, WriteContext<J>&) { return J(v); }
template <class J> J write_field(const std::string& v, WriteContext<J>&) { return J(v); }
template <class J> J write_field(const std::vector<std::string>& v, WriteContext<J>&) { return J(v); }
template <class J> J write_field(std::uint32_t v, WriteContext<J>&) { return J(v); }
template <class J> J write_field(std::uint64_t v, WriteContext<J>&) { return J(v); }
template <class J> J write_field(std::int32_t v, WriteContext<J>&) { return J(v); }
template <class J> J write_field(double v, WriteContext<J>&) { return finite_or_null<J>(v); }
template <class J> J write_field(float v, WriteContext<J>&) {
    if constexpr (std::is_same_v<J, ojson>) return common::json_f32(v); // shortest 32-bit form
    else return finite_or_null<J>(double(v));                          // exact widening
}
template <class J> J write_field(const TextMap& v, WriteContext<J>&) {
    J out = J::object();
    for (const auto& [k, val] : v) out[k] = val;
    return out;
}
template <class J> J write_field(const SecretMap& v, WriteContext<J>& ctx) {
    J out = J::object();
    for (const auto& [id, key] : v) {
        if (auto kept = v.unreadable.find(id); ctx.secrets && key.empty() && kept != v.unreadable.end()) {
            out[id] = kept->second; // as it was read: it may open on the machine it came from
            continue;
        }
        const bool left_clear = ctx.in_the_clear && ctx.in_the_clear->contains(id) && ctx.in_the_clear->at(id) == key;
        if (!ctx.secrets || key.empty() || left_clear) {
            out[id] = key;
            continue;
        }
        auto sealed = ctx.secrets->protect(key);
        if (!sealed) {
            if (!ctx.failure) ctx.failure = key_not_stored_securely(sealed.error());
            continue;
        }
        out[id] = std::move(*sealed);
    }
    return out;
}
template <class J> J write_field(const ShortcutBinding& b, WriteContext<J>&) {
    J out = J::object();
    out["id"] = b.id;
    out["name"] = b.name;
    out["description"] = b.description;
    out["default_binding"] = b.default_binding;
    out["current_binding"] = b.current_binding;
    return out;
}
template <class J> J write_field(const PostProcessProvider& p, WriteContext<J>&) {
    J out = J::object();
    out["id"] = p.id;
    out["label"] = p.label;
    out["base_url"] = p.base_url;
    out["allow_base_url_edit"] = p.allow_base_url_edit;
    out["models_endpoint"] = p.models_endpoint ? J(*p.models_endpoint) : J(nullptr);
    out["supports_structured_output"] = p.supports_structured_output;
    return out;
}
template <class J> J write_field(const LLMPrompt& p, WriteContext<J>&) {
    J out = J::object();
    out["id"] = p.id;
    out["name"] = p.name;
    out["prompt"] = p.prompt;
    return out;
}
template <class J> J write_field(const BindingsMap& v, WriteContext<J>& ctx) {
    J out = J::object();
    for (const auto& [key, b] : v) out[key] = write_field(b, ctx); // under the map key, not b.id
    return out;
}
template <class J, class T> J write_field(const std::vector<T>& v, WriteContext<J>& ctx) {
    J out = J::array();
    for (const auto& e : v) out.push_back(write_field(e, ctx));
    return out;
}
template <class J, class E>
    requires std::is_enum_v<E>
J write_field(E v, WriteContext<J>&) {
    return J(std::string(enum_spelling(v)));
}
template <class J, class T> J write_field(const std::optional<T>& v, WriteContext<J>& ctx) {
    return v ? write_field(*v, ctx) : J(nullptr);
}

template <class J>
J write_field(const AppSettings& s, WriteContext<J>& ctx) {
    J out = J::object();
#define CORVANE_FIELD_WRITER(name, type, init) out[#name] = write_field<J>(s.name, ctx);
    CORVANE_APP_SETTINGS_FIELDS(CORVANE_FIELD_WRITER)
#undef CORVANE_FIELD_WRITER
    return out;
}

// A value in the text form: declaration order, API keys as held.
template <class T>
ojson text_json(const T& v) {
    WriteContext<ojson> ctx;
    return write_field(v, ctx);
}

// ---- sub-record readers ------------------------------------------------------------------------

JStatus text_into(std::string& out, const Node& n) { return assign(out, common::json::read_string(n)); }
JStatus bool_into(bool& out, const Node& n) { return assign(out, common::json::read_bool(n)); }

// Object members visited in ascending byte order of their keys, as the stored object yields them.
const Node& sorted_members(const Node& n, Node& scratch) {
    auto less = [](const common::json::Member& a, const common::json::Member& b) { return a.key < b.key; };
    if (n.kind != Kind::Object || std::is_sorted(n.members.begin(), n.members.end(), less)) return n;
    scratch = n;
    std::stable_sort(scratch.members.begin(), scratch.members.end(), less);
    return scratch;
}

} // namespace

JResult<ShortcutBinding> read_shortcut_binding(const Node& n) {
    static constexpr auto kFields =
        std::to_array<std::string_view>({"id", "name", "description", "default_binding", "current_binding"});
    ShortcutBinding b;
    std::string* members[] = {&b.id, &b.name, &b.description, &b.default_binding, &b.current_binding};
    auto r = common::json::read_record(n, RecordSpec{"ShortcutBinding", kFields, false},
                                       [&](std::size_t i, const Node& v) { return text_into(*members[i], v); });
    if (!r) return std::unexpected(r.error());
    return b;
}

JResult<PostProcessProvider> read_post_process_provider(const Node& n) {
    static constexpr auto kFields = std::to_array<std::string_view>(
        {"id", "label", "base_url", "allow_base_url_edit", "models_endpoint", "supports_structured_output"});
    PostProcessProvider p;
    auto r = common::json::read_record(
        n, RecordSpec{"PostProcessProvider", kFields, false},
        [&](std::size_t i, const Node& v) -> JStatus {
            switch (i) {
            case 0: return text_into(p.id, v);
            case 1: return text_into(p.label, v);
            case 2: return text_into(p.base_url, v);
            case 3: return bool_into(p.allow_base_url_edit, v);
            case 4:
                if (v.is_null()) {
                    p.models_endpoint.reset();
                    return {};
                }
                if (auto text = common::json::read_string(v); !text) {
                    return std::unexpected(text.error());
                } else {
                    p.models_endpoint = std::move(*text);
                    return {};
                }
            default: return bool_into(p.supports_structured_output, v);
            }
        },
        [](std::size_t i) { return i >= 3; });
    if (!r) return std::unexpected(r.error());
    return p;
}

JResult<LLMPrompt> read_llm_prompt(const Node& n) {
    static constexpr auto kFields = std::to_array<std::string_view>({"id", "name", "prompt"});
    LLMPrompt p;
    std::string* members[] = {&p.id, &p.name, &p.prompt};
    auto r = common::json::read_record(n, RecordSpec{"LLMPrompt", kFields, false},
                                       [&](std::size_t i, const Node& v) { return text_into(*members[i], v); });
    if (!r) return std::unexpected(r.error());
    return p;
}

JResult<BindingsMap> deserialize_bindings_map(const Node& n) {
    if (n.kind != Kind::Object) return std::unexpected(common::json::invalid_type(n, "a map"));
    BindingsMap out;
    for (const auto& m : n.members) {
        auto b = read_shortcut_binding(m.value);
        if (!b) return std::unexpected(b.error());
        bindings_map_insert(out, m.key, std::move(*b));
    }
    return out;
}

namespace {
template <class T>
JResult<std::vector<T>> read_list(const Node& n, JResult<T> (*read_one)(const Node&)) {
    if (n.kind != Kind::Array) return std::unexpected(common::json::invalid_type(n, "a sequence"));
    std::vector<T> out;
    out.reserve(n.items.size());
    for (const auto& e : n.items) {
        auto r = read_one(e);
        if (!r) return std::unexpected(r.error());
        out.push_back(std::move(*r));
    }
    return out;
}
} // namespace

JResult<std::vector<PostProcessProvider>> deserialize_post_process_providers(const Node& n) {
    return read_list<PostProcessProvider>(n, read_post_process_provider);
}

JResult<std::vector<LLMPrompt>> deserialize_llm_prompts(const Node& n) { return read_list<LLMPrompt>(n, read_llm_prompt); }

JResult<TextMap> deserialize_string_map(const Node& n) {
    if (n.kind != Kind::Object) return std::unexpected(common::json::invalid_type(n, "a map"));
    TextMap out;
    for (const auto& m : n.members) {
        auto s = common::json::read_string(m.value);
        if (!s) return std::unexpected(s.error());
        out.insert_or_assign(m.key, std::move(*s));
    }
    return out;
}

JResult<AppSettings> app_settings_from_value(const Node& value, SecretBox& secrets) {
    Node scratch;
    const Node& n = sorted_members(value, scratch);
    const bool array_form = n.kind == Kind::Array;
    // Missing members take the default record's values, computed afresh for each read.
    AppSettings s = default_app_settings();
    ReadContext ctx{secrets};
    auto on_field = [&](std::size_t i, const Node& v) { return kFieldReaders[i](s, v, ctx); };
    auto on_missing = [&](std::size_t i) {
        switch (i) {
        case k_bindings:
        case k_push_to_talk:
        case k_audio_feedback: return false;
        case k_external_script_path: return !array_form;
        case k_selected_model: s.selected_model = std::string(kMissingSelectedModel); return true;
        case k_experimental_field_streaming: s.experimental_field_streaming = false; return true;
        case k_experimental_typed_expander: s.experimental_typed_expander = false; return true;
        default: return true;
        }
    };
    auto r = common::json::read_record(n, RecordSpec{"AppSettings", kFieldNames, false}, on_field, on_missing);
    if (!r) return std::unexpected(r.error());
    return s;
}

std::string key_not_stored_securely(std::string_view cause) {
    return fmt::format("The key could not be stored securely: {}", cause);
}

common::Result<json> app_settings_to_value(const AppSettings& settings, SecretBox& secrets, const TextMap* in_the_clear) {
    WriteContext<json> ctx{&secrets, in_the_clear};
    json value = write_field(settings, ctx);
    if (ctx.failure) return common::err(std::move(*ctx.failure));
    return value;
}

namespace {

// The API keys member of a stored value, in either form; null when it has none.
template <class Value>
Value* stored_api_keys(Value& value) {
    constexpr std::size_t i = k_post_process_api_keys;
    Value* keys = nullptr;
    if (value.is_object()) {
        auto it = value.find(kFieldNames[i]);
        if (it != value.end()) keys = &*it;
    } else if (value.is_array() && value.size() > i) {
        keys = &value[i];
    }
    return keys && keys->is_object() ? keys : nullptr;
}

bool held_in_the_clear(const json& stored) {
    return stored.is_string() && !stored.get_ref<const std::string&>().empty() &&
           !SecretBox::is_protected(stored.get_ref<const std::string&>());
}

} // namespace

TextMap keys_in_the_clear(const json& value) {
    TextMap out;
    if (const json* keys = stored_api_keys(value))
        for (auto it = keys->begin(); it != keys->end(); ++it)
            if (held_in_the_clear(*it)) out.emplace(it.key(), it->get<std::string>());
    return out;
}

common::Status protect_keys_in_the_clear(json& value, SecretBox& secrets) {
    json* keys = stored_api_keys(value);
    if (!keys) return {};
    for (auto& stored : *keys) {
        if (!held_in_the_clear(stored)) continue;
        auto sealed = secrets.protect(stored.get_ref<const std::string&>());
        if (!sealed) return common::err(key_not_stored_securely(sealed.error()));
        stored = std::move(*sealed);
    }
    return {};
}

ojson app_settings_to_json(const AppSettings& settings) { return text_json(settings); }
ojson shortcut_binding_to_json(const ShortcutBinding& binding) { return text_json(binding); }
ojson post_process_provider_to_json(const PostProcessProvider& provider) { return text_json(provider); }
ojson llm_prompt_to_json(const LLMPrompt& prompt) { return text_json(prompt); }

std::string serialize_app_settings_json(const AppSettings& settings) { return common::dump_compact(text_json(settings)); }
std::string serialize_shortcut_binding_json(const ShortcutBinding& binding) { return common::dump_compact(text_json(binding)); }
std::string serialize_llm_prompt_json(const LLMPrompt& prompt) { return common::dump_compact(text_json(prompt)); }

} // namespace corvane
