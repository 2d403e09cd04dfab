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
void FilesView::follow(const fs::path& f) {
    if (folder && folder->compare(f) == 0) return;
    folder = f;
}

void FilesView::show() { view_title("FileBrowser.Empty"); }

}  // namespace cw::app::ui::files_view
