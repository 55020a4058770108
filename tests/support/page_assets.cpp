#include "support/page_assets.h"

#include "app/app_context.h"

#include <fmt/core.h>

#include <stdexcept>

namespace test_support {
namespace {

std::string replace_first(std::string s, std::string_view what, std::string_view with) {
    const auto at = s.find(what);
    if (at == std::string::npos) throw std::runtime_error(fmt::format("the page has no {}", what));
    return s.replace(at, what.size(), with);
}

} // namespace

PageAssets::PageAssets() : assets_(std::make_shared<corvane::shell::AssetProvider>(*corvane::embedded_assets())) {}

void PageAssets::add(std::string path, std::string body) {
    storage_.push_back(std::move(body));
    assets_->add(std::move(path), storage_.back());
}

void PageAssets::instrument(const std::string& page, std::string_view script_path, std::string_view attributes) {
    const auto file = assets_->get(page);
    if (!file) throw std::runtime_error(fmt::format("no page {}", page));
    std::string html(file->bytes);
    if (!attributes.empty()) html = replace_first(std::move(html), "<html ", fmt::format("<html {} ", attributes));
    html = replace_first(std::move(html), "</head>", fmt::format(R"(<script type="module" src="{}"></script></head>)", script_path));
    add(page, std::move(html));
}

} // namespace test_support
