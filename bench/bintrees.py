def make_tree(depth):
    return [make_tree(depth - 1), make_tree(depth - 1)] if depth > 0 else []


def check(tree):
    return 1 if not tree else 1 + check(tree[0]) + check(tree[1])


max_depth = 15
print("stretch tree of depth", max_depth + 1, "check:", check(make_tree(max_depth + 1)))
long_lived = make_tree(max_depth)
for depth in range(4, max_depth + 1, 2):
    iterations = 2 ** (max_depth - depth + 2)
    total = 0
    for _ in range(iterations):
        total += check(make_tree(depth))
    print(iterations, "trees of depth", depth, "check:", total)
print("long lived tree of depth", max_depth, "check:", check(long_lived))
