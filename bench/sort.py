numbers = []
a = b = 1
for _ in range(1000000):
    a = (a * 75 + 74) % 65537
    b = b * 171 % 30269
    numbers.append(a * 30269 + b)
numbers.sort()
print(numbers[0], numbers[499999], numbers[-1])
texts = []
for _ in range(200000):
    a = (a * 75 + 74) % 65537
    b = b * 171 % 30269
    texts.append("k" + str(b * 65537 + a))
texts.sort()
print(texts[0], texts[99999], texts[-1])
