class Walker:
    def __init__(self, x, y, dx, dy):
        self.x, self.y, self.dx, self.dy, self.score = x, y, dx, dy, 0

    def step(self):
        self.x = self.x + self.dx
        self.y = self.y + self.dy
        if self.x < 0:
            self.x, self.dx = 0 - self.x, 0 - self.dx
        if self.x > 999:
            self.x, self.dx = 1998 - self.x, 0 - self.dx
        if self.y < 0:
            self.y, self.dy = 0 - self.y, 0 - self.dy
        if self.y > 999:
            self.y, self.dy = 1998 - self.y, 0 - self.dy

    def near(self, other):
        return abs(self.x - other.x) + abs(self.y - other.y) < 60

    def reward(self, n):
        self.score = self.score + n


walkers = [Walker(i * 37 % 1000, i * 91 % 1000, i % 7 - 3, i % 5 - 2) for i in range(1, 101)]

for _ in range(10000):
    for w in walkers:
        w.step()
    other = walkers[-1]
    for w in walkers:
        if w.near(other):
            w.reward(2)
            other.reward(1)
        other = w

total = 0
for w in walkers:
    total = total + w.score
print(total, walkers[0].x, walkers[-1].y)
