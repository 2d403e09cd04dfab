/*
 * Parses, checks and runs the commands that drive the program itself. An object goes through
 * parse, which finds its row in kCommands and lets AppAction::build validate the value by the
 * row's value kind. For a folder or video, resolve then turns the text into a real path and checks
 * it on disk, and execute hands the action to the AppPort with that path in place. The reasons
 * build and resolve return are i18n keys, which ActionError translates only if they are listed in
 * kRefusalKeys of actions.cpp.
 */
#include "core/chat/app_actions.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "core/i18n.h"
#include "core/media/extensions.h"
#include "core/providers/catalog.h"
#include "core/safety.h"
#include "core/utf8.h"

namespace cw::chat::app_actions {

namespace {

using nlohmann::json;
using actions::ActionError;

// The first entry is the default tab: build starts from the front of this list, so `general` has
// to stay there. Each value must also be known to settings_tab_from_value.
constexpr std::array<Choice, 4> kTabs{{{"general", "Settings.TabGeneral"},
                                       {"provider", "Settings.TabProvider"},
                                       {"transcription", "Settings.TabTranscription"},
                                       {"about", "Settings.TabAbout"}}};
// The first text of each pair is the value matched and stored, the second the key of its label.
constexpr std::array<Choice, 3> kThemes{
    {{"auto", "Settings.ThemeAuto"}, {"light", "Settings.ThemeLight"}, {"dark", "Settings.ThemeDark"}}};
// The codes are matched without regard to case and stored as spelled here.
constexpr std::array<Choice, 3> kLanguages{
    {{"en", "Language.English"}, {"fr", "Language.French"}, {"es", "Language.Spanish"}}};

// The value kind selects the branch of AppAction::build, and the choices are read for the Choice
// and Tab kinds alone. A new row without a value also needs an entry in none_kind; a new Choice
// row needs a name test in build.
constexpr std::array<CommandRow, 15> kCommands{{
    {ValueKind::Tab, kTabs, "open_settings", "Palette.OpenSettings",
     "opens the settings page, optionally on a tab: general (the default), provider (an AI provider's key or "
     "model), transcription (Whisper and the transcription settings), or about"},
    {ValueKind::None, {}, "close_settings", "Palette.CloseSettings", "closes the settings page"},
    {ValueKind::Choice, kThemes, "set_theme", "Palette.SetTheme", "the window's theme: auto (the system's), light or dark"},
    {ValueKind::Choice, kLanguages, "set_language", "Palette.SetLanguage", "the interface's language: en, fr or es"},
    {ValueKind::Provider, {}, "set_provider", "Palette.SetProvider",
     "the AI provider of the next turns, by its id (openai, anthropic, gemini, ollama\u2026); its API key stays where "
     "the user stored it"},
    {ValueKind::Model, {}, "set_model", "Palette.SetModel", "the model of the active provider, by its id"},
    {ValueKind::Folder, {}, "open_folder", "Palette.OpenFolder",
     "shows an existing folder in the file browser (absolute, or relative to the video's folder)"},
    {ValueKind::Video, {}, "open_video", "Palette.OpenVideo",
     "opens an existing video file in the player (absolute, or relative to the video's folder)"},
    {ValueKind::None, {}, "refresh_files", "Palette.RefreshFiles", "lists the file browser's folder again"},
    {ValueKind::None, {}, "play_pause", "Palette.PlayPause", "plays when paused, pauses when playing"},
    {ValueKind::None, {}, "seek_forward", "Palette.SeekForward", "jumps 10 seconds forward"},
    {ValueKind::None, {}, "seek_back", "Palette.SeekBack", "jumps 10 seconds back"},
    {ValueKind::None, {}, "stop_playback", "Palette.Stop", "stops the player, back at the start"},
    {ValueKind::None, {}, "clear_conversation", "Palette.ClearConversation",
     "starts a new conversation: the messages are cleared"},
    {ValueKind::None, {}, "undo_last", "Palette.UndoLast",
     "undoes the last action that created files: they go to the trash, never the video nor any file the action "
     "read, and never without the user's confirmation"},
}};

using Kind = AppAction::Kind;

// Names by tag.
constexpr std::array<std::string_view, 15> kNames{
    "set_theme",     "set_language", "set_provider", "set_model",      "open_folder",
    "open_video",    "refresh_files", "play_pause",  "seek_forward",   "seek_back",
    "stop_playback", "open_settings", "close_settings", "clear_conversation", "undo_last"};

// Prefixes of provider API keys, lower case: OpenAI-style secret keys (two forms), Google,
// xAI, Groq, Perplexity, Replicate, Hugging Face, NVIDIA, and a generic "key-".
constexpr std::array<std::string_view, 10> kKeyPrefixes{"sk-",  "sk_", "aiza", "xai-",   "gsk_",
                                                        "pplx-", "r8_", "hf_",  "nvapi-", "key-"};

// Looked for as substrings of lower-cased member names, so `apiKey` and `access_token` are caught,
// and so is any harmless name that contains one of them, such as `keyboard`.
constexpr std::array<std::string_view, 5> kSecretWords{"key", "secret", "token", "password", "credential"};

// Leaves value, path and tab at their defaults; callers fill in the one their command uses.
AppAction plain(Kind k) {
    AppAction a;
    a.kind = k;
    return a;
}

// Covers the eight commands that take no value. A ValueKind::None row missing from this list makes
// build answer Action.CommandWithoutParser.
std::optional<Kind> none_kind(std::string_view name) {
    static constexpr std::pair<std::string_view, Kind> kPlain[]{
        {"refresh_files", Kind::RefreshFiles},   {"play_pause", Kind::PlayPause},
        {"seek_forward", Kind::SeekForward},     {"seek_back", Kind::SeekBack},
        {"stop_playback", Kind::StopPlayback},   {"close_settings", Kind::CloseSettings},
        {"clear_conversation", Kind::ClearConversation}, {"undo_last", Kind::UndoLast}};
    for (const auto& [n, k] : kPlain)
        if (n == name) return k;
    return std::nullopt;
}

// Accepts ASCII letters, digits and a few marks, enough for ids shaped like `org/name-1.5:8b`.
// Blanks and control characters are refused.
bool model_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    // Refuses every byte of a multi-byte UTF-8 character. The cast comes first because char may be
    // signed, which would make such bytes negative.
    if (u >= 0x80) return false;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("._:/-@+").find(c) != std::string_view::npos;
}

}  // namespace

std::span<const CommandRow> commands() { return kCommands; }

// Exact match, unlike parse, which ignores ASCII case when it looks for a row.
const CommandRow* command(std::string_view name) {
    for (const auto& row : kCommands)
        if (row.name == name) return &row;
    return nullptr;
}

// Kept in step with kTabs by hand: a tab listed there but not here is refused with
// Action.NotASettingsTab.
std::optional<SettingsTab> settings_tab_from_value(std::string_view text) {
    static constexpr std::pair<std::string_view, SettingsTab> kValues[]{{"general", SettingsTab::General},
                                                                        {"provider", SettingsTab::Provider},
                                                                        {"transcription", SettingsTab::Transcription},
                                                                        {"about", SettingsTab::About}};
    for (const auto& [v, tab] : kValues)
        if (utf8::iequals_ascii(v, text)) return tab;
    return std::nullopt;
}

// The caller must pass lower-case text, as the prefixes are in lower case. The test looks at the
// beginning alone, so a model id such as `key-1` is refused too, while `my-key-1` is not.
bool looks_like_api_key(std::string_view lowered) {
    // Three characters is the length of the shortest prefixes, so shorter text cannot match.
    if (lowered.size() < 3) return false;
    return std::any_of(kKeyPrefixes.begin(), kKeyPrefixes.end(),
                       [&](std::string_view p) { return lowered.starts_with(p); });
}

// Reads kNames by the enumerator's number, so that list must follow the order of AppAction::Kind,
// which differs from the order of kCommands.
std::string_view AppAction::name() const { return kNames[static_cast<std::size_t>(kind)]; }

// Appends the argument where one matters, for example `set_theme dark`. The chosen settings tab is
// not part of the text.
std::string AppAction::summary() const {
    switch (kind) {
        case Kind::SetTheme:
        case Kind::SetLanguage:
        case Kind::SetProvider:
        case Kind::SetModel:
            return fmt::format("{} {}", name(), value);
        case Kind::OpenFolder:
        case Kind::OpenVideo:
            // The path is optional in the type, so a command without one is shown by its name
            // alone.
            if (path) return fmt::format("{} {}", name(), *path);
            return std::string(name());
        default:
            return std::string(name());
    }
}

// Validates by the row's value kind and stores the canonical form of the value where there is a
// list or catalog to take it from. It does not look for folders or videos on disk; resolve does.
Result<AppAction, std::string_view> AppAction::build(const CommandRow& row, std::optional<std::string_view> given) {
    std::optional<std::string_view> value;
    if (given) {
        std::string_view t = utf8::trim(*given);
        // Text made of blanks is treated as no value, so each kind below has a single absent case
        // to handle. The view points into the caller's text, hence the copies into std::string
        // further down.
        if (!t.empty()) value = t;
    }
    switch (row.value_kind) {
        // A value sent along with such a command is ignored, not refused.
        case ValueKind::None: {
            auto k = none_kind(row.name);
            if (!k) return err(std::string_view("Action.CommandWithoutParser"));
            return plain(*k);
        }
        case ValueKind::Choice: {
            if (!value) return err(std::string_view("Action.ValueRequired"));
            // Matching ignores case, and the table's own spelling is what gets stored: ` Dark ` is
            // trimmed, matches and becomes `dark`.
            auto it = std::find_if(row.choices.begin(), row.choices.end(),
                                   [&](const Choice& c) { return utf8::iequals_ascii(c.value, *value); });
            if (it == row.choices.end()) return err(std::string_view("Action.ValueNotListed"));
            AppAction a;
            // The row tells which values are allowed but not which Kind they belong to, so the
            // name decides.
            if (row.name == "set_theme") a.kind = Kind::SetTheme;
            else if (row.name == "set_language") a.kind = Kind::SetLanguage;
            else return err(std::string_view("Action.ChoiceWithoutCommand"));
            a.value = std::string(it->value);
            return a;
        }
        case ValueKind::Tab: {
            if (row.choices.empty()) return err(std::string_view("Action.ChoiceWithoutValue"));
            // Starts from the default and replaces it only on a match. An unknown tab therefore
            // opens the first one without an error, unlike a Choice value, which must be listed.
            const Choice* chosen = &row.choices.front();
            if (value)
                for (const Choice& c : row.choices)
                    if (utf8::iequals_ascii(c.value, *value)) {
                        chosen = &c;
                        break;
                    }
            if (row.name != "open_settings") return err(std::string_view("Action.ChoiceWithoutCommand"));
            auto tab = settings_tab_from_value(chosen->value);
            if (!tab) return err(std::string_view("Action.NotASettingsTab"));
            AppAction a = plain(Kind::OpenSettings);
            a.tab = *tab;
            return a;
        }
        case ValueKind::Provider: {
            if (!value) return err(std::string_view("Action.ProviderIdRequired"));
            // The id is looked up in lower case, and the one stored is the catalog's own, so later
            // comparisons see one spelling.
            const auto* spec = providers::catalog::find(utf8::ascii_lower(*value));
            if (!spec) return err(std::string_view("Action.NotAProviderId"));
            AppAction a = plain(Kind::SetProvider);
            a.value = std::string(spec->id);
            return a;
        }
        case ValueKind::Model: {
            if (!value) return err(std::string_view("Action.ModelIdRequired"));
            // Tested before the general form, because a key often consists of characters a model
            // id may have and would pass the next check. Only the copy made for this test is
            // lowered; the model id keeps its case.
            if (looks_like_api_key(utf8::ascii_lower(*value))) return err(std::string_view("Action.LooksLikeApiKey"));
            // The limit is in bytes: 128 pass, 129 do not. An empty value cannot get here, since
            // it was turned into an absent one above.
            if (value->size() > 128 || !std::all_of(value->begin(), value->end(), model_char))
                return err(std::string_view("Action.NotAModelId"));
            AppAction a = plain(Kind::SetModel);
            a.value = std::string(*value);
            return a;
        }
        case ValueKind::Folder:
        case ValueKind::Video: {
            AppAction a = plain(row.value_kind == ValueKind::Folder ? Kind::OpenFolder : Kind::OpenVideo);
            // Stored as text, without looking at the disk. With no value the path stays unset, and
            // resolve answers Action.PathRequired.
            if (value) a.path = std::string(*value);
            return a;
        }
    }
    // Reached only by a value kind outside the cases above.
    return err(std::string_view("Action.CommandWithoutParser"));
}

// Repeats the object test and the look-up of `command` instead of counting on parse_action, so it
// also gives a proper error when called on its own.
Result<AppAction, ActionError> parse(const json& object) {
    constexpr std::string_view kAction = "app_command";
    if (object.is_object()) {
        // Comes before anything else, so an object with a key-like member is refused whole, even
        // if its command is valid. It reads names at the top level, not values, and the error does
        // not repeat the member's content.
        for (const auto& item : object.items()) {
            const std::string key = utf8::ascii_lower(item.key());
            for (std::string_view word : kSecretWords)
                if (key.find(word) != std::string::npos)
                    return err(ActionError::invalid(kAction, "value", "Action.ApiKeyFieldRefused"));
        }
    }
    const CommandRow* row = nullptr;
    if (object.is_object()) {
        auto it = object.find("command");
        if (it != object.end() && it->is_string()) {
            const auto& name = it->get_ref<const std::string&>();
            // The names in the table are distinct, so going on after a match cannot change the
            // row.
            for (const auto& r : kCommands)
                if (utf8::iequals_ascii(r.name, name)) row = &r;
        }
    }
    if (!row) return err(ActionError::missing(kAction, "command"));

    std::optional<std::string_view> value;
    // A value that is not a string is treated as absent; the command's own rule then decides
    // whether that is an error.
    if (auto it = object.find("value"); it != object.end() && it->is_string()) value = it->get_ref<const std::string&>();
    // For these two kinds a blank or absent value is reported as a missing field at once, since
    // build would accept it and leave the path unset.
    if ((row->value_kind == ValueKind::Folder || row->value_kind == ValueKind::Video) &&
        (!value || utf8::trim(*value).empty()))
        return err(ActionError::missing(kAction, "value"));

    auto built = AppAction::build(*row, value);
    if (!built) return err(ActionError::invalid(kAction, "value", built.error()));
    return std::move(*built);
}

// Gives an empty list for commands without a path and exactly one entry for a folder or video.
// Being separate from parse, it leaves parsing free of disk access.
Result<std::vector<fs::path>, std::string_view> resolve(const AppAction& action, const std::optional<fs::path>& video) {
    if (action.kind != Kind::OpenFolder && action.kind != Kind::OpenVideo) return std::vector<fs::path>{};
    if (!action.path) return err(std::string_view("Action.PathRequired"));
    fs::path p(*action.path);
    // Text starting with a slash is used as it is; the rest is relative to the video's folder.
    // With /media/film/a.mkv loaded, `extras` becomes /media/film/extras, and with no video loaded
    // there is nothing to start from.
    if (!action.path->starts_with('/')) {
        if (!video || !video->has_parent_path()) return err(std::string_view("Action.RelativeNeedsVideo"));
        p = video->parent_path() / p;
    }
    // From here on the checks and the result use this path, not the one typed.
    auto real = safety::real_path(p);
    if (!real) return err(std::string_view("Action.NoSuchFile"));
    // The error_code form reports a failed status through ec instead of throwing; both branches
    // below treat a failure as a refusal.
    std::error_code ec;
    const auto status = fs::status(*real, ec);
    if (action.kind == Kind::OpenFolder) {
        if (ec || !fs::is_directory(status)) return err(std::string_view("Action.NotAFolder"));
    } else {
        const std::string name = real->filename().string();
        // The name's encoding is verified before the look-up, so a name that is not valid UTF-8
        // ends as not a video.
        const auto* row = utf8::is_valid(name) ? media::extensions::lookup(name) : nullptr;
        // The extension decides the media kind and the file's content is not read. The
        // regular-file test keeps out a folder named like `clips.mp4`.
        if (!row || row->kind != media::MediaKind::Video || ec || !fs::is_regular_file(status))
            return err(std::string_view("Action.NotAVideoFile"));
    }
    return std::vector<fs::path>{*real};
}

// Expects the list that resolve returned for the same action. The action itself is const, so the
// path is replaced in a copy.
Result<std::string, i18n::Text> execute(const AppAction& action, const std::vector<fs::path>& resolved, AppPort& port) {
    AppAction copy = action;
    if (action.kind == Kind::OpenFolder || action.kind == Kind::OpenVideo) {
        // Guards the front() call below and stops a path command that has not been resolved from
        // reaching the port with its typed text.
        if (resolved.empty()) return err(i18n::Text::of("Action.PathNotResolved"));
        // The port gets the resolved path, so a relative one is not interpreted a second time
        // against another folder.
        copy.path = resolved.front().string();
    }
    auto r = port.run_app(copy);
    // The port's own error is wrapped as it is, not looked up among the refusal keys.
    if (!r) return err(i18n::Text(std::move(r).error()));
    return std::move(r).value();
}

}  // namespace cw::chat::app_actions
