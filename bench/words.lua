local syllables = {"ka", "lo", "mi", "ne", "su", "ta", "ri", "po", "ve", "da", "qu", "zo"}
local vocabulary = {}
for i = 1, 5000 do
    local w = {}
    local k = i
    while k > 0 do
        w[#w + 1] = syllables[k % 12 + 1]
        k = (k - k % 12) // 12
    end
    vocabulary[i] = table.concat(w)
end
local parts = {}
local length = 0
local a, b = 1, 1
while length < 5000000 do
    a = (a * 75 + 74) % 65537
    b = b * 171 % 30269
    local w = vocabulary[(a % 3 == 0) and (a % 5000 + 1) or (b % 50 + 1)]
    parts[#parts + 1] = w
    length = length + #w + 1
end
local text = table.concat(parts, " ")
local counts, distinct = {}, 0
for w in string.gmatch(text, "[^ ]+") do
    local n = counts[w]
    if n then counts[w] = n + 1 else counts[w] = 1 distinct = distinct + 1 end
end
print(#text .. " " .. distinct)
for _, i in ipairs({1, 2, 13, 50, 4999}) do
    local w = vocabulary[i]
    print(w .. " " .. (counts[w] or "none"))
end
