// The session layer on the real runtime: file choice, session options, .ort files, runs, values,
// metadata, and the engine error texts.
#include "kestrune/onnx/session.h"

#include "common/cpus.h"
#include "common/strict_json.h"
#include "support/log_capture.h"
#include "support/paths.h"

#include <onnxruntime_c_api.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sched.h>
#include <set>
#include <thread>
#include <sys/stat.h>

namespace {

using namespace kestrune;
using common::log::Level;
namespace fs = std::filesystem;

fs::path fixture(const char* name) { return test_support::fixtures_dir() / "session" / name; }

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

bool logged(const test_support::LogCapture& logs, Level level, const std::string& needle) {
    for (const auto& m : logs.messages(level))
        if (m.find(needle) != std::string::npos) return true;
    return false;
}

TEST(ModelVariantPath, ChoosesTheVariantOnlyWhenItExists) {
    test_support::TempDir dir;
    test_support::LogCapture logs;
    EXPECT_EQ(model_variant_path(dir.path(), "model", ModelVariant::Plain), dir / "model.onnx");
    EXPECT_TRUE(logs.records().empty());

    EXPECT_EQ(model_variant_path(dir.path(), "model", ModelVariant::Int8), dir / "model.onnx");
    EXPECT_TRUE(logged(logs, Level::Warn, "int8 model not found at " + (dir / "model.int8.onnx").string() +
                                               ", falling back to model.onnx"));

    touch(dir / "model.int8.onnx");
    logs.clear();
    EXPECT_EQ(model_variant_path(dir.path(), "model", ModelVariant::Int8), dir / "model.int8.onnx");
    EXPECT_TRUE(logged(logs, Level::Info, "Loading int8 model: " + (dir / "model.int8.onnx").string()));
    EXPECT_EQ(model_variant_path(dir.path(), "model", ModelVariant::Fp16), dir / "model.onnx");
}

TEST(ModelVariantPath, ADirectoryCountsAsExistingAndThenFailsToLoad) {
    test_support::TempDir dir;
    fs::create_directory(dir / "enc.fp16.onnx");
    auto p = model_variant_path(dir.path(), "enc", ModelVariant::Fp16);
    EXPECT_EQ(p, dir / "enc.fp16.onnx");
    EXPECT_FALSE(build_session(p).has_value());
}

// What is not a regular file never reaches the runtime: a folder would read as a damaged model, a
// FIFO would wait for a writer forever.
TEST(BuildSession, WhatIsNotARegularFileFailsBeforeTheRuntime) {
    test_support::TempDir dir;
    fs::create_directory(dir / "folder.onnx");
    ASSERT_EQ(::mkfifo((dir / "fifo.onnx").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero.onnx");
    const std::pair<const char*, const char*> rows[] = {
        {"folder.onnx", "Is a directory (os error 21)"},
        {"fifo.onnx", "not a regular file"},
        {"zero.onnx", "not a regular file"},
    };
    for (const auto& [name, text] : rows) {
        auto r = build_session(dir / name);
        ASSERT_FALSE(r) << name;
        const auto e = ort_error_to_inference_error(r.error());
        EXPECT_EQ(e.kind, EngineError::Kind::Io) << name;
        EXPECT_EQ(e.to_string(), text) << name;
    }
}

TEST(BuildSession, MissingFileGivesTheRuntimeStyleMessage) {
    test_support::TempDir dir;
    auto r = build_session(dir / "nope.onnx");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "File at `" + (dir / "nope.onnx").string() + "` does not exist");
    EXPECT_EQ(ort_error_to_inference_error(r.error()).to_string(), "inference error: " + r.error().message);
}

TEST(BuildSession, DescribesAndLogsInputsAndOutputsInModelOrder) {
    test_support::LogCapture logs;
    auto s = build_session(fixture("meta.onnx"), 0u); // 0 threads: the runtime's default
    ASSERT_TRUE(s) << s.error().message;
    ASSERT_EQ(s->inputs().size(), 1u);
    EXPECT_EQ(s->inputs()[0].name, "x");
    EXPECT_EQ(s->inputs()[0].element_type, ElementType::Float);
    EXPECT_EQ(s->inputs()[0].shape, (std::vector<std::int64_t>{-1, 3}));
    EXPECT_EQ(s->inputs()[0].type_text(), "f32[batch, 3]");
    EXPECT_EQ(s->output_names(), (std::vector<std::string>{"y", "dims"}));
    EXPECT_TRUE(logged(logs, Level::Info, "Model input: name=x, type=f32[batch, 3]"));
    EXPECT_TRUE(logged(logs, Level::Info, "Model output: name=dims, type=i64[2]"));
}

TEST(BuildSession, GpuPreferenceWarnsAndStillRunsOnCpu) {
    struct Case { OrtAccelerator a; const char* name; };
    for (auto c : {Case{OrtAccelerator::Cuda, "CUDA"}, Case{OrtAccelerator::DirectMl, "DirectML"}, Case{OrtAccelerator::Rocm, "ROCm"},
                   Case{OrtAccelerator::Cpu, nullptr}, Case{OrtAccelerator::Auto, nullptr}}) {
        test_support::LogCapture logs;
        set_ort_accelerator(c.a);
        auto s = build_session(fixture("meta.onnx"));
        set_ort_accelerator(OrtAccelerator::Auto);
        ASSERT_TRUE(s);
        bool warned = false;
        for (const auto& r : logs.records())
            if (r.level == Level::Warn && r.target == "kestrune::onnx::session") warned = c.name && r.message.find(c.name) != std::string::npos;
        EXPECT_EQ(warned, c.name != nullptr) << fmt_ort_accelerator(c.a);
        auto x = Value::tensor<float>({1, 2, 3}, {1, 3});
        ASSERT_TRUE(x);
        auto out = s->run({{"x", &*x}});
        ASSERT_TRUE(out) << out.error().message;
    }
}

// The entry of that key in the options, or nullopt when there is none.
std::optional<std::string> config_entry(const OrtSessionOptions* options, const char* key) {
    const OrtApi& api = ort_api();
    int has = 0;
    if (OrtStatus* st = api.HasSessionConfigEntry(options, key, &has)) {
        api.ReleaseStatus(st);
        ADD_FAILURE() << "cannot ask for " << key;
        return std::nullopt;
    }
    if (!has) return std::nullopt;
    std::string value(64, '\0');
    size_t size = value.size();
    if (OrtStatus* st = api.GetSessionConfigEntry(options, key, value.data(), &size)) {
        api.ReleaseStatus(st);
        ADD_FAILURE() << "cannot read " << key;
        return std::nullopt;
    }
    value.resize(size - 1); // without the terminating NUL
    return value;
}

// The engines' sessions are created from options whose thread pools let idle workers sleep (spinning
// pools take the cores from each other and from the rest of the machine); a set-up that asks for
// spinning leaves the runtime's default.
TEST(BuildSession, EngineSessionsLetIdleThreadPoolWorkersSleep) {
    SessionSetup spinning = SessionSetup::engine_defaults();
    spinning.thread_pools_spin = true;
    struct Case {
        const char* name;
        SessionSetup setup;
        std::optional<std::string> allow_spinning;
    };
    for (const auto& c : {Case{"engine defaults", SessionSetup::engine_defaults(), "0"}, Case{"spinning", spinning, std::nullopt}}) {
        auto options = session_options(c.setup);
        ASSERT_TRUE(options) << c.name << ": " << options.error().message;
        EXPECT_EQ(config_entry(options->get(), "session.intra_op.allow_spinning"), c.allow_spinning) << c.name;
        EXPECT_EQ(config_entry(options->get(), "session.inter_op.allow_spinning"), c.allow_spinning) << c.name;
    }
}

// The threads this process runs now.
std::size_t process_threads() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// The threads a session of this set-up starts, while it lives.
std::size_t threads_of_a_session(const SessionSetup& setup) {
    const auto before = process_threads();
    auto session = open_session(fixture("meta.onnx"), setup);
    EXPECT_TRUE(session) << session.error().message;
    return process_threads() - before;
}

// The ids of the threads this process runs now.
std::set<pid_t> thread_ids() {
    std::set<pid_t> ids;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) ids.insert(std::stoi(task.path().filename()));
    return ids;
}

// The threads a session of this set-up starts that may run on a CPU the calling thread may not.
std::size_t threads_of_a_session_beyond_the_callers_cpus(const SessionSetup& setup) {
    cpu_set_t callers;
    EXPECT_EQ(sched_getaffinity(0, sizeof callers, &callers), 0);
    const auto before = thread_ids();
    auto session = open_session(fixture("meta.onnx"), setup);
    EXPECT_TRUE(session) << session.error().message;
    std::size_t beyond = 0;
    for (pid_t id : thread_ids()) {
        cpu_set_t allowed, outside;
        if (before.contains(id) || sched_getaffinity(id, sizeof allowed, &allowed) != 0) continue;
        CPU_XOR(&outside, &allowed, &callers);
        CPU_AND(&outside, &outside, &allowed);
        if (CPU_COUNT(&outside) > 0) ++beyond;
    }
    return beyond;
}

// The engines' sessions run their graphs' nodes one after the other (the sequential execution
// mode): the parallel mode's pool of inter-op threads, beside the intra-op pool, made a whole
// Parakeet run 1.4-4.3 times slower on 2, 4 and 15 cores, quiet and busy
// (bench/parakeet_threads_bench). An engine session starts no more threads than a sequential one.
TEST(BuildSession, EngineSessionsRunTheirNodesInOrder) {
    ASSERT_TRUE(build_session(fixture("meta.onnx"))); // the runtime's environment is up
    SessionSetup sequential = SessionSetup::engine_defaults();
    sequential.parallel_execution = false;
    SessionSetup parallel = SessionSetup::engine_defaults();
    parallel.parallel_execution = true;
    const auto in_order = threads_of_a_session(sequential);
    ASSERT_GT(threads_of_a_session(parallel), in_order) << "the parallel mode's inter-op pool shows";
    EXPECT_EQ(threads_of_a_session(SessionSetup::engine_defaults()), in_order);
}

// Runs `body` on a thread that may run on two CPUs only (the first two this process may use), as
// every thread of a process started under `taskset -c 0,1` may.
template <class F>
void on_two_cpus(F body) {
    std::thread([&] {
        cpu_set_t usable;
        ASSERT_EQ(sched_getaffinity(0, sizeof usable, &usable), 0);
        cpu_set_t two;
        CPU_ZERO(&two);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
            if (CPU_ISSET(cpu, &usable)) {
                CPU_SET(cpu, &two);
                ++taken;
            }
        ASSERT_EQ(CPU_COUNT(&two), 2) << "the test needs two CPUs";
        ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
        body();
    }).join();
}

// A process that may run on two CPUs (a small machine's slice, a container's CPU set) gets engine
// sessions whose pools fit them: the runtime sizes its pools by the machine's cores whatever the
// process may use (three sessions started 85 threads on 2 of 15 cores), and pins the threads of
// a pool it sizes itself one to each other CPU of the machine, out of the process's mask. With
// its caller, a session's intra-op pool has a thread per core of those CPUs (two, unless they are
// hyper-threads of one core), which run where the caller may; the parallel mode's inter-op pool
// too. A count the caller gives is kept.
TEST(BuildSession, EngineSessionsSizeTheirPoolsByTheCpusTheProcessMayUse) {
    ASSERT_TRUE(build_session(fixture("meta.onnx"))); // the runtime's environment is up
    SessionSetup parallel = SessionSetup::engine_defaults();
    parallel.parallel_execution = true;
    SessionSetup three = SessionSetup::engine_defaults();
    three.intra_op_threads = 3;
    std::size_t cores = 0, in_order = 0, beside = 0, asked = 0, beyond = 0;
    on_two_cpus([&] {
        cores = common::usable_cores();
        in_order = threads_of_a_session(SessionSetup::engine_defaults());
        beside = threads_of_a_session(parallel);
        asked = threads_of_a_session(three);
        beyond = threads_of_a_session_beyond_the_callers_cpus(SessionSetup::engine_defaults());
    });
    ASSERT_GE(cores, 1u);
    ASSERT_LE(cores, 2u);
    EXPECT_EQ(in_order, cores - 1) << "an intra-op pool of a thread per core, one of them the caller's";
    EXPECT_LE(beside, 2 * cores - 1) << "and an inter-op pool of as many";
    EXPECT_EQ(asked, 2u) << "the three intra-op threads asked for";
    EXPECT_EQ(beyond, 0u) << "threads of the session may run on CPUs the process may not";
}

TEST(OnnxSession, RunReturnsNamedOutputsAndReadsTypedTensors) {
    auto s = build_session(fixture("meta.onnx"));
    ASSERT_TRUE(s);
    std::vector<float> samples = {1, -2, 3, 4, 5, 6};
    auto x = Value::borrow<float>(samples, std::vector<std::int64_t>{2, 3});
    ASSERT_TRUE(x);
    auto out = s->run({{"x", &*x}});
    ASSERT_TRUE(out) << out.error().message;
    ASSERT_EQ(out->size(), 2u);
    EXPECT_EQ(out->name(0), "y");
    auto y = out->at(0).read<float>();
    ASSERT_TRUE(y);
    EXPECT_EQ(y->shape, (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(std::vector<float>(y->data.begin(), y->data.end()), (std::vector<float>{2, -4, 6, 8, 10, 12}));

    auto dims = out->take("dims");
    ASSERT_TRUE(dims);
    auto wrong = dims->read<float>();
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message, "Data type mismatch: was i64, tried to convert to f32");
    auto d = dims->read<std::int64_t>();
    ASSERT_TRUE(d);
    EXPECT_EQ(std::vector<std::int64_t>(d->data.begin(), d->data.end()), (std::vector<std::int64_t>{2, 3}));
    EXPECT_FALSE(out->take("missing").has_value());

    auto bad = s->run({{"nope", &*x}});
    EXPECT_FALSE(bad);
}

TEST(OnnxSession, RunIntoReusesPreallocatedOutputStorage) {
    auto s = build_session(fixture("meta.onnx"));
    ASSERT_TRUE(s);
    auto y = Value::zeros<float>(std::vector<std::int64_t>{1, 3});
    ASSERT_TRUE(y);
    const float* storage = y->read<float>()->data.data();
    std::vector<Value> outs;
    outs.push_back(std::move(*y));
    const char* names[] = {"y"};
    for (float k : {1.f, 5.f}) {
        auto x = Value::tensor<float>({k, k, k}, {1, 3});
        NamedValue in[] = {{"x", &*x}};
        ASSERT_TRUE(s->run_into(in, names, outs));
        auto v = outs[0].read<float>();
        EXPECT_EQ(v->data.data(), storage);
        EXPECT_EQ(v->data[2], 2 * k);
    }
}

TEST(Value, ShapeMustMatchTheData) {
    auto v = Value::tensor<std::int64_t>({1, 2, 3}, {2, 2});
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message, "shape [2, 2] needs 4 elements but the data has 3");
    EXPECT_FALSE(Value::tensor<float>({1}, {-1}));
    auto empty = Value::tensor<std::int32_t>({}, {1, 0});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->shape()->dims, (std::vector<std::int64_t>{1, 0}));
}

TEST(BuildSession, LoadsOrtFormatFiles) {
    // Let the runtime write the model in its own format, then load that file.
    test_support::TempDir dir;
    const OrtApi& api = ort_api();
    OrtSessionOptions* opts = nullptr;
    ASSERT_EQ(api.CreateSessionOptions(&opts), nullptr);
    auto ort_path = dir / "model.ort";
    ASSERT_EQ(api.SetOptimizedModelFilePath(opts, ort_path.c_str()), nullptr);
    OrtSession* raw = nullptr;
    ASSERT_EQ(api.CreateSession(ort_env(), fixture("meta.onnx").c_str(), opts, &raw), nullptr);
    api.ReleaseSession(raw);
    api.ReleaseSessionOptions(opts);
    ASSERT_TRUE(fs::exists(ort_path));

    auto s = build_session(ort_path);
    ASSERT_TRUE(s) << s.error().message;
    auto x = Value::tensor<float>({1, 2, 3}, {1, 3});
    auto out = s->run({{"x", &*x}});
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->at(0).read<float>()->data[1], 4.f);
}

TEST(Metadata, StringLookups) {
    auto s = build_session(fixture("meta.onnx"));
    ASSERT_TRUE(s);
    EXPECT_EQ(read_model_metadata(*s, "word").value(), std::optional<std::string>("hello world"));
    EXPECT_EQ(read_model_metadata(*s, "empty").value(), std::nullopt);
    EXPECT_EQ(read_model_metadata(*s, "missing").value(), std::nullopt);
    EXPECT_EQ(read_model_metadata(*s, std::string_view("word\0x", 6)).value(), std::nullopt);
    auto plain = build_session(fixture("plain.onnx"));
    ASSERT_TRUE(plain);
    for (const char* key : {"word", "plus", "hex"}) EXPECT_EQ(read_model_metadata(*plain, key).value(), std::nullopt);
}

TEST(Metadata, IntegerLookups) {
    auto s = build_session(fixture("meta.onnx"));
    ASSERT_TRUE(s);
    struct Case { const char* key; std::optional<std::int32_t> fallback; std::optional<std::int32_t> value; const char* error; };
    const Case cases[] = {
        {"plus", std::nullopt, 12, nullptr},
        {"min", std::nullopt, INT32_MIN, nullptr},
        {"missing", 7, 7, nullptr},
        {"missing", std::nullopt, std::nullopt, nullptr},
        {"empty", 3, 3, nullptr},
        {"hex", 1, std::nullopt, "config error: failed to parse 'hex': invalid digit found in string"},
        {"big", 1, std::nullopt, "config error: failed to parse 'big': number too large to fit in target type"},
        {"small", 1, std::nullopt, "config error: failed to parse 'small': number too small to fit in target type"},
        {"space", 1, std::nullopt, "config error: failed to parse 'space': invalid digit found in string"},
        {"sign", 1, std::nullopt, "config error: failed to parse 'sign': invalid digit found in string"},
    };
    for (const auto& c : cases) {
        auto r = read_model_metadata_i32(*s, c.key, c.fallback);
        if (c.error) {
            ASSERT_FALSE(r) << c.key;
            EXPECT_EQ(r.error().to_string(), c.error);
        } else {
            ASSERT_TRUE(r) << c.key << ": " << r.error().to_string();
            EXPECT_EQ(*r, c.value) << c.key;
        }
    }
}

TEST(EngineError, DisplayTexts) {
    EXPECT_EQ(EngineError::model_not_found("C:\\models\\x\\model.onnx").to_string(), "model not found: C:\\models\\x\\model.onnx");
    EXPECT_EQ(EngineError::model_not_found(fs::path(std::string("a\xff" "b"))).to_string(), "model not found: a\xEF\xBF\xBD" "b");
    EXPECT_EQ(EngineError::inference("boom").to_string(), "inference error: boom");
    EXPECT_EQ(EngineError::audio("short").to_string(), "audio error: short");
    EXPECT_EQ(EngineError::config("No tokens found in tokenizer.bin").to_string(), "config error: No tokens found in tokenizer.bin");
    EXPECT_EQ(EngineError::io_os(ENOENT).to_string(), "No such file or directory (os error 2)");
    EXPECT_EQ(EngineError::io("Missing <blk> token in vocabulary").to_string(), "Missing <blk> token in vocabulary");
    EXPECT_EQ(EngineError::other("whatever").to_string(), "whatever");
    EXPECT_EQ(fmt::format("{}", EngineError::audio("x")), "audio error: x");
    EXPECT_EQ(shape_error_to_engine_error(ShapeErrorKind::IncompatibleShape).to_string(),
              "inference error: ShapeError/IncompatibleShape: incompatible shapes");
    EXPECT_EQ(shape_error_to_engine_error(ShapeErrorKind::Overflow).to_string(), "inference error: ShapeError/Overflow: arithmetic overflow");

    auto bad = common::json::parse("{\n  \"a\": ,\n}");
    ASSERT_FALSE(bad);
    EXPECT_EQ(json_error_to_config_error(bad.error()).to_string(), "config error: " + bad.error().to_string());
    EXPECT_NE(bad.error().to_string().find(" at line 2 column"), std::string::npos);
}

TEST(OrtAccelerator, NamesAndProcessWideValue) {
    const char* names[] = {"auto", "cpu", "cuda", "directml", "rocm", "coreml", "webgpu"};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(fmt_ort_accelerator(static_cast<OrtAccelerator>(i)), names[i]);
    EXPECT_EQ(ort_accelerator(), OrtAccelerator::Auto);
    set_ort_accelerator(OrtAccelerator::WebGpu);
    EXPECT_EQ(fmt::format("{}", ort_accelerator()), "webgpu");
    set_ort_accelerator(OrtAccelerator::Auto);
}

} // namespace
