// Nothing of the AI commands leaves the computer: the command driver runs every AI, chat,
// document and local-model command (and the provider model list) in a network namespace of its own
// with only the loopback interface up, under strace, while every post-processing provider's base
// URL, key and model point at a loopback listener in another process. No IPv4 or IPv6 socket may
// be made, the listener must accept nothing (a control connection at the end shows it listens),
// and every command must answer.
#include "common/json_out.h"
#include "settings/settings.h"
#include "support/paths.h"
#include "support/pulse_server.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

using common::ojson;
namespace fs = std::filesystem;

constexpr const char* kAi = "AI features are not included in this edition.";

// Accepts connections on 127.0.0.1:port and writes one line per accepted connection.
constexpr const char* kListener = R"(import socket, sys
port, ready, accepted = int(sys.argv[1]), sys.argv[2], sys.argv[3]
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", port))
s.listen(16)
open(ready, "w").write(str(s.getsockname()[1]))
while True:
    c, _ = s.accept()
    with open(accepted, "a") as f:
        f.write("connection\n")
    c.close()
)";

std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Call {
    std::string command;
    ojson args;
};

std::vector<Call> ai_calls() {
    const ojson none = ojson::object();
    return {
        {"ai_transform", {{"text", "the patient note"}, {"action", "rewrite"}}},
        {"ai_transform_custom", {{"text", "the patient note"}, {"instruction", "shorten"}}},
        {"read_pdf_text", {{"path", "/tmp/x.pdf"}}},
        {"ocr_pdf", {{"path", "/tmp/x.pdf"}}},
        {"summarize_document", {{"text", "a long text"}, {"instruction", "summarise"}}},
        {"check_icd10_codes", {{"text", "I10"}}},
        {"ai_transform_available", none},
        {"get_transform_reasoning", none},
        {"set_transform_reasoning", {{"enabled", true}}},
        {"chat_stream", {{"id", 1}, {"messages", {{{"role", "user"}, {"content", "hello"}}}}, {"nCtx", 4096}}},
        {"chat_cancel", {{"id", 1}}},
        {"chat_available", none},
        {"sidecar_ensure_started", none},
        {"sidecar_status", none},
        {"chat_dictate_start", none},
        {"chat_dictate_stop", none},
        {"list_llm_models", none},
        {"list_local_models", none},
        {"set_local_model", {{"path", "/models/a.gguf"}}},
        {"get_task_model", {{"role", "transform"}}},
        {"set_task_model", {{"role", "transform"}, {"path", "/models/a.gguf"}}},
        {"download_llm_model", {{"id", "gemma-4-e2b-it"}}},
        {"cancel_llm_download", {{"id", "gemma-4-e2b-it"}}},
        {"select_llm_model", {{"id", "gemma-4-e2b-it"}}},
        {"delete_llm_model", {{"id", "gemma-4-e2b-it"}}},
        {"fetch_post_process_models", {{"providerId", "custom"}}},
    };
}

// Every provider points at the listener, with a key and a model; post-processing is on.
void aim_providers_at(const fs::path& data, int port) {
    corvane::open_settings_store(data);
    corvane::update_settings([&](corvane::AppSettings& s) {
        s.post_process_enabled = true;
        for (auto& p : s.post_process_providers) {
            p.base_url = "http://127.0.0.1:" + std::to_string(port) + "/v1";
            s.post_process_api_keys[p.id] = "sk-test-key-" + p.id;
            s.post_process_models[p.id] = "test-model";
        }
        s.post_process_provider_id = "custom";
        s.post_process_prompts = {{"prompt_1", "Tidy", "Tidy this: ${output}"}};
        s.post_process_selected_prompt_id = "prompt_1";
    });
    corvane::close_settings_store();
}

// A free port of this network namespace (only when the driver shares it).
int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

TEST(ai_offline, NoCommandReachesTheNetwork) {
    ASSERT_EQ(test_support::run_program({"strace", "-V"}), 0) << "strace is needed";
    // A private network namespace needs the right to create one; without it the same run happens
    // in the machine's namespace, where strace and the listener still show any attempt.
    const bool private_net = test_support::run_program({"unshare", "-n", "true"}) == 0;
    if (!private_net) std::fprintf(stderr, "ai_offline: unshare -n is not permitted; running in the shared namespace\n");

    test_support::TempDir dir;
    const fs::path data = dir / "data";
    fs::create_directories(data);
    // In a namespace of its own any port is free; elsewhere take one the system hands out.
    const int port = private_net ? 18080 : free_port();
    aim_providers_at(data, port);
    std::ofstream(dir / "listener.py") << kListener;

    const auto calls = ai_calls();
    std::ostringstream script;
    script << "set -u\n";
    if (private_net) script << "ip link set lo up || exit 3\n";
    script << "/usr/bin/python3 " << shell_quote((dir / "listener.py").string()) << " " << port << " "
           << shell_quote((dir / "ready").string()) << " " << shell_quote((dir / "accepted").string()) << " & L=$!\n"
           << "for i in $(seq 200); do [ -s " << shell_quote((dir / "ready").string()) << " ] && break; sleep 0.05; done\n";
    for (std::size_t i = 0; i < calls.size(); ++i) {
        script << "strace -f -qq -e trace=socket,connect -o " << shell_quote((dir / ("trace." + std::to_string(i))).string())
               << " " << shell_quote((test_support::binary_dir() / "vemtra-ipc").string()) << " --data-dir "
               << shell_quote(data.string()) << " " << calls[i].command << " "
               << shell_quote(common::dump_compact(calls[i].args)) << " > "
               << shell_quote((dir / ("out." + std::to_string(i))).string()) << "\n";
    }
    // The control: the listener does count a connection that is made.
    script << "/usr/bin/python3 -c " << shell_quote("import socket; socket.create_connection(('127.0.0.1', " +
                                                    std::to_string(port) + ")).close()")
           << "\nsleep 0.2\nkill $L\nwait $L 2>/dev/null\nexit 0\n";
    std::ofstream(dir / "run.sh") << script.str();

    std::vector<std::string> argv = {"bash", (dir / "run.sh").string()};
    if (private_net) argv.insert(argv.begin(), {"unshare", "-n"});
    const std::string pulse = "PULSE_SERVER=unix:" + (dir / "no-sound-server").string();
    ASSERT_EQ(test_support::run_program(argv, {pulse, "CORVANE_LOG=error"}), 0);

    ASSERT_TRUE(fs::exists(dir / "ready")) << "the listener did not start";
    EXPECT_EQ(read_all(dir / "accepted"), "connection\n") << "only the control connection reached the listener";
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const auto& c = calls[i];
        const auto out = ojson::parse(read_all(dir / ("out." + std::to_string(i))), nullptr, false);
        ASSERT_TRUE(out.is_object() && out.contains("status")) << c.command << " gave no answer";
        const auto trace = read_all(dir / ("trace." + std::to_string(i)));
        EXPECT_EQ(trace.find("AF_INET"), std::string::npos) << c.command << " made a network socket:\n" << trace;
        if (c.command == "ai_transform" || c.command == "read_pdf_text" || c.command == "download_llm_model" ||
            c.command == "sidecar_ensure_started") {
            EXPECT_EQ(out, (ojson{{"status", "error"}, {"error", kAi}})) << c.command;
        }
    }
}

} // namespace
