// object!: class ids, construct, the copy engine, reflect, mold and form, paths, comparison.
#include <gtest/gtest.h>

#include "datatypes/change_events.hpp"
#include "datatypes/object.hpp"
#include "datatypes/text_codec.hpp"
#include "datatypes/words_rt.hpp"
#include "object_helpers.hpp"

using namespace zel;
using namespace zel::test;

namespace {

using Objects = kept_values_test;

// The object make handler is run through made, which pushes the prototype and spec, reads the
// result back from the prototype's stack slot and restores the stack.
cell make_object(cell proto, cell spec) {
    return made(object::handlers::make, type_id::object, proto, spec);
}

// A datatype cell for object! is passed as the prototype when the new object should start from no
// parent object.
cell object_datatype() {
    cell d;
    return *init_datatype(&d, type_id::object);
}

// The name is interned and the field is looked up by symbol; the tests read the pointer it gives
// back at once.
const cell* field(const cell& o, const char* name) {
    return object::field_value(&o, symbol::intern_text(name));
}

// A function! of spec [/local x] whose body is the block [a]: enough for the copy engine.
cell function_of_a() {
    // The spec is /local x. The body [a] uses a word built by word(), with w1 of 0, so the tests
    // can check whether a copy binds it.
    cell spec = block_of({word("local", type_id::refinement), word("x")});
    cell body = block_of({word("a")});
    u32 ctx = context::new_from_spec(&spec, {.stack = true}, context::kind::function);
    // An object cell over the new context is kept so that the context stays alive; the function
    // cell built below is what refers to it afterwards.
    keep(cell{type_id::object, ctx, 0, 0}); // holds the context until the function does
    // The side series has five unset cells, and its tail is moved to the end so that all five
    // count as used. Slot 0 holds the body, and the copy test expects slot 2 to remain unset.
    u32 side = memory::new_unset_cell_series(5);
    buffer_of(side)->tail = buffer_of(side)->head + 5 * sizeof(cell);
    head_cell(buffer_of(side))[0] = body;
    // The function cell holds its context in w1, the spec series in w2 and the side series in w3.
    // The context's self cell is set to it below.
    cell fn{type_id::function, ctx, spec.w2, side};
    *context::self_cell(ctx) = fn;
    return keep(fn);
}

// The reflect handler writes its result over o in place, so the local copy is returned and kept.
cell reflect(cell o, u32 field_symbol) {
    object::handlers::reflect(&o, field_symbol);
    return keep(o);
}

} // namespace

TEST_F(Objects, ClassIds) {
    cell empty = make_object(object_datatype(), block_of({}));
    cell other = make_object(object_datatype(), block_of({}));
    // Newly made objects get class ids above 1000000, and each later object gets a larger id.
    EXPECT_GT(object::class_of(&empty), 1000000);
    EXPECT_GT(object::class_of(&other), object::class_of(&empty));
    // A prototype and a spec that adds no word keep the prototype's class.
    cell proto = object_of({set_word("a"), integer(1)});
    cell kept = make_object(proto, block_of({}));
    EXPECT_EQ(object::class_of(&kept), object::class_of(&proto));
    cell same_words = object_of({set_word("a"), integer(2)});
    cell merged = make_object(proto, same_words);
    EXPECT_EQ(object::class_of(&merged), object::class_of(&proto));
    EXPECT_EQ(int_of(field(merged, "a")), 2);
    cell more_words = object_of({set_word("b"), integer(3)});
    cell extended = make_object(proto, more_words);
    EXPECT_NE(object::class_of(&extended), object::class_of(&proto));
    EXPECT_EQ(object::field_count(&extended), 2u);
    EXPECT_EQ(int_of(field(extended, "a")), 1);
    // The self cell always holds the object as it is.
    EXPECT_EQ(context::self_cell(extended.w1)->w2, extended.w2);
    // A spec that is not a block, here an integer, must raise malconstruct.
    EXPECT_TRUE(raises(err::E("syntax", "malconstruct"),
                       [&] { make_object(object_datatype(), integer(5)); }));
}

// A third argument of false converts words such as on, yes, OFF and none into values, while true
// keeps them as words. A run of set-words shares the one value that follows the run, so a and b
// both get `on`; c, with nothing after it, gets none.
TEST_F(Objects, ConstructRunsOfSetWords) {
    cell spec = block_of({set_word("a"), set_word("b"), word("on"), set_word("c")});
    // new_from_proto leaves its result on the data stack, so the stack top is saved here and put
    // back after both calls.
    cell* base = stack::top;
    cell converted = *object::new_from_proto(&spec, nullptr, false);
    keep(converted);
    cell kept = *object::new_from_proto(&spec, nullptr, true);
    stack::top = base;
    keep(kept);
    for (const char* name : {"a", "b"}) {
        EXPECT_EQ(type_of(field(converted, name)), type_id::logic);
        EXPECT_EQ(field(converted, name)->w1, 1u);
        EXPECT_EQ(type_of(field(kept, name)), type_id::word);
    }
    EXPECT_EQ(type_of(field(converted, "c")), type_id::none);
    cell words = block_of({set_word("t"), word("yes"), set_word("f"), word("OFF"), set_word("n"),
                           word("none"), set_word("w"), word("maybe")});
    base = stack::top;
    cell o = *object::new_from_proto(&words, nullptr, false);
    stack::top = base;
    keep(o);
    EXPECT_EQ(field(o, "t")->w1, 1u);
    EXPECT_EQ(type_of(field(o, "f")), type_id::logic);
    EXPECT_EQ(field(o, "f")->w1, 0u);
    EXPECT_EQ(type_of(field(o, "n")), type_id::none);
    EXPECT_EQ(type_of(field(o, "w")), type_id::word);
}

TEST_F(Objects, CopyShallowDeepAndFunctions) {
    cell o =
        object_of({set_word("a"), integer(1), set_word("items"),
                   block_of({integer(1), block_of({integer(2)})}), set_word("f"), function_of_a()});
    cell* base = stack::top;
    // A shallow copy gets a new context but keeps the source's class, and its block field still
    // shares the source's series. The deep copy gets new series at every level, the nested block
    // included.
    cell shallow = *object::push_copy(&o, false, nullptr, false);
    cell deep = *object::push_copy(&o, true, nullptr, false);
    stack::top = base;
    keep(shallow);
    keep(deep);
    EXPECT_NE(shallow.w1, o.w1);
    EXPECT_EQ(object::class_of(&shallow), object::class_of(&o));
    EXPECT_EQ(field(shallow, "items")->w2, field(o, "items")->w2);
    cell deep_items = *field(deep, "items");
    EXPECT_NE(deep_items.w2, field(o, "items")->w2);
    EXPECT_NE(block_at(deep_items, 1)->w2, block_at(*field(o, "items"), 1)->w2);
    // The function is re-made for each copy: its body word `a` now means the copy's field.
    for (const cell& copy : {shallow, deep}) {
        cell f = *field(copy, "f");
        EXPECT_EQ(type_of(&f), type_id::function);
        EXPECT_NE(f.w1, field(o, "f")->w1);
        EXPECT_EQ(f.w2, field(o, "f")->w2); // the same spec
        cell body = head_cell(buffer_of(f.w3))[0];
        EXPECT_NE(body.w2, head_cell(buffer_of(field(o, "f")->w3))[0].w2);
        EXPECT_EQ(block_at(body, 0)->w1, copy.w1);
        EXPECT_EQ(type_of(head_cell(buffer_of(f.w3)) + 2), type_id::unset);
        EXPECT_EQ(context::self_cell(f.w1)->w1, f.w1);
    }
    // The source's own function is untouched.
    cell source_body = head_cell(buffer_of(field(o, "f")->w3))[0];
    // The source's body word still has w1 of 0, as word() made it, so copying never rebinds the
    // original.
    EXPECT_EQ(block_at(source_body, 0)->w1, 0u);

    // A function whose side series has none in place of a body block must make the copy raise
    // bad-func-def.
    cell bodiless = function_of_a();
    head_cell(buffer_of(bodiless.w3))[0] = none_value();
    cell broken = object_of({set_word("f"), bodiless});
    EXPECT_TRUE(raises(err::E("script", "bad-func-def"),
                       [&] { object::push_copy(&broken, false, nullptr, false); }));
    // Copying an object with a /part argument is refused with invalid-refine-arg.
    cell part = integer(1);
    cell out;
    EXPECT_TRUE(raises(err::E("script", "invalid-refine-arg"),
                       [&] { object::handlers::copy(&o, &out, &part, false, nullptr); }));
}

TEST_F(Objects, CopyWithTypesStopsAtCycles) {
    cell o = object_of({set_word("me"), none_value(), set_word("items"), block_of({integer(1)})});
    // The first field is set to the object itself, which makes a cycle.
    context::values_base(o.w1)[0] = o;
    cell types;
    init_datatype(&types, type_id::block);
    cell* base = stack::top;
    // With only block! in the type filter, the deep copy copies the block field but leaves the
    // self-referring object field pointing at the original, so the cycle is never followed. With
    // object! in the filter, the copy follows the cycle and must raise no-cycle.
    cell copy = *object::push_copy(&o, true, &types, false);
    stack::top = base;
    keep(copy);
    EXPECT_NE(field(copy, "items")->w2, field(o, "items")->w2);
    EXPECT_EQ(field(copy, "me")->w1, o.w1); // objects are not in the filter
    cell objects;
    init_datatype(&objects, type_id::object);
    EXPECT_TRUE(raises(err::E("internal", "no-cycle"),
                       [&] { object::push_copy(&o, true, &objects, false); }));
}

TEST_F(Objects, Reflect) {
    cell o =
        object_of({set_word("a"), word("x"), set_word("p"), block_of({word("y")}, type_id::path)});
    // In the words block, the second word is bound to o's context with index 1 in w3. The values
    // block keeps the word value as a word.
    cell class_id = reflect(o, sym::class_);
    EXPECT_EQ(int_of(&class_id), object::class_of(&o));
    cell words = reflect(o, sym::words);
    ASSERT_EQ(block_length(words), 2u);
    EXPECT_EQ(block_at(words, 1)->w1, o.w1);
    EXPECT_EQ(block_at(words, 1)->w3, 1u);
    cell values = reflect(o, sym::values);
    EXPECT_EQ(type_of(block_at(values, 0)), type_id::word);
    // The body pairs a set-word, which carries a new-line mark, with a value that is quoted where
    // needed: a word value becomes a lit-word and a path becomes a lit-path. An empty object gives
    // an empty body.
    cell body = reflect(o, sym::body_field);
    ASSERT_EQ(block_length(body), 4u);
    EXPECT_EQ(type_of(block_at(body, 0)), type_id::set_word);
    EXPECT_TRUE(cell_ops::has_newline(block_at(body, 0)));
    EXPECT_EQ(type_of(block_at(body, 1)), type_id::lit_word);
    EXPECT_EQ(type_of(block_at(body, 3)), type_id::lit_path);
    EXPECT_EQ(block_length(reflect(object_of({}), sym::body_field)), 0u);
    EXPECT_EQ(reflect(o, sym::events_q).w1, 0u);
    EXPECT_EQ(reflect(o, sym::owner).w1, 0u);
    // Assignment through a word marks the field; `modify` clears the marks.
    cell a = *context::key_word(o.w1, 0);
    cell v = integer(5);
    context::set_word_value(&a, &v);
    cell changed = reflect(o, sym::changed);
    ASSERT_EQ(block_length(changed), 1u);
    EXPECT_EQ(block_at(changed, 0)->w2, a.w2);
    cell field_word = word("changed");
    cell value = integer(1);
    EXPECT_TRUE(raises(err::E("script", "invalid-arg"), [&] {
        cell t = o;
        act::handler<act::slot::modify>(type_id::object)(&t, &field_word, &value, false);
    }));
    cell none = none_value();
    cell t = o;
    act::handler<act::slot::modify>(type_id::object)(&t, &field_word, &none, false);
    EXPECT_EQ(block_length(reflect(o, sym::changed)), 0u);
    EXPECT_TRUE(raises(err::E("internal", "not-done"), [&] { reflect(o, sym::spec); }));
}

// Mold wraps the fields in "make object! [...]" and indents each field four spaces per nesting
// level. /only drops the wrapper and /flat keeps everything on one line; form gives the same text
// as mold/only.
TEST_F(Objects, MoldAndForm) {
    cell two = object_of({set_word("a"), integer(1), set_word("b"), word("x")});
    EXPECT_EQ(molded(two), "make object! [\n    a: 1\n    b: 'x\n]");
    EXPECT_EQ(molded(two, true), "a: 1\nb: 'x");
    EXPECT_EQ(molded(two, false, false, true), "make object! [a: 1 b: 'x]");
    EXPECT_EQ(formed(two), "a: 1\nb: 'x");
    EXPECT_EQ(molded(object_of({})), "make object! []");
    cell nested = object_of(
        {set_word("inner"), object_of({set_word("c"), integer(3)}), set_word("d"), integer(4)});
    EXPECT_EQ(molded(nested),
              "make object! [\n    inner: make object! [\n        c: 3\n    ]\n    d: 4\n]");
    // The handler fields show only with /all.
    cell handled = object_of({set_word("on-change*"), integer(0), set_word("v"), integer(1)});
    EXPECT_EQ(molded(handled), "make object! [\n    v: 1\n]");
    EXPECT_EQ(molded(handled, false, true), "make object! [\n    on-change*: 0\n    v: 1\n]");
}

TEST_F(Objects, MoldCyclesAndBudget) {
    cell o = object_of({set_word("self-ref"), none_value(), set_word("n"), integer(7)});
    // A field holding its own object is written as "make object! [...]" rather than molded again,
    // and both mold and form stop there.
    context::values_base(o.w1)[0] = o;
    EXPECT_EQ(molded(o), "make object! [\n    self-ref: make object! [...]\n    n: 7\n]");
    EXPECT_EQ(formed(o), "self-ref: make object! [...]\nn: 7");
    // The writer stops once the /part budget is spent.
    cell many = object_of(
        {set_word("a"), integer(1), set_word("b"), integer(2), set_word("c"), integer(3)});
    cell part = integer(10);
    cell out;
    out::new_string(&out);
    keep(out);
    // With a /part of 10 and a limit of 10, the returned budget drops below 1 before the third
    // field, so "c:" is never written.
    i32 left = actions::mold_typed(&many, &out, {.flat = true}, &part, 10, 0);
    std::string text = utf8::encode_string(&out);
    EXPECT_LT(left, 1);
    EXPECT_EQ(text.find("c:"), std::string::npos);
}

TEST_F(Objects, Compare) {
    // The tests use op 0 for equality by value, compare_op::same for identity, and 3 for ordering.
    // In the results, 0 means equal, -1 and 1 give the order, and -2 means a different type.
    auto cmp = [](cell a, cell b, i32 op) { return actions::compare_three_way(&a, &b, op); };
    cell a = object_of({set_word("x"), integer(1)});
    cell same_shape = object_of({set_word("x"), integer(1)});
    cell bigger = object_of({set_word("x"), integer(2)});
    cell wider = object_of({set_word("x"), integer(1), set_word("y"), integer(1)});
    EXPECT_EQ(cmp(a, a, 0), 0);
    EXPECT_EQ(cmp(a, same_shape, 0), 0);
    // Two distinct objects with equal fields are equal by value but not the same object, so the
    // check for sameness answers -1.
    EXPECT_EQ(cmp(a, same_shape, compare_op::same), -1);
    EXPECT_EQ(cmp(a, bigger, 3), -1);
    // When values tie, a wider object sorts after a narrower one, whichever side it is on.
    EXPECT_EQ(cmp(a, wider, 3), -1);
    EXPECT_EQ(cmp(wider, a, 3), 1);
    EXPECT_EQ(cmp(a, integer(1), 0), -2);
    cell f = object_of({set_word("x"), cell{type_id::float_, 0, 0, 0}});
    set_float_payload(context::values_base(f.w1), 1.0);
    EXPECT_EQ(cmp(a, f, 0), 0); // integer! and float! values compare by value
    // Objects that contain themselves compare without recursing forever.
    cell p = object_of({set_word("me"), none_value()});
    cell q = object_of({set_word("me"), none_value()});
    context::values_base(p.w1)[0] = p;
    context::values_base(q.w1)[0] = q;
    EXPECT_EQ(cmp(p, q, 0), 0);
}

TEST_F(Objects, PathsSelectAndPut) {
    cell o = object_of({set_word("a"), integer(1), set_word("u"), integer(0)});
    init_unset(context::values_base(o.w1) + 1);
    cell key = word("A");
    path_step get;
    // Lookup ignores case ("A" finds a) and stores the binding in the key cell: the context in w1
    // and the field index 0 in w3.
    EXPECT_EQ(int_of(object::handlers::eval_path(&o, &key, nullptr, get)), 1);
    EXPECT_EQ(key.w1, o.w1); // the lookup is kept in the element
    EXPECT_EQ(key.w3, 0u);
    cell missing = word("zz");
    path_step last;
    last.last = true;
    // A missing word raises invalid-path when it is the last step and unset-path otherwise; an
    // unset field also gives unset-path, and an integer element gives invalid-path.
    EXPECT_TRUE(raises(err::E("script", "invalid-path"),
                       [&] { object::handlers::eval_path(&o, &missing, nullptr, last); }));
    EXPECT_TRUE(raises(err::E("script", "unset-path"),
                       [&] { object::handlers::eval_path(&o, &missing, nullptr, get); }));
    cell unset_field = word("u");
    EXPECT_TRUE(raises(err::E("script", "unset-path"),
                       [&] { object::handlers::eval_path(&o, &unset_field, nullptr, get); }));
    cell number = integer(3);
    EXPECT_TRUE(raises(err::E("script", "invalid-path"),
                       [&] { object::handlers::eval_path(&o, &number, nullptr, get); }));
    cell nine = integer(9);
    // Giving a value as the third argument sets the field instead of reading it.
    object::handlers::eval_path(&o, &key, &nine, get);
    EXPECT_EQ(int_of(field(o, "a")), 9);

    // select writes its result into its first argument, so it works on a copy of o and the result
    // is read back from that copy.
    auto select = [&](cell element) {
        cell s = o;
        return *object::handlers::select(&s, &element, {});
    };
    cell found = select(word("a"));
    cell absent = select(word("zz"));
    EXPECT_EQ(int_of(&found), 9);
    EXPECT_EQ(type_of(&absent), type_id::none);
    EXPECT_TRUE(raises(err::E("script", "invalid-type"), [&] { select(integer(1)); }));
    // put only changes fields that already exist: a missing word raises invalid-path, and an
    // integer key raises invalid-key-type.
    auto put = act::handler<act::slot::put>(type_id::object);
    cell five = integer(5);
    cell target = o;
    cell a = word("a");
    put(&target, &a, &five, false);
    EXPECT_EQ(int_of(field(o, "a")), 5);
    EXPECT_TRUE(raises(err::E("script", "invalid-path"), [&] {
        cell m = word("zz");
        put(&target, &m, &five, false);
    }));
    EXPECT_TRUE(raises(err::E("script", "invalid-key-type"), [&] {
        cell k = integer(1);
        put(&target, &k, &five, false);
    }));
}
