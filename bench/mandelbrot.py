width = 240
height = 120
limit = 200
chars = " .:-=+*#%@"
total = 0
y = 0
while y < height:
    ci = y * 2.0 / height - 1.0
    line = []
    x = 0
    while x < width:
        cr = x * 3.0 / width - 2.0
        zr = 0.0
        zi = 0.0
        i = 0
        while i < limit:
            t = zr * zr - (zi * zi) + cr
            zi = 2.0 * zr * zi + ci
            zr = t
            if zr * zr + (zi * zi) > 4.0:
                break
            i = i + 1
        total = total + i
        line.append(chars[i % 10])
        x = x + 1
    print("".join(line))
    y = y + 1
print(total)
