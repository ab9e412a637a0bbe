class Counter:
    def __init__(self, step):
        self.n = 0
        self.step = step

    def bump(self):
        self.n = self.n + self.step

    def scaled(self, k):
        return self.n * k + self.step


total = 0
for i in range(1, 50001):
    c = Counter(i % 5 + 1)
    c.bump()
    c.bump()
    c.bump()
    total = (total * 3 + c.scaled(2) + c.scaled(3)) % 1000003
print(total)
