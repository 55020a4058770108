// The settings store: settings_store.json held in memory, read once, saved 100 ms after the last
// change, at exit, and before save_settings answers; and the process-wide settings access built on
// it. What a start finds and must keep (a copy of a stored value that does not read, the key file
// that protects API keys stored in the clear by older versions) is written by the store's writer
// just before the text that needs it, so that no reader, the GTK thread included, waits for the
// disk.
#include "settings/settings_json.h"

#include "common/fatal.h"
#include "common/file_layer.h"
#include "common/files.h"
#include "common/log.h"
#include "common/strict_json.h"
#include "common/thread_pool.h"

#include <fmt/core.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace corvane {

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
    std::shared_ptr<common::FileLayer> files;
    common::Clock::Duration delay;
    SecretBox secrets; // its own lock, taken under mu while keys are read or written

    // Lock order, where two locks are held together: change_mu, then mu, then save_mu; mu, then the
    // secret box's lock; write_mu, then save_mu. write_mu is never taken while mu is held, so that
    // no reader waits for the disk.
    //
    // change_mu is held by every change of the record (write_settings, update_settings,
    // save_settings, load_or_create_app_settings) from its read of the record to the end of its
    // file write, if it makes one: changes come one at a time, in order. Readers never take it.
    std::recursive_mutex change_mu;

    // A text of the store and the generation it was made in (later texts have higher ones).
    struct Text {
        std::uint64_t generation = 0;
        std::shared_ptr<const std::string> bytes; // none: nothing was staged since the file was read
        bool keys_in_the_clear = false; // API keys that are protected only as the text is written
    };

    // mu guards what readers read; it is held briefly, never across a file write.
    std::mutex mu;
    nlohmann::json doc = nlohmann::json::object(); // the file's members
    // The record that the current "settings" value reads as (after migrations); dropped by every
    // change, so the next read goes through the reader and the migrations again.
    std::optional<AppSettings> cache;
    Text latest;                  // the text of doc, once it changed: what a delayed save writes
    std::uint64_t generation = 0; // the generation of the last text made

    // save_mu (after mu) guards the state of the delayed save below.
    std::mutex save_mu;
    std::condition_variable save_cv;
    bool dirty = false;
    bool stop = false;
    int saves_running = 0;
    std::uint64_t sets = 0; // bumped by every staged change
    common::Clock::Instant last_set{};
    std::uint64_t saves = 0;
    // The store's text as it was read, to keep aside before anything replaces its settings value,
    // which does not read (why); kept by the next file write, before its own text.
    struct UnreadableCopy {
        std::shared_ptr<const std::string> text;
        std::string why;
    };
    std::optional<UnreadableCopy> unreadable_copy;

    // write_mu orders the file writes of the saver, of flush and of save_settings: one at a time, and
    // never a text over a newer one.
    std::mutex write_mu;
    std::atomic<std::uint64_t> written_generation{0}; // written under write_mu

    std::thread saver;

    Impl(fs::path f, SettingsStoreOptions o)
        : file(std::move(f)), clock(o.clock ? std::move(o.clock) : common::real_clock()),
          files(o.files ? std::move(o.files) : common::real_file_layer()), delay(o.save_delay),
          secrets(o.key_file.empty() ? SecretBox::default_key_file() : common::Result<fs::path>(o.key_file)) {}

    // ---- the file at start ----

    // Temporary files of the store that a crash, a kill or a power cut left (a save still under
    // way in another process keeps its own).
    void remove_abandoned_temporary_files() {
        const auto removed = common::remove_abandoned_temporary_files(file);
        if (!removed.empty())
            common::log::info(kLogTarget, "Removed {} temporary settings files that an earlier run left in {}", removed.size(),
                              file.parent_path().string());
    }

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

    // Under mu: the store's text is to be copied aside before the next file write, because its
    // settings value does not read. The first such text is the one kept.
    void keep_unreadable_value(const std::string& why) {
        std::lock_guard s(save_mu);
        if (!unreadable_copy) unreadable_copy = UnreadableCopy{std::make_shared<const std::string>(store_text(doc)), why};
    }

    // Under write_mu, before a file write: the copy of an unreadable settings value, when one is
    // still to be kept. When it cannot be written, nothing may replace the value: the answer is why.
    common::Status write_unreadable_copy() {
        std::optional<UnreadableCopy> copy;
        {
            std::lock_guard s(save_mu);
            copy = unreadable_copy;
        }
        if (!copy) return {};
        const fs::path aside = backup_path();
        if (auto written = common::write_file_atomic(*files, aside, *copy->text, kFileMode); !written)
            return common::err(fmt::format("The stored settings cannot be read ({}) and no copy of them could be kept, so they "
                                           "are left as they are: {}",
                                           copy->why, written.error()));
        common::log::warn(kLogTarget, "The stored settings cannot be read ({}); a copy was kept in {} and defaults are used",
                          copy->why, aside.string());
        std::lock_guard s(save_mu);
        unreadable_copy.reset();
        return {};
    }

    // ---- in-memory store (under mu) ----

    // The record's stored value: its API keys protected.
    common::Result<nlohmann::json> value_of(const AppSettings& s) { return app_settings_to_value(s, secrets); }

    // Under mu: the stored value of a change that the writer saves. The keys that the store holds
    // in the clear already (an older version stored them so) stay so: the writer protects them, and
    // makes the key file when there is none, before it writes the text.
    common::Result<nlohmann::json> staged_value_of(const AppSettings& s) {
        auto it = doc.find(kSettingsKey);
        const TextMap held = it != doc.end() ? keys_in_the_clear(*it) : TextMap{};
        return app_settings_to_value(s, secrets, &held);
    }

    // The store's text with `value` under "settings" and the other members as they are: made once
    // per change, for the size check and for the file. The store is left as it was; the text is
    // refused when it is larger than what a start reads back.
    common::Result<Text> text_with(nlohmann::json& value) {
        auto it = doc.find(kSettingsKey);
        const bool had = it != doc.end();
        if (had) std::swap(*it, value);
        else doc[kSettingsKey] = std::move(value);
        auto bytes = std::make_shared<const std::string>(store_text(doc));
        const bool clear = !keys_in_the_clear(doc[kSettingsKey]).empty();
        if (had) {
            std::swap(doc[kSettingsKey], value);
        } else {
            value = std::move(doc[kSettingsKey]);
            doc.erase(kSettingsKey);
        }
        if (bytes->size() > kMaxStoreBytes)
            return common::err(fmt::format("The settings are too large to save: {} bytes, more than the {} bytes a "
                                           "start reads back",
                                           bytes->size(), kMaxStoreBytes));
        return Text{++generation, std::move(bytes), clear};
    }

    // Makes `value` (whose text is `text`) what readers read.
    void install(nlohmann::json value, Text text) {
        doc[kSettingsKey] = std::move(value);
        latest = std::move(text);
        cache.reset();
    }

    // Stores the record in memory and schedules its save, when it can be stored: its API keys
    // protected, and the whole store no larger than what a start reads back. Otherwise the store
    // stays as it was and the answer says why.
    common::Status stage(const AppSettings& s) {
        auto value = staged_value_of(s);
        if (!value) return std::unexpected(value.error());
        auto text = text_with(*value);
        if (!text) return std::unexpected(text.error());
        install(std::move(*value), std::move(*text));
        {
            std::lock_guard lock(save_mu);
            dirty = true;
            ++sets;
            last_set = clock->now();
        }
        save_cv.notify_all();
        return {};
    }

    // A change that is not written out at once: refused changes are logged.
    void set(const AppSettings& s) {
        if (auto staged = stage(s); !staged) common::log::error(kLogTarget, "Failed to save settings: {}", staged.error());
    }

    // ---- reading (under mu) ----

    // The stored settings value as a record, with the tree it was read from. None when the store
    // holds no value or the value does not read: the defaults are stored, in the second case once a
    // copy of the store is kept aside; warn: log why it does not read.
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
            keep_unreadable_value(why);
            set(default_app_settings());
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

    AppSettings current() {
        std::lock_guard lock(mu);
        return read_current();
    }

    // ---- saving ----

    // The file holds the current members.
    bool all_written() {
        std::uint64_t gen = 0;
        {
            std::lock_guard lock(mu);
            gen = latest.generation;
        }
        return written_generation.load() >= gen;
    }

    // Writes a text of the store unless a later one was written already, after the copy of an
    // unreadable settings value that waits to be kept. No lock but write_mu is held: readers go on
    // while the disk works.
    common::Status write_text(const Text& text) {
        {
            std::lock_guard w(write_mu);
            if (text.generation <= written_generation.load()) return {};
            std::error_code ec;
            fs::create_directories(file.parent_path(), ec);
            if (auto kept = write_unreadable_copy(); !kept) return kept;
            if (auto r = common::write_file_atomic(*files, file, *text.bytes, kFileMode); !r) return r;
            written_generation = text.generation;
        }
        std::lock_guard s(save_mu);
        ++saves;
        return {};
    }

    // save_settings, with change_mu held: the record is written before readers see it, so that what
    // the program shows is what the next start reads. When the write fails, the store keeps what it
    // had and the answer is the write's error.
    common::Status commit(const AppSettings& s) {
        // The keys are protected before mu is taken: their first protection makes the key file.
        auto made = value_of(s);
        if (!made) return std::unexpected(made.error());
        nlohmann::json value = std::move(*made);
        Text text;
        {
            std::lock_guard lock(mu);
            auto with = text_with(value);
            if (!with) return std::unexpected(with.error());
            text = std::move(*with);
        }
        if (auto written = write_text(text); !written)
            return common::err(fmt::format("Failed to save settings: {}", written.error()));
        {
            std::lock_guard lock(mu);
            install(std::move(value), std::move(text));
        }
        // Every change before this one (change_mu) is in the text just written.
        std::lock_guard save(save_mu);
        dirty = false;
        return {};
    }

    // The latest text with every API key protected. Keys that the store holds in the clear are
    // protected here, after the key file is made with no lock of the store held; the text in which
    // they are is then replaced by a newer one. Until it is written, the file keeps what it held.
    common::Result<Text> protected_latest(Text text) {
        if (!text.keys_in_the_clear) return text;
        if (auto made = secrets.make_key(); !made) return common::err(key_not_stored_securely(made.error()));
        std::lock_guard lock(mu);
        if (!latest.keys_in_the_clear) return latest;
        nlohmann::json value = doc[kSettingsKey];
        if (auto sealed = protect_keys_in_the_clear(value, secrets); !sealed) return std::unexpected(sealed.error());
        auto with = text_with(value);
        if (!with) return std::unexpected(with.error());
        install(std::move(value), std::move(*with));
        return latest;
    }

    // Writes the current members when they changed since the last write; a failure is logged and
    // answered.
    common::Status save_now() {
        Text text;
        {
            std::lock_guard lock(mu);
            std::lock_guard s(save_mu);
            text = latest;
            dirty = false;
            ++saves_running;
        }
        auto ready = protected_latest(std::move(text));
        auto written = !ready ? common::Status(std::unexpected(ready.error()))
                       : ready->bytes ? write_text(*ready)
                                      : common::Status{};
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
            const std::uint64_t seen = sets;
            const auto due = last_set + delay;
            const auto now = clock->now();
            if (now < due) {
                // Each set restarts the wait. The wait also ends once the clock has reached `due`:
                // the clock may move between the look above and the start of the wait.
                clock->wait_for(save_cv, lock, due - now, [&] { return stop || sets != seen || clock->now() >= due; });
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
    impl_->remove_abandoned_temporary_files();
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

AppSettings SettingsStore::get_settings() { return impl_->current(); }

common::Status SettingsStore::write_settings(const AppSettings& settings) {
    std::lock_guard change(impl_->change_mu);
    std::lock_guard lock(impl_->mu);
    return impl_->stage(settings);
}

common::Result<AppSettings> SettingsStore::update_settings(const std::function<void(AppSettings&)>& change) {
    std::lock_guard changing(impl_->change_mu);
    AppSettings s = impl_->current();
    change(s);
    std::lock_guard lock(impl_->mu);
    if (auto st = impl_->stage(s); !st) return std::unexpected(st.error());
    return s;
}

common::Status SettingsStore::save_settings(const SettingsChange& change) {
    std::lock_guard changing(impl_->change_mu);
    AppSettings s = impl_->current();
    const AppSettings before = s;
    if (auto st = change(s); !st) return st;
    // Nothing changed and nothing waits for a save: the file holds the record already.
    if (s == before && impl_->all_written()) return {};
    return impl_->commit(s);
}

AppSettings SettingsStore::load_or_create_app_settings() {
    std::lock_guard change(impl_->change_mu);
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
