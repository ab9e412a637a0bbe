-- Filtering in place: records kept as pairs in a table, filtered and summed over the pairs;
-- numbers filtered one by one; a text's vowels taken out; the even keys collected.
local pairs_ = {}
for i = 1, 50000 do
    pairs_[#pairs_ + 1] = i
    pairs_[#pairs_ + 1] = i * 7 % 13
end
local total = 0
for _ = 1, 10 do
    local data = {}
    for j = 1, #pairs_, 2 do
        if not (pairs_[j + 1] > 6) then
            data[#data + 1] = pairs_[j]
            data[#data + 1] = pairs_[j + 1]
        end
    end
    for j = 1, #data, 2 do total = total + data[j + 1] end
    total = total + #data
end
local numbers = {}
for i = 1, 200000 do numbers[i] = i * 31 % 1000 end
for _ = 1, 5 do
    local kept = {}
    for _, n in ipairs(numbers) do
        if not (n < 500) then kept[#kept + 1] = n end
    end
    total = total + #kept
end
local text = string.rep("the quick brown fox jumps over a lazy dog ", 2000)
text = text:gsub("[aeiou]", "")
local evens = {}
for j = 1, #pairs_, 2 do
    if pairs_[j + 1] % 2 == 0 then evens[#evens + 1] = pairs_[j] end
end
print(total .. " " .. #text .. " " .. #evens)
