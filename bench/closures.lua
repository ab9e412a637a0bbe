-- A function made for each value, called once.
local function make_adder(n)
    return function(x) return x + n end
end
local total = 0
for i = 1, 100000 do
    local add = make_adder(i % 1000)
    total = total + add(1)
end
print(total)
-- Functions kept in a table, each called many times.
local fs = {}
for i = 1, 100 do
    fs[#fs + 1] = function(x) return x * i end
end
local s = 0
for k = 1, 3000 do
    for _, f in ipairs(fs) do s = s + f(k) % 1000 end
end
print(s)
-- Functions given to other functions.
local function fold(f, b, acc)
    for _, v in ipairs(b) do acc = f(acc, v) end
    return acc
end
local function map_each_value(f, b)
    local out = {}
    for _, v in ipairs(b) do out[#out + 1] = f(v) end
    return out
end
local values = {}
for i = 1, 1000 do values[i] = i end
local t = 0
for k = 1, 200 do
    t = t + fold(function(a, v) return a + v end, map_each_value(function(v) return v * 2 + 1 end, values), 0)
end
print(t)
