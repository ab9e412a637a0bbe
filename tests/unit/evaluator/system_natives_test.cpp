// The system natives end to end: print and prin through the print hooks, now against Python's
// datetime in unusual zones, wait, the environment natives against a Python parent and child,
// stats and recycle, and the new-line markers.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "datatypes/actions.hpp"
#include "datatypes/context.hpp"
#include "datatypes/date.hpp"
#include "datatypes/string_buffer.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/text_codec.hpp"
#include "evaluator/interp.hpp"
#include "evaluator/system_values.hpp"
#include "runtime/collector.hpp"
#include "runtime/memory.hpp"
#include "runtime/stack.hpp"
#include "tests/unit/evaluator/eval_fixture.hpp"
#include "tests/unit/evaluator/system_support.hpp"

using namespace zel;
using test::gives;
using test::raises;

namespace {
// What `source` prints through the value hooks; the outcome goes to `result`.
std::string printed(std::string_view source, test::outcome* result = nullptr) {
    // The capture lives only for this call, so its text is read before it goes out of scope;
    // passing no `result` pointer just skips copying the outcome out.
    test::print_capture capture;
    test::outcome o = test::run(source);
    if (result) *result = o;
    return test::print_capture::text();
}

// The value of a source that must evaluate without an error (valid until the next allocation
// unless rooted).
cell value_of(std::string_view source) {
    // A raised error records a test failure but does not stop the helper; the caller still gets
    // whatever value the outcome holds.
    test::outcome o = test::run(source);
    EXPECT_FALSE(o.raised) << source << " raised " << o.error_code;
    return o.value;
}

// The text print writes for a value.
std::string form_of(const cell& value) {
    // The stack top is saved first so that the value and the output buffer pushed below are both
    // dropped at the end, whatever forming leaves behind.
    cell* base = stack::top;
    cell* held = stack::push_value(&value);
    cell buffer;
    string::init_cell_bytes(&buffer, 16);
    cell* out = stack::push_value(&buffer);
    actions::form_typed(held, out, nullptr, 1 << 30);
    std::string text = utf8::encode_string(out);
    stack::top = base;
    return text;
}

// Each byte becomes two lowercase digits, high half first: byte 0xC3 gives c>>4 = 12 and c&15 = 3,
// so "c3".
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Calls a native with arguments the way the interpreter would.
cell call_native(const char* name, std::initializer_list<cell> arguments) {
    // The native is found through its global word, as a script would name it. The function value
    // is pushed below its arguments and the call leaves its result in that same slot.
    cell w = context::global_word(symbol::intern_text(name));
    cell fn = *context::word_value_address(&w);
    cell* at = stack::push_value(&fn);
    for (const cell& a : arguments) stack::push_value(&a);
    interp::call_with_arguments(at, static_cast<u32>(arguments.size()));
    // The result is copied out before the stack is reset to where the function was pushed, which
    // discards the function slot and all argument cells.
    cell result = *at;
    stack::top = at;
    return result;
}

// Cells run from the block's index `w1` to the tail, so a block positioned at its tail gives an
// empty vector.
std::vector<cell> cells_of(const cell& block) {
    series_buffer* b = buffer_of(block.w2);
    return std::vector<cell>(head_cell(b) + block.w1, tail_cell(b));
}

// Floats are truncated toward zero by the cast, so 2.9 counts as 2.
i64 number_of(const cell& c) {
    return is(&c, type_id::integer) ? int_of(&c) : static_cast<i64>(float_of(&c));
}
} // namespace

// ---- print and prin -----------------------------------------------------------------------

TEST(SystemNatives, PrintFormsEveryKindOfValue) {
    // Each source is evaluated and formed directly; the loop then checks that print and prin write
    // exactly that form.
    const char* values[] = {
        "42",
        "-1.5",
        "\"é€😀 text\"",
        "#\"x\"",
        "'w",
        "1x2",
        "10%",
        "$1.50",
        "1:30",
        "%a.txt",
        "http://x.y",
        "10-Dec-2025/10:00+5:45",
        "<t>",
        "a@b.c",
        "#iss",
        "#{0102}",
        "1.2.3",
        "[[1 2] [3]]",
        "integer!",
        "make object! [a: 1]",
        "/ref",
        "'a/b",
        "none",
        "make map! [a 1]",
        "true",
        "\"\"",
        ":print",
        "make error! \"boom\"",
        "(1 + 2)",
        "@ref",
        "[\"a\" #\"b\"]",
        "make typeset! [integer!]",
        "make hash! [1 2]",
    };
    for (const char* v : values) {
        // Rooted because `form_of` and `printed` both allocate, and an unrooted cell from
        // `value_of` may not survive that.
        gc::rooted_cell value(value_of(v));
        // A block is reduced before it is formed; the values here reduce to themselves.
        std::string form = form_of(value.value);
        // print adds one newline after the form and prin adds nothing.
        EXPECT_EQ(printed(std::string("print ") + v), form + "\n") << v;
        EXPECT_EQ(printed(std::string("prin ") + v), form) << v;
    }
}

TEST(SystemNatives, PrintReducesBlocksAndJoinsBySpaces) {
    struct row {
        const char* source;
        const char* output;
    };
    // Trace of the nested case: the inner print writes "2 3\n" first; the outer block then reduces
    // to 1, unset and 4, joined by single spaces, and since unset forms as nothing the line is "1
    // 4" with two spaces.
    const row rows[] = {
        {"print [1 + 1 \"a\"]", "2 a\n"},
        {"print []", "\n"},
        {"prin \"x\" prin [] print \"y\"", "xy\n"},
        {"x: 5 print [x \"and\" x + 1 'x]", "5 and 6 x\n"},
        {"print [\"a\" [\"b\" \"c\"] #\"d\"]", "a b c d\n"},
        {"print [if true [\"yes\"] either false [1] [2]]", "yes 2\n"},
        // A print inside a printed expression writes its line first; the outer line keeps all
        // its values (the inner one answers unset, which forms as nothing).
        {"print [1 print [2 3] 4]", "2 3\n1  4\n"},
        {"print [1 print [2 print [3] 4] 5]", "3\n2  4\n1  5\n"},
        {"loop 3 [prin [1 2]] print \"\"", "1 21 21 2\n"},
    };
    for (const row& r : rows) {
        test::outcome o;
        // Each source must run without error and answer unset, the value print and prin return.
        EXPECT_EQ(printed(r.source, &o), r.output) << r.source;
        EXPECT_FALSE(o.raised) << r.source;
        EXPECT_EQ(type_of(&o.value), type_id::unset) << r.source;
    }
    // `last_newline` follows the last write: 0 after prin, 1 after print.
    printed("prin 1");
    EXPECT_EQ(print_hooks::last_newline, 0u);
    printed("print 1");
    EXPECT_EQ(print_hooks::last_newline, 1u);
}

TEST(SystemNatives, ExitsLeavingAPrintedBlockLeavePrintUsable) {
    test::outcome o;
    // An error while the block is being reduced leaves nothing printed, since output only starts
    // once reduction succeeds.
    EXPECT_EQ(printed("print [1 undefined-word-here 2]", &o), "");
    EXPECT_TRUE(o.raised);
    EXPECT_EQ(o.error_code, err::E("script", "no-value").code());
    EXPECT_EQ(printed("print [1 print [2 undefined-word-here] 3]"), "");
    // The return inside the printed block abandons that print, so only the outer print of f's
    // result 2 writes anything; the break likewise leaves only the later "z" line.
    EXPECT_EQ(printed("f: func [] [print [1 return 2 3]] print f"), "2\n");
    EXPECT_EQ(printed("loop 2 [print [\"x\" break \"y\"]] print 'z"), "z\n");
    // After those non-local exits, plain and nested prints still behave as in the rows above.
    EXPECT_EQ(printed("print [7 8]"), "7 8\n");
    EXPECT_EQ(printed("print [\"a\" print [\"b\"] \"c\"]"), "b\na  c\n");
}

TEST(SystemNatives, PrintReachesStandardOutput) {
    // Buffered output is flushed before stdout is swapped, so earlier text is not drawn into the
    // pipe.
    std::fflush(stdout);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int saved = dup(STDOUT_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    // The spare write end is closed, and stdout is restored before reading. Once the restore drops
    // the last writer, `read` sees end of file instead of blocking.
    close(fds[1]);
    test::outcome o = test::run("prin \"é\" print [\"€\" 1] print \"😀\"");
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, n);
    close(fds[0]);
    EXPECT_FALSE(o.raised);
    // The expected bytes are the UTF-8 forms of é, €, then " 1" and a newline, then 😀 and a
    // newline.
    EXPECT_EQ(out, "\xC3\xA9\xE2\x82\xAC 1\n\xF0\x9F\x98\x80\n");
}

// ---- now and wait -------------------------------------------------------------------------

TEST(SystemNatives, NowRefinementsCombineOnlyAsSpecified) {
    // These pairings are refused with bad-refines; the rows below are the accepted forms and the
    // type each answers.
    for (const char* s : {"now/year/month", "now/time/zone", "now/date/precise",
                          "now/weekday/yearday/utc", "now/day/time/precise"})
        EXPECT_TRUE(raises(s, err::E("script", "bad-refines")));
    struct row {
        const char* source;
        u32 type;
    };
    const row rows[] = {
        {"now", type_id::date},
        {"now/utc", type_id::date},
        {"now/precise/utc", type_id::date},
        {"now/year", type_id::integer},
        {"now/month", type_id::integer},
        {"now/day/utc", type_id::integer},
        {"now/time", type_id::time},
        {"now/time/precise", type_id::time},
        {"now/zone", type_id::time},
        {"now/date", type_id::date},
        {"now/weekday", type_id::integer},
        {"now/yearday", type_id::integer},
    };
    for (const row& r : rows) EXPECT_TRUE(test::gives_type(r.source, r.type));
    cell d = value_of("now/date");
    // A plain date from now/date carries neither the time flag nor any zone bits in its packed
    // word.
    EXPECT_EQ(d.w1 & (date::packed::has_time | date::packed::zone_mask), 0u);
    cell t = value_of("now/time");
    // Without /precise the time has no fraction of a second.
    EXPECT_EQ(float_of(&t), std::floor(float_of(&t)));
    EXPECT_TRUE(gives("now/utc/zone", "0:00:00"));
}

TEST(SystemNatives, NowMatchesPythonInUnusualZones) {
    struct reading {
        std::string tz;
        i64 instant;   // seconds since 1970 of plain `now`
        i64 fields[7]; // year month day local-seconds offset weekday yearday
    };
    std::vector<reading> readings;
    // A copy of TZ is kept so that the test can restore it afterwards, telling an unset variable
    // apart from a set one.
    const char* saved_tz = std::getenv("TZ");
    std::string saved = saved_tz ? saved_tz : "";
    // All three zones have offsets that are not whole hours, so any rounding of the zone to hours
    // would show.
    for (const char* tz : {"Asia/Kathmandu", "America/St_Johns", "Pacific/Chatham"}) {
        setenv("TZ", tz, 1);
        tzset();
        reading r{tz, 0, {}};
        cell now = value_of("now");
        u32 p = now.w1;
        // The instant is whole days since 1970-01-01 times 86400 plus the seconds in the date's
        // time: one day and 1:00 give 86400 + 3600 = 90000.
        r.instant = (i64(date::day_number_of(p)) - date::day_number(1970, 1, 1)) * 86400 +
                    static_cast<i64>(float_of(&now));
        const char* refinements[] = {"now/year", "now/month",   "now/day",    "now/time",
                                     "now/zone", "now/weekday", "now/yearday"};
        for (int i = 0; i < 7; i++) {
            cell v = value_of(refinements[i]);
            // Integer fields are kept as they are; time and zone are reduced to whole seconds.
            r.fields[i] = is(&v, type_id::integer) ? int_of(&v) : static_cast<i64>(float_of(&v));
        }
        readings.push_back(r);
    }
    // The old TZ is put back and tzset is called again, so later tests read the zone the process
    // started with.
    if (saved_tz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();

    std::string args;
    // Arguments go to Python as zone and instant pairs, which the script walks two at a time.
    for (const reading& r : readings) args += " " + r.tz + " " + std::to_string(r.instant);
    // For each zone the script prints the same seven fields in the same order, then its own clock,
    // eight numbers in all.
    const std::string script =
        "import os, sys, time, datetime\n"
        "a = sys.argv[1:]\n"
        "for tz, t in zip(a[0::2], a[1::2]):\n"
        "    os.environ['TZ'] = tz\n"
        "    time.tzset()\n"
        "    d = datetime.datetime.fromtimestamp(int(t), datetime.timezone.utc).astimezone()\n"
        "    print(d.year, d.month, d.day, d.hour * 3600 + d.minute * 60 + d.second,\n"
        "          int(d.utcoffset().total_seconds()), d.isoweekday(),\n"
        "          d.timetuple().tm_yday, int(time.time()))\n";
    std::istringstream expected(test::command_output("python3 -c \"" + script + "\"" + args));
    // Python's clock is read later than ours, by however long a loaded machine takes to start it.
    const i64 after = static_cast<i64>(time(nullptr));
    for (const reading& r : readings) {
        i64 want[7], python_now;
        for (i64& w : want) ASSERT_TRUE(expected >> w) << r.tz;
        ASSERT_TRUE(expected >> python_now);
        // Python's clock must fall between our `now` (less one second) and the moment after Python
        // returned (plus one).
        EXPECT_GE(python_now, r.instant - 1) << r.tz;
        EXPECT_LE(python_now, after + 1) << r.tz;
        // The fields were read an instant after `now`: only the seconds may have moved on.
        for (int i = 0; i < 7; i++) {
            // Field 3 is the local time of day in seconds, read after `now`, so it may lead by up
            // to two seconds. The modulo lets a crossing of midnight pass: 86399 against 0 gives
            // 86399 % 86399 = 0.
            if (i == 3)
                EXPECT_LT(std::llabs(r.fields[i] - want[i]) % 86399, 3) << r.tz;
            else
                EXPECT_EQ(r.fields[i], want[i]) << r.tz << " field " << i;
        }
    }
}

TEST(SystemNatives, WaitSleepsAndRefusesOtherValues) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(gives("wait 0.0005", "none"));
    EXPECT_TRUE(gives("wait 0:00:00.002", "none"));
    EXPECT_TRUE(gives("wait 0", "none"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4));
    // Values that are not a number or a time are refused with invalid-arg.
    for (const char* s : {"wait [1]", "wait 10%", "wait none"})
        EXPECT_TRUE(raises(s, err::E("script", "invalid-arg")));
}

// ---- the environment ----------------------------------------------------------------------

// Run as the child of env_oracle.py, which gives it an environment of its own and checks this
// report against it.
TEST(SystemNativesChild, ReportsTheEnvironment) {
    // The test runs only when env_oracle.py sets this variable for the child; in a plain run it is
    // skipped.
    if (!std::getenv("ZEL_ENV_CHILD")) GTEST_SKIP() << "run by env_oracle.py";
    gc::rooted_cell listed(value_of("list-env"));
    ASSERT_EQ(type_of(&listed.value), type_id::map);
    std::string report;
    std::vector<gc::rooted_cell*> keys;
    // The map buffer holds keys and values side by side, so its used units halve into pairs; pairs
    // whose value cell has a zero header are left out of the report.
    u32 pairs = used_units(buffer_of(listed.value.w2)) / 2;
    for (u32 i = 0; i < pairs; i++) {
        cell* kv = head_cell(buffer_of(listed.value.w2)) + 2 * i;
        if (kv[1].header == 0) continue;
        // Lossless encoding with hex output lets bytes that are not valid UTF-8 reach the parent
        // unchanged.
        report += "ENV " + hex(utf8::encode_string(kv, -1, utf8::flag::lossless)) + " " +
                  hex(utf8::encode_string(kv + 1, -1, utf8::flag::lossless)) + "\n";
        // Each key is rooted on the heap so that the allocations made by get-env below cannot
        // collect it.
        keys.push_back(new gc::rooted_cell(kv[0]));
    }
    // A name the parent does not set, so its GET line must read NONE.
    keys.push_back(new gc::rooted_cell(value_of("\"ZEL_NOT_SET\"")));
    for (gc::rooted_cell* key : keys) {
        cell v = call_native("get-env", {key->value});
        report += "GET " + hex(utf8::encode_string(&key->value, -1, utf8::flag::lossless)) + " " +
                  (is_none(&v) ? "NONE" : hex(utf8::encode_string(&v, -1, utf8::flag::lossless))) +
                  "\n";
    }
    // Roots are released in the reverse order of their making.
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) delete *it;
    // The report goes to standard output for the parent to compare.
    std::printf("%s", report.c_str());
    std::fflush(stdout);
}

TEST(SystemNatives, EnvironmentAgainstPythonParent) {
    char exe[4096];
    // readlink does not end the path with a NUL byte, so one byte is kept free and the terminator
    // is written after it.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    // The oracle reruns this same executable as a child and prints "ok" only when the child's
    // report matches.
    EXPECT_EQ(test::command_output("python3 " ZEL_SOURCE_DIR
                                   "/tests/unit/evaluator/env_oracle.py " +
                                   std::string(exe)),
              "ok\n");
}

TEST(SystemNatives, SetEnvReachesChildProcesses) {
    // The source value holds bytes that are not valid UTF-8, to show that get-env and set-env pass
    // raw bytes through.
    setenv("ZEL_RAW_SOURCE", "\xFF\xFE raw", 1);
    EXPECT_TRUE(gives("set-env \"ZEL_T1\" \"x=y é\"", "\"x=y é\""));
    EXPECT_TRUE(gives("set-env 'ZEL_T2 \"two\" get-env 'ZEL_T2", "\"two\""));
    EXPECT_TRUE(gives("set-env \"ZEL_T3\" \"gone\" get-env \"ZEL_T3\"", "\"gone\""));
    // Setting none removes the variable. An empty string reads back as none, yet Python below
    // still sees the variable, holding b''.
    EXPECT_TRUE(gives("set-env 'ZEL_T3 none get-env 'ZEL_T3", "none"));
    EXPECT_TRUE(gives("set-env \"ZEL_EMPTY\" \"\" get-env \"ZEL_EMPTY\"", "none"));
    EXPECT_FALSE(test::run("set-env \"ZEL_RAW_COPY\" get-env \"ZEL_RAW_SOURCE\"").raised);
    EXPECT_STREQ(std::getenv("ZEL_RAW_COPY"), "\xFF\xFE raw");
    // Python reads the environment as bytes, so é appears as its two UTF-8 bytes and the removed
    // ZEL_T3 as None.
    EXPECT_EQ(test::command_output("python3 -c 'import os; e = os.environb; "
                                   "print(e.get(b\"ZEL_T1\"), e.get(b\"ZEL_T3\"), "
                                   "e.get(b\"ZEL_EMPTY\"))'"),
              "b'x=y \\xc3\\xa9' None b''\n");
    // Names the OS cannot take are refused instead of being reported as set.
    for (const char* s :
         {"set-env \"A=B\" \"x\"", "set-env \"\" \"x\"", "set-env \"ZEL_NUL\" \"a^@b\""})
        EXPECT_TRUE(raises(s, err::E("script", "invalid-arg")));
    // A refused name must not be left set in the environment.
    EXPECT_EQ(std::getenv("ZEL_NUL"), nullptr);
}

// ---- stats and recycle --------------------------------------------------------------------

TEST(SystemNatives, StatsInfoDescribesEveryFrame) {
    // A rooted 3,000,000-unit binary ensures that at least one big series is listed.
    gc::rooted_cell big{cell{type_id::binary, 0, memory::new_series(3000000, 1, 0), 0}};
    cell info = value_of("stats/info");
    EXPECT_EQ(cells_of(info).size(), 5u);

    gc::rooted_cell parent{cell{type_id::block, 0, memory::new_cell_series(5), 0}};
    // With no block the call only answers the usage figure; with a block and mode 2 it fills that
    // block with five parts.
    cell used = system_values::usage_stats(nullptr, 1);
    system_values::usage_stats(&parent.value, 2);
    std::vector<cell> parts = cells_of(parent.value);
    ASSERT_EQ(parts.size(), 5u);
    for (int i = 0; i < 3; i++) ASSERT_EQ(type_of(&parts[i]), type_id::block);
    for (int i = 3; i < 5; i++) EXPECT_EQ(type_of(&parts[i]), type_id::integer);

    const u32 counts[] = {memory::count_node_frames(), memory::count_series_frames(),
                          memory::count_big_series()};
    i64 in_use = 0;
    // Group 0 lists node frames and group 1 series frames. In each three-number row the first two
    // add up to the third, and the second is counted into `in_use`, four times over for node
    // frames: a row [10 6 16] in group 0 adds 24.
    for (int group = 0; group < 2; group++) {
        std::vector<cell> rows = cells_of(parts[group]);
        EXPECT_EQ(rows.size(), counts[group]);
        for (const cell& row : rows) {
            EXPECT_TRUE(cell_ops::has_newline(&row));
            std::vector<cell> f = cells_of(row);
            ASSERT_EQ(f.size(), 3u);
            EXPECT_EQ(number_of(f[0]) + number_of(f[1]), number_of(f[2]));
            in_use += group == 0 ? 4 * number_of(f[1]) : number_of(f[1]);
        }
    }
    std::vector<cell> bigs = cells_of(parts[2]);
    EXPECT_EQ(bigs.size(), counts[2]);
    bool found = false;
    for (const cell& b : bigs) {
        EXPECT_TRUE(cell_ops::has_newline(&b));
        in_use += number_of(b);
        found = found || number_of(b) >= 3000000;
    }
    EXPECT_TRUE(found);
    // The figures describe the memory as it was before the block was built.
    EXPECT_EQ(number_of(used), in_use);
    // The fourth part must exceed the summed use and be at least the fifth.
    EXPECT_GT(number_of(parts[3]), in_use);
    EXPECT_GE(number_of(parts[3]), number_of(parts[4]));

    // 2147483647 still fits an integer; 3,000,000,000 does not and comes back as an exact float.
    cell limit = system_values::number_cell(2147483647u);
    EXPECT_EQ(type_of(&limit), type_id::integer);
    cell large = system_values::number_cell(3000000000u);
    EXPECT_EQ(type_of(&large), type_id::float_);
    EXPECT_EQ(float_of(&large), 3000000000.0);
}

TEST(SystemNatives, StatsAnswersAndHoldsTheCollector) {
    cell plain = value_of("stats");
    EXPECT_EQ(type_of(&plain), type_id::integer);
    EXPECT_GT(int_of(&plain), 0);
    // Filling the block must leave the collector switch as it found it, whether on or off.
    for (bool active : {true, false}) {
        gc::active = active;
        gc::rooted_cell parent{cell{type_id::block, 0, memory::new_cell_series(8), 0}};
        system_values::usage_stats(&parent.value, 2);
        EXPECT_EQ(gc::active, active);
    }
    // The switch is turned back on for later tests.
    gc::active = true;
}

TEST(SystemNatives, StatsShowHandsTheBlockToTheLibrary) {
    // The script defines the library hook itself, so stats/show hands the block to that hook,
    // which keeps it in `shown`.
    EXPECT_TRUE(
        test::gives_type("show-memory-stats: func [b] [shown: b] stats/show", type_id::unset));
    cell shown = value_of("shown");
    ASSERT_EQ(type_of(&shown), type_id::block);
    EXPECT_EQ(cells_of(shown).size(), 5u);
}

TEST(SystemNatives, RecycleFreesGarbageAndSwitchesTheCollector) {
    gc::active = false;
    // With the collector off, these 300 unreachable series add 4,800,000 bytes, so recycle must
    // reclaim over 4,000,000 of them.
    for (int i = 0; i < 300; i++) memory::new_cell_series(1000); // 16,000 bytes each, unreachable
    gc::active = true;
    i64 before = number_of(system_values::usage_stats(nullptr, 1));
    cell after = value_of("recycle");
    EXPECT_LT(number_of(after), before - 4000000);

    struct row {
        const char* source;
        bool active;
    };
    // On and off given together leave the collector on; alone each switch sets the state it names.
    const row rows[] = {{"recycle/off", false},
                        {"recycle/on", true},
                        {"recycle/off", false},
                        {"recycle/on/off", true}};
    for (const row& r : rows) {
        EXPECT_TRUE(test::gives_type(r.source, type_id::unset));
        EXPECT_EQ(gc::active, r.active) << r.source;
    }
}

// ---- new-line markers ---------------------------------------------------------------------

TEST(SystemNatives, NewLineMarkers) {
    struct row {
        const char* source;
        const char* marks; // new-line mark of each cell of b afterwards
    };
    // Under /skip n, each cell whose offset is a multiple of n takes the given flag and every
    // other cell the opposite, so false with 2 gives "01010".
    const row rows[] = {
        {"b: [1 2 3 4 5] new-line b true", "10000"},
        {"b: [1 2 3 4 5] new-line/all b true", "11111"},
        {"b: [1 2 3 4 5] new-line/skip b true 2", "10101"},
        {"b: [1 2 3 4 5] new-line/skip b false 2", "01010"},
        {"b: [1 2 3 4 5] new-line/all/skip b true 3", "10010"},
        {"b: [1 2 3 4 5] new-line/all b true new-line/all b false", "00000"},
    };
    for (const row& r : rows) {
        // The trailing " b" makes the outcome the block itself, after the calls have marked it.
        cell b = value_of(std::string(r.source) + " b");
        std::string marks;
        for (const cell& c : cells_of(b)) marks += cell_ops::has_newline(&c) ? '1' : '0';
        EXPECT_EQ(marks, r.marks) << r.source;
    }
    EXPECT_TRUE(gives("b: [1 2] new-line b true new-line? b", "true"));
    EXPECT_TRUE(gives("b: [1 2] new-line? b", "false"));
    // new-line answers the same series it was given.
    EXPECT_TRUE(gives("b: [1 2] same? b new-line b true", "true"));

    // At the tail nothing is marked or read; the result is the position given.
    gc::rooted_cell b(value_of("[1 2 3]"));
    cell tail = b.value;
    // Index 3 of a three-cell block is its tail.
    tail.w1 = 3;
    cell truth;
    init_logic(&truth, true);
    // At the tail new-line marks nothing and returns the position unchanged.
    cell same = call_native("new-line", {tail, truth});
    EXPECT_TRUE(same.header == tail.header && same.w1 == 3 && same.w2 == tail.w2);
    for (const cell& c : cells_of(b.value)) EXPECT_FALSE(cell_ops::has_newline(&c));
    // The last cell is marked directly; new-line? at the tail still answers false, while at index
    // 2 it reads that mark and answers true.
    cell_ops::set_newline(head_cell(buffer_of(tail.w2)) + 2, true);
    cell answer = call_native("new-line?", {tail});
    EXPECT_TRUE(is(&answer, type_id::logic) && answer.w1 == 0);
    tail.w1 = 2;
    answer = call_native("new-line?", {tail});
    EXPECT_TRUE(is(&answer, type_id::logic) && answer.w1 == 1);

    // A skip of zero or below is refused as out of range.
    for (const char* s : {"new-line/skip [1 2] true 0", "new-line/skip [1 2] true -1"})
        EXPECT_TRUE(raises(s, err::E("script", "out-of-range")));
}
