#include "scripted.h"

#include <algorithm>

namespace transcribe_impl {
namespace {

class ScriptReader {
public:
    ScriptReader(const GgufFile& file, std::string& error) : file_(file), error_(error) {}

    bool ok() const { return error_.empty(); }

    void string(const char* key, std::string& out) {
        if (auto* v = find(key)) {
            if (auto* s = v->as_string()) out = *s;
            else fail(key, "a string");
        }
    }
    void optional_string(const char* key, std::optional<std::string>& out) {
        if (auto* v = find(key)) {
            if (auto* s = v->as_string()) out = *s;
            else fail(key, "a string");
        }
    }
    void boolean(const char* key, bool& out) {
        if (auto* v = find(key)) {
            if (auto b = v->as_bool()) out = *b;
            else fail(key, "a boolean");
        }
    }
    void u32(const char* key, uint32_t& out) {
        if (auto* v = find(key)) {
            if (auto n = v->as_u32()) out = *n;
            else fail(key, "an unsigned 32-bit integer");
        }
    }
    void u64(const char* key, uint64_t& out) {
        if (auto* v = find(key)) {
            if (auto n = v->as_i64(); n && *n >= 0) out = uint64_t(*n);
            else fail(key, "a non-negative integer");
        }
    }
    void strings(const char* key, std::vector<std::string>& out) {
        if (auto* v = find(key)) {
            if (!read_strings(*v, out)) fail(key, "an array of strings");
        }
    }
    void u32s(const char* key, std::vector<uint32_t>& out) {
        if (auto* v = find(key)) {
            auto* arr = v->as_array();
            if (!arr) return fail(key, "an array of unsigned 32-bit integers");
            for (auto& item : *arr) {
                auto n = item.as_u32();
                if (!n) return fail(key, "an array of unsigned 32-bit integers");
                out.push_back(*n);
            }
        }
    }
    void tags(const char* key, std::vector<uint32_t>& out) {
        std::vector<std::string> texts;
        strings(key, texts);
        for (auto& t : texts) {
            auto tag = tag_from_text(t);
            if (!tag) return fail(key, "an array of four-character tags");
            out.push_back(*tag);
        }
    }
    void runs(const char* key, std::vector<std::vector<std::string>>& out) {
        auto* v = find(key);
        if (!v) return;
        auto* arr = v->as_array();
        if (!arr) return fail(key, "an array of runs");
        for (auto& item : *arr) {
            if (auto* s = item.as_string()) {
                out.push_back({*s});
                continue;
            }
            std::vector<std::string> segments;
            if (!read_strings(item, segments)) return fail(key, "an array of strings or of arrays of strings");
            out.push_back(std::move(segments));
        }
    }

private:
    const GgufValue* find(const char* key) const { return file_.find(key); }
    void fail(const char* key, const char* what) {
        if (error_.empty()) error_ = std::string("metadata '") + key + "' must be " + what;
    }
    static bool read_strings(const GgufValue& v, std::vector<std::string>& out) {
        auto* arr = v.as_array();
        if (!arr) return false;
        for (auto& item : *arr) {
            auto* s = item.as_string();
            if (!s) return false;
            out.push_back(*s);
        }
        return true;
    }

    const GgufFile& file_;
    std::string& error_;
};

std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    std::string cur;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n') {
            if (!cur.empty()) words.push_back(std::move(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) words.push_back(std::move(cur));
    return words;
}

uint32_t token_id(const std::string& text) {
    uint32_t h = 2166136261u;
    for (unsigned char c : text) h = (h ^ c) * 16777619u;
    return h % 50000u;
}

// Splits [start, end) in proportion to the weights.
std::vector<TimeSpan> share_time(int64_t start, int64_t end, const std::vector<size_t>& weights) {
    std::vector<TimeSpan> spans;
    size_t total = 0;
    for (auto w : weights) total += std::max<size_t>(w, 1);
    int64_t len = end - start;
    size_t acc = 0;
    for (auto w : weights) {
        int64_t s = start + (total ? int64_t(double(len) * double(acc) / double(total)) : 0);
        acc += std::max<size_t>(w, 1);
        int64_t e = start + (total ? int64_t(double(len) * double(acc) / double(total)) : 0);
        spans.push_back({s, e});
    }
    return spans;
}

bool contains(const std::vector<std::string>& list, const std::string& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

} // namespace

std::optional<uint32_t> tag_from_text(const std::string& text) {
    if (text.size() != 4) return std::nullopt;
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= uint32_t(uint8_t(text[i])) << (8 * i);
    return v;
}

std::string tag_to_text(uint32_t tag) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        char c = char((tag >> (8 * i)) & 0xFF);
        s += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return s;
}

std::optional<Script> parse_script(const GgufFile& file, std::string& error) {
    Script s;
    error.clear();
    ScriptReader r(file, error);
    r.string("general.name", s.name);
    r.string("scripted.reported_arch", s.reported_arch);
    r.string("scripted.variant", s.variant);
    r.strings("scripted.languages", s.languages);
    r.strings("scripted.tasks", s.tasks);
    r.boolean("scripted.supports_language_detect", s.language_detect);
    r.boolean("scripted.supports_translate", s.translate);
    r.boolean("scripted.supports_streaming", s.streaming);
    std::vector<uint32_t> features;
    r.u32s("scripted.features", features);
    for (auto f : features)
        if (f < 32) s.features |= 1u << f;
    r.tags("scripted.run_extensions", s.run_extensions);
    r.tags("scripted.stream_extensions", s.stream_extensions);
    r.u64("scripted.max_samples", s.max_samples);
    r.u32("scripted.load_status", s.load_status);
    r.u32("scripted.session_status", s.session_status);
    r.runs("scripted.runs", s.runs);
    r.u32s("scripted.run_statuses", s.run_statuses);
    r.string("scripted.detected_language", s.detected_language);
    r.u32("scripted.timestamp_kind", s.timestamp_kind);
    r.strings("scripted.stream_committed", s.stream_committed);
    r.strings("scripted.stream_tentative", s.stream_tentative);
    r.optional_string("scripted.stream_final", s.stream_final);
    r.u32("scripted.stream_begin_status", s.stream_begin_status);
    r.u32s("scripted.stream_feed_statuses", s.stream_feed_statuses);
    r.u32("scripted.stream_finalize_status", s.stream_finalize_status);
    if (!r.ok()) return std::nullopt;
    if (s.tasks.empty()) {
        s.tasks.push_back("transcribe");
        if (s.translate) s.tasks.push_back("translate");
    }
    return s;
}

uint32_t check_request(const Script& script, const RunRequest& request, std::string& detail) {
    if (request.language && !request.language->empty() && !script.languages.empty() &&
        !contains(script.languages, *request.language)) {
        detail = "language '" + *request.language + "' is not one of this model's languages";
        return 10;
    }
    if (request.translate) {
        if (!script.translate) {
            detail = "this model does not translate";
            return 11;
        }
        std::string target = request.target_language.value_or("en");
        if (target != "en") {
            detail = "this model translates only into 'en', not '" + target + "'";
            return 11;
        }
    }
    return 0;
}

RunOutput scripted_output(const Script& script, const std::vector<std::string>& segments, const RunRequest& request,
                          int64_t n_samples, bool& truncated) {
    RunOutput out;
    truncated = false;
    std::vector<std::string> texts = segments;
    if (request.single_segment && texts.size() > 1) {
        std::string joined;
        for (auto& t : texts) joined += t;
        texts = {joined};
    }
    if (request.max_words >= 0) {
        size_t left = size_t(request.max_words);
        std::vector<std::string> kept;
        for (auto& t : texts) {
            auto words = split_words(t);
            if (words.size() <= left) {
                left -= words.size();
                kept.push_back(t);
                continue;
            }
            truncated = true;
            std::string cut = (!t.empty() && t.front() == ' ') ? " " : "";
            for (size_t i = 0; i < left; ++i) cut += (i ? " " : "") + words[i];
            if (left) kept.push_back(cut);
            break;
        }
        texts = std::move(kept);
    }

    const int64_t audio_ms = n_samples / 16;
    std::vector<size_t> weights;
    for (auto& t : texts) weights.push_back(t.size());
    auto spans = share_time(0, audio_ms, weights);
    for (size_t i = 0; i < texts.size(); ++i) {
        out.text += texts[i];
        SegmentOut seg;
        seg.text = texts[i];
        if (request.timestamps) seg.span = spans[i];
        seg.first_token = int32_t(out.tokens.size());
        auto words = split_words(texts[i]);
        std::vector<size_t> ww;
        for (auto& w : words) ww.push_back(w.size());
        auto wspans = share_time(spans[i].start_ms, spans[i].end_ms, ww);
        for (size_t k = 0; k < words.size(); ++k) {
            TimeSpan span = request.timestamps ? wspans[k] : TimeSpan{};
            if (request.word_details) out.words.push_back({words[k], span, int64_t(i)});
            if (request.token_details) {
                int64_t word_index = request.word_details ? int64_t(out.words.size()) - 1 : -1;
                out.tokens.push_back({(k ? " " : "") + words[k], token_id(words[k]), span, word_index});
            }
        }
        seg.n_tokens = int32_t(out.tokens.size()) - seg.first_token;
        out.segments.push_back(std::move(seg));
    }
    if (request.language && !request.language->empty()) out.detected_language = *request.language;
    else if (script.language_detect) out.detected_language = script.detected_language;
    out.timestamp_kind = request.timestamps ? script.timestamp_kind : 0;
    return out;
}

} // namespace transcribe_impl
