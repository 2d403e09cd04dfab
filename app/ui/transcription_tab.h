// The Transcription tab's state: the chosen speech model and its folder, the transcription
// language, the cloud consent and the service it names. The window rebuilds it from the
// settings at every opening and hands its choices over at Save.
// For now it holds the choices; the tab's own work fills in the model rows, the download and
// its state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/settings.h"

namespace cw::app::ui::settings_view {

struct Transcription {
    std::optional<std::filesystem::path> folder;  // the speech models' folder; none without one
    std::string model = "base";                   // a short name of the model table
    std::string language = "auto";
    bool cloud_consent = false;
    std::string cloud_service = "openai";

    // Filled from the settings: the model the settings name (else "base"), one of the six
    // languages (else "auto"), and the consent with its service.
    static Transcription from_settings(const settings::Settings& s);
    // A speech-model download is running (the tab grows by its progress line).
    bool downloading() const { return false; }
    // Takes the download's answer; called every frame the window is open.
    void poll_download() {}
};

}  // namespace cw::app::ui::settings_view
