# A function made for each value, called once.
def make_adder(n):
    return lambda x: x + n
total = 0
for i in range(1, 100001):
    add = make_adder(i % 1000)
    total = total + add(1)
print(total)
# Functions kept in a list, each called many times.
fs = []
for i in range(1, 101):
    fs.append((lambda i: lambda x: x * i)(i))
s = 0
for k in range(1, 3001):
    for f in fs:
        s = s + f(k) % 1000
print(s)
# Functions given to other functions.
def fold(f, b, acc):
    for v in b:
        acc = f(acc, v)
    return acc
def map_each_value(f, b):
    out = []
    for v in b:
        out.append(f(v))
    return out
values = list(range(1, 1001))
t = 0
for k in range(200):
    t = t + fold(lambda a, v: a + v, map_each_value(lambda v: v * 2 + 1, values), 0)
print(t)
