local numbers = {}
local a, b = 1, 1
for i = 1, 1000000 do
    a = (a * 75 + 74) % 65537
    b = b * 171 % 30269
    numbers[i] = a * 30269 + b
end
table.sort(numbers)
print(numbers[1] .. " " .. numbers[500000] .. " " .. numbers[1000000])
local texts = {}
for i = 1, 200000 do
    a = (a * 75 + 74) % 65537
    b = b * 171 % 30269
    texts[i] = "k" .. (b * 65537 + a)
end
table.sort(texts)
print(texts[1] .. " " .. texts[100000] .. " " .. texts[200000])
