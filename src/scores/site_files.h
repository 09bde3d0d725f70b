// The table page's files, compiled into the program (written by embed_site.cmake).
#pragma once

#include <span>
#include <string_view>

namespace quorvax::scores {

struct SiteFile {
    std::string_view path;  // "/", "/scores.js", ...
    std::string_view type;  // its Content-Type
    std::string_view text;
};

std::span<const SiteFile> site_files();

}  // namespace quorvax::scores
