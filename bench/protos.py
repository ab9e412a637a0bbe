class Account:
    def __init__(self, id):
        self.id, self.balance, self.moves = id, 0, 0

    def deposit(self, n):
        self.balance = self.balance + n
        self.moves = self.moves + 1

    def withdraw(self, n):
        if n <= self.balance:
            self.balance = self.balance - n
            self.moves = self.moves + 1

    def worth(self):
        return self.balance * 2 + self.moves


accounts = []
for i in range(1, 100001):
    a = Account(i)
    a.deposit(i % 1000)
    a.withdraw(i % 300)
    accounts.append(a)

total = 0
kept = 0
for a in accounts:
    total = total + a.worth()
    if a.moves == 2:
        kept = kept + a.id % 7
print(total, kept)
