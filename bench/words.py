syllables = ["ka", "lo", "mi", "ne", "su", "ta", "ri", "po", "ve", "da", "qu", "zo"]
vocabulary = []
for i in range(1, 5001):
    w = []
    k = i
    while k > 0:
        w.append(syllables[k % 12])
        k = (k - k % 12) // 12
    vocabulary.append("".join(w))
parts = []
length = 0
a = b = 1
while length < 5000000:
    a = (a * 75 + 74) % 65537
    b = b * 171 % 30269
    w = vocabulary[a % 5000 if a % 3 == 0 else b % 50]
    parts.append(w)
    length += len(w) + 1
text = " ".join(parts)
counts = {}
for w in text.split(" "):
    n = counts.get(w)
    if n:
        counts[w] = n + 1
    else:
        counts[w] = 1
print(len(text), len(counts))
for i in (1, 2, 13, 50, 4999):
    w = vocabulary[i - 1]
    print(w, counts.get(w, "none"))
