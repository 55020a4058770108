// The settings store: settings_store.json held in memory, read once, saved 100 ms after the last
// change and at exit; and the process-wide settings access built on it.
#include "settings/settings_json.h"

#include "common/fatal.h"
#include "common/files.h"
#include "common/log.h"
#include "common/strict_json.h"
#include "common/thread_pool.h"

#include <fmt/core.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace corvane {

static constexpr std::string_view kLogTarget = "corvane_app_lib::settings";

namespace {

constexpr std::string_view kStoreFileName = "settings_store.json";
constexpr std::string_view kSettingsKey = "settings";
constexpr std::uint64_t kMaxStoreBytes = 64ull << 20;
constexpr unsigned kFileMode = 0600;

// The file's layout: two spaces per level. A text that is not valid UTF-8 (a device name, say) is
// written with replacement characters rather than stopping every later save.
std::string store_text(const nlohmann::json& doc) {
    return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

struct SettingsStore::Impl {
    fs::path file;
    std::shared_ptr<common::Clock> clock;
    common::Clock::Duration delay;
    SecretBox secrets; // its own lock, taken under mu while keys are read or written

    // Lock order, where two locks are held together: mu, then save_mu (stage, save_now); mu, then
    // write_mu (save_settings writes while it holds mu); mu, then the secret box's lock. save_mu and
    // write_mu are never held together.
    //
    // mu guards doc and cache; held across a caller's read, change and write (update_settings,
    // save_settings).
    std::recursive_mutex mu;
    nlohmann::json doc = nlohmann::json::object(); // the file's members
    // The record that the current "settings" value reads as (after migrations); dropped by every
    // write_settings, so the next read goes through the reader and the migrations again.
    std::optional<AppSettings> cache;

    // save_mu (after mu) guards the save state below.
    std::mutex save_mu;
    std::condition_variable save_cv;
    bool dirty = false;
    bool stop = false;
    int saves_running = 0;
    std::uint64_t generation = 0; // bumped by every set
    common::Clock::Instant last_set{};
    std::uint64_t saves = 0;

    // write_mu orders the file writes of the saver and of flush (and guards written_generation).
    std::mutex write_mu;
    std::uint64_t written_generation = 0;

    std::thread saver;

    Impl(fs::path f, SettingsStoreOptions o)
        : file(std::move(f)), clock(o.clock ? std::move(o.clock) : common::real_clock()), delay(o.save_delay),
          secrets(o.key_file.empty() ? SecretBox::default_key_file() : common::Result<fs::path>(o.key_file)) {}

    // ---- backups ----

    fs::path backup_path() const { return common::free_aside_path(file, ".unreadable", clock->system_now()); }

    void load_file() {
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(file, ec))) return;
        std::string why;
        // A link to the settings file is followed (the next save replaces it by the file itself).
        auto text = common::read_regular_file(file, kMaxStoreBytes, common::Links::Follow);
        if (!text) {
            why = text.error().text;
        } else {
            try {
                // The depth is checked before anything walks the document by recursion (every
                // save writes it out again).
                auto parsed = nlohmann::json::parse(*text);
                auto depth = common::json::check_depth(parsed);
                if (!depth) {
                    why = depth.error().to_string();
                } else if (parsed.is_object()) {
                    doc = std::move(parsed);
                    return;
                } else {
                    why = "it does not hold a JSON object";
                }
            } catch (const nlohmann::json::exception& e) {
                why = e.what();
            }
        }
        // Keep the unreadable file as it is, aside, before the store starts from nothing.
        fs::path aside = backup_path();
        fs::rename(file, aside, ec);
        if (ec) {
            common::log::error(kLogTarget, "The settings file {} cannot be read ({}) nor moved aside ({})", file.string(), why,
                               ec.message());
            return;
        }
        common::log::warn(kLogTarget, "The settings file {} cannot be read ({}); it was moved to {} and defaults are used",
                          file.string(), why, aside.string());
    }

    // Copies the store's text aside because its settings value does not read. False when no copy
    // could be made.
    bool back_up_unreadable_value(const std::string& why) {
        fs::path aside = backup_path();
        auto written = common::write_file_atomic(aside, store_text(doc), kFileMode);
        if (!written) {
            common::log::error(kLogTarget, "The stored settings cannot be read ({}) and no copy could be kept ({}); defaults are "
                                           "used and the stored value is left as it is", why, written.error());
            return false;
        }
        common::log::warn(kLogTarget, "The stored settings cannot be read ({}); a copy was kept in {} and defaults are used", why,
                          aside.string());
        return true;
    }

    // ---- in-memory store ----

    // What stood under "settings" before a record was staged.
    struct Previous {
        std::optional<nlohmann::json> value; // none: nothing was stored
    };
    // A record put under "settings": the store's text with it, and what it replaced.
    struct Staged {
        std::string text;
        Previous previous;
        std::uint64_t generation = 0;
    };

    void put_back(Previous previous) {
        if (previous.value) doc[kSettingsKey] = std::move(*previous.value);
        else doc.erase(kSettingsKey);
    }

    // Puts the record under "settings" and schedules its save, when it can be stored: its API keys
    // protected, and the whole store no larger than what a later start reads back. Otherwise the
    // store stays as it was and the answer says why.
    common::Result<Staged> stage(const AppSettings& s) {
        auto value = app_settings_to_value(s, secrets);
        if (!value) return std::unexpected(value.error());
        Staged staged;
        if (auto it = doc.find(kSettingsKey); it != doc.end()) staged.previous.value = std::move(*it);
        doc[kSettingsKey] = std::move(*value);
        staged.text = store_text(doc);
        if (staged.text.size() > kMaxStoreBytes) {
            put_back(std::move(staged.previous));
            return common::err(fmt::format("The settings are too large to save: {} bytes, more than the {} bytes a "
                                           "start reads back",
                                           staged.text.size(), kMaxStoreBytes));
        }
        {
            std::lock_guard lock(save_mu);
            dirty = true;
            staged.generation = ++generation;
            last_set = clock->now();
        }
        save_cv.notify_all();
        return staged;
    }

    // A change that is not written out at once: refused changes are logged.
    void set(const AppSettings& s) {
        if (auto staged = stage(s); !staged) common::log::error(kLogTarget, "Failed to save settings: {}", staged.error());
    }

    // ---- reading ----

    // The stored settings value as a record, with the tree it was read from. None when the store
    // holds no value (the defaults are stored) or the value does not read (the defaults are stored
    // once a copy of the store is kept aside); warn: log why it does not read.
    struct Stored {
        AppSettings rec;
        common::json::Node raw;
    };
    std::optional<Stored> read_stored(bool warn) {
        auto it = doc.find(kSettingsKey);
        if (it == doc.end()) {
            set(default_app_settings());
            return std::nullopt;
        }
        auto raw = common::json::from_document(*it);
        auto parsed = raw ? app_settings_from_value(*raw, secrets) : std::unexpected(raw.error());
        if (!parsed) {
            const std::string why = parsed.error().to_string();
            if (warn) common::log::warn(kLogTarget, "Failed to parse settings: {}", why);
            if (back_up_unreadable_value(why)) set(default_app_settings());
            return std::nullopt;
        }
        return Stored{std::move(*parsed), std::move(*raw)};
    }

    // Completes the provider list and keeps the record as the cache.
    AppSettings remember(AppSettings rec) {
        if (ensure_post_process_providers(rec)) set(rec);
        cache = rec;
        return rec;
    }

    // get_settings: the cached record, else the stored one with its migrations.
    AppSettings read_current() {
        if (cache) return *cache;
        auto stored = read_stored(false);
        if (!stored) return remember(default_app_settings());
        if (apply_settings_migrations(stored->rec, stored->raw)) set(stored->rec);
        return remember(std::move(stored->rec));
    }

    // load_or_create_app_settings at start-up: the stored record with its migrations and the
    // bindings that newer versions added, logged.
    AppSettings load_or_create() {
        auto stored = read_stored(true);
        if (!stored) return remember(default_app_settings());
        AppSettings& rec = stored->rec;
        common::log::debug(kLogTarget, "Found existing settings ({} bindings, schema v{})", rec.bindings.size(),
                           rec.settings_schema_version);
        bool changed = apply_settings_migrations(rec, stored->raw);
        for (const auto& [id, binding] : default_app_settings().bindings) {
            if (rec.bindings.contains(id)) continue;
            common::log::debug(kLogTarget, "Adding missing binding: {}", id);
            bindings_map_insert(rec.bindings, id, binding);
            changed = true;
        }
        if (changed) {
            common::log::debug(kLogTarget, "Settings updated with defaults/migrations");
            set(rec);
        }
        return remember(std::move(rec));
    }

    common::Status write(const AppSettings& s) {
        auto staged = stage(s);
        if (!staged) return std::unexpected(staged.error());
        cache.reset();
        return {};
    }

    // Stores the record and writes the file now. When the write fails, the store holds again what
    // it held before, so that what the program shows is what the next start reads.
    common::Status commit(const AppSettings& s) {
        const std::uint64_t before = current_generation();
        auto staged = stage(s);
        if (!staged) return std::unexpected(staged.error());
        if (auto written = write_text(staged->text, staged->generation); !written) {
            put_back(std::move(staged->previous));
            settle(before, staged->generation);
            return common::err(fmt::format("Failed to save settings: {}", written.error()));
        }
        settle(staged->generation, staged->generation);
        cache.reset();
        return {};
    }

    // ---- saving ----

    std::uint64_t current_generation() {
        std::lock_guard lock(save_mu);
        return generation;
    }

    // The file holds the current members (taken under mu, so no set comes in between).
    bool all_written() {
        const std::uint64_t gen = current_generation();
        std::lock_guard w(write_mu);
        return written_generation == gen;
    }

    // Writes the store's text of generation `gen` unless a later one was written already.
    common::Status write_text(const std::string& text, std::uint64_t gen) {
        {
            std::lock_guard w(write_mu);
            if (gen <= written_generation) return {};
            std::error_code ec;
            fs::create_directories(file.parent_path(), ec);
            if (auto r = common::write_file_atomic(file, text, kFileMode); !r) return r;
            written_generation = gen;
        }
        std::lock_guard s(save_mu);
        ++saves;
        return {};
    }

    // After save_settings: the members of generation `now` are what the file holds when those of
    // `written` are (the write succeeded: the same generation; it failed: the members from before
    // were put back), and then no save is pending.
    void settle(std::uint64_t written, std::uint64_t now) {
        {
            std::lock_guard w(write_mu);
            if (written_generation != written) return;
            written_generation = now;
        }
        std::lock_guard s(save_mu);
        if (generation == now) dirty = false;
    }

    // Writes the current members when they changed since the last write; a failure is logged and
    // answered.
    common::Status save_now() {
        std::string text;
        std::uint64_t gen = 0;
        {
            std::lock_guard lock(mu);
            std::lock_guard s(save_mu);
            gen = generation;
            dirty = false;
            ++saves_running;
            text = store_text(doc);
        }
        auto written = write_text(text, gen);
        if (!written) common::log::error(kLogTarget, "Failed to save settings: {}", written.error());
        {
            std::lock_guard s(save_mu);
            --saves_running;
        }
        save_cv.notify_all();
        if (!written) return common::err(fmt::format("Failed to save settings: {}", written.error()));
        return {};
    }

    void saver_loop() {
        std::unique_lock lock(save_mu);
        while (true) {
            save_cv.wait(lock, [&] { return stop || dirty; });
            if (stop) return;
            const std::uint64_t gen = generation;
            const auto due = last_set + delay;
            const auto now = clock->now();
            if (now < due) {
                // Each set restarts the wait. The wait also ends once the clock has reached `due`:
                // the clock may move between the look above and the start of the wait.
                clock->wait_for(save_cv, lock, due - now, [&] { return stop || generation != gen || clock->now() >= due; });
                continue;
            }
            lock.unlock();
            (void)save_now(); // logged
            lock.lock();
        }
    }
};

SettingsStore::SettingsStore(fs::path file, SettingsStoreOptions options)
    : impl_(std::make_unique<Impl>(std::move(file), std::move(options))) {
    impl_->load_file();
    impl_->saver = common::spawn_named("corvane-settings", kLogTarget, [impl = impl_.get()] { impl->saver_loop(); });
}

SettingsStore::~SettingsStore() {
    {
        std::lock_guard lock(impl_->save_mu);
        impl_->stop = true;
    }
    impl_->save_cv.notify_all();
    if (impl_->saver.joinable()) impl_->saver.join();
    (void)impl_->save_now(); // logged
}

AppSettings SettingsStore::get_settings() {
    std::lock_guard lock(impl_->mu);
    return impl_->read_current();
}

common::Status SettingsStore::write_settings(const AppSettings& settings) {
    std::lock_guard lock(impl_->mu);
    return impl_->write(settings);
}

common::Result<AppSettings> SettingsStore::update_settings(const std::function<void(AppSettings&)>& change) {
    std::lock_guard lock(impl_->mu);
    AppSettings s = impl_->read_current();
    change(s);
    if (auto st = impl_->write(s); !st) return std::unexpected(st.error());
    return s;
}

common::Status SettingsStore::save_settings(const SettingsChange& change) {
    std::lock_guard lock(impl_->mu);
    AppSettings s = impl_->read_current();
    const AppSettings before = s;
    if (auto st = change(s); !st) return st;
    // Nothing changed and nothing waits for a save: the file holds the record already.
    if (s == before && impl_->all_written()) return {};
    return impl_->commit(s);
}

AppSettings SettingsStore::load_or_create_app_settings() {
    std::lock_guard lock(impl_->mu);
    return impl_->load_or_create();
}

common::Status SettingsStore::flush() { return impl_->save_now(); }

const fs::path& SettingsStore::path() const { return impl_->file; }

std::uint64_t SettingsStore::saves_completed() const {
    std::lock_guard lock(impl_->save_mu);
    return impl_->saves;
}

void SettingsStore::wait_idle() {
    std::unique_lock lock(impl_->save_mu);
    impl_->save_cv.wait(lock, [&] { return !impl_->dirty && impl_->saves_running == 0; });
}

// ---- the process-wide store ----------------------------------------------------------------------

namespace {

std::mutex g_mu;
std::shared_ptr<SettingsStore> g_store;

std::shared_ptr<SettingsStore> current_store() {
    std::shared_ptr<SettingsStore> store;
    {
        std::lock_guard lock(g_mu);
        store = g_store;
    }
    // Outside the lock: the fatal exit flushes the store, which takes it.
    if (!store) common::fatal("Failed to initialize store: the settings store has not been opened");
    return store;
}

} // namespace

void open_settings_store(const fs::path& data_dir, SettingsStoreOptions options) {
    static std::once_flag exit_hook;
    std::call_once(exit_hook, [] {
        std::atexit([] { close_settings_store(); });
        // A start-up that ends in fatal still saves a change that waits for its delayed save.
        common::before_fatal_exit(+[] { (void)flush_settings_store(); }); // a failure is logged
    });
    const fs::path path = data_dir / kStoreFileName;
    std::shared_ptr<SettingsStore> old;
    {
        std::lock_guard lock(g_mu);
        if (g_store && g_store->path() == path) return;
        old = std::move(g_store);
        g_store = std::make_shared<SettingsStore>(path, std::move(options));
    }
    // `old` saves its pending changes as it goes.
}

void close_settings_store() {
    std::shared_ptr<SettingsStore> old;
    {
        std::lock_guard lock(g_mu);
        old = std::move(g_store);
    }
}

common::Status flush_settings_store() {
    std::shared_ptr<SettingsStore> s;
    {
        std::lock_guard lock(g_mu);
        s = g_store;
    }
    return s ? s->flush() : common::Status{};
}

SettingsStore& settings_store() { return *current_store(); }

AppSettings get_settings() { return current_store()->get_settings(); }
common::Status write_settings(const AppSettings& settings) { return current_store()->write_settings(settings); }
common::Result<AppSettings> update_settings(const std::function<void(AppSettings&)>& change) {
    return current_store()->update_settings(change);
}
common::Status save_settings(const SettingsChange& change) { return current_store()->save_settings(change); }
AppSettings load_or_create_app_settings() { return current_store()->load_or_create_app_settings(); }

} // namespace corvane
