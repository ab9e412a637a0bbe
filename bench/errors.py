seed = 42


def random_below(n):
    global seed
    seed = (seed * 75 + 74) % 65537
    return seed % n


# A thousand records of six fields; one field in four is not a number.
records = []
for i in range(1000):
    record = []
    for j in range(6):
        n = random_below(100000)
        kind = random_below(8)
        record.append("x" + str(n) if kind == 0 else str(n) + "z" if kind == 1 else str(n))
    records.append(record)


def to_number(text):
    try:
        return int(text)
    except ValueError:
        return None


total = 0
bad = 0
uneven = 0
for _ in range(100):
    for record in records:
        sum_ = 0
        misses = 0
        for field in record:
            n = to_number(field)
            if n is None:
                misses += 1
            else:
                sum_ += n
        bad += misses
        # A record with no bad field divides by zero.
        try:
            total += sum_ % misses
        except ZeroDivisionError:
            uneven += 1
        total = (total + sum_) % 1000003
print(total, bad, uneven)
