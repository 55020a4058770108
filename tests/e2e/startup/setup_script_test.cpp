// The set-up script on a copy of the tree with stand-ins for dpkg-query, apt-get and sudo: it checks
// what is missing before anything needs root, so a user without sudo can build when all is present,
// and it says what to install when something is missing and nobody can install it.
#include "common/files.h"
#include "support/child_process.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace {
namespace fs = std::filesystem;

void put(const fs::path& p, const std::string& text, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    fs::permissions(p, perms | fs::perms::group_read | fs::perms::others_read);
}

// The script in a tree where the downloads are in place; the stand-in tools record their calls.
struct SetupTree {
    test_support::TempDir dir;
    fs::path tree = dir / "tree";
    fs::path tools = dir / "tools";
    fs::path calls = dir / "calls.log";

    SetupTree() {
        fs::create_directories(tree / "scripts");
        fs::copy_file(test_support::source_dir() / "scripts" / "setup", tree / "scripts" / "setup");
        put(tree / ".deps" / "onnxruntime" / "lib" / "libonnxruntime.so", "");
        put(tree / ".deps" / "onnxruntime" / "VERSION", "1.24.2\n");
        put(tree / "resources" / "models" / "silero_vad_v4.onnx", "");
        const auto exec = fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec;
        // Every package is installed but those named in FAKE_MISSING.
        put(tools / "dpkg-query",
            "#!/bin/sh\nfor p in $FAKE_MISSING; do [ \"$p\" = \"$3\" ] && exit 1; done\nprintf 'install ok installed'\n",
            exec);
        put(tools / "apt-get", "#!/bin/sh\necho \"apt-get $*\" >> " + calls.string() + "\n", exec);
        // sudo works when FAKE_SUDO is "works", else it refuses like sudo -n without a password.
        put(tools / "sudo",
            "#!/bin/sh\necho \"sudo $*\" >> " + calls.string() +
                "\n[ \"$FAKE_SUDO\" = works ] || exit 1\n[ \"$1\" = -n ] && shift\nexec \"$@\"\n",
            exec);
        // The tree belongs to an ordinary user, who runs the script.
        for (const auto& e : fs::recursive_directory_iterator(dir.path())) ::lchown(e.path().c_str(), 65534, 65534);
        ::chown(dir.path().c_str(), 65534, 65534);
    }

    struct Run {
        std::optional<int> code;
        std::string err;
    };
    Run run(bool as_root, const std::string& missing, const std::string& sudo) {
        std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                         "/bin/bash", (tree / "scripts" / "setup").string()};
        if (as_root) argv.erase(argv.begin(), argv.begin() + 5);
        test_support::ChildProcess p(std::move(argv),
                                     {{"PATH", tools.string() + ":" + std::getenv("PATH")},
                                      {"HOME", dir.path().string()},
                                      {"FAKE_MISSING", missing},
                                      {"FAKE_SUDO", sudo}},
                                     dir.path());
        Run r{p.wait(std::chrono::seconds(120)), ""};
        r.err = p.err();
        return r;
    }
    std::string recorded() const { return common::read_file(calls).value_or(""); }
};

TEST(SetupScript, WithEverythingPresentNoSudoIsNeededAndNothingIsSaid) {
    SetupTree t;
    for (int pass = 0; pass < 2; ++pass) {
        auto r = t.run(false, "", "refuses");
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(t.recorded(), "") << "neither sudo nor apt-get ran";
}

TEST(SetupScript, MissingPackagesAreInstalledThroughSudoOrNamed) {
    struct Row {
        bool as_root;
        const char* sudo;
        std::optional<int> code;
        std::string calls;
    } rows[] = {
        {true, "refuses", 0,
         "apt-get update -qq\napt-get install -y -qq --no-install-recommends sox\n"},
        {false, "works", 0,
         "sudo -n true\nsudo -n env DEBIAN_FRONTEND=noninteractive apt-get update -qq\napt-get update -qq\n"
         "sudo -n env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends sox\n"
         "apt-get install -y -qq --no-install-recommends sox\n"},
        {false, "refuses", 1, "sudo -n true\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.as_root ? "root" : "user") + ", sudo " + row.sudo);
        SetupTree t;
        auto r = t.run(row.as_root, "sox", row.sudo);
        EXPECT_EQ(r.code, row.code) << r.err;
        EXPECT_EQ(t.recorded(), row.calls);
        if (row.code == 1) {
            EXPECT_NE(r.err.find("install them with: sudo apt-get install --no-install-recommends sox\n"),
                      std::string::npos)
                << r.err;
        }
    }
}

} // namespace
