def bottom_up(d):
    return (bottom_up(d - 1), bottom_up(d - 1)) if d > 0 else (None, None)


def check(t):
    return 1 if t[0] is None else 1 + check(t[0]) + check(t[1])


max_depth = 16
print("stretch tree of depth", max_depth + 1, "check:", check(bottom_up(max_depth + 1)))
long_lived = bottom_up(max_depth)
d = 4
while d <= max_depth:
    iterations = 2 ** (max_depth - d + 2)
    n = 0
    for _ in range(iterations):
        n = n + check(bottom_up(d))
    print(iterations, "trees of depth", d, "check:", n)
    d = d + 2
print("long lived tree of depth", max_depth, "check:", check(long_lived))
