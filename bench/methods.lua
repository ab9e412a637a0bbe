local Walker = {x = 0, y = 0, dx = 0, dy = 0, score = 0}
Walker.__index = Walker

function Walker.new(x, y, dx, dy)
    return setmetatable({x = x, y = y, dx = dx, dy = dy, score = 0}, Walker)
end

function Walker:step()
    self.x = self.x + self.dx
    self.y = self.y + self.dy
    if self.x < 0 then self.x, self.dx = 0 - self.x, 0 - self.dx end
    if self.x > 999 then self.x, self.dx = 1998 - self.x, 0 - self.dx end
    if self.y < 0 then self.y, self.dy = 0 - self.y, 0 - self.dy end
    if self.y > 999 then self.y, self.dy = 1998 - self.y, 0 - self.dy end
end

function Walker:near(other)
    return math.abs(self.x - other.x) + math.abs(self.y - other.y) < 60
end

function Walker:reward(n)
    self.score = self.score + n
end

local walkers = {}
for i = 1, 100 do
    walkers[i] = Walker.new(i * 37 % 1000, i * 91 % 1000, i % 7 - 3, i % 5 - 2)
end

for _ = 1, 10000 do
    for _, w in ipairs(walkers) do w:step() end
    local other = walkers[#walkers]
    for _, w in ipairs(walkers) do
        if w:near(other) then
            w:reward(2)
            other:reward(1)
        end
        other = w
    end
end

local total = 0
for _, w in ipairs(walkers) do total = total + w.score end
print(total .. " " .. walkers[1].x .. " " .. walkers[#walkers].y)
