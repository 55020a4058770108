#include "support/text_window.h"

#include "support/paths.h"
#include "support/x11_windows.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test_support {
namespace {

// A window program starts slowly on a machine busy with other suites; this bounds the wait only.
constexpr auto kShowLimit = std::chrono::seconds(60);

std::string unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            const char c = s[++i];
            out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
        } else {
            out += s[i];
        }
    }
    return out;
}

} // namespace

TextWindow::TextWindow(const std::string& display, const std::string& title, const std::filesystem::path& folder,
                       const std::string& focus, std::chrono::milliseconds paste_stall, const std::string& on_paste)
    : display_(display), title_(title), report_(folder / (title + ".report")) {
    program_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{(binary_dir() / "tests" / "text_window").string(), title, report_.string(), focus,
                                 std::to_string(paste_stall.count()), on_paste},
        std::map<std::string, std::optional<std::string>>{{"DISPLAY", display}}, folder);
    X11Windows look(display);
    const bool shown = eventually(
        [&] {
            auto found = look.find(title);
            if (found.empty() || !look.viewable(found.front())) return false;
            id_ = found.front();
            return std::filesystem::exists(report_);
        },
        kShowLimit);
    if (!shown) throw std::runtime_error("the text window " + title + " did not show: " + program_->err());
}

TextWindow::~TextWindow() = default;

ControlState TextWindow::control(const std::string& which) const {
    std::ifstream in(report_);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string name, start, end, text;
        std::getline(fields, name, '\t');
        std::getline(fields, start, '\t');
        std::getline(fields, end, '\t');
        std::getline(fields, text);
        if (name == which) return {std::stoul(start), std::stoul(end), unescape(text)};
    }
    return {};
}

void TextWindow::close() {
    program_.reset();
    X11Windows look(display_);
    if (!eventually([&] { return look.find(title_).empty(); }, kShowLimit))
        throw std::runtime_error("the text window " + title_ + " stayed after its program ended");
}

} // namespace test_support
