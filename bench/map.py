m = {}
for i in range(1, 1000001):
    m[i] = i
s = 0
for i in range(1, 1000001):
    s = s + m[i]
print(s)
