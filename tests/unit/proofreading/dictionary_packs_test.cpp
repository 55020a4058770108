// Dictionary packs and custom.txt on temporary folders.
#include "proofreading/dictionary_packs.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace corvane;
using common::log::Level;

fs::path fresh_dir(const std::string& tag) {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    fs::path dir = fs::temp_directory_path() /
                   ("vemtra-packs-" + std::to_string(::getpid()) + "-" + info->name() + "-" + tag);
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

void write(const fs::path& p, std::string_view bytes) { std::ofstream(p, std::ios::binary) << bytes; }

std::vector<std::string> ids(const std::vector<DictionaryPack>& packs) {
    std::vector<std::string> out;
    for (const auto& p : packs) out.push_back(p.id);
    return out;
}

class dictionary_packs : public testing::Test {
protected:
    void SetUp() override { dir = fresh_dir("d"); }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
    test_support::LogCapture logs;
};

TEST_F(dictionary_packs, DiscoverySkipsWhatIsNotAPackFile) {
    write(dir / "Cardio.TXT", "a\n");
    write(dir / "cardio.txt", "b\n");
    write(dir / ".hidden.txt", "c\n");
    write(dir / "notes.md", "d\n");
    write(dir / "medical.txt", "e\n");
    fs::create_directory(dir / "x.txt");
    write(dir / "target.dat", "f\n");
    fs::create_symlink(dir / "target.dat", dir / "link.txt");
    ASSERT_EQ(::mkfifo((dir / "fifo.txt").c_str(), 0600), 0);
    const auto packs = discover_dictionary_packs(dir, true);
    EXPECT_EQ(ids(packs), (std::vector<std::string>{"medical", "cardio"}));
    EXPECT_EQ(packs[1].label, "Cardio");
    EXPECT_EQ(packs[0].path, std::nullopt);
    const auto warnings = logs.messages(Level::Warn, "corvane::proofreading::dictionary_packs");
    EXPECT_EQ(warnings.size(), 2u); // the second cardio and medical.txt
    for (const auto& w : warnings) EXPECT_TRUE(w.starts_with("dictionary_packs: duplicate pack id '")) << w;
}

TEST_F(dictionary_packs, AFifoOrLinkSwappedInAfterDiscoveryIsNotRead) {
    write(dir / "late.txt", "x\n");
    const auto packs = discover_dictionary_packs(dir, false);
    ASSERT_EQ(packs.size(), 1u);
    fs::remove(dir / "late.txt");
    ASSERT_EQ(::mkfifo((dir / "late.txt").c_str(), 0600), 0);
    EXPECT_EQ(read_pack_text(packs[0]), std::nullopt); // does not block
    fs::remove(dir / "late.txt");
    write(dir / "real.dat", "y\n");
    fs::create_symlink(dir / "real.dat", dir / "late.txt");
    EXPECT_EQ(read_pack_text(packs[0]), std::nullopt);
    EXPECT_EQ(logs.messages(Level::Warn).size(), 2u);
}

TEST_F(dictionary_packs, FileCountCap) {
    for (int i = 0; i < 66; ++i) write(dir / ("p" + std::to_string(i) + ".txt"), "t\n");
    EXPECT_EQ(discover_dictionary_packs(dir, false).size(), 65u);
    EXPECT_EQ(logs.messages(Level::Warn).size(), 1u);
    fs::remove(dir / "p0.txt");
    logs.clear();
    EXPECT_EQ(discover_dictionary_packs(dir, false).size(), 65u);
    EXPECT_TRUE(logs.messages(Level::Warn).empty());
}

TEST_F(dictionary_packs, SizeCapAtBothSides) {
    std::string exact(kMaxPackBytes, 'a');
    exact[0] = 'b', exact[1] = '\n';
    write(dir / "exact.txt", exact);
    write(dir / "over.txt", exact + "a");
    for (const auto& pack : discover_dictionary_packs(dir, false)) {
        const auto text = read_pack_text(pack);
        EXPECT_EQ(text.has_value(), pack.id == "exact") << pack.id;
    }
    const auto warnings = logs.messages(Level::Warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("exceeds size cap (8388608 bytes); skipped"), std::string::npos);
}

TEST_F(dictionary_packs, TermCapAtBothSides) {
    std::string text;
    for (std::size_t i = 0; i < kMaxPackTerms; ++i) text += "w\n";
    EXPECT_EQ(parse_pack_terms(text).size(), kMaxPackTerms);
    EXPECT_EQ(logs.messages(Level::Warn).size(), 1u); // logged at exactly the cap too
    logs.clear();
    EXPECT_EQ(parse_pack_terms(text + "extra\n").size(), kMaxPackTerms);
    EXPECT_EQ(logs.messages(Level::Warn),
              std::vector<std::string>{"dictionary_packs: term cap (500000) reached; truncating pack"});
}

TEST_F(dictionary_packs, ParsingAndLabels) {
    EXPECT_EQ(parse_pack_terms("# c\r\n  lumbar puncture \r\n\r\n#x\nPRN\nprn\n\t\nPRN"),
              (std::vector<std::string>{"lumbar puncture", "PRN", "prn", "PRN"}));
    EXPECT_EQ(pack_label("#LABEL:   Cardiology   \nterm"), "Cardiology");
    EXPECT_EQ(pack_label("# label: A: B\n"), "A: B");
    EXPECT_EQ(pack_label("term\n# label: Late"), std::nullopt);
    EXPECT_EQ(pack_label("# label:\n# label: Second"), "Second");
    EXPECT_EQ(pack_label("# labels: X"), std::nullopt);
    write(dir / "cardio.txt", "\xEF\xBB\xBF# label: Heart words\r\nstent\r\n\xFF\r\n");
    write(dir / "empty.txt", "# nothing\n");
    const auto infos = list_dictionary_pack_infos(dir, {"cardio", "nope"}, true);
    ASSERT_EQ(infos.size(), 3u);
    EXPECT_EQ(infos[0].id, "medical");
    EXPECT_EQ(infos[0].label, "Medical Terminology");
    EXPECT_EQ(infos[0].term_count, 932u);
    EXPECT_FALSE(infos[0].enabled);
    const auto cardio = std::find_if(infos.begin(), infos.end(), [](const auto& i) { return i.id == "cardio"; });
    EXPECT_EQ(*cardio, (DictionaryPackInfo{"cardio", "Heart words", true, 2}));
    const auto empty = std::find_if(infos.begin(), infos.end(), [](const auto& i) { return i.id == "empty"; });
    EXPECT_EQ(*empty, (DictionaryPackInfo{"empty", "Empty", false, 0}));
    EXPECT_EQ(read_pack_text(discover_dictionary_packs(dir, false)[0]).value().find('\xFF'), std::string::npos);
}

TEST_F(dictionary_packs, MedicalPackText) {
    const auto text = medical_pack_text();
    EXPECT_TRUE(text.starts_with("# label: Medical Terminology\r\n"));
    const auto terms = parse_pack_terms(text);
    EXPECT_EQ(terms.size(), 932u);
    for (const char* t : {"metoprolol", "lisinopril", "Lipitor", "Eliquis", "PRN", "prn", "D/C", "AFib", "lumbar puncture"})
        EXPECT_NE(std::find(terms.begin(), terms.end(), t), terms.end()) << t;
}

TEST_F(dictionary_packs, RebuildPublishesGenerationsAndSets) {
    JargonDictionarySlot slot;
    EXPECT_EQ(slot.snapshot().generation, 0u);
    rebuild_jargon_dictionary(dir, {}, slot, true);
    auto first = slot.snapshot();
    EXPECT_EQ(first.generation, 1u);
    EXPECT_TRUE(first.jargon_words->empty());
    EXPECT_TRUE(first.custom_words->empty());
    write(dir / "custom.txt", "Zorbix\ntachycardia\n");
    rebuild_jargon_dictionary(dir, {"custom", "medical"}, slot, true);
    auto second = slot.snapshot();
    EXPECT_EQ(second.generation, 2u);
    EXPECT_EQ(*second.custom_words, (std::unordered_set<std::string>{"zorbix", "tachycardia"}));
    EXPECT_TRUE(second.jargon_words->contains("zorbix"));
    EXPECT_TRUE(second.jargon_words->contains("metoprolol"));
    EXPECT_FALSE(second.jargon_words->contains("tachycardia")); // a word en_US knows
    EXPECT_TRUE(second.dictionary->knows("Zorbix"));
    EXPECT_TRUE(second.dictionary->knows("metoprolol"));
    EXPECT_FALSE(first.dictionary->knows("metoprolol")); // a published dictionary never changes
}

// Two rebuilds at once (the start's and one after a change of the packs): the one begun later
// stays, whichever publishes last.
TEST_F(dictionary_packs, ARebuildBegunEarlierNeverReplacesALaterOne) {
    JargonDictionarySlot slot;
    const auto earlier = slot.next_generation();
    write(dir / "custom.txt", "Zorbix\n");
    rebuild_jargon_dictionary(dir, {"custom"}, slot, false);
    const auto later = slot.snapshot();
    ASSERT_GT(later.generation, earlier);
    slot.publish({later.dictionary, std::make_shared<std::unordered_set<std::string>>(),
                  std::make_shared<std::unordered_set<std::string>>(), earlier});
    const auto now = slot.snapshot();
    EXPECT_EQ(now.generation, later.generation);
    EXPECT_EQ(*now.custom_words, (std::unordered_set<std::string>{"zorbix"}));
}

TEST_F(dictionary_packs, AggregateJargonCapAtBothSides) {
    std::string a, b;
    for (std::size_t i = 0; i < kMaxPackTerms; ++i) {
        a += "q" + std::to_string(i) + "\n";
        b += "r" + std::to_string(i) + "\n";
    }
    write(dir / "a.txt", a);
    write(dir / "b.txt", b);
    JargonDictionarySlot slot;
    rebuild_jargon_dictionary(dir, {"a", "b"}, slot, false);
    const std::string cap_warning = "dictionary_packs: aggregate term cap reached; jargon set truncated";
    auto warnings = logs.messages(Level::Warn);
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), cap_warning), 0);
    write(dir / "c.txt", "zz1\nzz2\n");
    logs.clear();
    rebuild_jargon_dictionary(dir, {"a", "b", "c"}, slot, false);
    warnings = logs.messages(Level::Warn);
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), cap_warning), 1);
    const auto snapshot = slot.snapshot();
    EXPECT_EQ(snapshot.jargon_words->size(), kMaxJargonTerms);
    EXPECT_TRUE(snapshot.dictionary->knows("zz2")); // every term is still in the word dictionary
}

TEST_F(dictionary_packs, CustomWordsFileRoundTrip) {
    ASSERT_TRUE(write_custom_words_file(dir / "sub", {"naproxen", "Zorbix"}));
    std::ifstream in(dir / "sub" / "custom.txt");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "# label: My Words\n# Corvane custom dictionary \u2014 one accepted word per line. Edit here or from "
                    "Settings \u2192 Dictionaries. Blank lines and lines starting with # are ignored.\nnaproxen\nZorbix\n");
    EXPECT_EQ(read_custom_words_file(dir / "sub"), (std::vector<std::string>{"naproxen", "Zorbix"}));
    EXPECT_TRUE(load_custom_words_file(dir / "missing").complete);
}

TEST_F(dictionary_packs, UnreadableCustomWordsFilesAreIncomplete) {
    const auto big = fresh_dir("big");
    write(big / "custom.txt", std::string(kMaxPackBytes + 1, 'a'));
    const auto folder = fresh_dir("folder");
    fs::create_directory(folder / "custom.txt");
    const auto fifo = fresh_dir("fifo");
    ASSERT_EQ(::mkfifo((fifo / "custom.txt").c_str(), 0600), 0);
    const auto link = fresh_dir("link");
    write(link / "real.dat", "x\n");
    fs::create_symlink(link / "real.dat", link / "custom.txt");
    const auto many = fresh_dir("many");
    std::string words;
    for (std::size_t i = 0; i <= kMaxPackTerms; ++i) words += "w\n";
    write(many / "custom.txt", words);
    for (const auto& d : {big, folder, fifo, link, many}) {
        EXPECT_FALSE(load_custom_words_file(d).complete) << d;
        fs::remove_all(d);
    }
}

// The writer half of the next test, which runs it as its child: rewrites custom.txt until it is killed.
TEST(dictionary_packs_writer, DISABLED_RewritesCustomWordsUntilKilled) {
    const char* dir = std::getenv("VEMTRA_TEST_CUSTOM_WRITER_DIR");
    ASSERT_TRUE(dir) << "runs only as the child of KilledWritersLeaveAWholeList";
    std::vector<std::string> a(300, "alpha"), b(200, "beta");
    for (int i = 0;; ++i) (void)write_custom_words_file(dir, i % 2 ? a : b);
}

TEST_F(dictionary_packs, KilledWritersLeaveAWholeList) {
    std::mt19937 rng(7);
    const test_support::TempDir out; // the writers' output files
    for (int round = 0; round < 20; ++round) {
        test_support::ChildProcess child({fs::read_symlink("/proc/self/exe").string(), "--gtest_also_run_disabled_tests",
                                          "--gtest_filter=dictionary_packs_writer.DISABLED_*"},
                                         {{"VEMTRA_TEST_CUSTOM_WRITER_DIR", dir.string()}}, out.path());
        ASSERT_TRUE(test_support::eventually([&] { return fs::exists(dir / "custom.txt"); }));
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
        ::kill(child.pid(), SIGKILL);
        child.wait(std::chrono::seconds(10));
        const auto file = load_custom_words_file(dir);
        ASSERT_TRUE(file.complete);
        const bool whole = file.words == std::vector<std::string>(300, "alpha") ||
                           file.words == std::vector<std::string>(200, "beta");
        EXPECT_TRUE(whole) << "round " << round << ": " << file.words.size() << " words";
    }
}

} // namespace
