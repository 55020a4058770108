#pragma once
// The program's compiled-in pages with files of a test or benchmark of their own: a script added
// after a page's own scripts (a probe that reports what the page did), or a page beside them.
#include "shell/assets.h"

#include <list>
#include <memory>
#include <string>
#include <string_view>

namespace test_support {

class PageAssets {
public:
    PageAssets(); // the compiled-in pages

    // Adds a file, or replaces the one of that path.
    void add(std::string path, std::string body);
    // Loads `script_path` (a file added here) as a module after `page`'s own scripts; `attributes`
    // (`name="value" ...`) go onto the page's <html> element for the script to read.
    void instrument(const std::string& page, std::string_view script_path, std::string_view attributes = {});

    std::shared_ptr<const corvane::shell::AssetProvider> provider() const { return assets_; }

private:
    std::list<std::string> storage_; // the added files' bytes, which the provider points into
    std::shared_ptr<corvane::shell::AssetProvider> assets_;
};

} // namespace test_support
