// A capability catalogue that carries exactly what the gate's tables allow, every option
// with the arity the tables give it: the gate's own verdicts, free of the installed build.
#pragma once

#include <set>

#include "core/ffmpeg/allow/codecs.h"
#include "core/ffmpeg/allow/filters.h"
#include "core/ffmpeg/allow/formats.h"
#include "core/ffmpeg/allow/options.h"
#include "core/ffmpeg/catalog.h"

namespace cw::test {

inline ffmpeg::catalog::Catalog allowed_catalog() {
    namespace allow = ffmpeg::allow;
    ffmpeg::catalog::Catalog c;
    const auto entry = [](std::string_view name) { return ffmpeg::catalog::Entry{std::string(name), "", {}, ""}; };
    std::set<std::string_view> seen;
    for (const auto& r : allow::options::table())
        if (r.name != "-i" && r.role != allow::options::Role::Refused && seen.insert(r.name).second)
            c.options.push_back({std::string(r.name), r.shape.has_value(), true});
    for (const auto& f : allow::filters::table()) c.filters.push_back(entry(f.name));
    for (const auto& g : allow::filters::generators()) c.filters.push_back(entry(g.name));
    for (const auto& e : allow::codecs::table())
        if (e.name != "copy") c.encoders.push_back(entry(e.name));
    std::set<std::string_view> muxers = {"segment"};
    for (const auto& o : allow::formats::output_table()) muxers.insert(o.muxer);
    for (auto m : muxers) c.muxers.push_back(entry(m));
    for (auto b : allow::codecs::bitstream_filters()) c.bsfs.push_back(entry(b));
    return c;
}

}  // namespace cw::test
