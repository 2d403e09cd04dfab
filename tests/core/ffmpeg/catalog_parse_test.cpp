#include <gtest/gtest.h>

#include <algorithm>

#include "core/ffmpeg/catalog.h"
#include "core/process.h"
#include "support/log_capture.h"
#include "support/tempdir.h"

using namespace cw::ffmpeg::catalog;

namespace {

// The result points into the list passed in, so a temporary list may only be compared with nullptr
// inside the same expression. To read a field, keep the list in a variable first. The name must
// match whole and the first match wins.
const Entry* find(const std::vector<Entry>& list, std::string_view name) {
    auto it = std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.name == name; });
    return it == list.end() ? nullptr : &*it;
}

// Order and duplicates are kept, so comparing the result with a vector also checks the order and
// that nothing was listed twice.
std::vector<std::string> names(const std::vector<Entry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.name);
    return out;
}

// Awkward on purpose: the header ends in CRLF, legend lines look like entries, a second dashed
// line and a blank one sit among the entries, and the last entry has neither a description nor a
// newline.
constexpr const char* kEncoders = "Encoders:\r\n"
                                  " V..... = Video\n"
                                  " A..... = Audio\n"
                                  " .F.... = Frame-level multithreading\n"
                                  " ------\n"
                                  " V....D libx264              libx264 H.264 / AVC   (codec h264)\n"
                                  " A....D aac                  AAC (Advanced Audio Coding)\n"
                                  " S..... srt                  SubRip subtitle\n"
                                  " ...... nomedia              no media type\n"
                                  " VQ.... badflag              outside the alphabet\n"
                                  " ------\n"
                                  "\n"
                                  " VFS.X. last";

}  // namespace

TEST(CatalogColumns, SplitsAndRefusesLegendLines) {
    // The third column loses its outer blanks but keeps the double space inside it; collapsing
    // runs is left to squeeze.
    auto c = columns("  V....D libx264   H.264  text  ");
    ASSERT_TRUE(c);
    EXPECT_EQ(std::get<0>(*c), "V....D");
    EXPECT_EQ(std::get<1>(*c), "libx264");
    EXPECT_EQ(std::get<2>(*c), "H.264  text");
    // Two columns are enough, and the missing description becomes an empty string.
    auto bare = columns("D name");
    ASSERT_TRUE(bare);
    EXPECT_EQ(std::get<2>(*bare), "");
    // One word is not a line of columns, and blanks after it do not count as an empty name.
    EXPECT_FALSE(columns("lonely"));
    EXPECT_FALSE(columns("flags   "));
    // An equals sign marks a legend line, whether it stands alone as the second word or inside the
    // first.
    EXPECT_FALSE(columns(" V..... = Video"));
    EXPECT_FALSE(columns(" a=b name text"));
    // The literal is split before c because a hex escape swallows every hex digit after it: \xA0c
    // would be read as one escape, too large for a char.
    EXPECT_EQ(squeeze(" a \t b\xC2\xA0\xC2\xA0" "c  "), "a b c");  // no-break space is white space too
}

TEST(CatalogListings, CodecListKeepsOnlyMediaLinesOfTheAlphabet) {
    const auto e = parse_encoders(kEncoders);
    // The entry named last follows a dashed line and a blank line, so neither ends the listing. Of
    // the lines left out, nomedia has a dot where the media letter belongs, and badflag has a Q
    // among its flags.
    EXPECT_EQ(names(e), (std::vector<std::string>{"libx264", "aac", "srt", "last"}));
    // The kind follows the first flag letter: V, A and S give Video, Audio and Subtitle.
    EXPECT_EQ(e[0].kind, Kind::Video);
    EXPECT_EQ(e[0].flags, "V....D");
    // The run of three spaces before the bracket in the fixture has become one.
    EXPECT_EQ(e[0].description, "libx264 H.264 / AVC (codec h264)");
    EXPECT_EQ(e[1].kind, Kind::Audio);
    EXPECT_EQ(e[2].kind, Kind::Subtitle);
    EXPECT_EQ(e[3].description, "");
    // The header decides which listing this is.
    EXPECT_TRUE(parse_decoders(kEncoders).empty());
    EXPECT_TRUE(parse_encoders("").empty());
    // Entries count only after the dashed line. This one has valid flags and a name, and is still
    // skipped without it.
    EXPECT_TRUE(parse_encoders("Encoders:\n V..... x  no separator\n").empty());
}

TEST(CatalogListings, FormatListsAcceptBothHeadingsAndRepairDevices) {
    // Six lines follow the separator and five become entries, because the X in DX is no format
    // flag. The alsa line and the bare one print the device marker d apart from the D, so a plain
    // split at blanks would take d for the name.
    const std::string body = " D. = Demuxing supported\n"
                             " .E = Muxing supported\n"
                             " --\n"
                             " DE matroska,webm   Matroska / WebM\n"
                             "  E mp4             MP4 (MPEG-4 Part 14)\n"
                             " D  d alsa          ALSA   audio input\n"
                             " Dd v4l2            Video4Linux2 device\n"
                             " D  d\n"
                             " DX bad             not a format flag\n";
    // Blanks around the heading are ignored, as the third form shows.
    for (const char* header : {"Formats:\n", "File formats:\n", "  Formats:  \n"}) {
        const auto f = parse_muxers(header + body);
        // An assertion rather than an expectation, because the lines below index up to f[4] and
        // would read past the end of a shorter vector.
        ASSERT_EQ(f.size(), 5u) << header;
        EXPECT_EQ(f[0].name, "matroska,webm");
        EXPECT_EQ(f[0].flags, "DE");
        EXPECT_EQ(f[1].description, "MP4 (MPEG-4 Part 14)");
        // Repaired line: the stray d joins D to make the flags Dd, the next word alsa becomes the
        // name, and the rest is the squeezed description. The v4l2 line, printed with Dd in one
        // piece, ends up with the same flags.
        EXPECT_EQ(f[2].name, "alsa");
        EXPECT_EQ(f[2].flags, "Dd");
        EXPECT_EQ(f[2].description, "ALSA audio input");
        EXPECT_EQ(f[3].name, "v4l2");
        EXPECT_EQ(f[3].flags, "Dd");
        EXPECT_EQ(f[4].name, "");  // a device marker with nothing after it
        EXPECT_EQ(f[4].flags, "Dd");
    }
    // The same body under an unknown heading gives nothing, however well its lines would parse.
    EXPECT_TRUE(parse_muxers("Muxers:\n" + body).empty());
}

TEST(CatalogListings, FiltersNeedTheSignatureAndKeepIt) {
    // A filter line needs a signature such as V->V or |->A as its third word. The note line has
    // the word "this" there and is dropped, and the first line is dropped because it precedes the
    // heading. The blank line does not end the list, as scdet shows.
    const auto f = parse_filters(
        " V->V before the header\n"
        "Filters:\n"
        "  T.. = Timeline support\n"
        "  | = Source or sink filter\n"
        " TSC scale            V->V       Scale the input   video size.\n"
        " ... abuffer          |->A       Buffer audio frames.\n"
        " ... note             this is not a filter\n"
        " .X. bad              V->V       Outside the alphabet.\n"
        "\n"
        " ..C scdet            V->V       Detect video scene change\n");
    EXPECT_EQ(names(f), (std::vector<std::string>{"scale", "abuffer", "scdet"}));
    // The signature stays at the front of the description.
    EXPECT_EQ(f[0].description, "V->V Scale the input video size.");
    EXPECT_EQ(f[0].flags, "TSC");
    // Filter entries carry no media kind, even when the signature names video.
    EXPECT_FALSE(f[0].kind);
    EXPECT_TRUE(parse_filters("scale V->V x\n").empty());
}

TEST(CatalogListings, PixelFormatsNameListsProtocolsAndBuildconf) {
    // The legend, the column titles and the dashes must all be passed over before the first
    // format. A format with zero components, such as vaapi, is still an entry.
    const auto p = parse_pix_fmts(
        "Pixel formats:\n"
        "I.... = Supported Input  format for conversion\n"
        "FLAGS NAME            NB_COMPONENTS BITS_PER_PIXEL BIT_DEPTHS\n"
        "-----\n"
        "IO... yuv420p                3             12      8-8-8\n"
        "..H.. vaapi                  0              0      0\n"
        "XY... odd                    3             12      8-8-8\n");
    EXPECT_EQ(names(p), (std::vector<std::string>{"yuv420p", "vaapi"}));
    EXPECT_EQ(p[0].flags, "IO...");
    // The numeric columns after the name are not kept as a description.
    EXPECT_EQ(p[0].description, "");

    // In a plain name list each entry is a single word. A line of two words is skipped, a blank
    // line does not end the list, and text before the heading is ignored.
    const auto b = parse_bsfs("noise\nBitstream filters:\naac_adtstoasc\ntwo words\n\n  null  \n");
    EXPECT_EQ(names(b), (std::vector<std::string>{"aac_adtstoasc", "null"}));
    EXPECT_EQ(names(parse_hwaccels("Hardware acceleration methods:\nvdpau\ncuda\n\n")),
              (std::vector<std::string>{"vdpau", "cuda"}));
    EXPECT_TRUE(parse_hwaccels("vdpau\ncuda\n").empty());

    const auto pr = parse_protocols(
        "early\nSupported file protocols:\n  orphan\nInput:\n  file\n  http\n  file\n  two words\nOutput:\n  file\n  "
        "icecast\n");
    EXPECT_EQ(names(pr), (std::vector<std::string>{"file", "http", "icecast"}));
    EXPECT_EQ(pr[0].flags, "IO");
    EXPECT_EQ(pr[1].flags, "I");
    EXPECT_EQ(pr[2].flags, "O");

    // Only lines that start with a switch are kept, and only below the configuration: heading.
    const auto bc = parse_buildconf("\n  configuration:\n    --prefix=/usr\n    not a switch\n    --enable-gpl\n");
    EXPECT_EQ(names(bc), (std::vector<std::string>{"--prefix=/usr", "--enable-gpl"}));
    EXPECT_TRUE(parse_buildconf("--prefix=/usr\n").empty());
}

TEST(CatalogOptions, MainLinesAvOptionsAndTheFixedLists) {
    // One space before a word announces a value, as in "-c codec". A wider gap or a tab starts the
    // description, and so does a word that repeats the option's own name, as with -hide_banner. In
    // AVOptions sections a type in angle brackets follows the name, and only lines indented by
    // exactly two spaces count in this sample: -deep and -unindented are both left out.
    const auto o = parse_options(
        "Hyper fast Audio and Video encoder\n"
        "-early  before any title\n"
        "Main options:\n"
        "-c codec            codec name\n"
        "-hide_banner hide_banner  do not show program banner\n"
        "-re                 read input at native frame rate\n"
        "-filter_threads     number of non-complex filter threads\n"
        "-y                  overwrite output files\n"
        "-tabbed\tcodec      a tab does not announce a value\n"
        "-bare\n"
        "-map[:<stream_spec>] x  bracketed suffix\n"
        "-a=b value          bad name\n"
        "   -indented value  ignored\n"
        "Per-file main options:\n"
        "-c codec            printed again\n"
        "AVCodecContext AVOptions:\n"
        "  -b                <int64>      E..V...... set bitrate\n"
        "  -y                <int>        also a component option\n"
        "     rc_mode        1            a named constant\n"
        "    -deep           <int>        deeper indentation\n"
        "  -flags            <flags>      ED.VAS.... set flags\n"
        "-unindented <int>\n");
    struct Want {
        const char* name;
        bool value, main;
    };
    // Listed in the order the parser returns them. The second -c and the component -y are missing
    // because the first record of a name stays. -filter_threads takes a value although the text
    // shows none, and -s comes last although the text never mentions it.
    const Want want[] = {{"-c", true, true},        {"-hide_banner", false, true}, {"-re", false, true},
                         {"-filter_threads", true, true}, {"-y", false, true},   {"-tabbed", false, true},
                         {"-bare", false, true},    {"-map", true, true},          {"-b", true, false},
                         {"-flags", true, false},   {"-s", true, true}};
    // The loop runs to o.size() and indexes want, so the sizes must agree before it starts.
    ASSERT_EQ(o.size(), std::size(want));
    for (std::size_t i = 0; i < o.size(); ++i) {
        EXPECT_EQ(o[i].name, want[i].name) << i;
        EXPECT_EQ(o[i].takes_value, want[i].value) << want[i].name;
        EXPECT_EQ(o[i].main, want[i].main) << want[i].name;
    }
}

TEST(CatalogOptions, SizeOptionAndEmptyTexts) {
    EXPECT_TRUE(parse_options("").empty());
    EXPECT_TRUE(parse_options("-c codec codec name\n").empty());
    // With no main section, -s is not added: only -b comes back.
    const auto only_av = parse_options("x AVOptions:\n  -b <int>\n");
    ASSERT_EQ(only_av.size(), 1u);
    EXPECT_EQ(only_av[0].name, "-b");
    // An -s that the help lists itself keeps what its line says, here no value, and is not added a
    // second time.
    const auto own_s = parse_options("Main:\n-s      no value shown\n-c codec x\n");
    ASSERT_EQ(own_s.size(), 2u);
    EXPECT_EQ(own_s[0].name, "-s");
    EXPECT_FALSE(own_s[0].takes_value);

    // A name ends at an opening bracket, so the specifier of -metadata is cut off, while a
    // question mark belongs to the name. A colon or comma in the word refuses it altogether, as
    // does a missing dash or a dash with nothing after it.
    EXPECT_FALSE(option_name_of("-c:v codec"));
    EXPECT_EQ(option_name_of("-metadata[:metadata_specifier] x"), "-metadata");
    EXPECT_EQ(option_name_of("-cpu-used? x"), "-cpu-used?");
    EXPECT_FALSE(option_name_of("-"));
    EXPECT_FALSE(option_name_of("x-y"));
    EXPECT_FALSE(option_name_of("-a,b"));
}

// The listings of the ffmpeg installed on this machine (5.1 says "File formats:").
TEST(CatalogListings, RealInstalledFfmpeg) {
    // A failed or timed-out run is reported here and yields an empty text, so the parser that
    // receives it returns an empty list. The checks below expect an ffmpeg built with libx264.
    auto run = [](std::vector<std::string> args) {
        auto cmd = cw::process::command("ffmpeg");
        cmd.arg("-hide_banner").arg_list(args);
        auto r = cw::process::run_command_watching(std::move(cmd), std::chrono::seconds(15));
        EXPECT_TRUE(r && r->success);
        return r ? r->text : std::string();
    };
    const auto enc = parse_encoders(run({"-encoders"}));
    // Asserted because the next line dereferences the pointer.
    ASSERT_NE(find(enc, "libx264"), nullptr);
    EXPECT_EQ(find(enc, "libx264")->kind, Kind::Video);
    EXPECT_EQ(find(enc, "aac")->kind, Kind::Audio);
    EXPECT_GT(parse_decoders(run({"-decoders"})).size(), 100u);
    const auto filters = parse_filters(run({"-filters"}));
    ASSERT_NE(find(filters, "scdet"), nullptr);
    EXPECT_NE(find(filters, "silencedetect"), nullptr);
    const auto mux = parse_muxers(run({"-muxers"}));
    EXPECT_NE(find(mux, "mp4"), nullptr);
    EXPECT_NE(find(mux, "matroska"), nullptr);
    const auto demux = parse_muxers(run({"-demuxers"}));
    // A demuxer with several names is one entry under the whole comma-joined string; looking up
    // mp4 alone would not match it. The muxer parser reads this listing too.
    EXPECT_NE(find(demux, "mov,mp4,m4a,3gp,3g2,mj2"), nullptr);
    EXPECT_NE(find(parse_bsfs(run({"-bsfs"})), "h264_mp4toannexb"), nullptr);
    EXPECT_NE(find(parse_pix_fmts(run({"-pix_fmts"})), "yuv420p"), nullptr);
    const auto protos = parse_protocols(run({"-protocols"}));
    ASSERT_NE(find(protos, "file"), nullptr);
    EXPECT_EQ(find(protos, "file")->flags, "IO");
    EXPECT_NE(find(parse_buildconf(run({"-buildconf"})), "--enable-libx264"), nullptr);
    const auto opts = parse_options(run({"-h", "full"}));
    // Returns an iterator into opts, to be compared with opts.end() before use.
    auto opt = [&](std::string_view n) {
        return std::find_if(opts.begin(), opts.end(), [&](const CliOption& o) { return o.name == n; });
    };
    ASSERT_NE(opt("-c"), opts.end());
    EXPECT_TRUE(opt("-c")->takes_value);
    EXPECT_FALSE(opt("-hide_banner")->takes_value);
    EXPECT_TRUE(opt("-s")->main);
    EXPECT_NE(opt("-preset"), opts.end());  // an encoder option from an AVOptions section
}

// A name that is not UTF-8 is dropped when read, with one warning per listing, and a
// description is made valid: the catalogue read back from its cache file is the one built.
TEST(CatalogListings, NamesThatAreNotUtf8AreDroppedSoTheCacheAgrees) {
    cw::test::TempDir dir;
    const auto ffmpeg = dir / "ffmpeg";
    // The octal escapes reach the shell's printf, which emits the raw bytes. The broken names
    // cover a lone Latin-1 byte, a sequence cut short, an overlong form and a byte that never
    // occurs in UTF-8. Listings without a case of their own print nothing and succeed.
    cw::test::write_script(ffmpeg,
                           "echo \"$*\" >> \"$(dirname \"$0\")/calls.log\"\n"
                           "case \"$*\" in\n"
                           "  *'-h full'*) printf 'Main options:\\n-y  overwrite\\n-c codec  codec name\\n' ;;\n"
                           "  *-filters*) printf 'Filters:\\n ..C scdet V->V Detect \\377scenes\\n"
                           " ..C sc\\351det V->V Latin-1\\n ..C sc\\342\\202det V->V cut short\\n' ;;\n"
                           "  *-encoders*) printf 'Encoders:\\n ------\\n V....D x\\300\\257 overlong\\n"
                           " A....D aac AAC\\n' ;;\n"
                           "  *-protocols*) printf 'Supported file protocols:\\nInput:\\n  file\\n  f\\377\\n"
                           "Output:\\n  f\\377\\n' ;;\n"
                           "  *) exit 0 ;;\n"
                           "esac\n");
    // Raw bytes, as a caller holding ffmpeg's output itself would pass them.
    const auto raw = parse_filters("Filters:\n ..C scdet V->V Detect \xFFscenes\n ..C sc\xE9" "det V->V Latin-1\n");
    // Names and descriptions are treated differently: a broken name drops its entry, while a
    // broken byte in a description becomes U+FFFD, the three bytes EF BF BD.
    EXPECT_EQ(names(raw), (std::vector<std::string>{"scdet"}));
    EXPECT_EQ(raw[0].description, "V->V Detect \xEF\xBF\xBDscenes");

    // Taken before load, since the warnings are compared below as a complete list.
    auto& log = cw::test::fresh_log_capture();
    const auto built = load(ffmpeg, dir / "cache");
    EXPECT_EQ(names(built.filters), (std::vector<std::string>{"scdet"}));
    EXPECT_EQ(built.filters[0].description, "V->V Detect \xEF\xBF\xBDscenes");
    EXPECT_EQ(names(built.encoders), (std::vector<std::string>{"aac"}));
    EXPECT_EQ(names(built.protocols), (std::vector<std::string>{"file"}));
    if (cw::test::log_capture_installed()) {
        const auto warnings = log.messages("clipwright_core::ffmpeg::catalog", cw::log::Level::Warn);
        // The filter listing has two broken names but one warning with the count 2. The broken
        // protocol name appears under both Input: and Output: and still counts once.
        EXPECT_EQ(warnings, (std::vector<std::string>{
                                "ffmpeg's listing \"Encoders:\": names not valid UTF-8 dropped: 1",
                                "ffmpeg's listing \"Filters:\": names not valid UTF-8 dropped: 2",
                                "ffmpeg's listing \"Supported file protocols:\": names not valid UTF-8 dropped: 1"}));
    }

    // Every start of the script appends to this log, so unchanged bytes after the second load
    // prove that nothing was run.
    const auto starts = cw::test::read_bytes(dir / "calls.log");
    const auto reread = load(ffmpeg, dir / "cache");
    EXPECT_EQ(cw::test::read_bytes(dir / "calls.log"), starts);  // from the cache file
    EXPECT_EQ(reread, built);
    // Neither the raw name nor its repaired form may be found; a repaired name would be one that
    // ffmpeg itself does not know.
    EXPECT_FALSE(reread.has_filter("sc\xE9" "det"));
    EXPECT_FALSE(reread.has_filter("sc\xEF\xBF\xBD" "det"));
    EXPECT_TRUE(reread.has_filter("scdet"));
}
