local parts = {}
for i = 1, 1000000 do
    parts[i] = string.format("line %d: %d items, %d left, code x%d\n", i, i * 3, i % 97, i % 7)
end
local out = table.concat(parts)
print(#out)
io.write(out:sub(1, 62))
