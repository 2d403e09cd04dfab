// The file browser's state: the one folder shown with its rows, the selection, the paths put
// aside for Paste, the trash queue, the thumbnails, and the short-lived jobs that list folders,
// paste and copy dropped files. Every job runs on a thread started through `start_thread` and
// answers once on a channel of its own; `poll` takes the answers once a frame without waiting.
// The panel that draws all this reads and changes the record on the window's thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/ui/kit/confirm.h"
#include "app/ui/shell/shell.h"
#include "app/ui/shell/texture.h"
#include "app/ui/kit/theme.h"
#include "core/i18n.h"
#include "core/channel.h"
#include "core/files.h"
#include "core/io_error.h"
#include "core/media/thumbs_gallery.h"
#include "core/result.h"

namespace cw::app::ui::files_view {

namespace fs = std::filesystem;
using media::thumbs::Gallery;
using media::thumbs::MediaInfo;
using media::thumbs::Tools;

inline constexpr const char* kTarget = "Clipwright::ui::files_view";
// The kind code of a folder row; files have their media kind's number (0 video ... 3 image).
inline constexpr std::uint8_t kFolder = 255;
inline constexpr std::uint8_t kVideo = 0;
inline constexpr std::uint8_t kAudio = 1;
// The thumbnail cache's size, in bytes.
inline constexpr std::uint64_t kThumbBudget = 209'715'200;
// How long the window waits for a deletion right after starting it.
inline constexpr std::chrono::milliseconds kTrashWait{50};

// The GUI context handle: asks the window for a repaint from any thread.
using Context = shell::Waker;

// ---- jobs -----------------------------------------------------------------------------

// One job: runs once, on a thread of its own.
using Job = std::function<void()>;
// Starts a job on a new detached thread under the name; the thread creation's error, if any.
using StartThread = std::function<std::optional<IoError>(std::string name, Job job)>;
std::optional<IoError> start_thread(std::string name, Job job);

// ---- rows -----------------------------------------------------------------------------

// One listed entry with its display texts, made on the listing's worker.
struct Row {
    std::string name;
    fs::path path;
    std::optional<files::Time> modified;
    std::uint64_t size = 0;
    std::uint8_t kind = kFolder;
    std::string size_text;
    std::string date_text;
    std::string folded;  // the name in Unicode lower case: the row order's key
};

// "0 B", "1023 B", "1.0 KB", "48 MB", ... "2048 TB"; empty for a folder.
std::string size_text(std::uint64_t size, std::uint8_t kind);
Row row_of(files::Entry entry);
std::vector<Row> rows_of(std::vector<files::Entry> entries);

enum class SortColumn : std::uint8_t { Name = 0, Size = 1, Modified = 2 };

// The one row order: folders first, always ascending by name; files by the column, the whole
// comparison reversed when descending. A stable sort keeps the order of rows that compare equal.
bool row_before(const Row& a, const Row& b, SortColumn column, bool ascending);
void sort_rows(std::vector<Row>& rows, SortColumn column, bool ascending);

// ---- job answers ----------------------------------------------------------------------

// Paths put aside for a later paste.
struct Aside {
    std::vector<fs::path> paths;
    std::string marker;
    bool cut = false;
};

namespace loaded {
struct Listed {
    fs::path folder;
    std::vector<Row> rows;
};
struct ListFailed {
    fs::path folder;
    files::ListError error;
};
struct NoStartFolder {};
struct Notice {
    std::optional<i18n::Text> message;
};
struct Pasted {
    i18n::Text notice;
    Aside aside;
};
}  // namespace loaded

// The single answer of a job.
using Loaded = std::variant<loaded::Listed, loaded::ListFailed, loaded::NoStartFolder, loaded::Notice, loaded::Pasted>;

// ---- clipboard, paste and drops ---------------------------------------------------------

enum class FileCommand : std::uint8_t { Copy = 0, Cut = 1, Paste = 2, Rename = 3, Delete = 4 };

// The paths as the system clipboard's text: lossy UTF-8, one a line, no newline at the end.
std::string clipboard_text(std::span<const fs::path> paths);
// The paste notice: the main text and the kept text, those present, joined by " · ".
std::optional<i18n::Text> paste_with(std::optional<i18n::Text> main, std::optional<i18n::Text> kept);

// What a paste job owns; and its work: copies or moves every path into the folder.
struct PasteOrder {
    std::vector<fs::path> paths;
    std::string marker;
    bool cut = false;
    fs::path destination;
};
Loaded paste(const PasteOrder& order);
// The drop job's work: copies every dropped path into the folder.
Loaded drop(std::span<const fs::path> dropped, const fs::path& destination);

// Rename in place: the entry, the edited name, a one-shot focus request.
struct Renaming {
    fs::path path;
    std::string text;
    bool focus = false;
};

// ---- trash ----------------------------------------------------------------------------

using TrashAnswer = Result<void, std::string>;

// The deletion under way.
struct Trashing {
    Receiver<TrashAnswer> receiver;
    fs::path path;
    std::string question;
};

// A context handle that asks for a repaint when it is dropped, however its thread ends.
struct RepaintOnDrop {
    Context context;
    explicit RepaintOnDrop(Context c) : context(std::move(c)) {}
    RepaintOnDrop(RepaintOnDrop&&) noexcept = default;  // the moved-from handle holds nothing
    RepaintOnDrop(const RepaintOnDrop&) = delete;
    RepaintOnDrop& operator=(const RepaintOnDrop&) = delete;
    RepaintOnDrop& operator=(RepaintOnDrop&&) = delete;
    ~RepaintOnDrop() { context.repaint(); }
};

// ---- thumbnails -----------------------------------------------------------------------

// A GUI texture that is freed when dropped.
struct Texture {
    ImTextureID id = nullptr;
    Texture() = default;
    explicit Texture(ImTextureID i) : id(i) {}
    Texture(Texture&& o) noexcept : id(std::exchange(o.id, nullptr)) {}
    Texture& operator=(Texture&& o) noexcept;
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;
    ~Texture();
};

namespace texture_state {
struct Pending {};
struct Ready {
    Texture texture;
    int width = 0, height = 0;  // the picture's, in pixels
};
struct Failed {};
}  // namespace texture_state
using TextureState = std::variant<texture_state::Pending, texture_state::Ready, texture_state::Failed>;

// A video row's thumbnail and details.
struct Thumb {
    std::optional<fs::path> picture;
    std::optional<MediaInfo> info;
    TextureState texture = texture_state::Pending{};
};

// The largest thumbnail file read, and the largest side decoded (the gallery makes 128 wide).
inline constexpr std::size_t kPictureMax = 4 * 1024 * 1024;
inline constexpr int kPictureSide = 1024;

// Turns a pending picture into a texture (Ready), or Failed when it cannot be read or decoded;
// a Ready or Failed state stays. The texture of the Ready state, else null.
ImTextureID texture_of(Thumb& thumb);

// The form of a path that thumbnails and requests are kept under: its components, so that
// "/a//b/" and "/a/./b" meet "/a/b".
fs::path key_of(const fs::path& path);

// ---- the record -----------------------------------------------------------------------

struct RowRange {
    std::size_t start = 0;  // inclusive
    std::size_t end = 0;    // exclusive
    bool operator==(const RowRange&) const = default;
};

struct FilesView {
    std::optional<RowRange> visible_rows;
    std::optional<RowRange> drawn_rows;  // the rows in view, inside `visible_rows`
    // The ranges (near, drawn) the thumbnails were last asked for: when they move, the rows that
    // left are withdrawn and the rows in view go first.
    std::optional<std::pair<RowRange, RowRange>> thumbs_asked_for;
    std::optional<Receiver<Loaded>> pending;
    std::optional<fs::path> pending_folder;
    // The start's listing is under way (its folder not known yet), and the folder `follow` asked
    // for meanwhile: listed after it only when the start found another one.
    bool starting = false;
    std::optional<fs::path> follow_after_start;
    std::vector<Receiver<Loaded>> workers;
    std::optional<fs::path> folder;
    std::vector<Row> rows;
    // The listing replaced last: freed by the next listing's worker, not by the window's thread
    // (freeing thousands of rows costs more than taking the new ones).
    std::vector<Row> retired;
    // The texts of the path bar and of an unlistable folder, drawn in the frame's language.
    std::optional<i18n::Text> unreadable;
    std::optional<i18n::Text> notice;
    // An action's failure (a rename refused): shown as an error in the notice's place until the
    // next action.
    std::optional<i18n::Text> failure;
    std::optional<fs::path> current;
    std::vector<fs::path> also_selected;
    std::vector<fs::path> clipboard;
    bool cut = false;
    std::optional<std::string> clipboard_marker;
    std::optional<Renaming> renaming;
    std::vector<fs::path> to_trash;
    std::optional<Trashing> trashing;
    std::optional<fs::path> open_request;  // a file to open, taken after the frame
    bool pick_folder = false;              // the folder picker is wanted, taken after the frame
    bool drop_taken = false;               // the list took this frame's dropped files
    SortColumn sort_column = SortColumn::Name;
    bool sort_ascending = true;
    Confirm trash_confirm;
    std::optional<Gallery> gallery;
    bool gallery_allowed = true;
    // Whether the gallery searches for ffmpeg itself when it has no tools; false where the owner
    // hands it the tools its own search found (the application), so that they are located once.
    bool gallery_locates = true;
    std::optional<Tools> tools;
    std::map<fs::path, Thumb> thumbs;  // by key_of
    std::set<fs::path> requested;      // by key_of
    std::optional<Context> context;
    StartThread start_thread;
    std::shared_ptr<files::Trash> trash;

    FilesView(StartThread start, std::shared_ptr<files::Trash> trash)
        : start_thread(std::move(start)), trash(std::move(trash)) {}

    // Jobs and listing.
    Result<Receiver<Loaded>, IoError> spawn(std::function<Loaded()> job, const Context& context);
    void take_pending_slot(Receiver<Loaded> receiver, std::optional<fs::path> listed, const Context& context);
    void start(const std::optional<fs::path>& remembered, const Context& context);
    void navigate(const fs::path& folder, const Context& context);
    void refresh_now();
    void follow(const fs::path& folder, const Context& context);
    void poll();
    void sort_rows();
    // Paste and drops while another folder is opening.
    void refuse_while_leaving(const Context& context);

    // The selection.
    void forget();
    void forget_path(const fs::path& path);
    void add_to_selection(const fs::path& path);
    std::vector<fs::path> selected_paths() const;

    // Copy, cut, paste, drops and the other file commands.
    void command(FileCommand command, const Context& context);
    void copy(bool cut, const Context& context);
    void paste(const Context& context);
    void put_back(Aside aside);
    void dropped(std::vector<fs::path> paths, const fs::path& destination, const Context& context);
    // Whether the system clipboard's text is still the one put there for the aside paths.
    bool paste_matches(std::string_view text) const;

    // Trash.
    // The question for the first queued path; none while a deletion runs or nothing is queued.
    std::optional<std::string> trash_question() const;
    // The dialog's answer for the first queued path.
    void answer_trash(confirm::Answer answer, const Context& context);
    void start_trash(const fs::path& path, std::string question, const Context& context);
    void receive_trashed_within(std::chrono::nanoseconds budget);

    // Thumbnails.
    void ensure_gallery(const Context& context);
    void request_thumbs();
    void forget_thumbs();
    void take_thumbs();
    // Keeps `tools` equal to the application's located tools.
    void set_tools(const std::optional<Tools>& located);

private:
    void take_listing(loaded::Listed listed);
    void take_failed(loaded::ListFailed failed);
    void take_worker_answer(Loaded answer);
};

// Whether the paths name the same entry, component by component.
bool same_path(const fs::path& a, const fs::path& b);

// ---- the panel ------------------------------------------------------------------------

// Files dragged over the window or dropped on it this frame, as the window's drag-and-drop
// watcher reports them. During a drag the source holds the pointer, so the toolkit's pointer is
// stale: `at` is the watcher's last known place (in window points), none when it is unknown, and
// a drop whose place is unknown is never taken as one over the list.
struct Drag {
    bool hovering = false;           // files are being dragged over the window
    std::vector<fs::path> dropped;   // files dropped on the window this frame
    std::optional<ImVec2> at;
};

// The unfolded browser for one frame in the rectangle: the answers of its jobs, its shortcuts,
// the title strip with the toolbar, the path line, the list and the trash question. True when
// the title strip was clicked: the caller folds the panel.
bool show_foldable(ImVec2 min, ImVec2 max, FilesView& view, bool compact, const Context& context,
                   const Drag& drag = {});

// The header with its sort cells and the rows of the shown folder in the rectangle, then what
// the rows reported this frame (rename, menu command, click) and the files dropped on them.
void list(FilesView& view, ImVec2 min, ImVec2 max, const Context& context, const Drag& drag);

inline constexpr float kRowHeight = 38;
// Cached pictures turned into textures in one frame; the others wait for the next frames.
inline constexpr int kDecodesPerFrame = 4;

struct Click {
    fs::path path;
    bool twice = false;   // a double click
    bool toggle = false;  // Ctrl (or the command key) was held
};
struct MenuPick {
    fs::path path;
    FileCommand command = FileCommand::Copy;
};
enum class RenameOutcome { None, Cancel, Commit };

// What the rows of one frame share: the context menu's choice, the thumbnails, and how many
// pictures may still become textures.
struct RowFrame {
    std::optional<MenuPick> menu;
    std::map<fs::path, Thumb>* thumbs = nullptr;
    int decodes_left = kDecodesPerFrame;
};

// One row at the cursor, as wide as the space left; a click on it, if any.
std::optional<Click> draw_row(const Row& row, bool selected, RowFrame& frame);
// The row under rename, with its field floating above the list; Escape or Enter of this frame.
RenameOutcome rename_row(const Row& row, Renaming& renaming);

// The text when it fits the width, else "…" and the longest end of the text that fits ("…"
// alone when nothing does).
std::string elide_start(ImFont* font, float size, std::string_view text, float width);
// The text when it fits the width, else the longest start of it that fits before "…".
std::string elide_end(ImFont* font, float size, std::string_view text, float width);
// The mix of the accent into the ground that marks selected rows.
theme::Color selection_colour(const theme::Palette& p);

}  // namespace cw::app::ui::files_view

namespace cw::app::ui {
using files_view::FilesView;
}
