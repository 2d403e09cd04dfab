// The program commands the model may give through app_command: their table, the checked
// command, the parse of the model's object, the resolution of the paths the folder and video
// commands name, and the port through which a checked command reaches the window.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/chat/action_error.h"
#include "core/i18n.h"
#include "core/result.h"

namespace cw::chat::app_actions {

namespace fs = std::filesystem;

enum class ValueKind : std::uint8_t { None = 0, Choice = 1, Tab = 2, Provider = 3, Model = 4, Folder = 5, Video = 6 };

struct Choice {
    std::string_view value;
    std::string_view label_key;
};

struct CommandRow {
    ValueKind value_kind = ValueKind::None;
    std::span<const Choice> choices;
    std::string_view name;
    std::string_view palette_key;
    std::string_view description;
};

// The fifteen rows, in the order the prompt and the palette list them.
std::span<const CommandRow> commands();
// The row of this exact name, or null.
const CommandRow* command(std::string_view name);

enum class SettingsTab : std::uint8_t { General = 0, Provider = 1, Transcription = 2, About = 3 };

// "general", "provider", "transcription", "about", ASCII case ignored.
std::optional<SettingsTab> settings_tab_from_value(std::string_view text);

struct AppAction {
    // In tag order.
    enum class Kind : std::uint8_t {
        SetTheme,
        SetLanguage,
        SetProvider,
        SetModel,
        OpenFolder,
        OpenVideo,
        RefreshFiles,
        PlayPause,
        SeekForward,
        SeekBack,
        StopPlayback,
        OpenSettings,
        CloseSettings,
        ClearConversation,
        UndoLast,
    };
    Kind kind = Kind::RefreshFiles;
    std::string value;                  // SetTheme, SetLanguage, SetProvider, SetModel
    std::optional<std::string> path;    // OpenFolder, OpenVideo
    SettingsTab tab = SettingsTab::General;  // OpenSettings

    // The command of a table row with an optional value, or the refusal key of the reason.
    static Result<AppAction, std::string_view> build(const CommandRow& row, std::optional<std::string_view> value);

    // The command's name; with its value for the four settings and a path command's path.
    std::string summary() const;
    std::string_view name() const;
    bool operator==(const AppAction&) const = default;
};

// One checked command reaches the window through this.
struct AppPort {
    virtual ~AppPort() = default;
    // The command's summary on success, or why it failed.
    virtual Result<std::string, std::string> run_app(const AppAction& action) = 0;
};

// The members of one app_command object (the "action" member included).
Result<AppAction, actions::ActionError> parse(const nlohmann::json& object);

// The canonical path a folder or video command names (one entry), nothing for the other
// commands, or the refusal key. Reads the file system.
Result<std::vector<fs::path>, std::string_view> resolve(const AppAction& action, const std::optional<fs::path>& video);

// Hands the command, with its path replaced by the resolved one, to the port: its summary,
// or why it failed (the port's words, or the unresolved path's sentence kept as its key).
Result<std::string, i18n::Text> execute(const AppAction& action, const std::vector<fs::path>& resolved, AppPort& port);

// Whether a lower-cased model id begins like a provider's API key.
bool looks_like_api_key(std::string_view lowered);

}  // namespace cw::chat::app_actions
