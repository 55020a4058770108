#include "phrases/phrase_import.h"

#include "brand/brand.h"
#include "common/base64.h"
#include "common/http.h"
#include "common/log.h"
#include "common/thread_pool.h"
#include "common/unicode.h"
#include "platform/file_dialog.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <fmt/core.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

namespace corvane {

namespace {

constexpr std::size_t kPreviewChars = 240;

PackImportError error(PackImportCode code, std::string detail) { return {code, std::move(detail)}; }
std::unexpected<PackImportError> fail(PackImportCode code, std::string detail) {
    return std::unexpected(error(code, std::move(detail)));
}

// Controls, spaces and the other Unicode white space; other invisible characters pass.
bool is_refused(char32_t c) {
    if (c <= 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
    return c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000;
}

bool has_refused_character(std::string_view s) {
    for (std::size_t i = 0; i < s.size();)
        if (is_refused(common::next_scalar(s, i))) return true;
    return false;
}

// ---- link checks ----------------------------------------------------------------------------

struct LinkParams {
    std::optional<std::string> v, pack, url;
};

PackResult<LinkParams> read_link_params(const common::Url& url) {
    LinkParams params;
    if (!url.query) return params;
    for (auto& [name, value] : common::parse_form_urlencoded(*url.query)) {
        std::optional<std::string>* slot = name == "v" ? &params.v : name == "pack" ? &params.pack : name == "url" ? &params.url : nullptr;
        if (!slot) return fail(PackImportCode::BadLink, fmt::format("unknown parameter `{}`", name));
        if (*slot) return fail(PackImportCode::BadLink, fmt::format("parameter `{}` repeated", name));
        *slot = std::move(value);
    }
    return params;
}

PackResult<common::Url> check_link_shape(std::string_view link, const std::string& scheme) {
    if (link.size() > MAX_LINK_BYTES)
        return fail(PackImportCode::TooLarge, fmt::format("link is {} bytes (max {})", link.size(), MAX_LINK_BYTES));
    if (!common::is_valid_utf8(link)) return fail(PackImportCode::BadLink, "not a URL (invalid UTF-8)");
    if (has_refused_character(link)) return fail(PackImportCode::BadLink, "link contains whitespace or control characters");
    auto url = common::parse_url(link);
    if (!url) return fail(PackImportCode::BadLink, fmt::format("not a URL ({})", url.error()));
    if (url->scheme != scheme) return fail(PackImportCode::BadLink, fmt::format("unexpected scheme `{}`", url->scheme));
    if (!url->has_host() || url->host != "import")
        return fail(PackImportCode::BadLink, fmt::format("only {}://import is supported", scheme));
    if (!url->username.empty() || !url->password.empty() || url->port)
        return fail(PackImportCode::BadLink, "unexpected userinfo or port");
    if (!url->path.empty() && url->path != "/") return fail(PackImportCode::BadLink, fmt::format("unexpected path `{}`", url->path));
    if (url->fragment) return fail(PackImportCode::BadLink, "unexpected fragment");
    return std::move(*url);
}

PackResult<std::string> read_body(std::string body) {
    if (!common::is_valid_utf8(body)) return fail(PackImportCode::BadEncoding, "pack is not UTF-8");
    return body;
}

} // namespace

// ---- state ------------------------------------------------------------------------------------

void PhraseImportState::park(PhrasePack pack, ImportOrigin origin) {
    std::lock_guard lock(mu);
    last_token = last_token == UINT32_MAX ? 1 : last_token + 1;
    parked = ParkedImport{std::move(pack), last_token, origin};
    link_error.reset();
}

void PhraseImportState::record_link_error(const PackImportError& e) {
    std::lock_guard lock(mu);
    link_error = e.to_string();
}

// ---- links ------------------------------------------------------------------------------------

LinkImportEnv default_link_import_env() {
    LinkImportEnv env;
    env.scheme = brand().deep_link_scheme;
    env.fetch.user_agent = brand().name;
    return env;
}

PackResult<common::Url> check_pack_url(std::string_view text) {
    auto no = [](std::string detail) { return fail(PackImportCode::HostNotAllowed, std::move(detail)); };
    if (text.size() > MAX_PACK_URL_BYTES) return no("pack URL is too long");
    if (!common::is_valid_utf8(text) || has_refused_character(text)) return no("pack URL contains whitespace or control characters");
    auto url = common::parse_url(text);
    if (!url) return no("pack URL is not a valid URL");
    if (url->scheme != "https") return no("pack URL must use https");
    if (!url->username.empty() || !url->password.empty()) return no("pack URL must not contain credentials");
    if (url->host_kind != common::Url::HostKind::Domain || url->host != PACK_SITE_HOST)
        return no(fmt::format("packs can only be fetched from {}", PACK_SITE_HOST));
    if (url->port) return no("pack URL must use the default https port");
    if (url->path != "/api/pack") return no("pack URL must point at /api/pack");
    if (url->fragment) return no("pack URL must not have a fragment");
    return std::move(*url);
}

common::Status check_redirect(std::string_view target, std::span<const std::string> requested) {
    if (requested.size() > 2) return common::err("too many redirects");
    if (!check_pack_url(target)) return common::err(fmt::format("redirected away from {}", PACK_SITE_HOST));
    return {};
}

PackResult<std::string> decode_inline_pack(std::string_view value) {
    if (value.empty()) return fail(PackImportCode::BadEncoding, "`pack` is empty");
    auto bytes = common::base64url_decode_unpadded(value);
    if (!bytes) return fail(PackImportCode::BadEncoding, fmt::format("`pack` is not base64url ({})", bytes.error()));
    if (!common::is_valid_utf8(*bytes)) return fail(PackImportCode::BadEncoding, "`pack` is not UTF-8");
    return std::move(*bytes);
}

PackResult<std::string> fetch_pack(const common::Url& url, const PackFetchOptions& options) {
    namespace http = common::http;
    http::ClientOptions client;
    client.user_agent = options.user_agent;
    client.timeout = options.timeout;
    client.max_body_bytes = MAX_PACK_BYTES;
    client.redirect_policy = check_redirect;
    client.ca_file = options.ca_file;
    client.connect_to = options.connect_to;
    client.clock = options.clock;
    http::Request request;
    request.url = url.href();
    request.headers = {{"Accept", "application/json"}};
    std::string body;
    http::BodySink sink;
    sink.on_head = [](const http::Response& r) { return r.status >= 200 && r.status <= 299; };
    sink.on_data = [&](std::string_view chunk) -> common::Status {
        body.append(chunk);
        return {};
    };
    auto response = http::send(client, request, sink);
    if (!response) {
        if (response.error().kind == http::ErrorKind::TooLarge)
            return fail(PackImportCode::TooLarge, fmt::format("pack is larger than {} bytes", MAX_PACK_BYTES));
        return fail(PackImportCode::FetchFailed, response.error().message);
    }
    if (response->status < 200 || response->status > 299)
        return fail(PackImportCode::FetchFailed, fmt::format("server answered {}", http::status_line(response->status)));
    return read_body(std::move(body));
}

PackResult<PhrasePack> read_pack_link(std::string_view link, const LinkImportEnv& env) {
    auto url = check_link_shape(link, env.scheme);
    if (!url) return std::unexpected(url.error());
    auto params = read_link_params(*url);
    if (!params) return std::unexpected(params.error());
    if (!params->v) return fail(PackImportCode::BadLink, "missing `v`");
    if (*params->v != "1") return fail(PackImportCode::BadLink, fmt::format("unsupported link version `{}`", *params->v));
    if (params->pack && params->url) return fail(PackImportCode::BadLink, "use either `pack` or `url`, not both");
    if (!params->pack && !params->url) return fail(PackImportCode::BadLink, "missing `pack` or `url`");
    PackResult<std::string> text = [&]() -> PackResult<std::string> {
        if (params->pack) return decode_inline_pack(*params->pack);
        auto pack_url = check_pack_url(*params->url);
        if (!pack_url) return std::unexpected(pack_url.error());
        return fetch_pack(*pack_url, env.fetch);
    }();
    if (!text) return std::unexpected(text.error());
    return validate_raw_pack(*text);
}

void handle_phrase_import_link(PhraseImportState& state, std::string_view link, const LinkImportEnv& env,
                               const LinkImportHooks& hooks) {
    try {
        auto pack = read_pack_link(link, env);
        if (pack) {
            common::log::info(kLogTarget, "phrase import: link pack `{}` v{} with {} phrase(s) awaiting review", pack->id,
                              pack->version, pack->phrases.size());
            state.park(std::move(*pack), ImportOrigin::Link);
        } else {
            common::log::warn(kLogTarget, "phrase import: rejected link ({})", code_name(pack.error().code));
            state.record_link_error(pack.error());
        }
    } catch (const std::exception& e) {
        common::log::error(kLogTarget, "phrase import: link task failed: {}", e.what());
        state.record_link_error(error(PackImportCode::FetchFailed, e.what()));
    }
    if (hooks.show_main_window) hooks.show_main_window();
    if (hooks.emit) hooks.emit("phrase-import-pending", nullptr);
}

// ---- preview ----------------------------------------------------------------------------------

common::Result<LibraryKeys> list_phrase_keys(SQLite::Database& db) {
    try {
        SQLite::Statement q(db, "SELECT id, key FROM phrases ORDER BY id");
        LibraryKeys out;
        while (q.executeStep()) out.emplace_back(q.getColumn(1).getString(), q.getColumn(0).getInt64());
        return out;
    } catch (const std::exception& e) {
        return common::err(e.what());
    }
}

std::optional<std::int64_t> find_phrase_by_key(const LibraryKeys& keys, std::string_view key) {
    const auto wanted = common::to_lower(key);
    for (const auto& [k, id] : keys)
        if (!k.empty() && common::to_lower(k) == wanted) return id;
    return std::nullopt;
}

std::string keep_both_key(std::string_view key, const std::unordered_set<std::string>& taken) {
    for (std::uint64_t n = 2;; ++n) {
        const auto digits = std::to_string(n);
        auto candidate = std::string(common::take_chars(key, MAX_PHRASE_KEY_CHARS - digits.size())) + digits;
        if (taken.empty() || !taken.contains(common::to_lower(candidate))) return candidate;
    }
}

std::string expansion_preview(std::string_view text) {
    auto head = common::take_chars(text, kPreviewChars);
    if (head.size() == text.size()) return std::string(text);
    return std::string(head) + "\u2026";
}

namespace {

// The phrase editor's trigger checks for the phrases of a pack, each against the library as the
// import leaves it at that point: the stored phrases, the pack's phrases written before it, and
// not the phrase it replaces.
class ImportTriggerChecks {
public:
    ImportTriggerChecks(std::vector<PhraseRecord> library, FieldCommandLists commands)
        : records_(std::move(library)), commands_(std::move(commands)) {}

    std::vector<PhraseIssue> check(std::string_view key, const std::vector<std::string>& aliases,
                                   std::optional<std::int64_t> replaced) const {
        return check_phrase_triggers(records_, replaced, key, aliases, commands_);
    }

    // The phrase is in the library now (in place of `replaced`, when given).
    void written(std::string key, std::vector<std::string> aliases, std::optional<std::int64_t> replaced) {
        if (replaced) std::erase_if(records_, [&](const PhraseRecord& r) { return r.id == *replaced; });
        PhraseRecord r;
        r.id = replaced.value_or(next_id_--); // a phrase not yet stored gets an id no stored row has
        r.key = std::move(key);
        r.aliases = std::move(aliases);
        records_.push_back(std::move(r));
    }

private:
    std::vector<PhraseRecord> records_;
    FieldCommandLists commands_;
    std::int64_t next_id_ = -1;
};

void log_refused(const PackPhrase& p, const std::vector<PhraseIssue>& issues) {
    for (const auto& i : issues)
        if (i.severity == PhraseIssueSeverity::Error)
            common::log::info(kLogTarget, "phrase import: `{}` not imported: trigger `{}` fails the check `{}`", p.key,
                              i.trigger, ipc::encode(i.kind).get<std::string>());
}

std::unordered_set<std::string> taken_keys(const LibraryKeys& library, const PhrasePack& pack) {
    std::unordered_set<std::string> taken;
    for (const auto& [key, id] : library)
        if (!key.empty()) taken.insert(common::to_lower(key));
    for (const auto& p : pack.phrases) taken.insert(common::to_lower(p.key));
    return taken;
}

} // namespace

common::Result<PhraseImportPreview> build_import_preview(PhraseManager& manager, const ParkedImport& parked) {
    auto db = manager.open();
    if (!db) return std::unexpected(db.error());
    auto records = list_phrase_records(**db);
    if (!records) return std::unexpected(records.error());
    auto keys = list_phrase_keys(**db);
    if (!keys) return std::unexpected(keys.error());
    const auto taken = taken_keys(*keys, parked.pack);
    PhraseImportPreview preview{parked.token, parked.origin, parked.pack.id, parked.pack.version, {},
                                static_cast<std::uint32_t>(records->size())};
    // The checks see the phrases before each one as imported, and a phrase with the key of one of
    // the user's in its place (whatever the user chooses for it, the key is not taken twice).
    ImportTriggerChecks checks(*records, manager.field_commands());
    for (std::size_t i = 0; i < parked.pack.phrases.size(); ++i) {
        const auto& p = parked.pack.phrases[i];
        ImportPreviewItem item{static_cast<std::uint32_t>(i), p.id, p.key, p.aliases, expansion_preview(p.expansion),
                               p.license, p.contributor, std::nullopt, {}};
        const auto existing = find_phrase_by_key(*keys, p.key);
        if (existing) {
            auto record = std::ranges::find(*records, *existing, &PhraseRecord::id);
            item.conflict = ImportConflict{*existing, record == records->end() ? "" : expansion_preview(record->expansion),
                                           keep_both_key(p.key, taken)};
        }
        item.issues = checks.check(p.key, p.aliases, existing);
        if (!blocks_phrase(item.issues)) checks.written(p.key, p.aliases, existing);
        preview.items.push_back(std::move(item));
    }
    return preview;
}

common::Result<PendingPhraseImport> get_pending_phrase_import(PhraseImportState& state, PhraseManager& manager) {
    PendingPhraseImport pending;
    std::optional<ParkedImport> parked;
    {
        std::lock_guard lock(state.mu);
        pending.error = std::exchange(state.link_error, std::nullopt);
        parked = state.parked;
    }
    if (parked) {
        auto preview = build_import_preview(manager, *parked);
        if (!preview) return std::unexpected(preview.error());
        pending.preview = std::move(*preview);
    }
    return pending;
}

void cancel_phrase_import(PhraseImportState& state, std::uint32_t token) {
    std::lock_guard lock(state.mu);
    if (state.parked && state.parked->token == token) state.parked.reset();
}

common::ojson to_json(const PhraseImportPreview& p) { return ipc::encode(p); }

common::ojson to_json(const PendingPhraseImport& p) { return ipc::encode(p); }

// ---- file -------------------------------------------------------------------------------------

std::vector<std::string> pack_file_extensions(const std::vector<std::string>& accepted) {
    std::vector<std::string> out;
    for (const auto& entry : accepted) {
        auto dot = entry.rfind('.');
        auto ext = dot == std::string::npos ? entry : entry.substr(dot + 1);
        if (!ext.empty() && std::ranges::find(out, ext) == out.end()) out.push_back(std::move(ext));
    }
    return out;
}

PackResult<PhrasePack> read_pack_file(const std::filesystem::path& path) {
    auto cannot_read = [](std::string_view why) { return fail(PackImportCode::BadPack, fmt::format("could not read the file ({})", why)); };
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return cannot_read(ec.message());
    if (size > MAX_PACK_BYTES) return fail(PackImportCode::TooLarge, fmt::format("file is {} bytes (max {})", size, MAX_PACK_BYTES));
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return cannot_read(std::strerror(errno));
    std::string bytes(MAX_PACK_BYTES + 1, '\0');
    const auto n = std::fread(bytes.data(), 1, bytes.size(), f);
    const bool read_failed = std::ferror(f) != 0;
    const int read_errno = errno;
    std::fclose(f);
    if (read_failed) return cannot_read(std::strerror(read_errno));
    bytes.resize(n);
    // The file may have grown since its size was read.
    if (n > MAX_PACK_BYTES) return fail(PackImportCode::TooLarge, fmt::format("file is more than {} bytes (max {})", MAX_PACK_BYTES, MAX_PACK_BYTES));
    if (!common::is_valid_utf8(bytes)) return fail(PackImportCode::BadEncoding, "file is not UTF-8");
    std::string_view text = bytes;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return validate_raw_pack(text);
}

common::Result<std::optional<PhraseImportPreview>> pick_phrase_import_file(PhraseImportState& state, PhraseManager& manager,
                                                                          platform::FileDialog& dialog,
                                                                          const std::string& title,
                                                                          const std::string& filter_name) {
    std::vector<platform::FileFilter> filters{{filter_name, pack_file_extensions(brand().accepted_pack_extensions)}};
    common::Result<std::optional<std::filesystem::path>> chosen = std::optional<std::filesystem::path>{};
    try {
        chosen = common::blocking_pool().spawn([&] { return dialog.pick_file(title, filters); }).get();
    } catch (const std::exception& e) {
        return common::err(fmt::format("the file dialog failed: {}", e.what()));
    }
    if (!chosen) return std::unexpected(chosen.error());
    if (!*chosen) return std::optional<PhraseImportPreview>{};
    auto pack = read_pack_file(**chosen);
    if (!pack) return common::err(pack.error().to_string());
    state.park(std::move(*pack), ImportOrigin::File);
    std::optional<ParkedImport> parked;
    {
        std::lock_guard lock(state.mu);
        parked = state.parked;
    }
    if (!parked) return common::err(error(PackImportCode::BadPack, "").to_string());
    auto preview = build_import_preview(manager, *parked);
    if (!preview) return std::unexpected(preview.error());
    return std::optional<PhraseImportPreview>(std::move(*preview));
}

// ---- apply ------------------------------------------------------------------------------------

namespace {

struct ImportStep {
    enum class Kind { Insert, Replace, Skip } kind = Kind::Skip;
    std::size_t item = 0;
    std::string key;              // Insert
    std::int64_t existing_id = 0; // Replace
};

std::vector<ImportStep> plan_import(const PhrasePack& pack, const std::map<std::size_t, ImportAction>& table,
                                    const LibraryKeys& keys) {
    auto taken = taken_keys(keys, pack);
    std::vector<ImportStep> steps;
    for (std::size_t i = 0; i < pack.phrases.size(); ++i) {
        const auto& key = pack.phrases[i].key;
        const auto conflict = find_phrase_by_key(keys, key);
        const auto it = table.find(i);
        const auto action = it == table.end() ? ImportAction::Import : it->second;
        ImportStep step{ImportStep::Kind::Insert, i, key, 0};
        if (action == ImportAction::Skip || (conflict && action == ImportAction::Import)) {
            step.kind = ImportStep::Kind::Skip;
        } else if (conflict && action == ImportAction::KeepBoth) {
            step.key = keep_both_key(key, taken);
            taken.insert(common::to_lower(step.key));
        } else if (conflict && action == ImportAction::Replace) {
            step.kind = ImportStep::Kind::Replace;
            step.existing_id = *conflict;
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

void insert_phrase_provenance(SQLite::Database& db, std::int64_t phrase_id, const PhrasePack& pack, std::size_t item,
                              std::int64_t imported_at) {
    const auto& p = pack.phrases[item];
    SQLite::Statement q(db, "INSERT OR REPLACE INTO phrase_provenance (phrase_id, source, source_slug, source_version, "
                            "source_phrase_id, source_revision, imported_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    q.bind(1, phrase_id);
    q.bind(2, "phrasehub");
    q.bind(3, pack.id);
    q.bind(4, pack.version);
    q.bind(5, p.id);
    q.bind(6, std::bit_cast<std::int64_t>(p.revision));
    q.bind(7, imported_at);
    q.exec();
}

// Runs the planned steps on the open transaction; a step whose phrase fails the trigger checks
// is skipped. Throws on a database failure.
ImportOutcome write_steps(SQLite::Database& db, const PhrasePack& pack, const std::vector<ImportStep>& steps,
                          ImportTriggerChecks& checks, std::int64_t imported_at) {
    ImportOutcome out;
    std::int64_t next_sort = db.execAndGet("SELECT COALESCE(MAX(sort_order), -1) + 1 FROM phrases").getInt64();
    for (auto step : steps) {
        const auto& p = pack.phrases[step.item];
        if (step.kind != ImportStep::Kind::Skip) {
            const auto replaced = step.kind == ImportStep::Kind::Replace ? std::optional(step.existing_id) : std::nullopt;
            const auto issues = checks.check(step.key, p.aliases, replaced);
            if (blocks_phrase(issues)) {
                log_refused(p, issues);
                step.kind = ImportStep::Kind::Skip;
            } else {
                checks.written(step.key, p.aliases, replaced);
            }
        }
        switch (step.kind) {
        case ImportStep::Kind::Insert: {
            auto id = insert_phrase_row(db, step.key, p.aliases, p.expansion, next_sort++);
            if (!id) throw std::runtime_error(id.error());
            insert_phrase_provenance(db, *id, pack, step.item, imported_at);
            ++out.added;
            if (step.key != p.key) out.renamed.emplace_back(p.key, step.key);
            break;
        }
        case ImportStep::Kind::Replace: {
            SQLite::Statement q(db, "UPDATE phrases SET aliases = ?1, expansion = ?2 WHERE id = ?3");
            q.bind(1, aliases_to_json(p.aliases));
            q.bind(2, p.expansion);
            q.bind(3, step.existing_id);
            q.exec();
            insert_phrase_provenance(db, step.existing_id, pack, step.item, imported_at);
            ++out.replaced;
            break;
        }
        case ImportStep::Kind::Skip: ++out.skipped; break;
        }
    }
    return out;
}

common::Result<ImportOutcome> write_import(PhraseManager& manager, const ParkedImport& parked,
                                           const std::map<std::size_t, ImportAction>& table, std::int64_t imported_at) {
    auto db = manager.open();
    if (!db) return std::unexpected(db.error());
    auto tx = WriteTransaction::begin(**db);
    if (!tx) return std::unexpected(tx.error());
    auto keys = list_phrase_keys(**db);
    if (!keys) return std::unexpected(keys.error());
    auto records = list_phrase_records(**db);
    if (!records) return std::unexpected(records.error());
    ImportTriggerChecks checks(std::move(*records), manager.field_commands());
    ImportOutcome outcome;
    try {
        outcome = write_steps(**db, parked.pack, plan_import(parked.pack, table, *keys), checks, imported_at);
    } catch (const std::exception& e) {
        return common::err(e.what());
    }
    if (auto st = tx->commit(); !st) return std::unexpected(st.error());
    return outcome;
}

// Puts the pack back after a failed write unless a newer pack was parked meanwhile.
void put_back(PhraseImportState& state, ParkedImport parked) {
    std::lock_guard lock(state.mu);
    if (!state.parked && state.last_token == parked.token) state.parked = std::move(parked);
}

} // namespace

common::ojson to_json(const ImportOutcome& o) { return ipc::encode(o); }

common::Result<ImportOutcome> apply_phrase_import(PhraseImportState& state, PhraseManager& manager, std::uint32_t token,
                                                  const std::vector<ImportChoice>& choices, const ApplyEnv& env) {
    std::optional<ParkedImport> parked;
    {
        std::lock_guard lock(state.mu);
        if (!state.parked || state.parked->token != token) return common::err("import:stale");
        parked = std::exchange(state.parked, std::nullopt);
    }
    std::map<std::size_t, ImportAction> table;
    for (const auto& c : choices)
        if (c.index < parked->pack.phrases.size()) table[c.index] = c.action;
    const auto clock = env.clock ? env.clock : std::shared_ptr<const common::Clock>(common::real_clock());
    const auto imported_at =
        std::chrono::duration_cast<std::chrono::seconds>(clock->system_now().time_since_epoch()).count();
    auto outcome = write_import(manager, *parked, table, imported_at);
    if (!outcome) {
        put_back(state, std::move(*parked));
        return outcome;
    }
    if (auto st = manager.reload(); !st) return std::unexpected(st.error());
    common::log::info(kLogTarget, "phrase import: applied pack `{}` v{}: {} added, {} replaced, {} skipped", parked->pack.id,
                      parked->pack.version, outcome->added, outcome->replaced, outcome->skipped);
    if (env.emit) env.emit("phrases-changed", nullptr);
    return outcome;
}

} // namespace corvane
