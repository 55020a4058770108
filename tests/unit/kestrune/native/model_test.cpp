// Models, sessions and batch runs through the binding and the test build of the library.
#include "support/native_testbuild.h"
#include "support/paths.h"

#include "kestrune/native/model.h"
#include "kestrune/native/stream.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace {

using kestrune::native::NativeErrorKind;
using kestrune::native::NativeModel;
using kestrune::native::NativeRunOptions;
using kestrune::native::NativeSession;
using json = nlohmann::json;

std::shared_ptr<NativeModel> load(const std::string& fixture) {
    auto m = NativeModel::load(test_support::native_fixture(fixture), 0, 0);
    if (!m) ADD_FAILURE() << m.error().text();
    return m ? *m : nullptr;
}

std::unique_ptr<NativeSession> session_of(std::shared_ptr<NativeModel> model) {
    auto s = NativeSession::create(std::move(model));
    if (!s) ADD_FAILURE() << s.error().text();
    return s ? std::move(*s) : nullptr;
}

std::vector<float> audio(size_t n) { return std::vector<float>(n, 0.25f); }

template <class T>
T decode(const kestrune::native::Block16& block) {
    T v;
    static_assert(sizeof(T) <= 16);
    std::memcpy(&v, block.data(), sizeof(T));
    return v;
}

TEST(NativeModelLoad, AScriptedModelReportsWhatItsFileSays) {
    test_support::use_native_testbuild();
    auto model = load("scripted_basic");
    ASSERT_TRUE(model);
    EXPECT_EQ(model->backend(), "CPU");
    EXPECT_EQ(model->arch(), "scripted");
    EXPECT_EQ(model->variant(), "base");
    EXPECT_TRUE(model->supports(0));
    EXPECT_FALSE(model->supports(1));
    EXPECT_TRUE(model->accepts_ext_kind(kestrune::native::kStreamStage, kestrune::native::kParakeetBufferedTag));
    EXPECT_FALSE(model->accepts_ext_kind(kestrune::native::kStreamStage, TRANSCRIBE_TAG('A', 'B', 'C', 'D')));
    EXPECT_FALSE(model->stream_active());

    auto caps = model->capabilities();
    ASSERT_TRUE(caps) << caps.error().text();
    EXPECT_EQ(caps->languages, (std::vector<std::string>{"en", "de", "fr"}));
    EXPECT_EQ(caps->second_list, (std::vector<std::string>{"transcribe", "translate"}));
    EXPECT_TRUE(caps->supports_language_detect);
    EXPECT_TRUE(caps->supports_translate);
    EXPECT_TRUE(caps->supports_streaming);
    EXPECT_EQ(caps->capability_kind, 2);
    EXPECT_EQ(caps->flags_word, 1u);
}

TEST(NativeModelLoad, FailuresNameTheFileAndTheReason) {
    test_support::use_native_testbuild();
    test_support::TempDir dir;
    std::ofstream(dir / "notes.gguf") << "not a model";
    auto basic = test_support::native_fixture("scripted_basic");
    {
        std::ifstream in(basic, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        std::ofstream(dir / "cut.gguf", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    struct Case {
        std::filesystem::path path;
        NativeErrorKind kind;
        std::string text;
    };
    auto missing = dir / "missing.gguf";
    auto whisper = test_support::native_fixture("whisper_header");
    auto load8 = test_support::native_fixture("scripted_load_backend_failure");
    const Case cases[] = {
        {missing, NativeErrorKind::ModelFileNotFound,
         "model file not found: load " + missing.string() + ": No such file or directory (status 3)"},
        {dir / "notes.gguf", NativeErrorKind::ModelLoadFailed,
         "model load failed: load " + (dir / "notes.gguf").string() + ": not a GGUF file (status 5)"},
        {dir / "cut.gguf", NativeErrorKind::ModelLoadFailed, ""},
        {whisper, NativeErrorKind::ModelLoadFailed,
         "model load failed: load " + whisper.string() +
             ": unsupported model architecture 'whisper'; this build of the library runs only 'scripted' models "
             "(status 4)"},
        // Status 8 while devices exist: the plain back-end error.
        {load8, NativeErrorKind::Backend,
         "backend error: load " + load8.string() + ": the script fails this load (status 8)"},
    };
    for (const auto& c : cases) {
        auto r = NativeModel::load(c.path, 0, 0);
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error().kind, c.kind) << c.path;
        if (!c.text.empty()) {
            EXPECT_EQ(r.error().text(), c.text);
        } else {
            EXPECT_TRUE(r.error().text().ends_with("(status 6)")) << r.error().text();
        }
    }
}

// The bytes of a GGUF header that announces `kv_count` metadata entries, followed by `entry`.
std::string gguf_with(uint64_t kv_count, const std::string& entry) {
    std::string out = "GGUF";
    auto put = [&](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 0xFF);
    };
    put(3, 4);        // version
    put(0, 8);        // tensors
    put(kv_count, 8); // metadata entries
    return out + entry;
}

std::string key(const std::string& k) {
    std::string out;
    for (int i = 0; i < 8; ++i) out += char(((uint64_t)k.size() >> (8 * i)) & 0xFF);
    return out + k;
}

TEST(NativeModelLoad, HostileSizesInAModelFileAreCorruptNotAllocated) {
    test_support::use_native_testbuild();
    test_support::TempDir dir;
    const std::string u32_array_of_2_64 = std::string("\x09\0\0\0\x04\0\0\0", 8) + std::string(8, '\xFF');
    const std::string huge_string = std::string("\x08\0\0\0", 4) + std::string(8, '\x7F');
    const std::string files[] = {
        gguf_with(UINT64_MAX, ""),                                  // more entries than bytes
        gguf_with(1, key("general.architecture") + u32_array_of_2_64), // an array longer than the file
        gguf_with(1, key("general.architecture") + huge_string),    // a string longer than the file
        gguf_with(1, std::string(8, '\xFF')),                       // a key longer than the file
    };
    int i = 0;
    for (const auto& bytes : files) {
        auto path = dir / ("hostile" + std::to_string(i++) + ".gguf");
        std::ofstream(path, std::ios::binary) << bytes;
        auto r = NativeModel::load(path, 0, 0);
        ASSERT_FALSE(r) << path;
        EXPECT_TRUE(r.error().text().ends_with("(status 6)")) << r.error().text();
    }
}

// Metadata is held within one memory budget: arrays under keys the library does not use are read
// past by their sizes, and a file whose kept metadata needs more fails its load (a 20 MB file of
// small array elements once took 940 MB).
TEST(NativeModelLoad, MetadataIsReadWithinABudget) {
    test_support::use_native_testbuild();
    auto unused = NativeModel::load(test_support::native_fixture("unused_metadata"), 0, 0);
    ASSERT_TRUE(unused) << unused.error().text();
    EXPECT_EQ((*unused)->arch(), "scripted");
    const auto hostile_path = test_support::native_fixture("hostile_metadata");
    auto hostile = NativeModel::load(hostile_path, 0, 0);
    ASSERT_FALSE(hostile);
    EXPECT_EQ(hostile.error().kind, NativeErrorKind::ModelLoadFailed);
    EXPECT_EQ(hostile.error().text(), "model load failed: load " + hostile_path.string() +
                                          ": the model's metadata needs more than 16 MiB of memory (status 4)");
}

TEST(NativeModelLoad, WithoutDevicesTheBackendErrorCarriesTheModuleHint) {
    auto& c = test_support::use_native_testbuild();
    c.set_devices(nullptr, 0);
    auto path = test_support::native_fixture("scripted_basic");
    auto r = NativeModel::load(path, 0, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, NativeErrorKind::Backend);
    EXPECT_EQ(r.error().text(),
              "backend error: load " + path.string() +
                  ": no compute back end has been started (status 8); dynamic-backends builds require backend "
                  "modules to be loaded before model load. Call kestrune_native::init_backends_default() when modules "
                  "are bundled next to libtranscribe, or init_backends(dir) for a custom provider directory.");
}

TEST(NativeModelLoad, BadPathsFailBeforeTheLibraryIsAsked) {
    auto& c = test_support::use_native_testbuild();
    auto r = NativeModel::load(std::filesystem::path("/tmp/\xFF" "model.gguf"), 0, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "invalid argument: non-UTF-8 path: /tmp/\xEF\xBF\xBDmodel.gguf");
    auto nul = NativeModel::load(std::filesystem::path(std::string("/tmp/a\0b.gguf", 13)), 0, 0);
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().kind, NativeErrorKind::InteriorNul);
    EXPECT_EQ(nul.error().nul_position, 6u);
    EXPECT_EQ(c.call_count("transcribe_model_load_file"), 0);
}

TEST(NativeModelLoad, TheRequestedBackEndAndDeviceReachTheLibrary) {
    auto& c = test_support::use_native_testbuild();
    transcribe_test_device list[] = {
        {"CPU", "", "cpu", nullptr, 0, 0, 0, TRANSCRIBE_BACKEND_CPU, 0},
        {"Vulkan0", "A GPU", "vulkan", nullptr, 0, 0, 1, TRANSCRIBE_BACKEND_VULKAN, 0},
    };
    c.set_devices(list, 2);
    auto path = test_support::native_fixture("scripted_basic");
    auto vulkan = NativeModel::load(path, TRANSCRIBE_BACKEND_VULKAN, 1);
    ASSERT_TRUE(vulkan) << vulkan.error().text();
    EXPECT_EQ((*vulkan)->backend(), "Vulkan");
    auto cpu = NativeModel::load(path, TRANSCRIBE_BACKEND_CPU, 0);
    ASSERT_TRUE(cpu);
    EXPECT_EQ((*cpu)->backend(), "CPU");
    auto cuda = NativeModel::load(path, TRANSCRIBE_BACKEND_CUDA, 0);
    ASSERT_FALSE(cuda);
    EXPECT_EQ(cuda.error().kind, NativeErrorKind::Backend);
}

TEST(NativeModelLoad, TheModelIsFreedByItsLastHolder) {
    auto& c = test_support::use_native_testbuild();
    auto model = load("scripted_basic");
    auto session = session_of(model);
    ASSERT_TRUE(session);
    model.reset();
    EXPECT_EQ(c.call_count("transcribe_model_free"), 0);
    session.reset();
    EXPECT_EQ(c.call_count("transcribe_session_free"), 1);
    EXPECT_EQ(c.call_count("transcribe_model_free"), 1);
}

TEST(NativeRun, ResultsCarryTextSegmentsWordsTokensAndTimings) {
    test_support::use_native_testbuild();
    auto model = load("scripted_basic");
    auto session = session_of(model);
    ASSERT_TRUE(session);
    NativeRunOptions options;
    options.language = "fr";
    options.switch_b = true; // words
    options.switch_c = true; // tokens
    auto samples = audio(32000);
    auto r = session->run(samples, options);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->text, "Hello there. How are you today?");
    ASSERT_EQ(r->segments.size(), 2u);
    EXPECT_EQ(r->segments[0].text, "Hello there.");
    EXPECT_EQ(r->segments[1].text, " How are you today?");
    // The first block of a segment holds its start and end in milliseconds.
    auto first = decode<transcribe_time_span>(r->segments[0].block_a);
    auto last = decode<transcribe_time_span>(r->segments[1].block_a);
    EXPECT_EQ(first.start_ms, 0);
    EXPECT_EQ(last.end_ms, 2000);
    std::vector<std::string> words;
    for (auto& w : r->words) words.push_back(w.text);
    EXPECT_EQ(words, (std::vector<std::string>{"Hello", "there.", "How", "are", "you", "today?"}));
    EXPECT_EQ(r->words[3].value64, 1u); // the word's segment
    ASSERT_EQ(r->tokens.size(), 6u);
    EXPECT_EQ(r->tokens[1].text, " there.");
    EXPECT_FLOAT_EQ(r->tokens[1].value_f32, 0.9f);
    EXPECT_EQ(r->detected_language, "fr");
    EXPECT_EQ(r->timestamp_kind, 1);

    // The next run gives the file's next transcript; after the last one it repeats.
    options = {};
    auto second = session->run(samples, options);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->text, "Second run.");
    EXPECT_EQ(second->detected_language, "de"); // detected when no language is asked for
    EXPECT_TRUE(second->words.empty());
    EXPECT_EQ(session->run(samples, options)->text, "Second run.");
}

// The native family, like every other, on one and on ten seconds of audio.
TEST(NativeRun, OneAndTenSecondRecordingsRun) {
    test_support::use_native_testbuild();
    auto model = load("scripted_basic");
    auto session = session_of(model);
    ASSERT_TRUE(session);
    const std::pair<std::size_t, const char*> rows[] = {{16000, "Hello there. How are you today?"},
                                                        {160000, "Second run."}};
    for (const auto& [n, text] : rows) {
        auto samples = audio(n);
        auto r = session->run(samples, NativeRunOptions{});
        ASSERT_TRUE(r) << n << ": " << r.error().text();
        EXPECT_EQ(r->text, text) << n;
    }
}

TEST(NativeRun, AnEmptyDetectedLanguageIsAbsent) {
    test_support::use_native_testbuild();
    auto session = session_of(load("scripted_no_stream"));
    ASSERT_TRUE(session);
    auto r = session->run(audio(1600), {});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->text, "batch only");
    EXPECT_FALSE(r->detected_language.has_value());
}

TEST(NativeRun, OptionsAreWrittenWhereTheLibraryReadsThem) {
    auto& c = test_support::use_native_testbuild();
    auto session = session_of(load("scripted_basic"));
    ASSERT_TRUE(session);
    auto samples = audio(1600);

    NativeRunOptions plain; // the manager's batch options without a prompt
    ASSERT_TRUE(session->run(samples, plain));
    EXPECT_EQ(json::parse(c.last_run_params()), json::parse(R"({"translate":0,"timestamps":1,"word_details":0,
        "token_details":0,"language":null,"target_language":null,"single_segment":0,"max_words":-1,"ext":null})"));

    NativeRunOptions translated;
    translated.language = "de";
    translated.target_language = "en";
    translated.translate = true;
    translated.switch_a = false;
    translated.switch_b = true;
    translated.switch_c = true;
    translated.switch_d = true;
    translated.count = 1000;
    translated.whisper.emplace();
    translated.whisper->prompt = "Kubernetes, Grafana";
    ASSERT_TRUE(session->run(samples, translated));
    // Only the prompt is set: the extension keeps the library's defaults.
    EXPECT_EQ(json::parse(c.last_run_params()), json::parse(R"({"translate":1,"timestamps":0,"word_details":1,
        "token_details":1,"language":"de","target_language":"en","single_segment":1,"max_words":1000,
        "ext":{"tag":"WHSP","initial_prompt":"Kubernetes, Grafana","suppress_blank":1,"beam_size":1,
        "temperature":0,"temperature_inc":0.200000003,"entropy_threshold":2.4000001,"logprob_threshold":-1,
        "no_speech_threshold":0.600000024,"best_of":5,"length_penalty":-1}})"));

    NativeRunOptions tuned;
    tuned.whisper.emplace();
    tuned.whisper->flag = false;
    tuned.whisper->value_a = 4;
    tuned.whisper->value_b = 2;
    tuned.whisper->floats = {0.5f, 0.25f, 3.0f, -2.0f, 0.75f, 1.5f};
    ASSERT_TRUE(session->run(samples, tuned));
    EXPECT_EQ(json::parse(c.last_run_params())["ext"], json::parse(R"({"tag":"WHSP","initial_prompt":null,
        "suppress_blank":0,"beam_size":4,"temperature":0.5,"temperature_inc":0.25,"entropy_threshold":3,
        "logprob_threshold":-2,"no_speech_threshold":0.75,"best_of":2,"length_penalty":1.5})"));
}

TEST(NativeRun, InteriorNulBytesFailBeforeTheLibraryIsAsked) {
    auto& c = test_support::use_native_testbuild();
    auto session = session_of(load("scripted_basic"));
    ASSERT_TRUE(session);
    struct Case {
        NativeRunOptions options;
        size_t position;
    };
    std::vector<Case> cases(3);
    cases[0].options.language = std::string("e\0n", 3);
    cases[0].position = 1;
    cases[1].options.target_language = std::string("\0", 1);
    cases[1].position = 0;
    cases[2].options.whisper.emplace();
    cases[2].options.whisper->prompt = std::string("word, oth\0er", 12);
    cases[2].position = 9;
    for (const auto& k : cases) {
        auto r = session->run(audio(16), k.options);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, NativeErrorKind::InteriorNul);
        EXPECT_EQ(r.error().nul_position, k.position);
    }
    EXPECT_EQ(c.call_count("transcribe_run"), 0);
    EXPECT_EQ(c.call_count("transcribe_run_params_init"), 0);
}

TEST(NativeRun, TwoToTheThirtyOneSamplesAreRefusedWithoutALibraryCall) {
    auto& c = test_support::use_native_testbuild();
    auto model = load("scripted_basic");
    auto session = session_of(model);
    ASSERT_TRUE(session);
    const size_t count = size_t(1) << 31;
    // Address space only: the pages are never touched.
    void* p = ::mmap(nullptr, count * sizeof(float), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(p, MAP_FAILED);
    std::span<const float> huge(static_cast<const float*>(p), count);
    auto r = session->run(huge, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "invalid argument: length 2147483648 exceeds i32::MAX");
    EXPECT_EQ(c.call_count("transcribe_run"), 0);

    auto stream = model->stream_begin(*session, {}, {});
    ASSERT_TRUE(stream) << stream.error().text();
    auto fed = stream->feed(huge);
    ASSERT_FALSE(fed);
    EXPECT_EQ(fed.error().text(), "invalid argument: length 2147483648 exceeds i32::MAX");
    EXPECT_EQ(c.call_count("transcribe_stream_feed"), 0);
    ::munmap(p, count * sizeof(float));
}

TEST(NativeRun, EveryLibraryStatusReachesTheCallerWithPartialResultsWhereTheyExist) {
    test_support::use_native_testbuild();
    auto session = session_of(load("scripted_statuses"));
    ASSERT_TRUE(session);
    auto samples = audio(1600);
    // Run n answers status n + 1.
    for (uint32_t status = 1; status <= 19; ++status) {
        auto r = session->run(samples, {});
        ASSERT_FALSE(r) << "status " << status;
        EXPECT_EQ(r.error().kind, kestrune::native::error_kind_for_status(status)) << "status " << status;
        EXPECT_TRUE(r.error().message.starts_with("run: ")) << r.error().message;
        EXPECT_TRUE(r.error().message.ends_with("(status " + std::to_string(status) + ")")) << r.error().message;
        bool partial = status == 13 || status == 18;
        ASSERT_EQ(r.error().partial.has_value(), partial) << "status " << status;
        if (partial) {
            EXPECT_EQ(r.error().partial->text, "Partial words here");
        }
    }
    auto ok = session->run(samples, {});
    ASSERT_TRUE(ok) << ok.error().text();
    EXPECT_EQ(ok->text, "Partial words here");
}

TEST(NativeRun, RequestsTheModelCannotServeAreUnsupported) {
    test_support::use_native_testbuild();
    auto session = session_of(load("scripted_basic"));
    ASSERT_TRUE(session);
    NativeRunOptions words_limit;
    words_limit.count = 2;
    auto truncated = session->run(audio(1600), words_limit);
    ASSERT_FALSE(truncated);
    EXPECT_EQ(truncated.error().kind, NativeErrorKind::OutputTruncated);
    ASSERT_TRUE(truncated.error().partial);
    EXPECT_EQ(truncated.error().partial->text, "Hello there.");

    NativeRunOptions japanese;
    japanese.language = "ja";
    auto r = session->run(audio(1600), japanese);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "unsupported request: run: language 'ja' is not one of this model's languages (status 10)");

    auto short_input = session_of(load("scripted_short_input"));
    ASSERT_TRUE(short_input);
    auto long_run = short_input->run(audio(16001), {});
    ASSERT_FALSE(long_run);
    EXPECT_EQ(long_run.error().kind, NativeErrorKind::InputTooLong);
    EXPECT_TRUE(short_input->run(audio(16000), {}));
}

TEST(NativeRun, RecordsOfAnotherSizeAreAnAbiErrorNotACrash) {
    auto& c = test_support::use_native_testbuild();
    auto model = load("scripted_basic");
    auto session = session_of(model);
    ASSERT_TRUE(session);

    c.misreport_record_size(TRANSCRIBE_TAG_SEGMENT, 40);
    auto r = session->run(audio(1600), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(),
              "ABI struct-size mismatch: run: the library's segment record is 40 bytes, these bindings expect 48");
    c.misreport_record_size(TRANSCRIBE_TAG_SEGMENT, 0);

    c.misreport_record_size(TRANSCRIBE_TAG_CAPABILITIES, 64);
    auto caps = model->capabilities();
    ASSERT_FALSE(caps);
    EXPECT_EQ(caps.error().kind, NativeErrorKind::AbiStructSizeMismatch);
    c.misreport_record_size(TRANSCRIBE_TAG_CAPABILITIES, 0);

    int64_t runs = c.call_count("transcribe_run");
    c.misreport_record_size(TRANSCRIBE_TAG_RUN_PARAMS, 72);
    auto refused = session->run(audio(1600), {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, NativeErrorKind::AbiStructSizeMismatch);
    EXPECT_EQ(c.call_count("transcribe_run"), runs);
    c.misreport_record_size(TRANSCRIBE_TAG_RUN_PARAMS, 0);
    EXPECT_TRUE(session->run(audio(1600), {}));
}

} // namespace
