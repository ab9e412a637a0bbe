// port!: making ports from spec objects and the checks of action routing. Spec blocks are
// evaluated, and the actor's functions run, by the interpreter: neither is exercised here.
#include <gtest/gtest.h>

#include "datatypes/handle.hpp"
#include "datatypes/object.hpp"
#include "datatypes/port.hpp"
#include "object_helpers.hpp"

using namespace zel;
using namespace zel::test;

namespace {

// Builds an empty port prototype cell and passes it, with the spec, to the port type's make
// handler through `made`. Every port in these tests is made this way, so each one sees the schemes
// that SetUp installs.
cell make_port(cell spec) {
    cell proto{};
    init_datatype(&proto, type_id::port);
    return made(act::handler<act::slot::make>(type_id::port), type_id::port, proto, spec);
}

class Ports : public kept_values_test {
  protected:
    // Installs three schemes keyed by word. "mem" has an object actor whose only field, `open`, is
    // none. "native" has a handle as its actor. "broken" has an integer as its actor. These cover
    // the actor kinds that make and routing treat differently.
    void SetUp() override {
        kept_values_test::SetUp();
        cell actor = object_of({set_word("open"), none_value()});
        cell scheme = object_of({set_word("name"), word("mem"), set_word("title"), none_value(),
                                 set_word("info"), none_value(), set_word("actor"), actor});
        cell handle_actor;
        handle::init_cell(&handle_actor, 1, 0);
        // The handle cell is passed to keep explicitly, while the objects and the block are built
        // through the helpers.
        keep(handle_actor);
        cell native = object_of({set_word("name"), word("native"), set_word("title"), none_value(),
                                 set_word("info"), none_value(), set_word("actor"), handle_actor});
        cell broken = object_of({set_word("name"), word("broken"), set_word("title"), none_value(),
                                 set_word("info"), none_value(), set_word("actor"), integer(1)});
        cell schemes =
            block_of({word("mem"), scheme, word("native"), native, word("broken"), broken});
        cell prototype =
            object_of({set_word("spec"), none_value(), set_word("scheme"), none_value(),
                       set_word("actor"), none_value(), set_word("awake"), none_value()});
        // The four-field prototype given here sets the shape of every port made afterwards in the
        // fixture.
        port::set_environment(&prototype, nullptr, &schemes);
    }
};

} // namespace

TEST_F(Ports, MakeFromSpecs) {
    cell p = make_port(object_of({set_word("scheme"), word("mem"), set_word("path"), integer(1)}));
    EXPECT_EQ(type_of(&p), type_id::port);
    EXPECT_EQ(object::class_of(&p), object::port_class);
    // Four fields, matching the spec, scheme, actor and awake fields of the prototype installed in
    // SetUp.
    EXPECT_EQ(object::field_count(&p), 4u);
    cell* fields = context::values_base(p.w1);
    EXPECT_EQ(type_of(fields + port::field::spec), type_id::object);
    // The scheme field holds the interned symbol of the spec's scheme word, compared through w2.
    EXPECT_EQ(fields[port::field::scheme].w2, symbol::intern_text("mem"));
    EXPECT_EQ(type_of(fields + port::field::actor), type_id::object);
    // rfind with position 0 is a prefix test. The one-argument mold puts each field on its own
    // indented line, while the second form stays on one line.
    EXPECT_EQ(molded(p).rfind("make port! [\n    spec: make object! [\n", 0), 0u);
    EXPECT_EQ(molded(p, true).rfind("make port! [spec: make object! [", 0), 0u);

    cell spec_object = object_of({set_word("scheme"), word("native")});
    cell native = make_port(spec_object);
    // The spec field refers to the same context (w1) as the object passed in.
    EXPECT_EQ(context::values_base(native.w1)[port::field::spec].w1, spec_object.w1);
    EXPECT_EQ(type_of(context::values_base(native.w1) + port::field::actor), type_id::handle);

    struct bad_case {
        cell spec;
        err::id expected;
    };
    // Failure cases. A scheme that is not a word, or no scheme field at all, raises no-scheme. A
    // word with no entry in the scheme block raises unknown-scheme. An entry whose actor is an
    // integer raises invalid-actor.
    const bad_case cases[] = {
        {object_of({set_word("scheme"), integer(5)}), err::E("access", "no-scheme")},
        {object_of({}), err::E("access", "no-scheme")},
        {object_of({set_word("scheme"), word("nope")}), err::E("access", "unknown-scheme")},
        {object_of({set_word("scheme"), word("broken")}), err::E("access", "invalid-actor")},
    };
    // raised runs the lambda and yields the code of the error it raised, compared with each case's
    // expected id.
    for (const bad_case& c : cases)
        EXPECT_EQ(raised([&] { make_port(c.spec); }), c.expected.code());
}

TEST_F(Ports, RoutingChecks) {
    cell p = make_port(object_of({set_word("scheme"), word("mem")}));
    // The actor has no `swap`, and its `open` is not a function.
    EXPECT_TRUE(raises(err::E("access", "no-port-action"), [&] {
        cell other = integer(1);
        cell target = p;
        // Routing swap to a port looks the action up in the scheme actor; "mem" has no swap field.
        act::handler<act::slot::swap>(type_id::port)(&target, &other);
    }));
    EXPECT_TRUE(raises(err::E("access", "no-port-action"), [&] {
        cell target = p;
        // `open` is present in the actor but holds none, which routing refuses in the same way as
        // a missing field.
        act::handler<act::slot::open>(type_id::port)(&target, {});
    }));
    // A handle! actor is accepted by make but refused by routing.
    cell native = make_port(object_of({set_word("scheme"), word("native")}));
    // The native port is made without error because its handle actor passes make's check, but
    // clearing it raises invalid-port.
    EXPECT_TRUE(raises(err::E("access", "invalid-port"), [&] {
        cell target = native;
        act::handler<act::slot::clear>(type_id::port)(&target);
    }));
}
