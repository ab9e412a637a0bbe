local function make_tree(depth)
    if depth > 0 then return {make_tree(depth - 1), make_tree(depth - 1)} end
    return {}
end

local function check(tree)
    if #tree == 0 then return 1 end
    return 1 + check(tree[1]) + check(tree[2])
end

local max_depth = 15
print("stretch tree of depth " .. (max_depth + 1) .. " check: " .. check(make_tree(max_depth + 1)))
local long_lived = make_tree(max_depth)
for depth = 4, max_depth, 2 do
    local iterations = 2 ^ (max_depth - depth + 2) // 1
    local total = 0
    for _ = 1, iterations do total = total + check(make_tree(depth)) end
    print(string.format("%d trees of depth %d check: %d", iterations, depth, total))
end
print("long lived tree of depth " .. max_depth .. " check: " .. check(long_lived))
