#include "app/ui/chat_view.h"

#include <cstdlib>

#include "app/ui/title.h"
#include "core/files.h"

namespace cw::app::ui::chat_view {

namespace catalog = providers::catalog;

Target Target::from_settings(const settings::Settings& s) {
    Target t;
    t.provider = catalog::find(s.active_provider);
    if (!t.provider) t.provider = &catalog::entries().front();
    auto saved = s.provider_models.find(std::string(t.provider->id));
    if (saved != s.provider_models.end()) t.model = saved->second;
    else if (t.provider->default_model) t.model = std::string(*t.provider->default_model);
    t.local_address = s.ollama_base_url;
    t.speech_model = s.whisper_model_name;
    return t;
}

std::optional<fs::path> find_notifier() {
    const char* path = std::getenv("PATH");
    return files::find_program("notify-send", path ? path : "");
}

void ChatView::show() { view_title("Chat.Title"); }

}  // namespace cw::app::ui::chat_view
