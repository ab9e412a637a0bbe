local function bottom_up(d)
    if d > 0 then return {bottom_up(d - 1), bottom_up(d - 1)} else return {false, false} end
end

local function check(t)
    if not t[1] then return 1 else return 1 + check(t[1]) + check(t[2]) end
end

local max_depth = 16
print("stretch tree of depth " .. (max_depth + 1) .. " check: " .. check(bottom_up(max_depth + 1)))
local long_lived = bottom_up(max_depth)
local d = 4
while d <= max_depth do
    local iterations = 2 ^ (max_depth - d + 2) // 1
    local n = 0
    for _ = 1, iterations do n = n + check(bottom_up(d)) end
    print(string.format("%d trees of depth %d check: %d", iterations, d, n))
    d = d + 2
end
print("long lived tree of depth " .. max_depth .. " check: " .. check(long_lived))
