/*
 * Carries one chat turn from the gathered inputs to its outcome, away from the window's thread.
 * run_turn reads the machine, stores the system prompt in the session, fetches the key, resolves
 * the address and the client, and then streams the answer with tools or plainly. Text and outcome
 * go back through the reporter. Blocking reads run through step, which turns a throw into an error
 * text. A failed reading of the catalogue, the encoders or the key is logged and the turn goes on
 * without it, while a missing address or client ends it with an error.
 */
#include "app/ui/chat_view/task.h"

#include <mutex>
#include <source_location>
#include <system_error>
#include <utility>

#include "app/ui/chat_view/chat_view.h"
#include "core/chat/perception.h"
#include "core/chat/tools_recipe.h"
#include "core/ffmpeg/hw.h"
#include "core/log.h"
#include "core/net/client.h"
#include "core/panic.h"
#include "core/paths.h"
#include "core/providers/endpoint.h"
#include "core/providers/session.h"
#include "core/providers/vision.h"
#include "core/runtime.h"
#include "core/safety.h"
#include "core/utf8.h"
#include "core/whisper/models.h"

namespace cw::app::ui::chat_view {

namespace {

using chat::session::SessionError;
using ffmpeg::catalog::Catalog;
using providers::ProviderError;
using providers::catalog::Auth;
using providers::catalog::Wire;

// Runs one blocking step; what it throws is reported as a panic and comes back as its text.
template <class F>
auto step(F&& f, std::source_location where = std::source_location::current())
    -> Result<std::invoke_result_t<F&>, std::string> {
    // The result of f is wrapped as it is, so an f that returns a Result gives a nested one, as in
    // read_key. The default argument takes the caller's location, so the panic report names the
    // step that threw.
    try {
        return runtime::blocking(f);
    } catch (...) {
        std::string message = panic::message_of(std::current_exception());
        panic::report(where, message);
        return err(std::move(message));
    }
}

SessionError provider_error(ProviderError e) { return SessionError{SessionError::Kind::Provider, std::move(e)}; }

// A cut made by BoundedText also ends the request as cancelled, so callers look at bound.cut next
// to this.
bool cancelled(const SessionError& e) {
    return e.kind == SessionError::Kind::Provider && e.provider.kind == ProviderError::Kind::Cancelled;
}

// The text callback of the request: every piece goes to the view until the answer reaches
// its bound; then the piece is cut there and the stream is stopped through the session.
struct BoundedText {
    chat::ChatSession& session;
    Reporter& reporter;
    // Holds exactly what the view was given, so a cut answer can be stored as the user saw it.
    std::string so_far;
    bool cut = false;

    void take(std::string_view piece) {
        if (cut || piece.empty()) return;
        // Cannot wrap below zero: until cut is set, so_far stays shorter than the bound.
        const std::size_t room = kMaxAnswerBytes - so_far.size();
        // A piece that exactly fills the room also counts as the cut: with 10 bytes left, a piece
        // of 10 goes through and the stream ends there.
        if (piece.size() >= room) {
            piece = utf8::cut_bytes(piece, room);
            cut = true;
        }
        so_far += piece;
        reporter.delta(piece);
        if (!cut) return;
        log::info(kTarget, "chat: the answer reached {} KiB: its stream is cut and it ends as cut", kMaxAnswerBytes / 1024);
        // Comes last, so the final piece has reached the view before the request is cancelled.
        // Pieces that still arrive are dropped by the check at the top.
        session.cancel();
    }
};

struct Reading {
    std::shared_ptr<const Catalog> catalog;
    std::optional<std::vector<std::string>> encoders;  // none: not probed
};

// The turn's first reading of the machine: the catalogue and the hardware encoders; false when the
// turn was stopped.
bool read_machine(const TurnInputs& in, const std::stop_token& stop, Reading& out) {
    // False means only that the turn was stopped. Without ffmpeg, or after a failed reading, the
    // result is true and the fields of out that could not be filled stay empty.
    if (!in.read_catalog || !in.catalog.ffmpeg) return true;
    const fs::path& ffmpeg = *in.catalog.ffmpeg;
    auto catalog = read_catalog(in.catalog);
    if (stop.stop_requested()) return false;
    if (!catalog) {
        log::warn(kTarget, "chat: the ffmpeg catalog could not be read: {}", catalog.error());
        return true;
    }
    out.catalog = std::move(*catalog);
    // The cache is asked before any probing, so a turn whose encoders are already known goes on
    // without the probe.
    auto first = cached_encoders(ffmpeg, *out.catalog);
    if (stop.stop_requested()) return false;
    if (!first) {
        log::warn(kTarget, "chat: the hardware encoders' cache could not be read: {}", first.error());
        return true;
    }
    // A kept list is used only when no probe is pending; otherwise the encoders are probed now and
    // the turn waits for it.
    if (first->cached && !first->pending) {
        out.encoders = std::move(first->cached);
        return true;
    }
    auto probed = probed_encoders(ffmpeg, *out.catalog);
    if (stop.stop_requested()) return false;
    if (probed)
        out.encoders = std::move(*probed);
    else
        log::warn(kTarget, "chat: the hardware encoders' cache could not be read: {}", probed.error());
    return true;
}

// The system prompt, stored in the session.
void set_prompt(TurnInputs& in, const Reading& r, const std::optional<chat::perception::Perception>& perception) {
    chat::prompt::PromptContext c;
    // Moves the video context out of the inputs, so in.video must not be used after this call.
    c.video = std::move(in.video);
    auto ready = step([&] { return ready_speech_model(in.whisper_model, in.whisper_folder); });
    // When the lookup threw, the prompt is built without a speech model; step has already reported
    // the cause.
    if (ready) c.whisper_model = std::move(*ready);
    c.hardware.display_gpu = in.display_gpu;
    c.hardware.hardware_encoders = r.encoders;
    c.operating_system = "Linux";
    c.catalog = r.catalog;
    c.tools_offered = in.tools;
    if (perception)
        c.perception = {perception->offers("analyze"), perception->offers("look_at"),
                        perception->offers("read_transcript")};
    std::string text = chat::prompt::build_prompt(c);
    // The list of created files is either empty or begins with its own line break, so it can be
    // appended as it is.
    text += in.files_made;
    in.session->set_system_prompt(std::move(text));
}

// The key, when the entry sends one and a store is attached.
std::optional<secrets::ApiKey> key_of(const TurnInputs& in) {
    // Gives none both when no key is needed and when reading it failed; run_turn sends the request
    // either way.
    if (!in.keys || in.spec->auth == Auth::NoAuth) return std::nullopt;
    auto read = read_key(*in.keys, in.spec->id);
    if (!read) {
        log::warn(kTarget, "chat: the key of {} could not be read: {}", in.spec->id, read.error());
        return std::nullopt;
    }
    // The outer result fails when the store threw, this inner one when the store itself returned
    // an error.
    if (!*read) {
        log::warn(kTarget, "chat: the key of {} could not be read: {}", in.spec->id, read->error().message());
        return std::nullopt;
    }
    return std::move(read->value());
}

// A cut tool-calling turn ended without its answer in the session: the request and the
// text shown so far are stored as the exchange (the pictures as their mentions).
void store_cut_exchange(chat::ChatSession& session, std::string_view model, std::string text, std::size_t images,
                        const std::string& answer) {
    // Only the number of pictures is known here, as the images went with the first request, so
    // empty entries stand in for them.
    auto again = session.begin(model, std::move(text), std::vector<providers::ImageData>(images));
    // A failure to store is ignored: the text is already on screen, and the caller still reports
    // it as the answer.
    if (again) (void)std::move(*again).finish(answer);
}

// The streamed answer's outcome; none when the turn was stopped meanwhile.
struct Streamed {
    Outcome outcome;
    bool truncated = false;
};

Streamed with_tools(TurnInputs& in, const net::HttpClient& client, const providers::Endpoint& endpoint,
                    const Reading& r, const chat::perception::Perception* perception, BoundedText& bound) {
    chat::tools::TurnTools tools;
    tools.video = in.loaded_video;
    Reporter& reporter = *in.reporter;
    // The callbacks hold the reporter by reference, which holds because run_turn keeps the inputs
    // alive until the request is over.
    tools.on_activity = [&reporter](const chat::perception::Activity& a) { reporter.activity(a); };
    tools.on_measures = [&reporter](const chat::perception::Measures& m) { reporter.measures(m); };
    if (r.catalog && in.catalog.ffmpeg) tools.help = chat::tools::FfmpegHelp::make(*in.catalog.ffmpeg, r.catalog);
    // Without a catalogue a recipe is answered against an empty one rather than refused.
    tools.recipe = [catalog = r.catalog, hardware = r.encoders](const chat::tools::ToolCall& call) {
        return chat::tools::recipe_answer(call.arguments, catalog ? *catalog : Catalog{}, hardware);
    };
    tools.perception = perception;
    tools.catalog = r.catalog;
    // The card's check holds a cut against the probed length of the video it cuts.
    if (in.facts && in.loaded_video && safety::same_path(in.facts->path, *in.loaded_video))
        tools.duration = in.facts->metadata.duration;
    // The text moves into the request below, but a cut answer needs it again for
    // store_cut_exchange, hence the copy; the images are only counted.
    std::string request = in.text;
    const std::size_t images = in.images.size();
    auto turn = chat::tools::send_with_tools(*in.session, *in.tool_memory, client, endpoint, in.model,
                                             std::move(in.text), std::move(in.images),
                                             [&bound](std::string_view piece) { bound.take(piece); }, tools);
    if (!turn) {
        // Tells the cut at the answer's bound from a stop by the user: both end as cancelled, but
        // only the first has set bound.cut. The cut one counts as an answer, marked truncated.
        if (bound.cut && cancelled(turn.error())) {
            store_cut_exchange(*in.session, in.model, std::move(request), images, bound.so_far);
            return {Answer{bound.so_far, {}}, true};
        }
        return {err(std::move(turn.error())), false};
    }
    if (!turn->tools_used)
        log::info(kTarget, "chat: {} refused tools for this model: its ```json blocks are read instead", in.spec->id);
    std::string actions = turn->actions_text();
    // When the model wrote nothing but blanks around its tool calls, the text of its actions
    // stands as the answer.
    std::string answer = utf8::trim(turn->text).empty() ? actions : std::move(turn->text);
    if (turn->tools_used) reporter.parsed(std::move(turn->parsed));
    return {Answer{std::move(answer), std::move(actions)}, turn->truncated || bound.cut};
}

// Once begin has succeeded, every path below ends in finish, with the text or with the error, so
// the session's turn is closed each way.
Streamed plain(TurnInputs& in, const net::HttpClient& client, const providers::Endpoint& endpoint,
               const std::stop_token& stop, BoundedText& bound) {
    auto begun = in.session->begin(in.model, std::move(in.text), std::move(in.images));
    if (!begun) return {err(std::move(begun.error())), false};
    chat::session::Turn turn = std::move(*begun);
    // Stopping the task stops the request as the session's own cancel does.
    std::stop_callback follow(stop, [source = turn.token]() mutable { source.request_stop(); });
    auto answer = providers::session::stream_chat(client, endpoint, turn.request, turn.token.get_token(),
                                                  [&bound](std::string_view piece) { bound.take(piece); });
    // The stream ended as cancelled because the answer reached its bound: what was shown is stored
    // as the answer.
    if (!answer && bound.cut && answer.error().kind == ProviderError::Kind::Cancelled) {
        auto stored = std::move(turn).finish(bound.so_far);
        if (!stored) return {err(std::move(stored.error())), false};
        return {Answer{*stored, *stored}, true};
    }
    const bool cut_by_length = answer && answer->cut_by_length;
    // An error goes through finish too, and what finish returns decides the outcome.
    auto stored = answer ? std::move(turn).finish(std::move(answer->text))
                         : std::move(turn).finish(err(std::move(answer.error())));
    if (!stored) return {err(std::move(stored.error())), false};
    // Without tools there is no separate text for the actions, so the stored answer fills both
    // fields.
    return {Answer{*stored, *stored}, cut_by_length || bound.cut};
}

}  // namespace

// Falls back from the data folder to the system's temporary folder, and to /tmp when that cannot
// be found either.
fs::path catalog_folder() {
    if (auto data = paths::data_dir()) return *data / "cache" / "ffmpeg";
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    return (ec ? fs::path("/tmp") : tmp) / "clipwright-ffmpeg";
}

Result<std::shared_ptr<const Catalog>, std::string> read_catalog(const TurnInput& input) {
    return step([&]() -> std::shared_ptr<const Catalog> {
        // The caller must have checked that the path is set, as read_machine does.
        const fs::path& ffmpeg = *input.ffmpeg;
        if (!input.cache) return std::make_shared<const Catalog>(ffmpeg::catalog::load(ffmpeg, catalog_folder()));
        // Held during the load: a second turn waits for it rather than running ffmpeg again.
        std::lock_guard lock(input.cache->mu);
        auto& slot = input.cache->slot;
        // The slot holds one catalogue: another ffmpeg path loads its own and replaces it.
        if (slot && paths::same_components(slot->first, ffmpeg)) return slot->second;
        auto loaded = std::make_shared<const Catalog>(ffmpeg::catalog::load(ffmpeg, catalog_folder()));
        // Filled only after a complete load. When the load throws, the earlier entry stays and the
        // lock is released.
        slot.emplace(ffmpeg, loaded);
        return loaded;
    });
}

Result<Encoders, std::string> cached_encoders(const fs::path& ffmpeg, const Catalog& catalog) {
    return step([&] { return Encoders{ffmpeg::hw::cached_hw_encoders(ffmpeg, catalog), ffmpeg::hw::hw_probe_pending(ffmpeg, catalog)}; });
}

Result<std::vector<std::string>, std::string> probed_encoders(const fs::path& ffmpeg, const Catalog& catalog) {
    return step([&] { return ffmpeg::hw::probe_hw_encoders(ffmpeg, catalog); });
}

Result<secrets::GetResult, std::string> read_key(secrets::SecretStore& keys, std::string_view provider) {
    return step([&] { return keys.get(provider); });
}

// Gives the file name of a speech model only when it is installed. An unknown name falls back to
// the base model, but a known one that is not installed gives none.
std::optional<std::string> ready_speech_model(std::string_view name, const std::optional<fs::path>& folder) {
    namespace models = whisper::models;
    auto model = models::find(name);
    if (!model) model = models::find("ggml-base.bin");
    if (!model) return std::nullopt;
    auto dir = models::folder(folder);
    if (!dir) {
        std::error_code ec;
        fs::path tmp = fs::temp_directory_path(ec);
        dir = (ec ? fs::path("/tmp") : tmp) / "whisper-models";
    }
    if (!models::status_of(**model, *dir).installed()) return std::nullopt;
    return std::string((*model)->file);
}

void run_turn(TurnInputs in, std::stop_token stop) {
    Reporter& reporter = *in.reporter;
    // Every way out, a throw included, releases the reporter: the channel closes and the
    // window runs the frame that sees it.
    struct Release {
        Reporter& r;
        // Declared before the other locals, so it runs after they are destroyed, while the
        // parameter that owns the reporter is still alive.
        ~Release() { r.release(); }
    } release{reporter};
    const providers::ProviderSpec& spec = *in.spec;

    Reading machine;
    if (!read_machine(in, stop, machine)) return;

    // Made before the prompt, which states what it offers, and kept here because with_tools only
    // gets a pointer to it.
    std::optional<chat::perception::Perception> perception;
    if (in.tools && in.facts)
        perception = chat::perception::Perception::make(in.facts->metadata, in.catalog.ffmpeg, machine.catalog,
                                                        providers::vision::tool_images_allowed(spec.id, in.model));
    set_prompt(in, machine, perception);

    std::optional<secrets::ApiKey> key = key_of(in);
    // Reading the key may take a while, so a stop is looked for again before anything is sent.
    if (stop.stop_requested()) return;

    const std::optional<std::string_view> custom =
        in.endpoint ? std::optional<std::string_view>(*in.endpoint) : std::nullopt;
    auto base = spec.base_url(in.address, custom);
    if (!base) {
        // The detailed cause goes to the log; the window gets the general text below.
        log::warn(kTarget, "chat: no server address for {}: {}", spec.id, base.error().message());
        reporter.finish(err(provider_error(ProviderError::not_sent("the provider has no server address"))));
        return;
    }
    auto client = net::HttpClient::shared();
    if (!client) {
        reporter.finish(err(provider_error(ProviderError::from(client.error()))));
        return;
    }

    // Lives outside the lambda because its cut flag and text are used by the streaming callback
    // throughout the request.
    BoundedText bound{*in.session, reporter, {}, false};
    Streamed done = [&] {
        // The key lives as long as the request.
        providers::Endpoint endpoint{std::move(*base), std::move(key), spec};
        if (spec.wire != Wire::OllamaNative && !in.tool_memory->refused(spec.id, in.model))
            return with_tools(in, *client, endpoint, machine, perception ? &*perception : nullptr, bound);
        return plain(in, *client, endpoint, stop, bound);
    }();
    // A failure after a stop is not reported, but an answer that was completed in spite of the
    // stop still is.
    if (!done.outcome && stop.stop_requested()) return;
    // Sent ahead of the outcome, so the window learns of the truncation before the turn is
    // finished.
    if (done.outcome && done.truncated) reporter.truncated();
    reporter.finish(std::move(done.outcome));
}

}  // namespace cw::app::ui::chat_view
