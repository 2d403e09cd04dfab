/*
 * Turns saved settings into the tab's starting choices, keeping a default wherever a setting is
 * missing or unknown.
 */
#include "app/ui/transcription_tab.h"

#include <array>

#include "core/utf8.h"
#include "core/whisper/models.h"

namespace cw::app::ui::settings_view {

Transcription Transcription::from_settings(const settings::Settings& s) {
    Transcription t;
    // No shared fallback folder: without a data folder there is no speech-model folder.
    t.folder = whisper::models::folder(s.whisper_folder);
    if (auto found = whisper::models::find(s.whisper_model_name)) t.model = std::string(found.value()->name);
    constexpr std::array<std::string_view, 6> kLanguages{"fr", "en", "es", "de", "it", "pt"};
    // The match is exact, so "fr" is taken while "FR" leaves "auto".
    if (s.transcribe_language)
        for (std::string_view l : kLanguages)
            if (*s.transcribe_language == l) t.language = std::string(l);
    const std::string_view cloud = s.cloud_transcribe_provider ? utf8::trim(*s.cloud_transcribe_provider) : "";
    if (cloud == "openai" || cloud == "groq") {
        t.cloud_consent = true;
        t.cloud_service = std::string(cloud);
    } else {
        // Without consent a service is still preselected: an active provider of "groq" gives
        // "groq", all others "openai", and cloud_consent stays false.
        t.cloud_service = utf8::trim(s.active_provider) == "groq" ? "groq" : "openai";
    }
    return t;
}

}  // namespace cw::app::ui::settings_view
