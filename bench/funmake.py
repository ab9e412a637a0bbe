# An adder made by a helper for each value, called three times.
def make_adder(n):
    return lambda x: x + n
total = 0
for i in range(1, 200001):
    add = make_adder(i)
    total = (total + add(1) + add(2) + add(3)) % 1000000
print(total)
# A function with a local and a branch made for each value, called five times.
def make_scale(k):
    def scale(x):
        y = x * k
        return y - 20 if y > 20 else y
    return scale
total = 0
for i in range(1, 50001):
    k = i % 7 + 1
    scale = make_scale(k)
    for j in range(1, 6):
        total = total + scale(j)
print(total)
# Adders kept in a list, each called many times.
fs = [make_adder(i * 3) for i in range(1, 21)]
s = 0
for k in range(1, 10001):
    for f in fs:
        s = s + f(k) % 1000
print(s)
