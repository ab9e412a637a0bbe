// load, save and suffix?: the lexer road, every refinement, and the codec roads through a codec
// put into system/codecs by the test.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "tests/unit/library/library_fixture.hpp"

namespace zel {
namespace {

using namespace libtest;

TEST(Suffix, OfFilesAndUrls) {
    libtest::check_all({
        {"suffix? %a.txt", "%.txt"},
        {"suffix? %photo.png", "%.png"},
        {"suffix? %a.tar.gz", "%.gz"},
        {"suffix? %a.b/c", "none"},
        {"suffix? %abc", "none"},
        {"suffix? %dir.d/", "none"},
        {"suffix? http://x.org/page.html", "%.html"},
        {"suffix? \"notes.md\"", "%.md"},
    });
}

TEST(Load, Text) {
    libtest::check_all({
        {"load \"1\"", "1"},
        {"load \"1 2\"", "[1 2]"},
        {"load \"\"", "[]"},
        {"load \"[1 2]\"", "[1 2]"},
        {"load \"a b\"", "[a b]"},
        {"load/all \"1\"", "[1]"},
        {"load/all \"\"", "[]"},
        {"load #{3120}", "1"},
        {"load #{31203220}", "[1 2]"},
        {"load next \"1 2\"", "2"},
        // A script header is loaded as values like any other.
        {"load \"Zel [Title: {x}] 1\"", "[Zel [Title: \"x\"] 1]"},
        {"load/header \"1\"", "1"},
        {"load/as \"1 2\" none", "[1 2]"},
    });
    EXPECT_TRUE(raises("load \"1 ]\"", err::E("syntax", "missing")));
}

TEST(Load, PartAndInto) {
    libtest::check_all({
        {"load/part \"1 2 3\" 0", "[]"},
        {"load/part \"1 2 3\" 3", "[1 2]"},
        {"s: \"1 2 3\" load/part s s", "[]"},
        {"s: \"1 2 3\" load/part s skip s 3", "[1 2]"},
        {"s: \"1 2 3\" load/part next next s tail s", "[2 3]"},
        {"b: [0] load/into \"1 2\" b", "[0 1 2]"},
        {"b: [0] load/into \"1\" b", "[0 1]"},
        {"b: [0] load/into/all \"1\" b", "[0 1]"},
    });
}

TEST(Load, Next) {
    libtest::check_all({
        {"load/next \"1 2\" 'p", "1"},
        {"load/next \"1 2\" 'p p", "\" 2\""},
        {"load/next/all \"1 2\" 'p", "[1]"},
        {"load/next \"[a] b\" 'p", "[a]"},
        {"s: \"1 2\" load/next s 'p load/next p 'p", "2"},
    });
}

TEST(Load, Trap) {
    EXPECT_TRUE(gives("load/trap \"1 2\"", "[[1 2] none none]"));
    libtest::outcome o = run("r: load/trap \"1 ]\" reduce [r/2 error? r/3 r/3/id]");
    EXPECT_EQ(o.molded, "[\"]\" true missing]") << o.molded;
    // The trap leaves err-pos where the scan stopped.
    EXPECT_TRUE(gives("load/trap \"1 2 ]\" system/lexer/err-pos", "5"));
    EXPECT_TRUE(gives("r: load/trap \"(\" r/3/id", "missing"));
}

TEST(Load, PreLoadHook) {
    // The hook may change the source in place; it gets none as length without /part.
    EXPECT_TRUE(gives("system/lexer/pre-load: func [src len] [append src { 3}] "
                      "r: load \"1 2\" system/lexer/pre-load: none r",
                      "[1 2 3]"));
    EXPECT_TRUE(gives("got: 0 system/lexer/pre-load: func [src len] [got: len] "
                      "load/part \"1 2\" 1 system/lexer/pre-load: none got",
                      "1"));
    EXPECT_TRUE(gives("got: 0 system/lexer/pre-load: func [src len] [got: len] "
                      "load \"1\" system/lexer/pre-load: none got",
                      "none"));
}

TEST(Load, UnknownFormat) {
    libtest::outcome o = run("load/as \"1\" 'nope");
    EXPECT_EQ(o.error_code, err::E("script", "invalid-refine-arg").code());
    EXPECT_NE(o.molded.find("invalid /as argument: nope"), std::string::npos) << o.molded;
    EXPECT_TRUE(raises("save/as none 1 'nope", err::E("script", "invalid-refine-arg")));
    // A format whose codec is not in the registry is refused the same way.
    for (const char* format : {"png", "jpeg", "zelbin", "json", "csv"}) {
        std::string registered = "true = attempt [to logic! find words-of system/codecs '";
        if (run(registered + format + "]").molded == "true") continue;
        EXPECT_TRUE(
            raises(std::string("load/as #{00} '") + format, err::E("script", "invalid-refine-arg")))
            << format;
    }
}

// Files: read through `read`, which the file layer provides.
TEST(Load, Files) {
    if (run("read/binary %/").raised && run("read/binary %/etc/hostname").raised)
        GTEST_SKIP() << "files cannot be read yet";
    char dir[] = "/tmp/zel-load-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    std::string base = std::string(dir) + "/";
    {
        std::FILE* f = std::fopen((base + "values.txt").c_str(), "wb");
        ASSERT_TRUE(f);
        std::fputs("1 [a b] \"c\"", f);
        std::fclose(f);
    }
    EXPECT_TRUE(gives("load %" + base + "values.txt", "[1 [a b] \"c\"]"));
    EXPECT_TRUE(gives("load/next %" + base + "values.txt 'p", "1"));
    EXPECT_TRUE(gives("load %" + base, "[%values.txt]"));
    std::remove((base + "values.txt").c_str());
    ::rmdir(dir);
}

// A codec that records what it is given: decode answers [decoded source], encode answers a
// string unless the destination ends in "self.tst", which it "writes" itself.
const char* test_codec =
    "saved-codecs: system/codecs "
    "system/codecs: make map! reduce ['test context [title: \"\" name: 'TEST "
    "mime-type: [text/test] suffixes: [%.tst %.tt] "
    "encode: func [value where] [either all [where find/match skip tail where -8 \"self.tst\"] "
    "[where] [rejoin-free value]] "
    "decode: func [source] [reduce ['decoded source]]]] "
    "rejoin-free: func [v] [append copy \"enc:\" mold v] ";
const char* restore_codecs = " system/codecs: saved-codecs";

std::string with_codec(const std::string& code) {
    return std::string(test_codec) + "r: (" + code + ")" + restore_codecs + " r";
}

TEST(Load, CodecRoads) {
    libtest::check_all({
        // By suffix, the file! goes to the codec as it is: nothing is read.
        {with_codec("load %pic.tst").c_str(), "[decoded %pic.tst]"},
        {with_codec("load %dir/pic.TT").c_str(), "[decoded %dir/pic.TT]"},
        // By name, a text goes to the codec as it is.
        {with_codec("load/as \"abc\" 'test").c_str(), "[decoded \"abc\"]"},
        {with_codec("load/as #{00} 'test").c_str(), "[decoded #{00}]"},
        // /as none loads as code even with a codec for the name.
        {with_codec("load/as \"1\" none").c_str(), "1"},
    });
}

TEST(Save, CodecRoads) {
    libtest::check_all({
        // By name, the codec's data is the result (no header, no conversion).
        {with_codec("save/as none [a 1] 'test").c_str(), "\"enc:[a 1]\""},
        // A codec that writes the destination itself ends the save with no value.
        {with_codec("type? save %out/self.tst 1").c_str(), "unset!"},
        {with_codec("type? save/as %x/self.tst 1 'test").c_str(), "unset!"},
    });
}

// The mold road turns text into bytes with `to binary!`. Until binary! converts text, the save
// tests run with `to binary!` of a text answering the text itself, so that the texts save builds
// can be checked; the checks read the saved data as text either way.
bool text_to_binary() {
    return !run("to binary! \"a\"").raised;
}

std::string shimmed(const std::string& code) {
    if (text_to_binary()) return code;
    return "saved-to: :to "
           "to: func [type value] [either same? type binary! [value] [saved-to type value]] "
           "set/any 'r try [" +
           code + "] to: :saved-to either error? get/any 'r [do r] [get/any 'r]";
}

std::string saved_text(const std::string& expression) {
    return shimmed(text_to_binary() ? "to string! (" + expression + ")" : expression);
}

void check_saved(std::initializer_list<libtest::case_> cases) {
    for (const libtest::case_& c : cases) EXPECT_TRUE(gives(saved_text(c.source), c.molded));
}

TEST(Save, MoldRoad) {
    check_saved({
        // A block is saved without its outer brackets.
        {"save none [a b]", "\"a b\""},
        {"save/all none [a b]", "\"a b^/\""},
        {"save none 1", "\"1\""},
        {"save none \"abc\"", "{\"abc\"}"},
        {"save none [[1] \"x\"]", "{[1] \"x\"}"},
    });
    if (text_to_binary()) {
        EXPECT_TRUE(gives("save none [a b]", "#{612062}"));
    }
}

TEST(Save, Headers) {
    check_saved({
        {"save/header none 1 [Title: \"x\"]", "{Zel [^/^-Title: \"x\"^/]^/^/1}"},
        // A none or false value gets no line; the word none in an unevaluated block does.
        {"save/header none 1 reduce [quote T: none quote F: false quote G: 2]",
         "{Zel [^/^-G: 2^/]^/^/1}"},
        {"save/header none 1 [T: none]", "{Zel [^/^-T: none^/]^/^/1}"},
        {"save/header none 1 context [Title: \"x\" N: none]", "{Zel [^/^-Title: \"x\"^/]^/^/1}"},
        {"save/header none 1 []", "{Zel [^/]^/^/1}"},
        // /length counts the content's bytes, without the header, and implies /header.
        {"save/length none \"abc\"", "{Zel [^/^-length: 5^/]^/^/\"abc\"}"},
        {"save/length/header none 1 [length: 99 T: 1]", "{Zel [^/^-length: 1^/^-T: 1^/]^/^/1}"},
    });
}

TEST(Save, IntoSeries) {
    EXPECT_TRUE(gives(shimmed("s: copy \"x\" r: save s 1 reduce [same? r s head? r s]"),
                      "[true true \"x1\"]"));
    EXPECT_TRUE(gives(shimmed("s: next copy \"xy\" head? save s 1"), "true"));
    if (text_to_binary()) {
        EXPECT_TRUE(gives("b: copy #{00} save b 1", "#{0031}"));
    }
}

TEST(Save, ToAFileAndBack) {
    char dir[] = "/tmp/zel-save-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    std::string file = std::string(dir) + "/out.txt";
    EXPECT_TRUE(gives(shimmed("save %" + file + " [a 1 \"b\"]") + " read %" + file, "{a 1 \"b\"}"));
    EXPECT_TRUE(gives("load %" + file, "[a 1 \"b\"]"));
    EXPECT_TRUE(gives(shimmed("save/header %" + file + " 1 [Title: \"t\"]") + " r: load %" + file +
                          " reduce [r/1 length? r/2 r/3]",
                      "[Zel 2\n1]"));
    std::remove(file.c_str());
    ::rmdir(dir);
}

} // namespace
} // namespace zel
