// Temporary folders for tests, removed with their content, and small file helpers.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace cw::test {

class TempDir {
public:
    // A fresh folder named "<prefix>-XXXXXX" under `parent` (the system's temporary folder
    // unless given, e.g. "/dev/shm" for another file system).
    explicit TempDir(std::string_view prefix = "cw-test",
                     const std::filesystem::path& parent = std::filesystem::temp_directory_path());
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

private:
    std::filesystem::path path_;
};

// Makes `dir` the current folder for the life of the object.
class CurrentDir {
public:
    explicit CurrentDir(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~CurrentDir() {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
    }
    CurrentDir(const CurrentDir&) = delete;
    CurrentDir& operator=(const CurrentDir&) = delete;

private:
    std::filesystem::path old_;
};

void write_bytes(const std::filesystem::path& p, std::string_view bytes);
std::string read_bytes(const std::filesystem::path& p);

// The names of the entries of `folder`, sorted.
std::vector<std::string> entry_names(const std::filesystem::path& folder);

// Writes `text` (a "#!/bin/sh" line is put first when it has no "#!" line) and makes it
// executable (mode 755).
void write_script(const std::filesystem::path& p, std::string_view text);

}  // namespace cw::test
