import functools

seed = 1


def rnd(n):
    global seed
    seed = (seed * 1103 + 12345) % 65536
    return seed % n


total = 0
for _ in range(300):
    b = []
    for i in range(200):
        b.insert(0, rnd(1000))
    b.sort(key=functools.cmp_to_key(lambda a, c: -1 if a > c else (1 if c > a else 0)))
    total = total + b[0]
    u = list(dict.fromkeys(b))
    total = total + len(u)
    while b:
        x = b.pop(0)
        if x > 500:
            total = total + 1
    if 7 in u:
        total = total + 1
print(total)
