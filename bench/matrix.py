# Matrices as lists of lists: products and a transpose through indexes.
def make_matrix(n, seed):
    return [[(i * seed + j) % 10 for j in range(1, n + 1)] for i in range(1, n + 1)]
def mul(a, b, n):
    c = []
    for i in range(n):
        row = []
        for j in range(n):
            s = 0
            for k in range(n):
                s = s + a[i][k] * b[k][j]
            row.append(s)
        c.append(row)
    return c
def transpose(m, n):
    for i in range(n):
        for j in range(i):
            t = m[i][j]; m[i][j] = m[j][i]; m[j][i] = t
    return m
n = 60
a = make_matrix(n, 3); b = make_matrix(n, 7)
for _ in range(5):
    c = mul(a, b, n)
    transpose(c, n)
t = 0
for i in range(1, n + 1):
    t = t + c[i - 1][0] * i + c[0][n - i]
print(t)
