/*
 * Parses JSON text through a SAX handler that checks each event against the options and then
 * passes it to nlohmann's own tree builder. Both public parse functions run the same template,
 * which deals with the byte-order mark and NUL bytes before the reader sees the text. The first
 * refusal is kept in the handler and stops the reader, so the partly built tree is dropped and the
 * caller gets one error. Depth, value count and open key sets belong to a single parse, so a
 * handler is built anew for each text.
 */
#include "core/json_strict.h"

#include <optional>
#include <unordered_set>
#include <vector>

#include "core/log.h"

namespace cw::json_strict {
namespace {

// nlohmann's parser with a callback scans a container's members each time one of them ends,
// so an array of many objects takes quadratic time: the checks sit in a tree builder instead.
template <class Json>
class StrictBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
    using Base = nlohmann::detail::json_sax_dom_parser<Json>;

public:
    StrictBuilder(Json& root, const Options& opt) : Base(root, /*allow_exceptions=*/false), opt_(opt) {}

    std::optional<JsonError> error;

    // The event methods hide the base's instead of overriding them: sax_parse is a template over
    // the handler's type and so calls these directly.
    bool null() { return counted() && Base::null(); }
    bool boolean(bool v) { return counted() && Base::boolean(v); }
    bool number_integer(typename Json::number_integer_t v) { return counted() && Base::number_integer(v); }
    bool number_unsigned(typename Json::number_unsigned_t v) { return counted() && Base::number_unsigned(v); }
    bool number_float(typename Json::number_float_t v, const typename Json::string_t& s) {
        return counted() && Base::number_float(v, s);
    }
    bool string(typename Json::string_t& v) { return counted() && Base::string(v); }
    bool binary(typename Json::binary_t& v) { return counted() && Base::binary(v); }

    bool start_object(std::size_t n) {
        if (!counted() || !deeper()) return false;
        // One key set for each open object. Arrays add none, so keys_.back() is the innermost open
        // object's set even after an array inside it has ended.
        keys_.emplace_back();
        return Base::start_object(n);
    }
    bool key(typename Json::string_t& k) {
        if (opt_.refuse_duplicates && !keys_.back().insert(k).second)
            return fail({JsonError::Kind::DuplicateKey, k});
        // start_object has already raised depth_, and arrays raise it too: in {"a":[{"b":1}]} the
        // key a is seen at depth 1 and b at depth 3.
        if (opt_.on_key && !opt_.on_key(depth_, k)) return fail({JsonError::Kind::DuplicateKey, k});
        return Base::key(k);
    }
    bool end_object() {
        --depth_;
        keys_.pop_back();
        return Base::end_object();
    }
    bool start_array(std::size_t n) { return counted() && deeper() && Base::start_array(n); }
    bool end_array() {
        --depth_;
        return Base::end_array();
    }

    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& ex) {
        return fail({JsonError::Kind::Syntax, ex.what()});
    }

private:
    // Held by reference: the options must outlive the builder, which they do as parse_with's
    // parameter.
    const Options& opt_;
    std::vector<std::unordered_set<std::string>> keys_;
    std::size_t depth_ = 0;
    std::size_t values_ = 0;

    bool fail(JsonError e) {
        if (!error) error = std::move(e);
        return false;
    }
    // The tree's memory grows with its values, whatever the text's size.
    bool counted() {
        // A container counts as well as its contents: with max_values 2, [1,2] is refused at the
        // 2, its third value.
        if (opt_.max_values && ++values_ > opt_.max_values)
            return fail({JsonError::Kind::TooMany, "more than " + std::to_string(opt_.max_values) + " values"});
        return true;
    }
    bool deeper() {
        // The increment stands before the test for "no limit" because end_object and end_array
        // lower the depth in either case, and on_key is given it.
        if (++depth_ > opt_.max_depth && opt_.max_depth)
            return fail({JsonError::Kind::TooDeep, "nesting deeper than " + std::to_string(opt_.max_depth)});
        return true;
    }
};

template <class Json>
Result<Json, JsonError> parse_with(std::string_view text, const Options& opt) {
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") {
        if (opt.refuse_bom) return err(JsonError{JsonError::Kind::Bom, "byte-order mark"});
        // The offset in the NUL message below counts from after the removed mark.
        text.remove_prefix(3);
    }
    // The reader takes a NUL byte for the end of the input; JSON text never holds one raw.
    if (auto nul = text.find('\0'); nul != std::string_view::npos && !opt.nul_ends_input)
        return err(JsonError{JsonError::Kind::Syntax, "a NUL byte at offset " + std::to_string(nul)});
    Json root;
    StrictBuilder<Json> builder(root, opt);
    // One handler serves both tree types, since json and ordered_json share nlohmann's exception
    // class.
    try {
        const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json,
                                        /*strict=*/true, /*ignore_comments=*/false);
        if (!ok) return err(builder.error.value_or(JsonError{JsonError::Kind::Syntax, "unreadable JSON"}));
    } catch (const nlohmann::json::exception& e) {
        return err(JsonError{JsonError::Kind::Syntax, e.what()});
    }
    return root;
}

}  // namespace

// Only Syntax and DuplicateKey carry text from the input and go through log::outside; the two
// limit messages are built here from numbers.
std::string JsonError::message() const {
    switch (kind) {
        case Kind::Syntax: return log::outside(detail);  // the reader quotes the offending token whole
        case Kind::Bom: return "a byte-order mark before the JSON";
        case Kind::DuplicateKey: return "duplicate key \"" + log::outside(detail) + "\"";
        case Kind::TooDeep: return detail;
        case Kind::TooMany: return detail;
    }
    return detail;
}

// The depth limit and the refusal of NUL bytes keep their defaults here.
Options lenient() {
    Options opt;
    opt.refuse_bom = false;
    opt.refuse_duplicates = false;
    return opt;
}

Result<nlohmann::json, JsonError> parse(std::string_view text, const Options& opt) {
    return parse_with<nlohmann::json>(text, opt);
}
// Members stay in the text's order, while the plain json of parse sorts them by name.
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
