parts = []
for i in range(1, 100001):
    parts.append(f"item-{i};{i * 7 % 1000};city {i % 13};the old price, an old tag\n")
text = "".join(parts)
out = []
for line in text.split("\n"):
    if line:
        fields = line.split(";")
        fields[3] = fields[3].replace("old", "new")
        out.append(f"{fields[1]:>5} | {fields[0].upper()} | {fields[2]} | {fields[3]}\n")
out = "".join(out)
print(len(out))
print(out[:112], end="")
