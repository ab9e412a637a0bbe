// Symbols, contexts and binding, and the word family.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datatypes/actions.hpp"
#include "datatypes/context.hpp"
#include "datatypes/registry.hpp"
#include "datatypes/string_buffer.hpp"
#include "datatypes/symbol.hpp"
#include "datatypes/text_codec.hpp"
#include "datatypes/text_out.hpp"
#include "datatypes/word.hpp"
#include "datatypes/words_rt.hpp"
#include "runtime/errors.hpp"
#include "runtime/memory.hpp"
#include "tests/unit/kept_cells.hpp"
#include "tests/unit/raised.hpp"

using namespace zel;
using test::keep;
using test::raised;

namespace {
// Allocates room for one cell more than given, registers the block cell with keep, and appends the
// cells in order.
cell block_of(std::initializer_list<cell> cells) {
    cell b =
        keep({type_id::block, 0, memory::new_cell_series(static_cast<u32>(cells.size()) + 1), 0});
    for (const cell& c : cells) *memory::append_cell_slot(&b) = c;
    return b;
}
// The symbol goes in w2 and w3 holds context::unbound; binding later fills w1 with the context and
// w3 with the key index, as the tests below read them.
cell word_cell(const char* text, u32 type = type_id::word) {
    return cell{type, 0, symbol::intern_text(text), context::unbound};
}
// Keeps a context that no value names yet.
u32 kept_context(u32 ctx) {
    keep({type_id::object, ctx, 0, 0});
    return ctx;
}
// Roots v and out while molding; mold_typed answers the part of limit left unused, e.g. foo: under
// a limit of 10 leaves 6, handed back through left when asked.
std::string molded(cell v, i32 limit, i32* left = nullptr) {
    gc::root keep_value(&v);
    cell out;
    gc::root keep_out(&out);
    out::new_string(&out);
    i32 l = actions::mold_typed(&v, &out, {}, nullptr, limit, 0);
    if (left) *left = l;
    return utf8::encode_string(&out);
}
} // namespace

TEST(Symbols, LetterCaseFamilies) {
    u32 foo = symbol::intern_text("foo");
    EXPECT_EQ(symbol::intern_text("foo"), foo);
    // Letter-case variants intern as their own symbols whose alias is the lower-case one; the
    // lower-case symbol itself has alias -1 and is its own canonical id.
    u32 upper = symbol::intern_text("FOO");
    u32 mixed = symbol::intern_text("Foo");
    EXPECT_NE(upper, foo);
    EXPECT_EQ(symbol::alias_of(upper), static_cast<i32>(foo));
    EXPECT_EQ(symbol::alias_of(mixed), static_cast<i32>(foo));
    EXPECT_EQ(symbol::alias_of(foo), -1);
    EXPECT_EQ(symbol::canonical_id(mixed), foo);
    u32 before = symbol::count();
    // intern_text_any_case answers the existing lower-case symbol for FOO and interns nothing new,
    // so the count is unchanged.
    EXPECT_EQ(symbol::intern_text_any_case("FOO"), foo);
    EXPECT_EQ(symbol::count(), before);
    // Only ASCII letters fold.
    u32 e = symbol::intern_text("\xC3\xA9"), E = symbol::intern_text("\xC3\x89");
    EXPECT_NE(symbol::canonical_id(e), symbol::canonical_id(E));
    // The cached string holds wide units; the UTF-8 text stays as it was.
    u32 wide = symbol::intern_text("\xE2\x82\xAC");
    series_buffer* b = buffer_of(symbol::cached_string(wide));
    // unit_of 2 means two bytes per unit in the cached string, though the text takes three bytes
    // of UTF-8.
    EXPECT_EQ(unit_of(b), 2u);
    EXPECT_EQ(symbol::text(wide), "\xE2\x82\xAC");
}

TEST(Contexts, BindingAndSelf) {
    test::kept_scope scope;
    // alpha becomes key 0 of the new object context before the body is bound.
    u32 ctx = kept_context(context::new_node(4, {}, nullptr, context::kind::object));
    cell a = word_cell("alpha");
    context::find_or_add_word(ctx, &a);
    cell other = word_cell("beta");
    other.w1 = 77;
    other.w3 = 5;
    cell inner = block_of({word_cell("ALPHA", type_id::get_word)});
    // The paren shares the block's series and differs only in its header; bind_block_words with
    // true reaches into it.
    cell inner_paren = inner;
    inner_paren.header = type_id::paren;
    cell body = block_of({word_cell("alpha"), other, inner_paren, word_cell("self")});
    context::bind_block_words(&body, ctx, true);
    cell* cells = head_cell(buffer_of(body.w2));
    EXPECT_EQ(cells[0].w1, ctx);
    EXPECT_EQ(cells[0].w3, 0u);
    EXPECT_EQ(cells[1].w1, 77u); // a word the context lacks keeps its binding
    EXPECT_EQ(cells[1].w3, 5u);
    EXPECT_EQ(head_cell(buffer_of(cells[2].w2))[0].w1, ctx); // nested, any case
    // self is left with w3 unbound, yet its value address is the context's self cell once that
    // cell holds the object.
    EXPECT_EQ(cells[3].w3, context::unbound);
    cell self_value{type_id::object, ctx, 0, 0};
    *context::self_cell(ctx) = self_value;
    EXPECT_EQ(context::word_value_address(&cells[3]), context::self_cell(ctx));
    // Setting a field through a word marks its key.
    cell v;
    init_integer(&v, 5);
    context::set_word_value(&cells[0], &v);
    EXPECT_TRUE(context::key_word(ctx, 0)->header & cell_flag::changed_key);
    EXPECT_EQ(int_of(context::word_value_address(&cells[0])), 5);
}

TEST(Contexts, SpecsAndStackContexts) {
    test::kept_scope scope;
    cell spec = block_of(
        {word_cell("x"), word_cell("y"), word_cell("X"), word_cell("opt", type_id::refinement)});
    u32 ctx = kept_context(context::new_from_spec(&spec, {.stack = true}, context::kind::function));
    // The refinement opt counts as a key, and X folds onto x.
    EXPECT_EQ(context::key_count(ctx), 3u); // the same word twice gives one key
    // Static so the captureless lambdas given to raised can reach the cells.
    static cell probe;
    probe = *context::key_word(ctx, 0);
    // A key word of this stack context, read here outside any call, raises not-in-context; an
    // unbound word raises no-value.
    EXPECT_EQ(raised([] { context::word_value_address(&probe); }),
              err::E("script", "not-in-context").code());
    static cell unbound;
    unbound = word_cell("nowhere");
    EXPECT_EQ(raised([] { context::word_value_address(&unbound); }),
              err::E("script", "no-value").code());
}

// A spec's words go in as keys by runs, and one at a time where the table must grow (a spec whose
// head is past words that count as keys all the same): each word keeps its place among the keys,
// a letter-case variant of a word before it takes none, and each key names the context.
TEST(Contexts, SpecsOfManyWordsKeepTheirOrder) {
    struct spec_case {
        u32 words, head;
    };
    // The last case sets the head at 60, leaving 60 words before it that must still become keys.
    for (spec_case c : {spec_case{31, 0}, {32, 0}, {33, 0}, {90, 0}, {90, 60}}) {
        SCOPED_TRACE(testing::Message() << c.words << " words, head " << c.head);
        test::kept_scope scope;
        cell spec = block_of({});
        std::vector<std::string> names;
        for (u32 i = 0; i < c.words; i++) {
            names.push_back("key" + std::to_string(i));
            *memory::append_cell_slot(&spec) = word_cell(names.back().c_str());
            // After every seventh word (i = 6, 13, ...) an upper-case refinement of the word three
            // back is added, e.g. KEY3 after key6; none may become a key, so the count stays
            // c.words.
            if (i % 7 == 6) {
                std::string variant = "KEY" + std::to_string(i - 3);
                *memory::append_cell_slot(&spec) = word_cell(variant.c_str(), type_id::refinement);
            }
        }
        set_head_index(&spec, c.head);
        u32 ctx = kept_context(context::new_from_spec(&spec, {.stack = true}, context::kind::function));
        ASSERT_EQ(context::key_count(ctx), c.words);
        for (u32 i = 0; i < c.words; i++) {
            const cell* key = context::key_word(ctx, i);
            // Key i must hold the i-th name, name this context and be found again at index i by
            // find_symbol_index.
            EXPECT_EQ(symbol::text(symbol_of(key)), names[i]);
            EXPECT_EQ(context_node(key), ctx);
            cell w = word_cell(names[i].c_str());
            EXPECT_EQ(context::find_symbol_index(ctx, symbol_of(&w), true), static_cast<i32>(i));
        }
    }
}

TEST(Contexts, GlobalLetterCaseVariantsShareASlot) {
    test::kept_scope scope;
    u32 g = context::global_node();
    cell lower = context::global_word_for(symbol::intern_text("colour"), true);
    u32 keys = context::key_count(g);
    // A global copy for COLOUR adds one key yet lands on colour's slot in w3, and a literal Colour
    // shares that slot while keeping its own spelling.
    cell upper = context::global_word_copy(symbol::intern_text("COLOUR"));
    EXPECT_EQ(context::key_count(g), keys + 1);
    EXPECT_EQ(upper.w3, lower.w3);
    cell literal = word::intern_literal("Colour");
    EXPECT_EQ(literal.w3, lower.w3);
    EXPECT_EQ(symbol::text(literal.w2), "Colour");
    // Storing through an unbound word into an object adds the key.
    u32 obj = kept_context(context::new_node(2, {}, nullptr, context::kind::object));
    cell w = word_cell("fresh");
    cell v;
    init_integer(&v, 9);
    // The store binds w to obj through w1 and writes 9 at values_base plus the new index held in
    // w3.
    context::store_word_value(&w, &v, obj, false);
    EXPECT_EQ(w.w1, obj);
    EXPECT_EQ(int_of(context::values_base(obj) + w.w3), 9);
}

TEST(Words, MoldAndCompare) {
    i32 left;
    // left is the limit less the characters molded: 10 minus 4 for foo: and for 'foo.
    EXPECT_EQ(molded(word_cell("foo", type_id::set_word), 10, &left), "foo:");
    EXPECT_EQ(left, 6);
    EXPECT_EQ(molded(word_cell("foo", type_id::lit_word), 10, &left), "'foo");
    EXPECT_EQ(left, 6);
    EXPECT_EQ(molded(word_cell("foo", type_id::refinement), 10), "/foo");
    EXPECT_EQ(molded(word_cell("foo", type_id::get_word), 10), ":foo");
    EXPECT_EQ(molded(word_cell("foo", type_id::issue), 10), "#foo");
    cell a = word_cell("foo", type_id::lit_word), b = word_cell("FOO", type_id::lit_word);
    // equal ignores letter case while strict_equal does not; same fails for one symbol bound to
    // contexts 1 and 2, and a word is not equal to an issue of the same text.
    EXPECT_TRUE(actions::compare(&a, &b, compare_op::equal));
    EXPECT_FALSE(actions::compare(&a, &b, compare_op::strict_equal));
    cell w1 = word_cell("foo"), w2 = word_cell("foo");
    w1.w1 = 1;
    w2.w1 = 2;
    EXPECT_FALSE(actions::compare(&w1, &w2, compare_op::same));
    cell issue = word_cell("foo", type_id::issue);
    EXPECT_FALSE(actions::compare(&w1, &issue, compare_op::equal));
    // Type names are interned words.
    ASSERT_NE(datatype::word_of(type_id::integer), nullptr);
    EXPECT_EQ(symbol::text(datatype::word_of(type_id::integer)->w2), "integer!");
}
