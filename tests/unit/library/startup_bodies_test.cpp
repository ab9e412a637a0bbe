// Functions that the library's start-up makes from its decoded modules: a body written out after
// `func`, `function`, `has` or `does` becomes the function's own body as it was decoded (bound in
// place), while a block that is data stays as it was and each function gets a copy of it.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "datatypes/block.hpp"
#include "datatypes/context.hpp"
#include "datatypes/function.hpp"
#include "datatypes/symbol.hpp"
#include "lexer/zelbin.hpp"
#include "runtime/stack.hpp"
#include "tests/unit/library/library_fixture.hpp"
#include "tools/payload_common.hpp"

namespace zel {
namespace {

using namespace libtest;

// Loads the text, serializes it as the build does and decodes it as start-up decodes a module;
// the module's block is put into the global word `module-code`.
void decode_as_module(std::string_view text) {
    outcome loaded = run("module-code: [" + std::string(text) + "]");
    ASSERT_FALSE(loaded.raised) << loaded.molded;
    cell* base = stack::top;
    cell word = context::global_word(symbol::intern_text("module-code"));
    cell* code = stack::push_value(context::word_value_address(&word));
    std::vector<u8> data = zelbin::encode_bytes(code, true);
    payload_tool::name_list names;
    std::vector<u8> indexes = names.indexes(data);
    cell* decoded = block::push_new(1);
    zelbin::module_words words;
    zelbin::decode_module(data.data(), data.size(), decoded, words, indexes);
    ASSERT_EQ(used_units(buffer_of(node_of(decoded))), 1u);
    context::put_word_value(context::global_node(), &word, head_cell(buffer_of(node_of(decoded))));
    stack::top = base;
}

// Evaluates the decoded module as start-up does: the functions it makes are the library's.
void run_as_library() {
    function::making_library = true;
    outcome o = run("do module-code");
    function::making_library = false;
    ASSERT_FALSE(o.raised) << o.molded;
}

TEST(StartupBodies, WrittenOutBodiesAreTakenAsDecodedAndDataIsCopied) {
    struct row {
        const char* module;
        const char* body_literal; // where the body's block lies in the module's code
        bool taken;               // the function's body is that very block
        const char* call;
        const char* result;
    };
    const row rows[] = {
        {"f: func [x] [x * 2]", "pick module-code 4", true, "f 3", "6"},
        {"f: function [x] [y: x + 1 y]", "pick module-code 4", true, "f 3", "4"},
        {"f: has [v] [v: 5 v]", "pick module-code 4", true, "f", "5"},
        {"f: does [7]", "pick module-code 3", true, "f", "7"},
        // A block named first is data: the function binds a copy of it.
        {"b: [x * 3] f: func [x] b", "pick module-code 2", false, "f 3", "9"},
        // A body built at run time is copied too.
        {"f: func [x] compose [x + (4)]", "pick module-code 5", false, "f 3", "7"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.module);
        decode_as_module(r.module);
        run_as_library();
        std::string same = std::string("same? body-of :f ") + r.body_literal;
        EXPECT_TRUE(gives(same, r.taken ? "true" : "false"));
        EXPECT_TRUE(gives(r.call, r.result));
    }
}

TEST(StartupBodies, SharedDataAndFactoriesKeepTheirOwnBindings) {
    // Two functions of different arguments made from one data block: the second one's copy starts
    // from the text's binding (`a` the global word), not from the first function's.
    decode_as_module("a: 10 body: [a + b] f: func [a b] body g: func [b] body "
                     "r: reduce [f 1 2 g 2 body]");
    run_as_library();
    EXPECT_TRUE(gives("r", "[3 12 [a + b]]"));
    EXPECT_TRUE(gives("get first body", "10"));
    // A function that makes functions: the inner body is copied for each one made, during the
    // start-up and after it (a second start-up function taking it in place would be caught).
    decode_as_module("maker: func [] [func [x] [x * 2]] m1: maker m2: maker");
    run_as_library();
    EXPECT_TRUE(gives("m3: maker reduce [m1 1 m2 2 m3 3]", "[2 4 6]"));
    EXPECT_TRUE(gives("same? body-of :m1 body-of :m2", "false"));
    EXPECT_TRUE(gives("mold/flat body-of :maker", "\"[func [x] [x * 2]]\""));
}

} // namespace
} // namespace zel
