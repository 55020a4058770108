// Whether this build can run a model: the answer for every engine family and library statement,
// the registry built with it (catalog rows, files on disk), the available-list order and the model
// the first run installs in place of a default this build cannot run.
#include "manager_fixture.h"

#include "catalog/bundled.h"
#include "catalog/catalog.h"
#include "catalog/builtin_models.h"
#include "catalog/gguf_meta.h"
#include "managers/model/runnable.h"

#include "support/gguf_builder.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace corvane;
using kestrune::native::SupportedArchitectures;
using model_test::ManagerTest;
namespace fs = std::filesystem;

const SupportedArchitectures kEvery{};
const SupportedArchitectures kScriptedOnly{std::vector<std::string>{"scripted"}};
const SupportedArchitectures kNothing{std::vector<std::string>{}};
const std::string kDefaultId = "keldra/parakeet-unified-en-0.6b-gguf/parakeet-unified-en-0.6b-Q8_0.gguf";

TEST(RunnableAnswer, EngineFamilyArchitectureAndLibraryStatement) {
    const SupportedArchitectures supports_parakeet{std::vector<std::string>{"scripted", "parakeet"}};
    const std::vector<EngineType> onnx = {EngineType::Parakeet,  EngineType::Moonshine, EngineType::MoonshineStreaming,
                                          EngineType::SenseVoice, EngineType::GigaAM,   EngineType::Canary,
                                          EngineType::Cohere};
    struct Case {
        std::optional<std::string> architecture;
        const SupportedArchitectures* library;
        bool native_runs;
    };
    for (const auto& c : std::vector<Case>{
             {"parakeet", &supports_parakeet, true},   // the library lists it
             {"parakeet", &kScriptedOnly, false},      // it lists others only
             {"parakeet", &kNothing, false},           // it lists nothing at all
             {"parakeet", &kEvery, true},              // it states nothing: every architecture
             {"Parakeet", &supports_parakeet, false},  // names compare exactly
             {"scripted", &kScriptedOnly, true},
             {std::nullopt, &kScriptedOnly, false},    // unknown: only a library that runs everything
             {std::nullopt, &kEvery, true},
         }) {
        SCOPED_TRACE(c.architecture.value_or("(unknown)"));
        EXPECT_EQ(can_run_here(EngineType::TranscribeCpp, c.architecture, *c.library), c.native_runs);
        for (auto engine : onnx) EXPECT_TRUE(can_run_here(engine, c.architecture, *c.library)) << engine_type_name(engine);
    }
}

// A file names its architecture first; what follows (a scripted model's nested arrays, which the
// metadata reader refuses) does not hide it.
TEST(RunnableArchitecture, OfAFileOnDisk) {
    test_support::TempDir dir;
    auto nested = [](gguf_test::Builder& b) -> gguf_test::Builder& {
        return b.key("scripted.runs", gguf_test::Array).u32(gguf_test::Array).u64(0);
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> architecture;
    };
    gguf_test::Builder first(2), after(2), none(1);
    nested(first.text("general.architecture", "scripted"));
    nested(after).text("general.architecture", "scripted");
    none.text("general.name", "No Architecture");
    for (const auto& c : std::vector<Case>{{"architecture first", first.bytes(), "scripted"},
                                           {"after a nested array", after.bytes(), std::nullopt},
                                           {"none named", none.bytes(), std::nullopt},
                                           {"not GGUF", "GGML and more", std::nullopt}}) {
        model_test::write(dir / "m.gguf", c.bytes);
        EXPECT_EQ(read_gguf_architecture(dir / "m.gguf"), c.architecture) << c.name;
    }
    EXPECT_EQ(GgufModelMeta::read(dir / "m.gguf").architecture, std::nullopt);
    model_test::write(dir / "m.gguf", first.bytes());
    EXPECT_EQ(GgufModelMeta::read(dir / "m.gguf").architecture, std::nullopt); // the reader's own rule stands
}

class RunnableRegistry : public ManagerTest {
protected:
    std::shared_ptr<ModelManager> make_with(const SupportedArchitectures& native) {
        auto o = options();
        o.native_architectures = native;
        auto r = ModelManager::create(o);
        EXPECT_TRUE(r) << r.error();
        return r ? *r : nullptr;
    }
    void place_gguf(std::string_view name, std::string_view architecture) const {
        fs::create_directories(models());
        gguf_test::Builder(1).text("general.architecture", architecture).write(models() / name);
    }
    static bool runs(const ModelManager& m, std::string_view id) { return m.get_model_info(id).value().is_runnable; }
};

TEST_F(RunnableRegistry, CatalogRowsByTheirCatalogArchitectureAndFilesByTheirOwn) {
    place_gguf("mine-scripted.gguf", "scripted");
    place_gguf("mine-whisper.gguf", "whisper");
    model_test::write(models() / "mine-ggml.bin", "not gguf");
    // The default model's catalog file in the hub cache, whose metadata claims another
    // architecture: the catalog row keeps the catalog's answer.
    const auto repo = hub / "models--keldra--parakeet-unified-en-0.6b-gguf";
    model_test::write(repo / "refs" / "main", "abc");
    fs::create_directories(repo / "snapshots" / "abc");
    gguf_test::Builder(1).text("general.architecture", "scripted").write(repo / "snapshots" / "abc" /
                                                                        "parakeet-unified-en-0.6b-Q8_0.gguf");
    auto m = make_with(kScriptedOnly);
    EXPECT_TRUE(m->get_model_info(kDefaultId)->is_downloaded);
    for (const auto& e : force_catalog_entries()) {
        EXPECT_FALSE(runs(*m, e.id)) << e.id;
        EXPECT_FALSE(m->get_model_info(e.id)->is_recommended) << e.id;
    }
    for (const auto& b : builtin_models())
        EXPECT_EQ(runs(*m, b.id), b.engine_type != EngineType::TranscribeCpp) << b.id;
    EXPECT_TRUE(m->get_model_info("parakeet-tdt-0.6b-v3")->is_recommended);
    EXPECT_TRUE(runs(*m, "mine-scripted"));
    EXPECT_FALSE(runs(*m, "mine-whisper"));
    EXPECT_FALSE(runs(*m, "mine-ggml"));

    // A library that lists the Whisper architecture runs the Whisper rows of the catalog and of the
    // program's own table, and nothing else that is native.
    auto whisper = make_with(SupportedArchitectures{std::vector<std::string>{"whisper"}});
    for (const auto& e : force_catalog_entries()) EXPECT_EQ(runs(*whisper, e.id), e.meta.architecture == "whisper") << e.id;
    for (const auto& b : builtin_models()) EXPECT_TRUE(runs(*whisper, b.id)) << b.id;
    EXPECT_FALSE(runs(*whisper, "mine-scripted"));
    EXPECT_TRUE(runs(*whisper, "mine-whisper"));
    EXPECT_FALSE(runs(*whisper, "mine-ggml"));

    auto full = make_with(kEvery);
    for (const auto& row : full->all_models()) EXPECT_TRUE(row.is_runnable) << row.id;
    EXPECT_TRUE(full->get_model_info(kDefaultId)->is_recommended);
}

TEST_F(RunnableRegistry, FilesAddedByARescanAreJudgedToo) {
    auto m = make_with(kScriptedOnly);
    place_gguf("later-scripted.gguf", "scripted");
    place_gguf("later-parakeet.gguf", "parakeet");
    m->rescan_local_models();
    EXPECT_TRUE(runs(*m, "later-scripted"));
    EXPECT_FALSE(runs(*m, "later-parakeet"));
}

TEST_F(RunnableRegistry, ModelsThatRunComeFirstInTheAvailableList) {
    place_gguf("mine-scripted.gguf", "scripted");
    fs::create_directories(models() / "moonshine-base");
    auto m = make_with(kScriptedOnly);
    auto list = m->get_available_models();
    auto first_not_running = std::find_if(list.begin(), list.end(), [](const ModelInfo& r) { return !r.is_runnable; });
    // The scripted file and every model of the program's own list that runs here (ONNX families).
    const auto builtins = builtin_models();
    const auto own_runnable = std::count_if(builtins.begin(), builtins.end(), [](const ModelInfo& b) { return b.engine_type != EngineType::TranscribeCpp; });
    ASSERT_EQ(std::distance(list.begin(), first_not_running), 1 + own_runnable);
    EXPECT_TRUE(std::none_of(first_not_running, list.end(), [](const ModelInfo& r) { return r.is_runnable; }));
    EXPECT_EQ(first_not_running->id, kDefaultId); // the catalog rows keep their own order among themselves
    EXPECT_TRUE(std::none_of(list.begin(), list.end(), [](const ModelInfo& r) { return r.is_recommended && !r.is_runnable; }));

    auto full = make_with(kEvery);
    EXPECT_EQ(full->get_available_models().front().id, kDefaultId);
}

// Deleting the models that run here does not take them out of the list: each model of the program's
// own list that this build runs is offered for download, downloaded or not, and those it cannot run
// are not offered (they are named in the list only once on disk).
TEST_F(RunnableRegistry, DeletedModelsStayOfferedForDownload) {
    fs::create_directories(models() / "moonshine-base");
    fs::create_directories(models() / "parakeet-tdt-0.6b-v3-int8");
    auto m = make_with(kScriptedOnly);
    ASSERT_TRUE(m->get_model_info("moonshine-base")->is_downloaded);
    ASSERT_TRUE(m->get_model_info("parakeet-tdt-0.6b-v3")->is_downloaded);
    ASSERT_TRUE(m->delete_model("moonshine-base"));
    ASSERT_TRUE(m->delete_model("parakeet-tdt-0.6b-v3"));
    const auto list = m->get_available_models();
    auto listed = [&](std::string_view id) {
        auto it = std::find_if(list.begin(), list.end(), [&](const ModelInfo& r) { return r.id == id; });
        return it == list.end() ? std::optional<ModelInfo>() : std::optional<ModelInfo>(*it);
    };
    for (const auto& b : builtin_models()) {
        SCOPED_TRACE(b.id);
        const auto row = listed(b.id);
        if (b.engine_type == EngineType::TranscribeCpp) {
            EXPECT_FALSE(row);
            continue;
        }
        ASSERT_TRUE(row);
        EXPECT_TRUE(row->is_runnable);
        EXPECT_FALSE(row->is_downloaded);
        EXPECT_TRUE(row->source.url());
    }
}

TEST_F(RunnableRegistry, TheFirstRunOffersTheRecommendedBuiltInModelWhenTheDefaultCannotRun) {
    const auto& descriptor = force_bundled_model_descriptor();
    auto offered = first_run_model(*make_with(kScriptedOnly), descriptor);
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->id, "parakeet-tdt-0.6b-v3");
    EXPECT_TRUE(offered->source.url());
    EXPECT_EQ(first_run_model(*make_with(kNothing), descriptor)->id, "parakeet-tdt-0.6b-v3");
    // A library that runs the default's architecture, or every architecture: the usual first run.
    EXPECT_EQ(first_run_model(*make_with(SupportedArchitectures{std::vector<std::string>{"parakeet"}}), descriptor),
              std::nullopt);
    EXPECT_EQ(first_run_model(*make_with(kEvery), descriptor), std::nullopt);
}

} // namespace
