local parts = {}
for i = 1, 100000 do
    parts[i] = string.format("item-%d;%d;city %d;the old price, an old tag\n", i, i * 7 % 1000, i % 13)
end
local text = table.concat(parts)
local out = {}
for line in text:gmatch("([^\n]*)\n?") do
    if line ~= "" then
        local fields = {}
        for field in (line .. ";"):gmatch("([^;]*);") do fields[#fields + 1] = field end
        fields[4] = fields[4]:gsub("old", "new")
        out[#out + 1] = string.format("%5s | %s | %s | %s\n", fields[2], fields[1]:upper(), fields[3], fields[4])
    end
end
out = table.concat(out)
print(#out)
io.write(out:sub(1, 112))
