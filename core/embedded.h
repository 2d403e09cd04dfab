// A file embedded in the program at build time (cmake/embed.cmake writes the tables).
#pragma once

#include <string_view>

namespace cw::embedded {

struct File {
    std::string_view name;   // path below the assets folder, e.g. "locales/en.json"
    std::string_view bytes;  // the whole file; a NUL follows it in memory
};

}  // namespace cw::embedded
