def qsort(b):
    if len(b) <= 1:
        return list(b)
    p = b[0]
    lo = []
    hi = []
    for x in b[1:]:
        (lo if x < p else hi).append(x)
    r = qsort(lo)
    r.append(p)
    r.extend(qsort(hi))
    return r


seed = 7
data = []
for i in range(2000):
    seed = (seed * 1103 + 12345) % 65536
    data.append(seed % 100000)
total = 0
for _ in range(200):
    s = qsort(data)
    total = total + s[0] + s[-1]
print(total)
