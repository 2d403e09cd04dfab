/*
 * Pins the observable behaviour of the core building blocks with literal inputs and expected
 * results: channels, UTF-8 walking, strict JSON, checked arithmetic, debug text, threads and error
 * formatting. The tests build their own data and share no fixture. The state they reach outside
 * themselves is the panic hook, which its test installs and then clears. Malformed text is spelled
 * as hex escapes, so the exact bytes under test stay visible.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/channel.h"
#include "core/json_strict.h"
#include "core/numeric.h"
#include "core/panic.h"
#include "core/result.h"
#include "core/thread.h"
#include "core/utf8.h"
#include "core/debug_fmt.h"
#include "core/error_fmt.h"
#include "core/io_error.h"

using namespace cw;

TEST(Channel, DisconnectsWhenEverySenderIsGone) {
    auto [tx, rx] = make_channel<int>();
    auto tx2 = tx;
    EXPECT_TRUE(tx.send(1));
    // The 1 sent earlier stays queued after its sender is dropped. While tx2 lives, a drained
    // queue reads as Empty; only the second reset turns the same call into Disconnected.
    tx.reset();
    EXPECT_EQ(rx.try_recv().value, 1);
    EXPECT_EQ(rx.try_recv().status, RecvStatus::Empty);
    tx2.reset();
    EXPECT_EQ(rx.try_recv().status, RecvStatus::Disconnected);
}

TEST(Channel, SendFailsOnceReceiverIsGone) {
    auto c = make_channel<int>();
    c.receiver.reset();
    EXPECT_FALSE(c.sender.send(1));
}

TEST(Channel, RecvTimeoutAndCrossThread) {
    auto [tx, rx] = make_oneshot<std::string>();
    EXPECT_EQ(rx.recv_timeout(std::chrono::milliseconds(5)).status, RecvStatus::TimedOut);
    // Moving the sender into the closure leaves none in this scope, so the last recv below reports
    // Disconnected instead of waiting for good.
    std::thread t([tx = std::move(tx)]() mutable { tx.send("x"); });
    auto r = rx.recv();
    t.join();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r.value, "x");
    EXPECT_EQ(rx.recv().status, RecvStatus::Disconnected);
}

TEST(Channel, BoundedTrySendRefusesWhenFull) {
    auto [tx, rx] = make_channel<int>(1);
    EXPECT_TRUE(tx.try_send(1));
    EXPECT_FALSE(tx.try_send(2));
    // The value is thrown away: taking it out is what frees the single slot for the 3.
    rx.try_recv();
    EXPECT_TRUE(tx.try_send(3));
}

TEST(Channel, DrainTakesEverythingQueuedAndFreesABoundedSender) {
    auto [tx, rx] = make_channel<int>(2);
    EXPECT_TRUE(tx.try_send(1));
    EXPECT_TRUE(tx.try_send(2));
    // A refused value leaves no trace: the drain yields 1 and 2, and 3 has to be sent again.
    EXPECT_FALSE(tx.try_send(3));
    EXPECT_EQ(rx.drain(), (std::vector<int>{1, 2}));
    EXPECT_TRUE(rx.drain().empty());
    EXPECT_TRUE(tx.try_send(3));
    EXPECT_EQ(rx.drain(), (std::vector<int>{3}));
}

TEST(Utf8, LossyReplacesMaximalSubparts) {
    struct Case { std::string in, out; };
    // Literals are split where a hex digit follows an escape, since in "\xFFb" the b would be read
    // as part of the number.
    const Case cases[] = {
        {"abc", "abc"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                         // truncated 3-byte sequence: one U+FFFD
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate: three
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},             // overlong
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::lossy(c.in), c.out) << c.in;
        // Text is valid exactly when the lossy pass leaves it unchanged, so one expected string
        // checks both functions.
        EXPECT_EQ(utf8::is_valid(c.in), c.in == c.out) << c.in;
    }
}

// Every step of a walk advances, so that a loop over hostile bytes ends: a bad sequence is
// stepped over as one maximal subpart, as `lossy` replaces it.
TEST(Utf8, StepAlwaysAdvancesOverEachSequence) {
    struct Case {
        std::string in;
        std::u32string walked;  // what `next` gives, step by step
    };
    const Case cases[] = {
        {"a\xC3\xA9", U"a\u00E9"},
        {std::string("\x03\xFF", 2), U"\x03\uFFFD"},
        {"\xE2\x82" "a", U"\uFFFD" "a"},               // a cut sequence: one step
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},      // a surrogate: three, as lossy
        {"\xF0\x9F\x98", U"\uFFFD"},
        {"\x80\x80", U"\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        std::u32string walked;
        std::string rebuilt;
        // There is no increment here: next moves pos itself. The ASSERT ends the test if it does
        // not, where an EXPECT would let the loop spin forever.
        for (std::size_t pos = 0; pos < c.in.size();) {
            const std::size_t at = pos;
            const char32_t cp = utf8::next(c.in, pos);
            ASSERT_GT(pos, at) << c.in;
            walked += cp;
            utf8::append(rebuilt, cp);
        }
        EXPECT_EQ(walked, c.walked) << c.in;
        // Joining what next returned must give the same text as lossy, so both agree on where a
        // bad sequence starts and ends.
        EXPECT_EQ(rebuilt, utf8::lossy(c.in)) << c.in;
    }
    // 1 is the size of "a", so step has nothing left: it returns false and must not move the
    // position.
    std::size_t end = 1;
    EXPECT_FALSE(utf8::step("a", end));
    EXPECT_EQ(end, 1u);
}

TEST(Utf8, TrimCutAndCount) {
    EXPECT_EQ(utf8::trim("\xE3\x80\x80 x \t"), "x");  // ideographic space
    // Byte 2 falls inside the two-byte é, so the cut backs up to the boundary at 1.
    EXPECT_EQ(utf8::cut_bytes("a\xC3\xA9", 2), "a");
    EXPECT_EQ(utf8::count("a\xC3\xA9\xF0\x9F\x98\x80"), 3u);
    EXPECT_EQ(utf8::first_chars("\xC3\xA9\xC3\xA9x", 2), "\xC3\xA9\xC3\xA9");
    EXPECT_TRUE(utf8::iequals_ascii("OpenAI", "openai"));
    EXPECT_FALSE(utf8::iequals_ascii("\xC3\x89", "\xC3\xA9"));
}

TEST(JsonStrict, RefusesWhatNlohmannAccepts) {
    // A key may come back in a nested object; the refusal below is for two equal keys in the same
    // one.
    EXPECT_TRUE(json_strict::parse("{\"a\":1,\"b\":{\"a\":2}}"));
    auto dup = json_strict::parse("{\"a\":1,\"a\":2}");
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().kind, json_strict::JsonError::Kind::DuplicateKey);
    EXPECT_EQ(dup.error().detail, "a");

    auto bom = json_strict::parse("\xEF\xBB\xBF{}");
    ASSERT_FALSE(bom);
    EXPECT_EQ(bom.error().kind, json_strict::JsonError::Kind::Bom);
    EXPECT_TRUE(json_strict::parse("\xEF\xBB\xBF{}", {.refuse_bom = false}));

    // The pair sits on both sides of the default depth limit: 128 open brackets pass and 129 do
    // not.
    std::string deep128 = std::string(128, '[') + std::string(128, ']');
    std::string deep129 = std::string(129, '[') + std::string(129, ']');
    EXPECT_TRUE(json_strict::parse(deep128));
    auto too = json_strict::parse(deep129);
    ASSERT_FALSE(too);
    EXPECT_EQ(too.error().kind, json_strict::JsonError::Kind::TooDeep);

    // Objects, arrays and plain values each count; keys do not.
    EXPECT_TRUE(json_strict::parse(R"({"a":[1,{}],"b":"x"})", {.max_values = 5}));
    // The five values are the outer object, the array, 1, the empty object and "x", so a limit of
    // 5 admits the text and 4 refuses it.
    auto many = json_strict::parse(R"({"a":[1,{}],"b":"x"})", {.max_values = 4});
    ASSERT_FALSE(many);
    EXPECT_EQ(many.error().kind, json_strict::JsonError::Kind::TooMany);

    // An array of many objects is read in linear time (nlohmann's callback parser is quadratic).
    std::string objects = "[{}";
    // Starts at 1 because the opening text already holds one object. Counted as above this makes
    // 600,000 values (1 array, 300,000 objects, 299,999 numbers), which the default limit has to
    // admit.
    for (int i = 1; i < 300'000; ++i) objects += ",{\"k\":1}";
    auto big = json_strict::parse(objects + "]");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->size(), 300'000u);

    EXPECT_FALSE(json_strict::parse("{} x"));
    // The explicit lengths carry the NUL bytes into the view. Built from the literal alone, this
    // one would end after the braces and parse.
    EXPECT_FALSE(json_strict::parse(std::string_view("{}\0garbage", 10)));
    EXPECT_FALSE(json_strict::parse(std::string_view("{\"a\":\"x\0y\"}", 11)));
    EXPECT_FALSE(json_strict::parse(""));
}

TEST(JsonStrict, OrderedKeepsMemberOrderAndDumpSurvivesBadUtf8) {
    auto j = json_strict::parse_ordered("{\"z\":1,\"a\":2}");
    ASSERT_TRUE(j);
    EXPECT_EQ(json_strict::dump(*j), "{\"z\":1,\"a\":2}");
    // nlohmann's own dump throws by default on a string that is not UTF-8; here the bad byte comes
    // out as U+FFFD.
    nlohmann::json bad = std::string("a\xFF");
    EXPECT_EQ(json_strict::dump(bad), "\"a\xEF\xBF\xBD\"");
}

TEST(Numeric, SaturatingCast) {
    // A plain cast of a NaN or out-of-range double is undefined behaviour. This one clamps to the
    // ends of the target type, turns NaN into 0 and cuts fractions toward zero.
    EXPECT_EQ(saturating_cast<uint8_t>(300.0), 255);
    EXPECT_EQ(saturating_cast<uint8_t>(-1.0), 0);
    EXPECT_EQ(saturating_cast<int64_t>(std::nan("")), 0);
    EXPECT_EQ(saturating_cast<uint64_t>(1e30), UINT64_MAX);
    EXPECT_EQ(saturating_cast<int32_t>(-2.9), -2);
}

TEST(Numeric, CheckedSumsAndProducts) {
    constexpr auto kMax = std::numeric_limits<int64_t>::max();
    constexpr auto kMin = std::numeric_limits<int64_t>::min();
    EXPECT_EQ(checked_add<int64_t>(kMax - 1, 1), kMax);
    EXPECT_EQ(checked_add<int64_t>(kMax, 1), std::nullopt);
    EXPECT_EQ(checked_add<int64_t>(kMin, -1), std::nullopt);
    // The minimum has no positive counterpart: 0 - kMin would be kMax + 1.
    EXPECT_EQ(checked_sub<int64_t>(0, kMin), std::nullopt);
    EXPECT_EQ(checked_sub<uint64_t>(1, 2), std::nullopt);
    // The largest uint64_t is 18446744073709551615, so this is the last multiple of 1000 that
    // fits; one step more overflows.
    EXPECT_EQ(checked_mul<uint64_t>(18446744073709551ull, 1000), 18446744073709551000ull);
    EXPECT_EQ(checked_mul<uint64_t>(18446744073709552ull, 1000), std::nullopt);
    EXPECT_EQ(checked_mul<int64_t>(-1, kMin), std::nullopt);
    using std::chrono::nanoseconds;
    EXPECT_EQ(checked_add(nanoseconds::max() - nanoseconds(5), nanoseconds(5)), nanoseconds::max());
    EXPECT_EQ(checked_add(nanoseconds::max(), nanoseconds(1)), std::nullopt);
    EXPECT_EQ(checked_sub(nanoseconds::min(), nanoseconds(1)), std::nullopt);
}

TEST(DebugFmt, Texts) {
    EXPECT_EQ(debug_fmt::quoted("a\"b\\\n"), "\"a\\\"b\\\\\\n\"");
    EXPECT_EQ(debug_fmt::duration(std::chrono::milliseconds(2040)), "2.04s");
    EXPECT_EQ(debug_fmt::duration(std::chrono::milliseconds(500)), "500ms");
    EXPECT_EQ(debug_fmt::duration(std::chrono::nanoseconds(0)), "0ns");
    EXPECT_EQ(debug_fmt::string_list({"a", "b"}), "[\"a\", \"b\"]");
    std::optional<int> two = 2;
    EXPECT_EQ(debug_fmt::option(two, [](int v) { return std::to_string(v); }), "Some(2)");
}

TEST(Threads, LongNamesAreCutForTheKernelButKeptWhole) {
    // Linux keeps 15 bytes of a thread name plus a NUL, so this 16-letter name loses its last one.
    EXPECT_EQ(thread::kernel_name("picker-detection"), "picker-detectio");
    std::string whole, kernel;
    auto t = thread::start("picker-detection", [&] {
        whole = thread::current_name();
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        kernel = buf;
    });
    ASSERT_TRUE(t);
    t->join();
    EXPECT_EQ(whole, "picker-detection");
    EXPECT_EQ(kernel, "picker-detectio");
}

TEST(Threads, PanicIsReportedWithTheThreadNameAndTheOwnerSeesDisconnection) {
    std::vector<panic::Report> seen;
    std::mutex mu;
    // The hook holds references to seen and mu, so it has to be cleared before they go out of
    // scope.
    panic::set_hook([&](const panic::Report& r) { std::lock_guard lk(mu); seen.push_back(r); });
    auto [tx, rx] = make_oneshot<int>();
    thread::start("cwr-worker", [tx = std::move(tx)]() mutable {
        // The sender now belongs to the throwing frame, so unwinding destroys it and the receiver
        // finds the channel disconnected.
        auto keep = std::move(tx);
        throw std::runtime_error("boom");
    })->join();
    // An exception leaving a plain std::thread would end the process, so guard has to stop it. An
    // int carries no message, hence the fixed text expected below.
    std::thread([] { panic::guard(std::source_location::current(), [] { throw 42; }); }).join();
    panic::set_hook({});
    EXPECT_EQ(rx.try_recv().status, RecvStatus::Disconnected);
    ASSERT_EQ(seen.size(), 2u);
    // The first thread is joined before the second starts, which fixes the order of the reports.
    EXPECT_EQ(seen[0].thread, "cwr-worker");
    EXPECT_EQ(seen[0].message, "boom");
    EXPECT_NE(seen[0].location.find("forms_test.cpp:"), std::string::npos);
    EXPECT_EQ(seen[1].thread, "<unnamed>");
    EXPECT_EQ(seen[1].message, panic::kNonTextPayload);
}

TEST(ErrorFmt, ErrorsFormatAsTheirMessage) {
    EXPECT_EQ(fmt::format("failed ({})", IoError::general("no parent folder")), "failed (no parent folder)");
    EXPECT_EQ(fmt::format("{}", IoError::from_errno(ENOENT)), "No such file or directory");
}
