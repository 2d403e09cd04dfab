#include "app/ui/files_view.h"

#include <system_error>

#include "app/ui/title.h"
#include "core/thread.h"

namespace cw::app::ui::files_view {

Result<std::jthread, IoError> start_thread(std::string name, std::function<void()> body) {
    try {
        return thread::start(std::move(name), std::move(body));
    } catch (const std::system_error& e) {
        return err(IoError::from_code(e.code()));
    }
}

// The listing comes with the browser's own work: until then only the folder is noted.
void FilesView::start(const std::optional<fs::path>& remembered, const shell::Waker&) {
    for (const fs::path& f : files::start_candidates(remembered)) {
        std::error_code ec;
        if (fs::is_directory(f, ec)) {
            folder = f;
            return;
        }
    }
}

void FilesView::navigate(const fs::path& f, const shell::Waker&) { folder = f; }

void FilesView::follow(const fs::path& f, const shell::Waker&) {
    if (folder && folder->compare(f) == 0) return;
    folder = f;
}

void FilesView::show() { view_title("FileBrowser.Empty"); }

}  // namespace cw::app::ui::files_view
