// The bytes of "undo.json": a compact JSON object per record in fixed key order. The
// reader also takes each record as an array of its values in field order.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/jobs/journal.h"
#include "core/json_strict.h"
#include "core/utf8.h"

namespace cw::jobs::journal {
namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// Thrown by the readers below at the first value they can't accept and caught in parse(), which
// returns `why` as its error text.
struct Refused {
    std::string why;
};

// The fields of one record, by name (object form) or by position (array form).
class Fields {
public:
    // An array must have exactly one value per name, since only position tells its fields apart.
    // An object is not checked for extra keys, so unknown ones are passed over. `j_` is a
    // reference, so the parsed value must outlive this object.
    Fields(const Json& j, const char* record, std::vector<const char*> names) : j_(j), names_(std::move(names)) {
        if (j.is_array()) {
            if (j.size() != names_.size())
                throw Refused{fmt::format("invalid length {}, expected {} with {} elements", j.size(), record,
                                          names_.size())};
        } else if (!j.is_object()) {
            throw Refused{fmt::format("invalid type: {}, expected {}", j.type_name(), record)};
        }
    }
    // The value of `name`; nullptr when an object lacks it.
    const Json* get(std::size_t index) const {
        // The constructor has matched the array's size to `names_`, so an index valid for the
        // names is valid here too.
        if (j_.is_array()) return &j_[index];
        auto it = j_.find(names_[index]);
        return it == j_.end() ? nullptr : &*it;
    }
    const Json& need(std::size_t index) const {
        const Json* v = get(index);
        if (!v) throw Refused{fmt::format("missing field `{}`", names_[index])};
        return *v;
    }

private:
    const Json& j_;
    std::vector<const char*> names_;
};

// The test is on the stored number type, so a negative integer or a float such as 3.0 is refused
// and not converted.
std::uint64_t to_unsigned(const Json& v, const char* what) {
    if (!v.is_number_unsigned()) throw Refused{fmt::format("invalid value for `{}`: expected u64", what)};
    return v.get<std::uint64_t>();
}

std::int64_t to_signed(const Json& v, const char* what) {
    // This branch has to come first: is_number_integer() is also true for unsigned values, and
    // get() would then convert one above the i64 maximum without a check. 9223372036854775807
    // passes, 9223372036854775808 is refused.
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw Refused{fmt::format("invalid value for `{}`: out of range for i64", what)};
        return static_cast<std::int64_t>(u);
    }
    if (!v.is_number_integer()) throw Refused{fmt::format("invalid value for `{}`: expected i64", what)};
    return v.get<std::int64_t>();
}

std::string to_text(const Json& v, const char* what) {
    if (!v.is_string()) throw Refused{fmt::format("invalid type for `{}`: expected a string", what)};
    return v.get<std::string>();
}

CreatedFile created_of(const Json& j) {
    Fields f(j, "struct CreatedFile", {"path", "size", "modified"});
    CreatedFile c;
    c.path = to_text(f.need(0), "path");
    c.size = to_unsigned(f.need(1), "size");
    // Only the object form may leave `modified` out: {"path":"/a.mp4","size":5} is read with no
    // time. The array form needs a third value, which may be null, because ["/a.mp4",5] already
    // fails the length check in Fields.
    const Json* m = j.is_array() ? &f.need(2) : f.get(2);
    if (m && !m->is_null()) c.modified = to_signed(*m, "modified");
    return c;
}

Entry entry_of(const Json& j) {
    Fields f(j, "struct Entry", {"id", "at", "video", "label", "inputs", "created"});
    Entry e;
    // The fields are read in order and the first bad one throws, so a record with several faults
    // is reported by the earliest of them.
    e.id = to_unsigned(f.need(0), "id");
    e.at = to_signed(f.need(1), "at");
    e.video = to_text(f.need(2), "video");
    e.label = to_text(f.need(3), "label");
    const Json& inputs = f.need(4);
    if (!inputs.is_array()) throw Refused{"invalid type for `inputs`: expected a sequence"};
    for (const Json& p : inputs) e.inputs.emplace_back(to_text(p, "inputs"));
    const Json& created = f.need(5);
    if (!created.is_array()) throw Refused{"invalid type for `created`: expected a sequence"};
    // A refused created file throws through here and file_of() as well, so one bad record makes
    // the whole journal unreadable and not just its entry.
    for (const Json& c : created) e.created.push_back(created_of(c));
    return e;
}

JournalFile file_of(const Json& j) {
    Fields f(j, "struct JournalFile", {"version", "entries"});
    JournalFile file;
    std::uint64_t version = to_unsigned(f.need(0), "version");
    // Checked before the cast, which would turn 4294967296 into 0. Only the range is tested here;
    // which versions are acceptable is not decided in this function.
    if (version > std::numeric_limits<std::uint32_t>::max())
        throw Refused{"invalid value for `version`: out of range for u32"};
    file.version = static_cast<std::uint32_t>(version);
    const Json& entries = f.need(1);
    if (!entries.is_array()) throw Refused{"invalid type for `entries`: expected a sequence"};
    for (const Json& e : entries) file.entries.push_back(entry_of(e));
    return file;
}

}  // namespace

Result<JournalFile, std::string> parse(std::string_view bytes) {
    auto j = json_strict::parse(bytes);
    if (!j) {
        // A repeated key is found by the strict parser, before any record is read, and gets the
        // same "field" wording as the Refused messages.
        if (j.error().kind == json_strict::JsonError::Kind::DuplicateKey)
            return err(fmt::format("duplicate field `{}`", j.error().detail));
        return err(j.error().message());
    }
    // Only Refused becomes an error result; another exception, such as a failed allocation, passes
    // on to the caller.
    try {
        return file_of(*j);
    } catch (const Refused& r) {
        return err(r.why);
    }
}

Result<std::string, IoError> serialise(const JournalFile& file) {
    auto text = [](const fs::path& p) -> Result<std::string, IoError> {
        // JSON text has to be UTF-8, while a path may hold other bytes. One such path fails the
        // whole call, so the caller gets either the full journal text or an error, not a text with
        // entries left out.
        if (!utf8::is_valid(p.native())) return err(IoError::general("path contains invalid UTF-8 characters"));
        return p.native();
    };
    // Ordered keeps keys as inserted, so the order of the assignments below is the order of the
    // bytes written. Starting from array() makes an empty list come out as [] and not null, which
    // file_of() and entry_of() would refuse.
    Ordered entries = Ordered::array();
    for (const Entry& e : file.entries) {
        Ordered o;
        o["id"] = e.id;
        o["at"] = e.at;
        auto video = text(e.video);
        if (!video) return err(video.error());
        o["video"] = *video;
        o["label"] = e.label;
        Ordered inputs = Ordered::array();
        for (const fs::path& p : e.inputs) {
            auto t = text(p);
            if (!t) return err(t.error());
            inputs.push_back(*t);
        }
        o["inputs"] = std::move(inputs);
        Ordered created = Ordered::array();
        for (const CreatedFile& c : e.created) {
            auto t = text(c.path);
            if (!t) return err(t.error());
            Ordered co;
            co["path"] = *t;
            co["size"] = c.size;
            // An unknown time is written as an explicit null, so the key is present in each
            // record; created_of() reads null and a missing key alike.
            co["modified"] = c.modified ? Ordered(*c.modified) : Ordered(nullptr);
            created.push_back(std::move(co));
        }
        o["created"] = std::move(created);
        entries.push_back(std::move(o));
    }
    Ordered top;
    top["version"] = file.version;
    top["entries"] = std::move(entries);
    return json_strict::dump(top);
}

}  // namespace cw::jobs::journal
