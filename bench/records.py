seed = 42


def random_below(n):
    global seed
    seed = (seed * 75 + 74) % 65537
    return seed % n


class Account:
    def __init__(self, id):
        self.id = id
        self.balance = 0
        self.count = 0


class Transaction:
    def __init__(self, kind, source, target, amount):
        self.kind = kind
        self.source = source
        self.target = target
        self.amount = amount


accounts = [Account(i) for i in range(1, 101)]
kinds = ["deposit", "withdraw", "transfer", "interest"]
transactions = []
for i in range(1000):
    kind = kinds[random_below(4)]
    source = random_below(100)
    target = random_below(100)
    amount = 1 + random_below(100)
    transactions.append(Transaction(kind, source, target, amount))


def deposit(t):
    a = accounts[t.target]
    a.balance = a.balance + t.amount
    a.count = a.count + 1


def withdraw(t):
    a = accounts[t.source]
    if a.balance >= t.amount:
        a.balance = a.balance - t.amount
        a.count = a.count + 1


def transfer(t):
    a = accounts[t.source]
    b = accounts[t.target]
    if a.balance >= t.amount:
        a.balance = a.balance - t.amount
        b.balance = b.balance + t.amount
        a.count = a.count + 1
        b.count = b.count + 1


def interest(t):
    a = accounts[t.target]
    a.balance = a.balance + a.balance % 7


handlers = {"deposit": deposit, "withdraw": withdraw, "transfer": transfer, "interest": interest}

for _ in range(1000):
    for t in transactions:
        handler = handlers[t.kind]
        handler(t)

total = 0
count = 0
for a in accounts:
    total = total + a.balance
    count = count + a.count
print(total, count)
