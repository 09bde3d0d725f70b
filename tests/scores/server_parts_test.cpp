// The server's parts that need no network: names, the rate limit, the replay pool, the day's
// challenge and the command line.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "scores/limits.h"
#include "scores/log.h"
#include "scores/names.h"
#include "scores/options.h"
#include "scores/server.h"

namespace quorvax::scores {
namespace {

using namespace std::string_literals;

TEST(Names, NicknamesOfAnyScriptKeptInNfkcAndRefusedWithTheirReason) {
    struct Case {
        std::string raw;
        std::string kept;  // when ok: the name as kept ("=" for the raw name itself)
        std::string why;   // when refused: a part of the reason
    };
    const std::string zalgo = "Z" + std::string("\xCC\x80\xCC\x82\xCC\x83\xCC\x88\xCC\x8A");
    auto times = [](int n, const std::string& s) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    const std::vector<Case> cases = {
        {"Ada", "=", ""},
        {"ジョン 2号", "=", ""},
        {"e\xCC\x81lise", "\xC3\xA9lise", ""},  // e + combining acute, composed
        {"a-b_c.d", "=", ""},
        {"x", "=", ""},
        {std::string(24, 'z'), "=", ""},
        {std::string(12, 'z') + "\xC3\xA9" + std::string(11, 'z'), "=", ""},  // 24, 25 bytes
        // Names that need marks, and names of other scripts and punctuation.
        {"प्रिया", "=", ""},
        {"தமிழ்", "=", ""},
        {"مُحَمَّد", "=", ""},
        {"Zoë", "=", ""},
        {"李小龍", "=", ""},
        {"José María", "=", ""},
        {"O'Brien", "=", ""},
        {"O’Brien", "=", ""},
        // Counted as a reader counts: 24 syllables of two code points each pass, 25 do not.
        {times(24, "कि"), "=", ""},
        {times(25, "कि"), "", "1 to 24 characters"},
        {times(24, "e\xCC\x81"), times(24, "\xC3\xA9"), ""},
        // The profile's mappings: fullwidth forms and other spaces, runs of spaces, the ends.
        {"ＡＤＡ", "ADA", ""},
        {" Ada", "Ada", ""},
        {"Ada ", "Ada", ""},
        {"Ada   Lovelace", "Ada Lovelace", ""},
        {"Ada\xE3\x80\x80Lovelace", "Ada Lovelace", ""},  // ideographic space
        {"Ada\xC2\xA0\xE1\x9A\x80Lovelace", "Ada Lovelace", ""},  // no-break and Ogham spaces
        // Too short, too long.
        {"", "", "1 to 24 characters"},
        {"   ", "", "1 to 24 characters"},
        {std::string(25, 'z'), "", "1 to 24 characters"},
        {std::string(4000, 'z'), "", "1 to 24 characters"},
        // Invisible: Hangul fillers (letters that show nothing), zero-width characters, bidi
        // controls, a variation selector, a soft hyphen.
        {"\xE3\x85\xA4\xE3\x85\xA4\xE3\x85\xA4", "", "invisible characters (U+3164)"},
        {"Ada\xE3\x85\xA4\xE3\x85\xA4", "", "invisible characters (U+3164)"},
        {"\xEF\xBE\xA0" "Ada", "", "invisible characters (U+FFA0)"},
        {"\xE1\x85\x9F" "Ada", "", "invisible characters (U+115F)"},
        {"Ada\xE1\x85\xA0", "", "invisible characters (U+1160)"},
        {"A\xE2\x80\x8D" "da", "", "invisible characters (U+200D)"},
        {"A\xE2\x80\x8B" "da", "", "invisible characters (U+200B)"},
        {"\xE2\x80\xAE" "adA", "", "invisible characters (U+202E)"},
        {"Ada\xEF\xB8\x8F", "", "invisible characters (U+FE0F)"},
        {"Ada\xC2\xAD", "", "invisible characters (U+00AD)"},
        // Marks go on letters, a few at most.
        {"\xCC\x81", "", "U+0301 starts the name"},
        {"\xCC\x81" "Ada", "", "U+0301 starts the name"},
        {"Ada \xCC\x81", "", "U+0301 follows no letter"},
        {"Ada-\xCC\x81", "", "U+0301 follows no letter"},
        {zalgo, "", "at most 4"},
        // Controls, unassigned code points, what is no letter, and what is not UTF-8.
        {"tab\there", "", "control characters (U+0009)"},
        {"nul\0x"s, "", "control characters (U+0000)"},
        {"Ada\xCD\xB8", "", "unassigned code points (U+0378)"},
        {"<img src=x onerror=alert(1)>", "", "letters, digits, spaces and -_.' only"},
        {"a/b", "", "letters, digits, spaces and -_.' only"},
        {"smile \xF0\x9F\x98\x80", "", "letters, digits, spaces and -_.' only"},
        {"\xEE\x80\x80", "", "letters, digits, spaces and -_.' only"},  // private use
        {"caf\xE9", "", "not UTF-8"},  // Latin-1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        const NameCheck got = check_name(c.raw);
        if (c.why.empty()) {
            ASSERT_TRUE(got.ok) << got.error;
            EXPECT_EQ(got.name, c.kept == "=" ? c.raw : c.kept);
            EXPECT_EQ(got.key, name_key(got.name));
            // A name kept is kept as it is when checked again (the keeper's rename does).
            const NameCheck again = check_name(got.name);
            EXPECT_TRUE(again.ok) << again.error;
            EXPECT_EQ(again.name, got.name);
        } else {
            EXPECT_FALSE(got.ok) << got.name;
            EXPECT_NE(got.error.find(c.why), std::string::npos) << got.error;
            EXPECT_TRUE(got.key.empty());
        }
    }
}

TEST(Names, KeysMeetForNamesThatLookAlike) {
    // Cyrillic А, fullwidth and capital letters, capital I for l: the same key.
    const std::vector<std::vector<std::string>> alike = {
        {"Ada", "\xD0\x90" "da", "ADA", "ada", "ＡＤＡ"},
        {"Alex", "AIex", "ALEX"},
        {"O'Brien", "O’Brien"},
    };
    for (const auto& group : alike) {
        for (const std::string& name : group) {
            SCOPED_TRACE(name);
            EXPECT_EQ(name_key(name), name_key(group[0]));
            EXPECT_EQ(check_name(name).key, name_key(group[0]));
        }
    }
    // Names a reader tells apart: different keys.
    EXPECT_NE(name_key("Ada"), name_key("Bob"));
    EXPECT_NE(name_key("José"), name_key("Jose"));
}

TEST(RateLimit, TenGamesAMinuteFromEachAddress) {
    RateLimit limit(10);
    const auto t0 = RateLimit::Clock::time_point{} + std::chrono::hours(1);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(limit.take("127.0.0.1", t0 + std::chrono::seconds(i)), 0);
    // The first of the ten leaves the window 60 s after it came: 50 s after the eleventh.
    EXPECT_EQ(limit.take("127.0.0.1", t0 + std::chrono::seconds(10)), 50);
    EXPECT_EQ(limit.take("127.0.0.2", t0 + std::chrono::seconds(10)), 0);
    EXPECT_EQ(limit.take("127.0.0.1", t0 + std::chrono::milliseconds(59'500)), 1);
    EXPECT_EQ(limit.take("127.0.0.1", t0 + std::chrono::seconds(60)), 0);
    EXPECT_NE(limit.take("127.0.0.1", t0 + std::chrono::seconds(60)), 0);
}

TEST(ReplayPool, TakesWhatItsThreadsAndQueueHoldAndRefusesTheRest) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    int started = 0, done = 0;
    const auto job = [&] {
        std::unique_lock lock(m);
        ++started;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        ++done;
    };
    {
        ReplayPool pool(2, 1);
        EXPECT_TRUE(pool.submit(job));
        EXPECT_TRUE(pool.submit(job));
        {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return started == 2; });  // both threads busy
        }
        EXPECT_TRUE(pool.submit(job));   // waits in the queue
        EXPECT_FALSE(pool.submit(job));  // the queue is full
        {
            std::lock_guard lock(m);
            release = true;
        }
        cv.notify_all();
    }  // the pool finishes every job it took before it is gone
    EXPECT_EQ(done, 3);
}

TEST(Options, OriginsAndMetricsAddressesAreListsOfTheirOwnKind) {
    const Options o = parse_options({"serve", "--allow-origin", "https://a.example,http://b.example:8080",
                                     "--metrics-from", "10.0.0.0/8,::1,192.168.1.7"});
    ASSERT_EQ(o.action, Options::Action::Serve) << o.text;
    EXPECT_EQ(o.settings.allow_origins, (std::vector<std::string>{"https://a.example", "http://b.example:8080"}));
    ASSERT_EQ(o.settings.metrics_from.size(), 3u);
    const auto address = [](const std::string& text) { return *parse_network(text); };
    const struct {
        std::string address;
        bool open;
    } cases[] = {{"10.1.2.3", true}, {"11.0.0.1", false}, {"::1", true},  {"::2", false},
                 {"192.168.1.7", true}, {"192.168.1.8", false}, {"127.0.0.1", false}};
    for (const auto& c : cases) {
        bool open = false;
        for (const Network& n : o.settings.metrics_from) open = open || n.contains(address(c.address).bytes);
        EXPECT_EQ(open, c.open) << c.address;
    }
    // The default: loopback only, IPv4 and IPv6.
    const Settings plain;
    for (const char* a : {"127.0.0.1", "127.255.0.9", "::1"}) {
        bool open = false;
        for (const Network& n : plain.metrics_from) open = open || n.contains(address(a).bytes);
        EXPECT_TRUE(open) << a;
    }
}

// A stream that takes nothing until it is let go, as a stderr nobody reads.
class StuckBuf : public std::streambuf {
public:
    void let_go() {
        std::lock_guard lock(m_);
        stuck_ = false;
        cv_.notify_all();
    }
    std::string text() {
        std::lock_guard lock(m_);
        return text_;
    }

protected:
    int overflow(int c) override {
        std::unique_lock lock(m_);
        cv_.wait(lock, [this] { return !stuck_; });
        if (c != EOF) text_ += static_cast<char>(c);
        return c;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool stuck_ = true;
    std::string text_;
};

TEST(Log, EachLineIsOneBoundedLineWithItsControlCharactersEscaped) {
    EXPECT_EQ(Log::one_line("plain text ページ"), "plain text ページ");
    EXPECT_EQ(Log::one_line("two\nlines\r\tand \x1b[31mred\\"s), "two\\nlines\\x0d\\tand \\x1b[31mred\\\\");
    EXPECT_EQ(Log::one_line("caf\xe9 \x7f"s), "caf\\xe9 \\x7f");
    const std::string cut = Log::one_line(std::string(5000, 'a'));
    EXPECT_EQ(cut.size(), Log::max_line_bytes);
    EXPECT_EQ(cut.substr(cut.size() - 3), "…");
    // A character is never cut in two.
    std::string long_kana = "a";
    for (int i = 0; i < 600; ++i) long_kana += "ペ";
    const std::string kana = Log::one_line(long_kana);
    EXPECT_TRUE(valid_utf8(kana));
    EXPECT_LE(kana.size(), Log::max_line_bytes);
}

TEST(Log, WritingNeverWaitsForAStuckStreamAndCountsWhatItDrops) {
    StuckBuf buf;
    std::ostream out(&buf);
    {
        Log log(out);
        const std::size_t lines = Log::max_queued_lines * 2 + 10;
        for (std::size_t i = 0; i < lines; ++i) log.write("line " + std::to_string(i));
        // Every write returned while the stream took nothing: at most the queue and the one
        // batch the writer holds were kept, the rest counted.
        EXPECT_GE(log.dropped(), lines - 2 * Log::max_queued_lines);
        buf.let_go();
        // Dropped while the queue is still full; kept once the writer has taken it.
        for (std::uint64_t before = log.dropped() + 1; before != log.dropped();) {
            before = log.dropped();
            log.write("after");
        }
    }  // the log writes what it holds before it is gone
    const std::string text = buf.text();
    EXPECT_NE(text.find(" log lines dropped: stderr was not taking them\n"), std::string::npos);
    EXPECT_NE(text.find("quorvax-scores: after\n"), std::string::npos);
}

TEST(Challenge, TheSeedIsTheUtcDate) {
    EXPECT_EQ(challenge_seed(0), 19700101u);
    EXPECT_EQ(challenge_seed(1773273599), 20260311u);  // 2026-03-11 23:59:59 UTC
    EXPECT_EQ(challenge_seed(1773273600), 20260312u);
}

TEST(Options, EachCommandTakesItsOptionsOnceAndRefusesTheRest) {
    const Options ok = parse_options({"serve", "--listen", "127.0.0.2:0", "--database=sqlite:a b.db",
                                      "--site", "site", "--games-per-minute", "3"});
    ASSERT_EQ(ok.action, Options::Action::Serve) << ok.text;
    EXPECT_EQ(ok.settings.host, "127.0.0.2");
    EXPECT_EQ(ok.settings.port, 0);
    EXPECT_EQ(ok.settings.database, "sqlite:a b.db");
    EXPECT_EQ(ok.settings.games_per_minute, 3);
    EXPECT_EQ(parse_options({"--version"}).text, "quorvax-scores " QUORVAX_TEST_VERSION "\n");
    // The keeper's commands take the database and their operands, a name after "--" too.
    const Options pg = parse_options({"serve", "--database", "postgresql://u@db.example/table"});
    ASSERT_EQ(pg.action, Options::Action::Serve) << pg.text;
    EXPECT_EQ(pg.settings.database, "postgresql://u@db.example/table");
    EXPECT_EQ(parse_options({"list", "--database=sqlite:t.db"}).action, Options::Action::List);
    const Options rm = parse_options({"remove", "42", "--database", "sqlite:t.db"});
    ASSERT_EQ(rm.action, Options::Action::Remove) << rm.text;
    EXPECT_EQ(rm.id, 42);
    const Options rn = parse_options({"rename", "--database", "sqlite:t.db", "7", "--", "-Ada-"});
    ASSERT_EQ(rn.action, Options::Action::Rename) << rn.text;
    EXPECT_EQ(rn.id, 7);
    EXPECT_EQ(rn.name, "-Ada-");
    EXPECT_EQ(rn.settings.database, "sqlite:t.db");
    const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
        {{}, "say what to do"},
        {{"serve", "--listen", "8430"}, "'--listen' takes ADDR:PORT"},
        {{"serve", "--listen", "127.0.0.1:65536"}, "'--listen' takes ADDR:PORT"},
        {{"serve", "--database", "mysql://x"}, "'--database' takes sqlite:PATH or postgresql://"},
        {{"serve", "--database", "postgresql://"}, "'--database' takes sqlite:PATH or postgresql://"},
        {{"list", "--listen", "127.0.0.1:1"}, "'--listen' goes only with serve"},
        {{"list", "7"}, "unexpected argument '7'"},
        {{"remove"}, "say which entry"},
        {{"remove", "1", "2"}, "say which entry"},
        {{"remove", "0"}, "ID is a whole number from 1 to 9223372036854775807, not '0'"},
        {{"remove", "9223372036854775808"}, "from 1 to 9223372036854775807, not '9223372036854775808'"},
        {{"rename", "7", "-Ada"}, "unknown option '-Ada' (an operand that starts with '-' goes after --"},
        {{"serve", "--allow-origin", "example.org"}, "'--allow-origin' takes origins"},
        {{"serve", "--allow-origin", "https://example.org/path"}, "'--allow-origin' takes origins"},
        {{"serve", "--metrics-from", "10.0.0.0/33"}, "'--metrics-from' takes addresses or networks"},
        {{"serve", "--metrics-from", "localhost"}, "'--metrics-from' takes addresses or networks"},
        {{"remove", "-1"}, "unknown option '-1'"},
        {{"rename", "3"}, "say which entry and its new name"},
        {{"rename", "x", "Ada"}, "ID is a whole number from 1 to 9223372036854775807, not 'x'"},
        {{"serve", "list"}, "unexpected argument 'list'"},
        {{"serve", "--site"}, "'--site' needs an argument"},
        {{"serve", "--site", "a", "--site", "b"}, "given twice"},
        {{"serve", "--bogus"}, "unknown option '--bogus'"},
        {{"serve", "extra"}, "unexpected argument 'extra'"},
        {{"serve", "--read-timeout", "0"}, "'--read-timeout' takes 1 to 3600"},
    };
    for (const auto& [args, part] : bad) {
        const Options o = parse_options(args);
        EXPECT_EQ(o.action, Options::Action::Fail);
        EXPECT_EQ(o.exit_status(), 2);
        EXPECT_NE(o.text.find(part), std::string::npos) << o.text;
        EXPECT_EQ(o.text.rfind("quorvax-scores: ", 0), 0u) << o.text;
    }
}

}  // namespace
}  // namespace quorvax::scores
