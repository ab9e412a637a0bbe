// Start-up: the global context's word order, the system object as built, the module loader's
// failures, and library functions behaving as compiled ones (hidden calls, no trace events, the
// user's position in errors).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "program/modules.hpp"
#include "tests/unit/library/library_fixture.hpp"

namespace zel {
namespace {

using namespace libtest;

// Strips the first and last characters (the brackets of a molded block) and splits what is left on
// whitespace: "[a b! c]" gives {"a", "b!", "c"}. A string holding spaces inside the block would be
// split too, so this is only fit for blocks of plain words.
std::vector<std::string> words_of(const std::string& molded_block) {
    std::string inner = molded_block.substr(1, molded_block.size() - 2);
    std::istringstream in(inner);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Where `sequence` starts in `words`, or -1.
long find_run(const std::vector<std::string>& words, const std::vector<std::string>& sequence) {
    // Writing the bound as i + sequence.size() <= words.size() keeps words[i + k] in range. A
    // sequence longer than words runs no iteration and gives -1, and an empty sequence matches at
    // 0.
    for (size_t i = 0; i + sequence.size() <= words.size(); i++) {
        bool all = true;
        // The `&& all` in the condition stops at the first mismatching word.
        for (size_t k = 0; k < sequence.size() && all; k++) all = words[i + k] == sequence[k];
        if (all) return static_cast<long>(i);
    }
    return -1;
}

TEST(GlobalWords, TypeNamesThenRuntimeWordsThenTheLibraryHead) {
    // Only the first 400 global words are molded, so each run searched for below must lie wholly
    // inside them, or find_run gives -1.
    libtest::outcome o = run("copy/part words-of system/words 400");
    ASSERT_FALSE(o.raised) << o.molded;
    std::vector<std::string> words = words_of(o.molded);
    // The type names first, in type-id order.
    std::vector<std::string> types = {"datatype!", "unset!",  "none!", "logic!", "block!",
                                      "paren!",    "string!", "file!", "url!",   "char!"};
    // The type names must open the list, at index 0, in exactly this order.
    EXPECT_EQ(find_run(words, types), 0);
    // Each run is located independently. Any -1 fails the chain of checks below: a -1 for
    // `runtime` fails the greater-than check, and any later -1 fails the less-than check before
    // it.
    long runtime = find_run(words, {"Windows", "Syllable", "macOS", "Linux", "NetBSD", "to", "thru",
                                    "not", "remove", "while", "collect", "keep"});
    long past_forms = find_run(words, {"put", "put-ed", "removed", "random", "randomized"});
    long internal = find_run(words, {"paren", "<anon>", "<body>", "<not-found>", "end", "add"});
    long categories = find_run(words, {"throw", "expr", "<interp-callback>", "<lexer-callback>"});
    long applied = find_run(words, {"local", "<applied>", "make", "event!", "none", "true", "false",
                                    "reflect", "form", "mold"});
    long natives = find_run(words, {"unless", "either", "all", "until", "loop"});
    long routines = find_run(words, {"quit-return", "set-quiet", "set-slot-quiet"});
    // Together these checks fix the order of the groups without pinning their exact positions, so
    // words added inside a group do not break the test.
    EXPECT_GT(runtime, 0);
    EXPECT_LT(runtime, past_forms);
    EXPECT_LT(past_forms, internal);
    EXPECT_LT(internal, categories);
    EXPECT_LT(categories, applied);
    EXPECT_LT(applied, natives);
    EXPECT_LT(natives, routines);
    // Every type name comes before the runtime's words.
    for (long i = 0; i < runtime; i++) EXPECT_EQ(words[i].back(), '!') << words[i];
}

// The gives checks compare the whole molded block, so both the order of the fields and their count
// are checked, not only their presence.
TEST(SystemObject, FieldsInOrder) {
    EXPECT_TRUE(gives("words-of system",
                      "[version build words platform catalog state modules codecs schemes ports "
                      "locale options script standard lexer console view reactivity tools]"));
    EXPECT_TRUE(gives("words-of system/options",
                      "[boot home path script cache thru-cache args do-arg debug secure quiet "
                      "binary-base decimal-digits money-digits module-paths file-types float "
                      "on-change* on-deep-change*]"));
    EXPECT_TRUE(gives("words-of system/state",
                      "[interpreted? last-error stack-trace source-files callbacks GC]"));
    EXPECT_TRUE(gives("words-of system/state/callbacks",
                      "[lexer? parse? sort? change? deep? port? bits on-change*]"));
    EXPECT_TRUE(gives("words-of system/catalog", "[datatypes actions natives accessors errors]"));
    EXPECT_TRUE(gives("words-of system/catalog/errors",
                      "[throw note syntax script math access reserved1 reserved2 user internal]"));
    EXPECT_TRUE(
        gives("words-of system/standard", "[header port error file-info url-parts scheme]"));
    EXPECT_TRUE(gives("words-of system/standard/error",
                      "[code type id arg1 arg2 arg3 near where stack files]"));
    EXPECT_TRUE(gives("words-of system/locale",
                      "[language language* locale locale* months days currencies]"));
    EXPECT_TRUE(gives("words-of system/lexer", "[pre-load err-pos exit-states trapper tracer]"));
    // The header's field names are not spelled out; only their number, 20, is checked.
    EXPECT_TRUE(gives("length? words-of system/standard/header", "20"));
}

TEST(SystemObject, InitialValues) {
    // Each entry pairs source text with the molded text it should give. Some expectations depend
    // on the build, such as the platform `Linux`, the version, and the 170 currencies.
    libtest::check_all({
        {"system/version", "0.1.0"},
        {"system/platform", "Linux"},
        {"type? system/platform", "word!"},
        {"system/options/binary-base", "16"},
        {"system/options/decimal-digits", "15"},
        {"system/options/money-digits", "2"},
        {"system/options/quiet", "false"},
        {"system/options/module-paths", "[]"},
        {"system/state/stack-trace", "1"},
        {"system/state/last-error", "none"},
        {"system/options/float/pretty?", "true"},
        {"system/options/float/full?", "false"},
        {"reduce [object? system/console object? system/view object? system/reactivity object? "
         "system/tools]",
         "[true true true true]"},
        {"words-of system/tools",
         "[fun-stk expr-stk watching profiling indent hist-length dbg-usage options calc-max "
         "show-context show-parents show-stack show-watching do-command debugger tracers "
         "profiler do-handler]"},
        {"words-of system/tools/tracers",
         "[emit opening-marker closing-markers mold-part dumper push drop pop top-of step "
         "mold-size free data guided-trace inspector]"},
        {"words-of system/reactivity",
         "[relations queue eat-events? debug? types! not-safe! add-relation identify-sources "
         "eval eval-reaction pending? check]"},
        {"words-of preprocessor",
         "[exec protos macros stack syms depth active? trace? s do-quit throw-error syntax-error "
         "do-safe do-code rebind-all count-args arg-mode? func-arity? value-path? fetch-next eval "
         "do-macro register-macro reset expand]"},
        {"reduce [type? system/codecs type? system/modules type? system/ports]",
         "[map! block! object!]"},
        {"words-of system/ports", "[]"},
        {"length? system/locale/currencies/list", "170"},
        {"first system/locale/months", "\"January\""},
        {"last system/locale/days", "\"Sunday\""},
        {"type? system/build/date", "date!"},
        {"type? :system/state/GC/active?", "routine!"},
        {"system/state/GC/active?", "true"},
        {"integer? system/state/GC/series-cycles", "true"},
        {"system/state/interpreted?", "true"},
        {"system/catalog/errors/script/invalid-arg", "[\"invalid argument:\" :arg1]"},
        {"type? system/words", "object!"},
        {"same? :system/words/probe :probe", "true"},
        {"length? system/lexer/exit-states", "36"},
        {"first system/lexer/exit-states", "eof"},
    });
    // The current directory at start, as a directory file!.
    libtest::outcome dir = run("get-current-dir");
    // Compared with what get-current-dir molds in the same process, so the test holds in whatever
    // directory it starts.
    EXPECT_TRUE(gives("system/options/path", dir.molded));
    EXPECT_TRUE(gives("dir? system/options/path", "true"));
}

// The flags map to bits as the sums show: parse? alone gives 2 and adding deep? gives 18, so deep?
// is 16. Clearing parse? leaves 16 and clearing deep? leaves 0. Each step runs after the one
// before it, so the order of the entries matters.
TEST(SystemObject, ChangeHandlers) {
    // The callback switches keep `bits` in step, one bit per switch.
    libtest::check_all({
        {"system/state/callbacks/parse?: true system/state/callbacks/bits", "2"},
        {"system/state/callbacks/deep?: true system/state/callbacks/bits", "18"},
        {"system/state/callbacks/parse?: false system/state/callbacks/bits", "16"},
        {"system/state/callbacks/deep?: false system/state/callbacks/bits", "0"},
    });
    // path accepts only a file!, and moves the process's directory.
    libtest::outcome before = run("system/options/path");
    // The failed assignment must leave the old path in place, which the next check confirms.
    EXPECT_TRUE(raises("system/options/path: 10", err::E("script", "invalid-type")));
    EXPECT_TRUE(gives("system/options/path", before.molded));
    // Setting the path to the root also moves the directory reported by get-current-dir. The
    // following check sets it back so that later tests run where they started.
    EXPECT_TRUE(gives("system/options/path: %/ get-current-dir", "%/"));
    EXPECT_TRUE(gives("system/options/path: " + before.molded + " get-current-dir", before.molded));
    // The currency list only grows by new three-letter codes, which it upper-cases.
    if (!run("uppercase \"a\"").raised) {
        EXPECT_TRUE(gives("append system/locale/currencies/list 'abc "
                          "last system/locale/currencies/list",
                          "ABC"));
        // 170 at start plus the one appended above. This holds only because that append ran.
        EXPECT_TRUE(gives("length? system/locale/currencies/list", "171"));
    }
    // 'usd is refused as a code already in the list, and 'ab as not three letters. Clearing the
    // list or replacing it is refused as well.
    EXPECT_TRUE(raises("append system/locale/currencies/list 'usd", err::E("script", "protected")));
    EXPECT_TRUE(raises("append system/locale/currencies/list 'ab", err::E("script", "protected")));
    EXPECT_TRUE(raises("clear system/locale/currencies/list", err::E("script", "protected")));
    EXPECT_TRUE(raises("system/locale/currencies/list: []", err::E("script", "protected")));
    // After the refused changes the list is still a block!.
    EXPECT_TRUE(gives("type? system/locale/currencies/list", "block!"));
}

TEST(SystemObject, TrapperRecordsTheErrorPosition) {
    // The trapper's body opens with the block [error].
    EXPECT_TRUE(gives("f: :system/lexer/trapper first body-of :f", "[error]"));
    // Called with the word error and the position 1, the trapper answers true and keeps 1 in
    // err-pos, as the next check reads.
    EXPECT_TRUE(gives("system/lexer/trapper 'error \"abc\" none 1 none", "true"));
    EXPECT_TRUE(gives("system/lexer/err-pos", "1"));
}

// evaluate_source answers true on success. On failure it answers false and writes a message into
// `failure` that starts with the module's name, followed by the error's heading.
TEST(ModuleLoader, FailuresNameTheModuleAndTheError) {
    std::string failure;
    // Globals set by a module's code stay visible to later evaluation.
    EXPECT_TRUE(modules::evaluate_source("test/ok.zel", "x-loaded: 1 + 1", &failure));
    EXPECT_TRUE(gives("x-loaded", "2"));
    // The unclosed block is a load-time syntax error. The two cases after it fail at run time:
    // division by zero, and a throw with no catch.
    EXPECT_FALSE(modules::evaluate_source("test/syntax.zel", "a: [1 2", &failure));
    EXPECT_NE(failure.find("test/syntax.zel: *** Syntax Error"), std::string::npos) << failure;
    EXPECT_FALSE(modules::evaluate_source("test/error.zel", "1 / 0", &failure));
    EXPECT_NE(failure.find("test/error.zel: *** Math Error"), std::string::npos) << failure;
    EXPECT_FALSE(modules::evaluate_source("test/throw.zel", "throw 1", &failure));
    EXPECT_NE(failure.find("test/throw.zel: *** Throw Error"), std::string::npos) << failure;
    // The stacks are as they were: evaluation goes on.
    EXPECT_TRUE(gives("1 + 1", "2"));
    // An unknown name gives empty text, while a library file that is built in gives its source.
    EXPECT_TRUE(modules::embedded_text("library/none.zel").empty());
    EXPECT_FALSE(modules::embedded_text("library/core.zel").empty());
}

// extract-calls removes the integers from what collect-calls returns, leaving only function names.
// `attempt` is absent from the expected list even though it runs between g and h.
TEST(LibraryCode, CallsOfLibraryFunctionsAreNotListed) {
    // `attempt` and `probe` are between the user's functions and collect-calls.
    EXPECT_TRUE(gives("f: func [] [g] g: func [] [attempt [h]] h: func [] [extract-calls] "
                      "extract-calls: func [/local b] [b: collect-calls copy [] "
                      "remove-each x b [integer? x] b] f",
                      "[extract-calls h g f]"));
}

TEST(LibraryCode, NoTraceEventsInsideLibraryBodies) {
    // probe's own steps are not events; the user's block run by attempt is traced.
    const char* tracer = "r: copy [] t: func [event code offset value ref frame] [append r event] ";
    // The events cover only the call of probe as a whole (fetch, push, call, return). None come
    // from the steps inside probe's body.
    EXPECT_TRUE(gives(std::string(tracer) + "do/trace [probe 1] :t r",
                      "[init enter fetch open fetch push call return expr exit end]"));
    // attempt's body is hidden from the trace, but the user's block [1 + 2] that it runs is user
    // code, so its steps appear.
    libtest::outcome o = run(std::string(tracer) + "do/trace [attempt [1 + 2]] :t r");
    ASSERT_FALSE(o.raised) << o.molded;
    // The inner block's steps are there.
    EXPECT_NE(o.molded.find("enter fetch push fetch open fetch push call return expr exit"),
              std::string::npos)
        << o.molded;
}

TEST(LibraryCode, ErrorsNearTheUsersCode) {
    // `x: 0` runs first, yet the Near line starts at `first 5`, the expression that failed.
    libtest::outcome o = run("x: 0 first 5");
    ASSERT_TRUE(o.raised);
    EXPECT_NE(o.molded.find("*** Near : first 5"), std::string::npos) << o.molded;
    // The error is raised inside library code, but Near shows the user's call of cause-error.
    o = run("cause-error 'script 'invalid-arg [1]");
    EXPECT_NE(o.molded.find("*** Near : cause-error 'script"), std::string::npos) << o.molded;
    // An error in user code that library code runs keeps its own position.
    o = run("probe 1 attempt [y: 1] z: 2 also 1 [first 5]");
    EXPECT_FALSE(o.raised);
    // attempt swallows the first division error. The second, reached through `do`, is reported at
    // `1 / 0` inside f, not at the library's call site.
    o = run("f: func [] [1 / 0] attempt [f] also 1 do [f]");
    ASSERT_TRUE(o.raised);
    EXPECT_NE(o.molded.find("*** Near : 1 / 0"), std::string::npos) << o.molded;
}

TEST(LibraryCode, BodiesStayAvailable) {
    // The body comes back as library source, molded with line breaks and four-space indentation.
    EXPECT_TRUE(gives("body-of :probe", "[\n    print mold :value\n    get/any 'value\n]"));
    EXPECT_TRUE(gives("spec-of :also",
                      "[\n    {Returns the first value, but also evaluates the second}\n"
                      "    value1 [any-type!] value2 [any-type!]\n]"));
    // A user function made from a library body is the user's.
    EXPECT_TRUE(gives("r: copy [] t: func [e c o v [any-type!] f g] [append r e] "
                      "f: func [value] body-of :probe do/trace [f 1] :t "
                      "to logic! find r 'prolog",
                      "true"));
}

} // namespace
} // namespace zel
