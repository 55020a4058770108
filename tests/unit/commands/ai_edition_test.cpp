// The AI, chat, document and local-model commands through the real dispatcher of a headless
// application over a temporary data folder: what each answers in this build, the order of the
// transform checks, argument errors before any body runs, the cancel registry, and the local-model
// folder with its catalog files, odd names, selection and deletion.
#include "commands/ai.h"
#include "ipc/types.h"
#include "settings/settings.h"
#include "support/command_app.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace corvane;
using common::ojson;
namespace fs = std::filesystem;

constexpr const char* kAi = "AI features are not included in this edition.";
constexpr const char* kLocal = "This build was compiled without local model support.";
constexpr const char* kNoText = "No text to transform";
constexpr const char* kNoInstruction = "Enter an instruction \u2014 what should I do with the text?";
constexpr const char* kExternal = "External AI post-processing is not included in this edition. Text stays on this computer.";

std::string missing(const std::string& command, const std::string& key) {
    return "invalid args `" + key + "` for command `" + command + "`: command " + command + " missing required key " + key;
}
std::string bad_arg_prefix(const std::string& command, const std::string& key) {
    return "invalid args `" + key + "` for command `" + command + "`: ";
}

ojson ok(ojson data) { return ojson{{"status", "ok"}, {"data", std::move(data)}}; }
ojson error(std::string text) { return ojson{{"status", "error"}, {"error", std::move(text)}}; }

TEST(ai_edition_commands, EveryCommandAnswersAsThisBuildDoes) {
    test_support::CommandApp app;
    struct Row {
        const char* command;
        ojson args;
        ojson answer;
    };
    const ojson no_args = ojson::object();
    const ojson backend = ojson::parse(R"({"backend":"none","ctx":0,"reason":"AI features are not included in this edition.","starting":false})");
    std::vector<Row> rows = {
        {"ai_transform", {{"text", "hi"}, {"action", "rewrite"}}, error(kAi)},
        {"ai_transform", {{"text", ""}, {"action", "tidy"}}, error("unknown AI action: tidy")},
        {"ai_transform", {{"text", "hi"}, {"action", "Rewrite"}}, error("unknown AI action: Rewrite")},
        {"ai_transform", {{"text", "hi"}, {"action", "formal "}}, error("unknown AI action: formal ")},
        {"ai_transform", {{"text", " \t\r\n\u00a0"}, {"action", "formal"}}, error(kNoText)},
        {"ai_transform_custom", {{"text", ""}, {"instruction", ""}}, error(kNoText)},
        {"ai_transform_custom", {{"text", "hi"}, {"instruction", " \n\t"}}, error(kNoInstruction)},
        {"ai_transform_custom", {{"text", "hi"}, {"instruction", "make it rhyme"}}, error(kAi)},
        {"read_pdf_text", {{"path", "/no/such/file.pdf"}}, error(kAi)},
        {"read_pdf_text", {{"path", ""}}, error(kAi)},
        {"read_pdf_text", no_args, error(missing("read_pdf_text", "path"))},
        {"ocr_pdf", {{"path", "/no/such/file.pdf"}}, error(kAi)},
        {"summarize_document", {{"text", ""}, {"instruction", ""}}, error(kAi)},
        {"summarize_document", {{"text", "long"}}, error(missing("summarize_document", "instruction"))},
        {"check_icd10_codes", {{"text", "I10"}}, error(kAi)},
        {"ai_transform_available", no_args, ok(false)},
        {"get_transform_reasoning", no_args, ok(false)},
        {"chat_stream", {{"id", 1}, {"messages", ojson::array()}, {"nCtx", 4096}}, error(kLocal)},
        {"chat_stream", {{"id", 2}, {"messages", {{{"role", "robot"}, {"content", "x"}}}}, {"nCtx", 4294967295u}}, error(kLocal)},
        {"chat_available", no_args, ok(false)},
        {"sidecar_ensure_started", no_args, error(kAi)},
        {"sidecar_status", no_args, ok(backend)},
        {"chat_dictate_stop", no_args, ok("")},
        {"list_local_models", no_args, ok(ojson::array())},
        {"set_local_model", {{"path", "/models/a.gguf"}}, error(kAi)},
        {"get_task_model", {{"role", "transform"}}, ok("")},
        {"set_task_model", {{"role", "transform"}, {"path", "/models/a.gguf"}}, error(kAi)},
        {"download_llm_model", {{"id", "no-such-model"}}, error(kAi)},
        {"cancel_llm_download", {{"id", "gemma-4-e2b-it"}}, ok(nullptr)},
        {"select_llm_model", {{"id", "gemma-4-e2b-it"}}, error(kAi)},
        {"delete_llm_model", {{"id", "no-such-model"}}, error("Unknown LLM model: no-such-model")},
        {"fetch_post_process_models", {{"providerId", "openai"}}, error(kExternal)},
        {"fetch_post_process_models", {{"providerId", ""}}, error(kExternal)},
        {"fetch_post_process_models", no_args, error(missing("fetch_post_process_models", "providerId"))},
    };
    for (const char* action : {"rewrite", "explain", "extract", "summarize", "formal"})
        rows.push_back({"ai_transform", {{"text", "a text"}, {"action", action}}, error(kAi)});
    const auto before = get_settings();
    for (const auto& row : rows)
        EXPECT_EQ(app.call(row.command, row.args), row.answer) << row.command << " " << common::dump_compact(row.args);
    EXPECT_EQ(get_settings().local_llm_model_path, before.local_llm_model_path) << "no setting changed";
    EXPECT_EQ(get_settings().task_models, before.task_models);
}

TEST(ai_edition_commands, MistypedArgumentsFailBeforeTheBody) {
    test_support::CommandApp app;
    struct Row {
        const char* command;
        ojson args;
        const char* key;
    };
    const Row rows[] = {
        {"ai_transform", {{"text", "hi"}, {"action", 5}}, "action"},
        {"chat_stream", {{"id", -1}, {"messages", ojson::array()}, {"nCtx", 1}}, "id"},
        {"chat_stream", {{"id", 1}, {"messages", {{{"role", "user"}}}}, {"nCtx", 1}}, "messages"},
        {"chat_stream", {{"id", 1}, {"messages", ojson::array()}, {"nCtx", 4294967296u}}, "nCtx"},
        {"chat_cancel", {{"id", -1}}, "id"},
        {"chat_cancel", {{"id", 1.5}}, "id"},
        {"set_transform_reasoning", {{"enabled", "yes"}}, "enabled"},
    };
    for (const auto& row : rows) {
        const auto e = app.error_of(row.command, row.args);
        EXPECT_TRUE(e.starts_with(bad_arg_prefix(row.command, row.key))) << row.command << ": " << e;
    }
    EXPECT_EQ(commands::existing_chat_cancel_registry(), nullptr) << "no cancel reached the registry";

    EXPECT_EQ(app.call("chat_cancel", {{"id", 7}}), ok(nullptr));
    EXPECT_EQ(app.call("chat_cancel", {{"id", 7}}), ok(nullptr));
    EXPECT_EQ(app.call("chat_cancel", {{"id", 18446744073709551615u}}), ok(nullptr));
    ASSERT_NE(commands::existing_chat_cancel_registry(), nullptr);
    EXPECT_EQ(commands::chat_cancel_registry().size(), 2u);
    EXPECT_TRUE(commands::chat_cancel_registry().contains(7));
}

TEST(ai_edition_commands, ReasoningSwitchAndTaskModelsReadTheSettings) {
    test_support::CommandApp app;
    EXPECT_EQ(app.call("set_transform_reasoning", {{"enabled", true}}), ok(nullptr));
    EXPECT_EQ(app.call("get_transform_reasoning"), ok(true));
    EXPECT_TRUE(get_settings().transform_reasoning);
    update_settings([](AppSettings& s) { s.task_models = {{"transform", "  /models/t.gguf \n"}, {"chat", ""}}; });
    EXPECT_EQ(app.call("get_task_model", {{"role", "transform"}}), ok("/models/t.gguf"));
    EXPECT_EQ(app.call("get_task_model", {{"role", "Transform"}}), ok(""));
    EXPECT_EQ(app.call("get_task_model", {{"role", "chat"}}), ok(""));
}

TEST(ai_edition_commands, CatalogRowsAndAddresses) {
    const auto rows = commands::llm_catalog();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(common::dump_compact(ipc::encode(rows[0])),
              R"j({"id":"gemma-4-e2b-it","name":"Gemma 4 E2B Instruct","params":"~2.3B (E2B)","size_bytes":3106736256,)j"
              R"j("license":"Apache-2.0","commercial_ok":true,"recommended":true,"note":"Google's latest small instruct )j"
              R"j(model (Apache-2.0). Recommended default — strong quality, commercially usable, runs on the offline )j"
              R"j(engine.","url":"https://dl.vemtra.app/vemtra/gemma-4-E2B-it-GGUF/resolve/main/gemma-4-E2B-it-Q4_K_M.gguf",)j"
              R"j("filename":"gemma-4-E2B-it-Q4_K_M.gguf","downloaded":false,"active":false})j");
    std::vector<std::string> ids;
    for (const auto& r : rows) {
        ids.push_back(r.id);
        EXPECT_TRUE(r.url.ends_with("/resolve/main/" + r.filename)) << r.url;
        EXPECT_EQ(commands::find_llm_catalog_entry(r.id)->filename, r.filename);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"gemma-4-e2b-it", "qwen2.5-1.5b-instruct", "qwen2.5-3b-instruct",
                                             "phi-3.5-mini-instruct"}));
    EXPECT_FALSE(commands::find_llm_catalog_entry("Gemma-4-e2b-it"));
    EXPECT_FALSE(rows[2].commercial_ok);
}

// ---- the local-model folder ---------------------------------------------------------------------

void sized_file(const fs::path& p, std::uintmax_t size) {
    std::ofstream(p).put('x');
    fs::resize_file(p, size); // sparse: no disk space
}

struct ai_edition_local_models : ::testing::Test {
    test_support::CommandApp app;
    fs::path dir = app.data / "models" / "llm";
    void SetUp() override { fs::create_directories(dir); }

    ojson rows() { return app.call("list_llm_models")["data"]; }
    std::vector<std::string> local_names() {
        std::vector<std::string> out;
        const auto listed = app.call("list_local_models");
        for (const auto& m : listed["data"]) out.push_back(m["name"].get<std::string>());
        return out;
    }
    std::size_t updates() {
        std::size_t n = 0;
        for (const auto& e : app.main_events()) n += e.event == "llm-models-updated" ? 1 : 0;
        return n;
    }
};

TEST_F(ai_edition_local_models, DiskStateOfCatalogFilesAndTheListing) {
    sized_file(dir / "gemma-4-E2B-it-Q4_K_M.gguf", 3106736256);
    sized_file(dir / "Qwen2.5-1.5B-Instruct-Q4_K_M.gguf", 986048768 - 1); // one byte short
    fs::create_directory(dir / "Phi-3.5-mini-instruct-Q4_K_M.gguf");    // a folder, not a model
    for (const char* name : {"Zeta.gguf", "alpha.gguf", "Beta.gguf", "Upper.GGUF", "x.gguf.partial", ".gguf", "d.bin",
                             "qwen2.5-3b-instruct-q4_k_m.gguf"})
        std::ofstream(dir / name) << "model";

    const auto catalog = rows();
    std::vector<bool> downloaded;
    for (const auto& r : catalog) downloaded.push_back(r["downloaded"].get<bool>());
    EXPECT_EQ(downloaded, (std::vector<bool>{true, false, false, false}));

    EXPECT_EQ(local_names(), (std::vector<std::string>{"alpha.gguf", "Beta.gguf", "Gemma 4 E2B Instruct",
                                                       "Phi-3.5 Mini Instruct", "Qwen2.5 1.5B Instruct",
                                                       "qwen2.5-3b-instruct-q4_k_m.gguf", "Upper.GGUF", "Zeta.gguf"}));
    const auto listed = app.call("list_local_models")["data"];
    EXPECT_EQ(listed[0]["path"], (dir / "alpha.gguf").string());
    EXPECT_EQ(listed[0]["size_bytes"], 5);
    EXPECT_EQ(listed[2]["size_bytes"], 3106736256u);
}

TEST_F(ai_edition_local_models, SelectionWithSpacesAndDoubledSeparatorsIsActive) {
    sized_file(dir / "gemma-4-E2B-it-Q4_K_M.gguf", 3106736256);
    const std::string spaced = "  " + dir.parent_path().string() + "//llm/./gemma-4-E2B-it-Q4_K_M.gguf/ \t";
    update_settings([&](AppSettings& s) { s.local_llm_model_path = spaced; });
    const auto catalog = rows();
    EXPECT_TRUE(catalog[0]["active"].get<bool>());
    EXPECT_FALSE(catalog[1]["active"].get<bool>());
    const auto listed = app.call("list_local_models")["data"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed[0]["active"].get<bool>());
    EXPECT_FALSE(commands::same_path(dir.string() + "/Gemma-4-E2B-it-Q4_K_M.gguf", dir.string() + "/gemma-4-E2B-it-Q4_K_M.gguf"));
    EXPECT_FALSE(commands::same_path("models/llm/a.gguf", "/models/llm/a.gguf"));
}

TEST_F(ai_edition_local_models, DeletingClearsOnlyItsOwnSelection) {
    const auto gemma = dir / "gemma-4-E2B-it-Q4_K_M.gguf";
    const auto phi = dir / "Phi-3.5-mini-instruct-Q4_K_M.gguf";
    sized_file(gemma, 10);
    sized_file(phi, 10);
    std::ofstream(dir / "Qwen2.5-3B-Instruct-Q4_K_M.gguf.partial") << "half";
    update_settings([&](AppSettings& s) { s.local_llm_model_path = " " + gemma.string(); });

    EXPECT_EQ(app.call("delete_llm_model", {{"id", "phi-3.5-mini-instruct"}}), ok(nullptr));
    EXPECT_FALSE(fs::exists(phi));
    EXPECT_EQ(get_settings().local_llm_model_path, " " + gemma.string()) << "another model's selection stays";

    EXPECT_EQ(app.call("delete_llm_model", {{"id", "qwen2.5-3b-instruct"}}), ok(nullptr)) << "never downloaded";
    EXPECT_FALSE(fs::exists(dir / "Qwen2.5-3B-Instruct-Q4_K_M.gguf.partial"));

    EXPECT_EQ(app.call("delete_llm_model", {{"id", "gemma-4-e2b-it"}}), ok(nullptr));
    EXPECT_FALSE(fs::exists(gemma));
    EXPECT_EQ(get_settings().local_llm_model_path, "");
    EXPECT_EQ(updates(), 3u);

    EXPECT_EQ(app.call("delete_llm_model", {{"id", "Gemma-4-e2b-it"}}), error("Unknown LLM model: Gemma-4-e2b-it"));
    EXPECT_EQ(updates(), 3u);
}

TEST_F(ai_edition_local_models, AFileThatCannotGoStopsTheDeletion) {
    const auto model = dir / "Qwen2.5-1.5B-Instruct-Q4_K_M.gguf";
    fs::create_directory(model);
    std::ofstream(model / "inside") << "x"; // a folder that is not empty cannot be removed as a file
    std::ofstream(dir / "Qwen2.5-1.5B-Instruct-Q4_K_M.gguf.partial") << "half";
    update_settings([&](AppSettings& s) { s.local_llm_model_path = model.string(); });
    const auto e = app.error_of("delete_llm_model", {{"id", "qwen2.5-1.5b-instruct"}});
    EXPECT_TRUE(e.starts_with("Failed to delete model file: ")) << e;
    EXPECT_TRUE(fs::exists(dir / "Qwen2.5-1.5B-Instruct-Q4_K_M.gguf.partial"));
    EXPECT_EQ(get_settings().local_llm_model_path, model.string());
    EXPECT_EQ(updates(), 0u);
}

TEST(ai_edition_commands, ChatDictationStartAndStopWithoutSpeech) {
    test_support::CommandApp app;
    EXPECT_EQ(app.call("chat_dictate_start"), ok(nullptr));
    EXPECT_EQ(app.call("chat_dictate_start"), error("Already recording"));
    EXPECT_EQ(app.call("chat_dictate_stop"), ok(""));
    EXPECT_EQ(app.call("chat_dictate_stop"), ok("")) << "a second stop finds nothing";
}

} // namespace
