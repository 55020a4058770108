// The pages' bindings: the generator's output is the checked-in file (also in the commit, when the
// source is a git checkout), the TypeScript compiler accepts it strictly, and its shapes follow the
// command table.
#include "command_table/bindings.h"
#include "command_table/registry.h"
#include "common/files.h"
#include "support/child_process.h"
#include "support/paths.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using test_support::ChildProcess;

const fs::path kChecked = test_support::source_dir() / "ui" / "src" / "bindings.ts";

std::string run(std::vector<std::string> argv, const fs::path& out_dir, int* code) {
    ChildProcess p(std::move(argv), {}, out_dir);
    auto c = p.wait(std::chrono::seconds(120));
    *code = c.value_or(-2);
    return p.out() + p.err();
}

TEST(ipc_bindings, GeneratorOutputIsTheCheckedInFile) {
    test_support::TempDir tmp;
    int code = 0;
    const auto log = run({(test_support::binary_dir() / "gen-bindings").string(), (tmp / "bindings.ts").string()}, tmp.path(), &code);
    ASSERT_EQ(code, 0) << log;
    auto generated = common::read_file(tmp / "bindings.ts");
    ASSERT_TRUE(generated) << generated.error();
    EXPECT_EQ(*generated, corvane::ipc::bindings_typescript());
    auto checked = common::read_file(kChecked);
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_TRUE(*generated == *checked) << "ui/src/bindings.ts differs from the generator's output: build, then commit it";

    if (fs::exists(test_support::source_dir() / ".git")) {
        const auto committed = run({"/usr/bin/git", "-C", test_support::source_dir().string(), "show", "HEAD:ui/src/bindings.ts"},
                                   tmp.path(), &code);
        if (code == 0) {
            EXPECT_TRUE(committed == *generated) << "commit the regenerated ui/src/bindings.ts";
        }
    }
}

TEST(ipc_bindings, TypeScriptAcceptsThemStrictly) {
    const fs::path tsc = test_support::source_dir() / "ui" / "node_modules" / ".bin" / "tsc";
    ASSERT_TRUE(fs::exists(tsc)) << "scripts/setup installs the front-end packages";
    test_support::TempDir tmp;
    int code = 0;
    const auto log = run({tsc.string(), "--noEmit", "--strict", "--target", "es2022", "--lib", "es2022,dom", "--module", "esnext",
                          "--moduleResolution", "bundler", kChecked.string()},
                         tmp.path(), &code);
    EXPECT_EQ(code, 0) << log;
}

TEST(ipc_bindings, MethodsFollowTheResultShapes) {
    const auto ts = corvane::ipc::bindings_typescript();
    for (std::string_view expected : {
             "  isPortable(): Promise<boolean> {\n    return value<boolean>(invoke(\"is_portable\"));",
             "  async cancelOperation(): Promise<void> {\n    await value<null>(invoke(\"cancel_operation\"));",
             "  changePostProcessBaseUrlSetting(providerId: string, baseUrl: string): Promise<Result<null, string>> {\n"
             "    return result<null>(invoke(\"change_post_process_base_url_setting\", { providerId, baseUrl }));",
             "  checkIcd10Codes(text: string): Promise<Result<CodeCheck[], string>> {",
             "  chatStream(id: number, messages: ChatMessage[], nCtx: number): Promise<Result<null, string>> {",
             "  changeExternalScriptPathSetting(path: string | null): Promise<Result<null, string>> {",
             "  getAppSettings(): Promise<Result<AppSettings, string>> {\n    return result<AppSettings>(invoke(\"get_app_settings\"));",
             "  streamTextEvent: typedEvent<StreamTextEvent>(\"stream-text-event\"),",
             "export type StreamPhaseEvent = {\n  phase: StreamPhase;\n  kind?: StreamWorkKind | null;\n};",
             "  external_script_path: string | null;\n",
             "  audio_feedback_volume?: number;\n",
             "export type LogLevel = \"trace\" | \"debug\" | \"info\" | \"warn\" | \"error\";",
         })
        EXPECT_NE(ts.find(expected), std::string::npos) << expected;
    EXPECT_EQ(corvane::ipc::camel_case("check_icd10_codes"), "checkIcd10Codes");
    EXPECT_EQ(corvane::ipc::camel_case("n_ctx"), "nCtx");
}

} // namespace
