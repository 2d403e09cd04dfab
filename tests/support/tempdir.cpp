/*
 * Makes and removes temporary folders and reads, writes and lists small files. Failures in
 * creating, writing or listing throw, while clean-up and reading stay silent.
 */
#include "support/tempdir.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace cw::test {

TempDir::TempDir(std::string_view prefix, const std::filesystem::path& parent) {
    // mkdtemp replaces the X's in place, so it needs a writable string of its own, which
    // afterwards holds the real name.
    std::string tmpl = (parent / (std::string(prefix) + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // An entry that something else removes meanwhile (a daemon's socket) stops remove_all
    // half-way: try again.
    for (int i = 0; i < 3; ++i) {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
        // After a third failure the folder is left behind, since a destructor must not throw.
        if (!ec) return;
    }
}

void write_bytes(const std::filesystem::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("could not write " + p.string());
}

std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> entry_names(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

void write_script(const std::filesystem::path& p, std::string_view text) {
    std::string body(text);
    // With position 0 rfind tests the start alone: "echo hi" gains the first line, a text starting
    // "#!/bin/bash" stays as it is.
    if (body.rfind("#!", 0) != 0) body = "#!/bin/sh\n" + body;
    write_bytes(p, body);
    std::filesystem::permissions(p, std::filesystem::perms(0755));
}

}  // namespace cw::test
