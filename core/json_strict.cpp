#include "core/json_strict.h"

#include <unordered_set>
#include <vector>

#include "core/log.h"

namespace cw::json_strict {
namespace {

struct Abort {
    JsonError error;
};

template <class Json>
Result<Json, JsonError> parse_with(std::string_view text, const Options& opt) {
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
        if (opt.refuse_bom) return err(JsonError{JsonError::Kind::Bom, "byte-order mark"});
        text.remove_prefix(3);
    }
    // The reader takes a NUL byte for the end of the input; JSON text never holds one raw.
    if (auto nul = text.find('\0'); nul != std::string_view::npos)
        return err(JsonError{JsonError::Kind::Syntax, "a NUL byte at offset " + std::to_string(nul)});
    std::vector<std::unordered_set<std::string>> keys;
    auto cb = [&](int depth, nlohmann::json::parse_event_t ev, Json& parsed) -> bool {
        using E = nlohmann::json::parse_event_t;
        switch (ev) {
            case E::object_start:
            case E::array_start:
                if (opt.max_depth && static_cast<std::size_t>(depth) + 1 > opt.max_depth)
                    throw Abort{{JsonError::Kind::TooDeep, "nesting deeper than " + std::to_string(opt.max_depth)}};
                if (ev == E::object_start) keys.emplace_back();
                break;
            case E::object_end:
                if (!keys.empty()) keys.pop_back();
                break;
            case E::key:
                if (opt.refuse_duplicates && !keys.empty()) {
                    const auto& k = parsed.template get_ref<const std::string&>();
                    if (!keys.back().insert(k).second) throw Abort{{JsonError::Kind::DuplicateKey, k}};
                }
                break;
            default:
                break;
        }
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/true, /*ignore_comments=*/false);
    } catch (const Abort& a) {
        return err(a.error);
    } catch (const nlohmann::json::exception& e) {
        return err(JsonError{JsonError::Kind::Syntax, e.what()});
    }
}

}  // namespace

std::string JsonError::message() const {
    switch (kind) {
        case Kind::Syntax: return log::outside(detail);  // the reader quotes the offending token whole
        case Kind::Bom: return "a byte-order mark before the JSON";
        case Kind::DuplicateKey: return "duplicate key \"" + log::outside(detail) + "\"";
        case Kind::TooDeep: return detail;
    }
    return detail;
}

Result<nlohmann::json, JsonError> parse(std::string_view text, const Options& opt) {
    return parse_with<nlohmann::json>(text, opt);
}
Result<nlohmann::ordered_json, JsonError> parse_ordered(std::string_view text, const Options& opt) {
    return parse_with<nlohmann::ordered_json>(text, opt);
}

std::string dump(const nlohmann::json& j, int indent) {
    return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}
std::string dump(const nlohmann::ordered_json& j, int indent) {
    return j.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace cw::json_strict
