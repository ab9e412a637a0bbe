// The routines bound to global words.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/unit/library/library_fixture.hpp"

namespace zel {
namespace {

using namespace libtest;

// The on-change* handler raises user/message, so set-quiet giving 5 shows it bypassed the handler
// while a plain o/x: 5 raises.
TEST(Routines, QuietAssignment) {
    // The handler would fail the test by raising.
    const char* object = "o: context [x: 1 on-change*: func [w o n] [cause-error 'user 'message "
                         "[\"fired\"]]] ";
    EXPECT_TRUE(gives(std::string(object) + "set-quiet in o 'x 5 o/x", "5"));
    EXPECT_TRUE(raises(std::string(object) + "o/x: 5", err::E("user", "message")));
    // A lit-word, a set-word and a new global word are each accepted, and set-quiet itself gives
    // the value set, as 9 shows.
    EXPECT_TRUE(gives("set-quiet 'quiet-global 7 quiet-global", "7"));
    EXPECT_TRUE(gives("set-quiet quote q-set: 8 q-set", "8"));
    EXPECT_TRUE(gives("set-quiet 'q 9", "9"));
    // Only word forms are accepted: a string or refinement raises expect-arg, and the message
    // names the refused type.
    EXPECT_TRUE(raises("set-quiet \"x\" 5", err::E("script", "expect-arg")));
    EXPECT_TRUE(raises("set-quiet /x 5", err::E("script", "expect-arg")));
    libtest::outcome o = run("set-quiet \"x\" 5");
    EXPECT_NE(o.molded.find("set-quiet does not allow string! for its word argument"),
              std::string::npos)
        << o.molded;

    // The slot at the given position is overwritten in a block, paren or path; at the tail nothing
    // is written, so [1] stays [1].
    libtest::check_all({
        {"b: [1 2] set-slot-quiet next b 9 b", "[1 9]"},
        {"b: [1] set-slot-quiet tail b 2 b", "[1]"},
        {"p: quote (1 2) set-slot-quiet p 0 p", "(0 2)"},
        {"p: quote a/b set-slot-quiet next p 'c p", "a/c"},
    });
    // A string and a hash are refused although both are series.
    EXPECT_TRUE(raises("set-slot-quiet \"ab\" 1", err::E("script", "expect-arg")));
    EXPECT_TRUE(raises("set-slot-quiet make hash! [1] 1", err::E("script", "expect-arg")));
}

// Values act as 32-bit: shift-right keeps the sign (-8 to -4), shift-logical fills with zero
// (0xFFFFFFF8 >> 1 = 2147483644), counts of 32 or more give 0 or -1, a negative count leaves 8
// unchanged, and -16 >>> 28 keeps the top four bits, 15.
TEST(Routines, Shifts) {
    libtest::check_all({
        {"shift-right -8 1", "-4"},
        {"shift-logical -8 1", "2147483644"},
        {"shift-left 1 4", "16"},
        {"shift-left 1 31", "-2147483648"},
        {"shift-left 1 32", "0"},
        {"shift-right -1 40", "-1"},
        {"shift-right 5 40", "0"},
        {"shift-logical -1 32", "0"},
        {"shift-right 8 -3", "8"},
        {"1 << 3", "8"},
        {"-16 >> 2", "-4"},
        {"-16 >>> 28", "15"},
    });
}

// as-color wraps large components modulo 256 (256 to 0, 300 to 44), but negative ones raise
// invalid-arg naming the first bad value, -2.
TEST(Routines, ColourAndAddressTuples) {
    libtest::check_all({
        {"as-color 255 128 256", "255.128.0"},
        {"as-color 300 0 1", "44.0.1"},
        {"as-ipv4 192 168 0 1", "192.168.0.1"},
        {"as-rgba 1 2 3 4", "1.2.3.4"},
    });
    libtest::outcome o = run("as-color 1 -2 -3");
    EXPECT_EQ(o.error_code, err::E("script", "invalid-arg").code());
    EXPECT_NE(o.molded.find("invalid argument: -2"), std::string::npos) << o.molded;
    // as-ipv4 and as-rgba refuse a component outside 0 to 255 on either side.
    EXPECT_TRUE(raises("as-ipv4 -1 0 0 0", err::E("script", "invalid-arg")));
    // A component that does not fit its byte is refused instead of spilling into the next one.
    EXPECT_TRUE(raises("as-ipv4 1 256 0 0", err::E("script", "invalid-arg")));
    EXPECT_TRUE(raises("as-rgba 0 0 0 1000", err::E("script", "invalid-arg")));
}

// The bytes 61 | C3 A9 | E2 82 AC hold three characters starting at offsets 0, 1 and 3.
TEST(Routines, CountChars) {
    // a, U+00E9 and U+20AC in UTF-8.
    const char* b = "b: #{61C3A9E282AC} ";
    // Offset 2 falls inside the C3 A9 pair, which is counted whole, so b to offset 2 gives 2; next
    // b to tail covers é and the euro sign, also 2.
    libtest::check_all({
        {(std::string(b) + "count-chars b skip b 3").c_str(), "2"},
        {(std::string(b) + "count-chars b tail b").c_str(), "3"},
        {(std::string(b) + "count-chars b b").c_str(), "0"},
        {(std::string(b) + "count-chars tail b b").c_str(), "0"},
        // A step that begins before the position counts whole.
        {(std::string(b) + "count-chars b skip b 2").c_str(), "2"},
        {(std::string(b) + "count-chars next b tail b").c_str(), "2"},
    });
    // A sequence cut by the tail counts once; nothing past the tail is read.
    EXPECT_TRUE(gives("b: #{61E282} count-chars b tail b", "2"));
    // A position past the buffer's tail (of another series) stops at the tail.
    EXPECT_TRUE(gives("b: #{6162} c: #{616263646566} count-chars b skip c 6", "2"));
}

// pick-stack gives none for index 0, for -1 and for an index equal to stack-size?.
TEST(Routines, DataAndFrameStacks) {
    libtest::check_all({
        {"pick-stack 0", "none"},
        {"pick-stack stack-size?", "none"},
        {"pick-stack -1", "none"},
        {"n: stack-size? n > 1", "true"},
        {"frame-index? > 0", "true"},
        // frame-index? counts the cells below the running function's first argument.
        {"f: func [a] [pick-stack 1 + frame-index?] f 42", "42"},
        {"f: func [a b] [pick-stack 2 + frame-index?] f 1 43", "43"},
        {"tracing?", "false"},
        {"r: none do/trace [r: tracing?] func [e c o v [any-type!] f g] [true] r", "true"},
    });
    // Whatever the stack holds, handing its cells out never breaks mold.
    EXPECT_TRUE(gives("f: func [x /local r] [r: copy [] repeat i stack-size? [append/only r "
                      "pick-stack i] length? mold r] integer? f 1",
                      "true"));
}

// The block gets a name and an integer for each user function, g before f, and g's integer is
// larger than f's.
TEST(Routines, CollectCallsListsUserFunctionsInnermostFirst) {
    EXPECT_TRUE(gives("f: func [] [g] g: func [] [collect-calls copy []] b: f "
                      "reduce [b/1 b/3 integer? b/2 b/2 > b/4]",
                      "[g f true true]"));
    // At top level no user function is running, so the block stays empty.
    EXPECT_TRUE(gives("collect-calls copy []", "[]"));
}

// get-current-dir gives the working directory as a file! ending in a slash.
TEST(Routines, Directories) {
    char cwd[4096];
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    std::string dir(cwd);
    if (dir.back() != '/') dir += '/';
    EXPECT_TRUE(gives("get-current-dir", "%" + dir));

    char pattern[] = "/tmp/zel-dirs-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    std::string base = std::string(pattern) + "/";
    EXPECT_TRUE(gives("exists? %" + base, "true"));
    EXPECT_TRUE(gives("exists? %" + base + "sub", "false"));
    EXPECT_TRUE(gives("type? create-dir %" + base + "sub", "unset!"));
    EXPECT_TRUE(gives("exists? %" + base + "sub", "true"));
    // A second create-dir of an existing directory, and one whose parent is missing, both raise
    // access/no-create.
    EXPECT_TRUE(raises("create-dir %" + base + "sub", err::E("access", "no-create")));
    EXPECT_TRUE(raises("create-dir %" + base + "a/b", err::E("access", "no-create")));
    EXPECT_TRUE(gives("set-current-dir %" + base + "sub get-current-dir", "%" + base + "sub/"));
    EXPECT_TRUE(raises("set-current-dir %" + base + "missing", err::E("access", "cannot-open")));
    // The starting directory is restored so that later tests resolve relative paths as before.
    EXPECT_TRUE(gives("set-current-dir %" + dir + " get-current-dir", "%" + dir));
    ::rmdir((base + "sub").c_str());
    ::rmdir(pattern);
}

// os-info has exactly the words name, arch, version and build, and arch holds a word.
TEST(Routines, OsInfoAndClipboard) {
    EXPECT_TRUE(gives("words-of os-info", "[name arch version build]"));
    EXPECT_TRUE(gives("word? get in os-info 'arch", "true"));
    // Without a display the clipboard is the program's own.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    // With both display variables unset, text written to the clipboard is read back unchanged; a
    // non-string argument raises invalid-arg.
    EXPECT_TRUE(gives("write-clipboard \"x\" read-clipboard", "\"x\""));
    EXPECT_TRUE(raises("write-clipboard 5", err::E("script", "invalid-arg")));
}

TEST(Routines, StandardOutput) {
    // A string is written as its UTF-8 bytes from its current position, a binary as raw bytes, and
    // an integer as its digits.
    EXPECT_EQ(printed("write-stdout \"h\xC3\xA9\""), "h\xC3\xA9");
    EXPECT_EQ(printed("write-stdout #{410A42}"), "A\nB");
    EXPECT_EQ(printed("write-stdout next \"abc\""), "bc");
    EXPECT_EQ(printed("write-stdout 12"), "12");
    // last-lf? is true after print and false after prin.
    EXPECT_TRUE(gives("print 1 last-lf?", "true"));
    EXPECT_TRUE(gives("prin 1 last-lf?", "false"));
}

TEST(Routines, QuitReturn) {
    // quit-return is not an error: run takes its non-error branch and passes 7 through as status.
    libtest::outcome o = run("quit-return 7");
    EXPECT_EQ(o.status, 7);
    EXPECT_FALSE(o.raised);
}

} // namespace
} // namespace zel
