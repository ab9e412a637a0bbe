# Filtering in place: records kept as pairs in a list, filtered and summed over the pairs;
# numbers filtered one by one; a text's vowels taken out; the even keys collected.
pairs = []
for i in range(1, 50001):
    pairs += [i, i * 7 % 13]
total = 0
for _ in range(10):
    data = []
    for j in range(0, len(pairs), 2):
        if not pairs[j + 1] > 6:
            data += [pairs[j], pairs[j + 1]]
    for j in range(0, len(data), 2):
        total += data[j + 1]
    total += len(data)
numbers = [i * 31 % 1000 for i in range(1, 200001)]
for _ in range(5):
    kept = [n for n in numbers if not n < 500]
    total += len(kept)
text = "the quick brown fox jumps over a lazy dog " * 2000
text = "".join(c for c in text if c not in "aeiou")
evens = [pairs[j] for j in range(0, len(pairs), 2) if pairs[j + 1] % 2 == 0]
print(total, len(text), len(evens))
