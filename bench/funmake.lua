-- An adder made by a helper for each value, called three times.
local function make_adder(n)
    return function(x) return x + n end
end
local total = 0
for i = 1, 200000 do
    local add = make_adder(i)
    total = (total + add(1) + add(2) + add(3)) % 1000000
end
print(total)
-- A function with a local and a branch made for each value, called five times.
total = 0
for i = 1, 50000 do
    local k = i % 7 + 1
    local scale = function(x)
        local y = x * k
        if y > 20 then return y - 20 else return y end
    end
    for j = 1, 5 do total = total + scale(j) end
end
print(total)
-- Adders kept in a table, each called many times.
local fs = {}
for i = 1, 20 do fs[#fs + 1] = make_adder(i * 3) end
local s = 0
for k = 1, 10000 do
    for _, f in ipairs(fs) do s = s + f(k) % 1000 end
end
print(s)
