words = "the quick brown fox jumps over the lazy dog and the cat".split()
counts = {}
for _ in range(200000):
    for w in words:
        counts[w] = 1 + counts.get(w, 0)
total = 0
for k, v in counts.items():
    total = total + v
print(len(counts), total, counts["the"])
