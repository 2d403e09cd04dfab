// The logging facade: leveled records with a target (the module path) and a message.
// One logger is installed for the process; until then records go nowhere.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace cw::log {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

std::string_view level_name(Level l);  // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"

struct Record {
    Level level;
    std::string_view target;
    std::string_view message;
};

struct Logger {
    virtual ~Logger() = default;
    virtual bool enabled(Level level, std::string_view target) const = 0;
    virtual void log(const Record& r) = 0;
    virtual void flush() = 0;
};

// Installs the process-wide logger; false (and the logger dropped) when one is installed.
bool set_logger(std::unique_ptr<Logger> logger);
bool has_logger();
void set_max_level(Level l);
Level max_level();

// Outside text (file contents, server answers, child output, names) as it may stand in a
// log line: control characters written visibly ("\n", "\r", "\xNN"; a tab stays), so that
// it never forges a line of its own, ill-formed UTF-8 replaced by U+FFFD and, beyond `max`
// bytes, cut at a character boundary with an ellipsis ("…") after it. Quote such text
// through this.
inline constexpr std::size_t kOutsideMax = 256;
std::string outside(std::string_view text, std::size_t max = kOutsideMax);

// The longest message a logger is given: write() passes longer ones, and ones that are
// not valid UTF-8, through outside() with this bound.
inline constexpr std::size_t kMessageMax = 4096;

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);
// Hands whatever the logger keeps back to its file.
void flush();

template <class... A>
void at(Level level, std::string_view target, fmt::format_string<A...> f, A&&... a) {
    if (!enabled(level, target)) return;
    write(level, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) { at(Level::Error, target, f, std::forward<A>(a)...); }
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) { at(Level::Warn, target, f, std::forward<A>(a)...); }
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) { at(Level::Info, target, f, std::forward<A>(a)...); }
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) { at(Level::Debug, target, f, std::forward<A>(a)...); }
template <class... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... a) { at(Level::Trace, target, f, std::forward<A>(a)...); }

}  // namespace cw::log
