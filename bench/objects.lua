local Counter = {}
Counter.__index = Counter

function Counter.new(step)
    return setmetatable({n = 0, step = step}, Counter)
end

function Counter:bump()
    self.n = self.n + self.step
end

function Counter:scaled(k)
    return self.n * k + self.step
end

local total = 0
for i = 1, 50000 do
    local c = Counter.new(i % 5 + 1)
    c:bump()
    c:bump()
    c:bump()
    total = (total * 3 + c:scaled(2) + c:scaled(3)) % 1000003
end
print(total)
