parts = []
for i in range(1, 1000001):
    parts.append(f"line {i}: {i * 3} items, {i % 97} left, code x{i % 7}\n")
out = "".join(parts)
print(len(out))
print(out[:62], end="")
