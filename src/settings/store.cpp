// The settings store: settings_store.json held in memory, read once, saved 100 ms after the last
// change and at exit; and the process-wide settings access built on it.
#include "settings/settings_json.h"

#include "common/fatal.h"
#include "common/files.h"
#include "common/log.h"
#include "common/strict_json.h"
#include "common/thread_pool.h"

#include <fmt/chrono.h>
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

    // Lock order, where two locks are held together: mu, then save_mu (set, save_now); mu, then the
    // secret box's lock. write_mu is always taken alone.
    //
    // mu guards doc and cache; held across a caller's read, change and write (update_settings).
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
          secrets(o.key_file.empty() ? SecretBox::default_key_file() : o.key_file) {}

    // ---- backups ----

    fs::path backup_path() const {
        auto stamp = fmt::format("{:%Y%m%dT%H%M%SZ}", std::chrono::floor<std::chrono::seconds>(clock->system_now()));
        fs::path base = file;
        base += ".unreadable-" + stamp;
        fs::path p = base;
        std::error_code ec;
        for (int n = 1; fs::exists(fs::symlink_status(p, ec)); ++n) {
            p = base;
            p += fmt::format(".{}", n);
        }
        return p;
    }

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

    void set(const AppSettings& s) {
        doc[kSettingsKey] = app_settings_to_value(s, secrets);
        {
            std::lock_guard lock(save_mu);
            dirty = true;
            ++generation;
            last_set = clock->now();
        }
        save_cv.notify_all();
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

    void write(const AppSettings& s) {
        set(s);
        cache.reset();
    }

    // ---- saving ----

    // Writes the current members when they changed since the last write.
    void save_now() {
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
        bool wrote = false;
        {
            std::lock_guard w(write_mu);
            if (gen > written_generation) {
                std::error_code ec;
                fs::create_directories(file.parent_path(), ec);
                auto r = common::write_file_atomic(file, text, kFileMode);
                if (r) {
                    written_generation = gen;
                    wrote = true;
                } else {
                    common::log::error(kLogTarget, "Failed to save settings: {}", r.error());
                }
            }
        }
        {
            std::lock_guard s(save_mu);
            --saves_running;
            if (wrote) ++saves;
        }
        save_cv.notify_all();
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
            save_now();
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
    impl_->save_now();
}

AppSettings SettingsStore::get_settings() {
    std::lock_guard lock(impl_->mu);
    return impl_->read_current();
}

void SettingsStore::write_settings(const AppSettings& settings) {
    std::lock_guard lock(impl_->mu);
    impl_->write(settings);
}

AppSettings SettingsStore::update_settings(const std::function<void(AppSettings&)>& change) {
    std::lock_guard lock(impl_->mu);
    AppSettings s = impl_->read_current();
    change(s);
    impl_->write(s);
    return s;
}

AppSettings SettingsStore::load_or_create_app_settings() {
    std::lock_guard lock(impl_->mu);
    return impl_->load_or_create();
}

void SettingsStore::flush() { impl_->save_now(); }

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
        common::before_fatal_exit(&flush_settings_store);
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

void flush_settings_store() {
    std::shared_ptr<SettingsStore> s;
    {
        std::lock_guard lock(g_mu);
        s = g_store;
    }
    if (s) s->flush();
}

SettingsStore& settings_store() { return *current_store(); }

AppSettings get_settings() { return current_store()->get_settings(); }
void write_settings(const AppSettings& settings) { current_store()->write_settings(settings); }
AppSettings update_settings(const std::function<void(AppSettings&)>& change) { return current_store()->update_settings(change); }
AppSettings load_or_create_app_settings() { return current_store()->load_or_create_app_settings(); }

} // namespace corvane
