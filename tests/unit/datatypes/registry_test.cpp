// Datatype registry: inheritance through parents, slot 8, names, the row-count check, and rows
// built from a handler set.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "datatypes/registry.hpp"

using namespace zel;

namespace {
// The two stubs return different values and are different functions, so a slot lookup can be
// checked by comparing function pointers.
i32 grand_form(cell*, cell*, cell*, i32 limit) {
    return limit - 1;
}
i32 own_mold(cell*, cell*, const act::mold_flags&, cell*, i32 limit, i32) {
    return limit - 2;
}
} // namespace

TEST(Registry, InheritedSlotsResolveThroughParents) {
    // Builds a three-level chain: 55 has no parent and defines form, 56 inherits from 55 and adds
    // its own mold, 54 inherits from 56 with nothing of its own. Lookups for 54 therefore find
    // form two levels up and mold one level up. Compare is defined nowhere in the chain, so it
    // comes back null.
    datatype::register_row(
        action_row{.type = 55, .parent = 0, .name = "grand!", .form = grand_form});
    action_row mid = action_row::inheriting(56, 55, "mid!");
    mid.mold = own_mold;
    datatype::register_row(mid);
    action_row child = action_row::inheriting(54, 56, "event!");
    datatype::register_row(child);
    EXPECT_EQ(act::handler<act::slot::form>(54), &grand_form);
    EXPECT_EQ(act::handler<act::slot::mold>(54), &own_mold);
    EXPECT_EQ(act::handler<act::slot::compare>(54), nullptr);
    EXPECT_EQ(datatype::raw_handler(54, 8), nullptr);
    // 56 is the highest id registered here, even though 54 was registered last.
    EXPECT_EQ(datatype::max_type_id(), 56u);
    EXPECT_EQ(datatype::name_of(54), "event!");
    // short_name drops the trailing "!" of the registered name.
    EXPECT_EQ(datatype::short_name(54), "event");
}

// A handler set whose members lie far apart in slot order, each bound where its name says.
struct sample_handlers {
    static i32 form(cell*, cell*, cell*, i32 limit) { return limit; }
    static i32 length_q(cell*) { return 3; }
    static void rename(cell*, cell*) {}
};

TEST(Registry, HandlerSetsBindBySlotNameAndRowsInheritTheSlotsNamed) {
    // A bare row with parent 55. bind fills only the slots whose names match static members of
    // sample_handlers. inherit marks make and write for lookup through the parent.
    action_row row = action_row::bare(57, 55, "sample!");
    row.bind<sample_handlers>();
    row.inherit<act::slot::make, act::slot::write>();
    EXPECT_EQ(row.form.fn, &sample_handlers::form);
    EXPECT_EQ(row.length_q.fn, &sample_handlers::length_q);
    EXPECT_EQ(row.rename.fn, &sample_handlers::rename);
    // Slots the set does not name stay undefined; the swap slot shares rename's signature.
    EXPECT_EQ(row.mold.fn, nullptr);
    // Binding goes by member name, not by signature, so swap stays unset even though it matches
    // rename's type.
    EXPECT_EQ(row.swap.fn, nullptr);
    EXPECT_TRUE(row.make.inherited && row.write.inherited);
    // Only the slots named to inherit carry the flag. form was bound directly and carries no flag.
    EXPECT_FALSE(row.form.inherited || row.random.inherited || row.read.inherited);
}

TEST(Registry, StartUpTypesHaveNamesAndNoSlotEight) {
    // Types 1 to 53 are the ones present at start-up. Each of them needs a name and leaves slot 8
    // empty.
    for (u32 t = 1; t <= 53; t++) {
        EXPECT_FALSE(datatype::name_of(t).empty()) << t;
        EXPECT_EQ(datatype::raw_handler(t, 8), nullptr) << t;
    }
    EXPECT_EQ(datatype::name_of(type_id::point2d), "point2D!");
}

TEST(Registry, WrongHandlerCountEndsTheProgram) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The child redirects its stdout into the pipe and registers a row with 61 handlers where 62
    // are expected. It reaches _exit(77) only if register_row returns, so exit status 1 shows that
    // the registry ended the process itself.
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        datatype::register_row(61, action_row{.type = 55, .parent = 0, .name = "bad!"});
        _exit(77);
    }
    // Closing the parent's write end lets read reach end of file once the child exits, ending the
    // loop.
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, n);
    int status;
    waitpid(pid, &status, 0);
    EXPECT_EQ(out, "*** Datatype Error: invalid actions count for type: 55\n*** Found: 61\n"
                   "*** Expected: 62\n");
    EXPECT_EQ(WEXITSTATUS(status), 1);
}
