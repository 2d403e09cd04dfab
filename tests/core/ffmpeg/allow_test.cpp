/*
 * Pins down the tables of allowed ffmpeg options, value shapes, formats, filters and codecs. Row
 * counts and duplicate checks catch accidental edits, while lists of good and bad values fix where
 * each shape draws its line. Option checks go through a lookup by word and role, and the shape
 * found there then judges the value. The last test compares the tables with the listings of the
 * ffmpeg installed on the machine, so it needs that program to be present.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/ffmpeg/allow/advice.h"
#include "core/ffmpeg/allow/codecs.h"
#include "core/ffmpeg/allow/filters.h"
#include "core/ffmpeg/allow/formats.h"
#include "core/ffmpeg/allow/options.h"
#include "core/ffmpeg/allow/shape.h"
#include "core/ffmpeg/catalog.h"

using namespace cw::ffmpeg::allow;
using options::Role;
using shape::Kind;

namespace {

// A missing row or a row without a shape is recorded as a failure, and a default shape is returned
// so that the caller can go on without dereferencing null. Failures that follow for the same word
// may just be a result of that.
shape::Shape shape_of(std::string_view word, Role role) {
    const auto* row = options::lookup(word, role);
    EXPECT_TRUE(row && row->shape) << word;
    return row && row->shape ? *row->shape : shape::Shape{};
}

TEST(AllowOptions, RowCountsAndRoles) {
    // Indexed by the numeric value of Role, so the four expected numbers depend on the order of
    // the enum as well as on the table. Adding a row means changing the count of its role.
    int counts[4] = {};
    for (const auto& r : options::table()) ++counts[static_cast<int>(r.role)];
    EXPECT_EQ(counts[0], 13);
    EXPECT_EQ(counts[1], 89);
    EXPECT_EQ(counts[2], 7);
    EXPECT_EQ(counts[3], 1);
    // No two rows of one role share a name.
    std::set<std::pair<int, std::string_view>> seen;
    // The key is role and name together, because a word such as -r has a row for input and another
    // for output.
    for (const auto& r : options::table()) EXPECT_TRUE(seen.insert({static_cast<int>(r.role), r.name}).second) << r.name;
}

TEST(AllowOptions, LookupWithStreamSpecifiers) {
    // The part after the first colon is split off as a stream specifier and the row is found by
    // what precedes it, so "-c:v" gives the row "-c". The cases below show that this works only
    // for a row that takes a specifier and for a well-formed one: an empty specifier or "v-1"
    // finds nothing.
    EXPECT_EQ(options::lookup("-c:v", Role::Output)->name, "-c");
    EXPECT_EQ(options::lookup("-metadata:s:a:0", Role::Output)->name, "-metadata");
    EXPECT_EQ(options::lookup("-vcodec:v", Role::Output), nullptr);  // takes no specifier
    EXPECT_EQ(options::lookup("-c:v:0:x:y", Role::Output), nullptr);
    EXPECT_EQ(options::lookup("-c:", Role::Output), nullptr);
    EXPECT_EQ(options::lookup("-c:v-1", Role::Output), nullptr);
    EXPECT_EQ(options::lookup("-r", Role::Input)->role, Role::Input);
    EXPECT_EQ(options::lookup("-r", Role::Output)->role, Role::Output);
    EXPECT_EQ(options::lookup("-crf", Role::Input), nullptr);
    // The role picks the shape: -f before an input allows lavfi but not mp4.
    EXPECT_TRUE(shape_of("-f", Role::Input).accepts("lavfi"));
    EXPECT_FALSE(shape_of("-f", Role::Input).accepts("mp4"));
    EXPECT_TRUE(shape_of("-f", Role::Global).accepts("mp4"));
    // A refused option has a row of its own without a shape, which sets it apart from an unknown
    // word, where lookup returns null.
    EXPECT_EQ(options::lookup("-y", Role::Refused)->shape, std::nullopt);
}

TEST(AllowShapes, AcceptedAndRefusedValues) {
    struct Case {
        std::string_view option;
        Role role;
        std::vector<std::string> good, bad;
    };
    // Values come in pairs around a limit. A leading time field may have six digits, so
    // "123456:00" passes and "1234567:00" fails, and a fraction is allowed only in the last field.
    // A filter text of 8192 characters passes and 8193 fails; a tag stops at 32. For -metadata,
    // "k=" plus 1023 letters makes 1025 characters and is refused. The bytes C2 85 are one control
    // character in UTF-8 and are refused, while C3 A9 is a letter and passes, so looking at single
    // bytes is not enough.
    const Case cases[] = {
        {"-ss", Role::Output, {"90", "1.5", "-2", "1500ms", "10s", "5us", "00:01:30", "1:30.5", "123456:00", "1."},
         {"1:2:3:4", "1234567:00", ".5", "1.5.2", "90x", "", "+3", "1:", "ms", "1:2.5:3"}},
        {"-stream_loop", Role::Input, {"-1", "2147483648", "0"}, {"2147483649", "+3", "-2", "1.0", ""}},
        {"-ac", Role::Output, {"1", "64"}, {"0", "65", "01234567890123456789"}},
        {"-crf", Role::Output, {"23", "0.5", "-1"}, {"23x", "+1", ".5", ""}},
        {"-b:v", Role::Output, {"128k", "2M", "1.5M", "192000", "1G", "3K"}, {"2m", "128kb", "k", "-1k"}},
        {"-r", Role::Output, {"25", "29.97", "30000:1001", "ntsc", "ntsc-film"}, {"0", "0:1", "25:0", "0.0", "pal2"}},
        {"-aspect", Role::Output, {"16:9", "2.35"}, {"0", "16:0", "16/9"}},
        {"-s", Role::Output, {"1280x720", "hd720", "uhd4320", "1x1"}, {"1280X720", "123456x720", "1280x", "x720"}},
        {"-map", Role::Output, {"0", "0:v:0", "0:V:0", "1:a?", "-0:s", "[out]", "[a_1]"},
         {"[]", "[a-b]", "[" + std::string(33, 'a') + "]", "0:", "a", "[out"}},
        {"-movflags", Role::Output, {"+faststart", "faststart+frag_keyframe", "-empty_moov"},
         {"faststart+", "++faststart", "", "fast"}},
        {"-fflags", Role::Output, {"-genpts+igndts"}, {"genpts,igndts"}},
        {"-metadata", Role::Output, {"title=My film", "k=", "a.b+c-d_e=\xC3\xA9t\xC3\xA9"},
         {"title=a;b", "=x", "title", "t i=x", "k=a\tb", "k=\xC2\x85", "k=" + std::string(1023, 'x')}},
        {"-bsf:v", Role::Output, {"h264_mp4toannexb", "a,b"}, {"a,,b", ",a", "a-b"}},
        {"-vf", Role::Output, {"scale=1:2", std::string(8192, 'a')}, {"", std::string(8193, 'a'), "a\tb"}},
        {"-i", Role::Input, {"a.mp4", "my clip.mp4"}, {"-a.mp4", "a%d.png", "a|b", "", "a\nb", std::string(1025, 'a')}},
        {"-fps_mode", Role::Output, {"passthrough", "-1"}, {"Auto", "3"}},
        {"-disposition:a:0", Role::Output, {"default+forced", "0"}, {"default+", "bogus"}},
        {"-map_metadata", Role::Output, {"0", "-1", "0:s:0"}, {"0:", "x"}},
        {"-tag:v", Role::Output, {"hvc1", std::string(32, 'a')}, {std::string(33, 'a'), "a b", "a/b"}},
    };
    for (const auto& c : cases) {
        // Fetched once per case, so a missing row is reported once and not again for each value.
        const auto s = shape_of(c.option, c.role);
        for (const auto& v : c.good) EXPECT_TRUE(s.accepts(v)) << c.option << " " << v;
        for (const auto& v : c.bad) EXPECT_FALSE(s.accepts(v)) << c.option << " " << v;
    }
}

TEST(AllowShapes, Terms) {
    // A digit is required before the point but not after it, and 19 digits are too many, which
    // keeps the number within a bounded length. A ratio takes whole numbers only and no zero on
    // its left side.
    EXPECT_TRUE(shape::is_decimal("1."));
    EXPECT_FALSE(shape::is_decimal(".5"));
    EXPECT_FALSE(shape::is_decimal(std::string(19, '1')));
    EXPECT_TRUE(shape::is_ratio("30000:1001"));
    EXPECT_FALSE(shape::is_ratio("0:1"));
    EXPECT_FALSE(shape::is_ratio("1.5:1"));
    EXPECT_TRUE(shape::is_stream_specifier("a:b:c:d"));
    EXPECT_FALSE(shape::is_stream_specifier("a:b:c:d:e"));
    EXPECT_FALSE(shape::is_stream_specifier("a::b"));
    EXPECT_TRUE(shape::is_meta_spec("-1:s:0"));
    EXPECT_EQ(shape::size_names().size(), 53u);
}

TEST(AllowFormats, ExtensionsAndCounters) {
    EXPECT_EQ(formats::output_table().size(), 24u);
    EXPECT_EQ(formats::input_extensions().size(), 32u);
    EXPECT_EQ(formats::demuxers().size(), 28u);
    // The list exists both as a table and as one comma-joined text. They must agree in order as
    // well as in content, so a demuxer added to one has to go into the same place in the other.
    std::string joined;
    for (auto d : formats::demuxers()) joined += (joined.empty() ? "" : ",") + std::string(d);
    EXPECT_EQ(joined, formats::demuxer_list());

    EXPECT_EQ(formats::extension("clip.MP4"), "mp4");
    // Both slash and backslash end a directory part, and only the text after the last dot counts.
    // In "dir.v2/clip" the dot belongs to the directory, and in ".mp4" it starts the name, so
    // neither has an extension.
    EXPECT_EQ(formats::extension("a/b\\clip.Tar.GZ"), "gz");
    for (auto none : {".mp4", "clip.", "clip", "dir.v2/clip", "dir/.mp4", ""})
        EXPECT_EQ(formats::extension(none), std::nullopt) << none;
    EXPECT_EQ(formats::output_format("out.MKV")->muxer, "matroska");
    // Input and output tables differ: jpeg is accepted as an image input but has no output row.
    EXPECT_EQ(formats::output_format("out.jpeg"), nullptr);
    EXPECT_TRUE(formats::is_image_input("logo.JPEG"));
    EXPECT_FALSE(formats::is_image_input("anim.gif"));

    // Exactly one counter is allowed, written as a percent sign, a zero, a width from 1 to 9 and a
    // d. "%d" lacks the zero and width, "%00d" has width zero, and a second counter or a stray
    // percent sign spoils the name.
    EXPECT_TRUE(formats::has_sequence_counter("frame_%04d.png"));
    EXPECT_TRUE(formats::has_sequence_counter("%09d"));
    for (auto no : {"frame_%d.png", "frame_%00d.png", "a%04d_%02d.png", "100%.png", "%04", "%04x", "x"})
        EXPECT_FALSE(formats::has_sequence_counter(no)) << no;
}

TEST(AllowFilters, RowsAndPanValues) {
    EXPECT_EQ(filters::table().size(), 73u);
    EXPECT_EQ(filters::generators().size(), 2u);
    EXPECT_EQ(filters::find("scale")->positional.size(), 2u);
    // A known filter can still have a key that is refused, and a key that names a file is marked
    // as such. A filter that is not allowed at all, such as movie, has no row.
    EXPECT_EQ(filters::find("drawtext")->key("textfile")->kind, filters::KeyKind::Refused);
    EXPECT_EQ(filters::find("subtitles")->key("f")->kind, filters::KeyKind::File);
    EXPECT_EQ(filters::find("movie"), nullptr);
    EXPECT_TRUE(filters::find("pan")->pan_check);
    EXPECT_EQ(codecs::bitstream_filters().size(), 3u);
    EXPECT_EQ(advice::table().size(), 20u);
    EXPECT_EQ(advice::reason_for("-x265-params"), advice::reason_for("-x264-params"));
    // Advice is looked up by exact letter case.
    EXPECT_EQ(advice::reason_for("-PASS"), std::nullopt);

    // The layout comes first and at least one channel assignment must follow. c7 is accepted in
    // 7.1, which has eight channels counted from c0, while c8 in stereo is refused. Gains are
    // stricter than is_decimal: "1.*c0" fails here although "1." passes there. Channel names such
    // as FL and the '<' form are refused.
    for (auto good : {"stereo|c0=c0|c1=c1", "mono|c0=0.5*c0+0.5*c1", "5.1|c0=-c1", "7.1|c7=c0-2*c1|c1=1"})
        EXPECT_TRUE(filters::is_pan_value(good)) << good;
    for (auto bad : {"stereo|c0<c0+c1", "stereo", "stereo|", "quad|c0=c0", "stereo|c8=c0", "stereo|c0=",
                     "stereo|c0=c0||c1=c1", "stereo|c0=c0+", "stereo|c0=1.*c0", "stereo|c0=FL"})
        EXPECT_FALSE(filters::is_pan_value(bad)) << bad;
}

// Every name the tables allow is in the installed ffmpeg's own listings, unless it is a
// hardware encoder for another platform, and every option has the arity ffmpeg gives it:
// a typo in a table fails here.
TEST(AllowTables, NamesExistInTheInstalledFfmpeg) {
    const auto cat = cw::ffmpeg::catalog::load("/usr/bin/ffmpeg", std::nullopt);
    // Stops here when the listings could not be read; otherwise each table row below would add a
    // failure of its own.
    ASSERT_FALSE(cat.filters.empty());
    const auto names = [](const std::vector<cw::ffmpeg::catalog::Entry>& list) {
        std::set<std::string> out;
        for (const auto& e : list) {
            std::size_t start = 0;  // demuxers are listed as "mov,mp4,m4a,..."
            // For "mov,mp4" the first round takes positions 0 to 3 and the second 4 to 7; start
            // then becomes 8, past the size of 7, and the loop ends. Setting end to the size when
            // no comma is left is what makes the last name count.
            while (start <= e.name.size()) {
                auto end = e.name.find(',', start);
                if (end == std::string::npos) end = e.name.size();
                out.insert(e.name.substr(start, end - start));
                start = end + 1;
            }
        }
        return out;
    };
    const auto encoders = names(cat.encoders), filter_names = names(cat.filters), muxers = names(cat.muxers),
               demuxers = names(cat.demuxers), bsfs = names(cat.bsfs);
    for (const auto& e : codecs::table()) {
        // "copy" is ffmpeg's word for passing a stream through unencoded, so it is not in the
        // encoder listing.
        if (e.name == "copy" || e.hardware) continue;
        EXPECT_TRUE(encoders.count(std::string(e.name))) << e.name;
    }
    for (const auto& f : filters::table()) EXPECT_TRUE(filter_names.count(std::string(f.name))) << f.name;
    for (const auto& g : filters::generators()) EXPECT_TRUE(filter_names.count(std::string(g.name))) << g.name;
    for (const auto& o : formats::output_table()) EXPECT_TRUE(muxers.count(std::string(o.muxer))) << o.muxer;
    EXPECT_TRUE(muxers.count("segment"));
    for (auto d : formats::demuxers()) EXPECT_TRUE(demuxers.count(std::string(d))) << d;
    for (auto b : codecs::bitstream_filters()) EXPECT_TRUE(bsfs.count(std::string(b))) << b;
    for (const auto& row : options::table()) {
        if (row.name == "-i" || row.role == Role::Refused) continue;
        const auto arity = cat.option_arity(row.name);
        // An assertion and not an expectation, because the next check dereferences the value.
        ASSERT_TRUE(arity.has_value()) << row.name;
        // A row has a shape exactly when its option takes a value. A mismatch would make the words
        // after the option be read wrongly, with a value taken for an option or the other way
        // round.
        EXPECT_EQ(*arity, row.shape.has_value()) << row.name;
    }
}

}  // namespace
