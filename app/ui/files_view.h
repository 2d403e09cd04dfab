// The file browser: the folder listed with its rows, and the requests it raises while it
// draws (a file to open, a folder to pick, a drop it took). Its listing runs on worker
// threads started through the function it was given; for now it draws its heading.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/io_error.h"
#include "core/result.h"

namespace cw::app::ui::files_view {

namespace fs = std::filesystem;

// Starts one of the browser's worker threads under its name.
using StartThread = std::function<Result<std::jthread, IoError>(std::string name, std::function<void()> body)>;
Result<std::jthread, IoError> start_thread(std::string name, std::function<void()> body);

struct FilesView {
    StartThread start;
    std::unique_ptr<files::Trash> trash;
    std::optional<fs::path> folder;      // the current folder
    std::optional<fs::path> open;        // a file to open, taken once a frame
    bool pick_folder = false;            // a browse folder is to be picked, taken once a frame
    bool took_drop = false;              // its list took the window's dropped files itself
    std::vector<std::string> rows;       // the listed file names, in the order shown

    FilesView(StartThread start, std::unique_ptr<files::Trash> trash)
        : start(std::move(start)), trash(std::move(trash)) {}

    void show();
    // Shows the folder unless it is the one shown already (component by component).
    void follow(const fs::path& folder);
};

}  // namespace cw::app::ui::files_view

namespace cw::app::ui {
using files_view::FilesView;
}
