local width = 240
local height = 120
local limit = 200
local chars = " .:-=+*#%@"
local total = 0
local y = 0
while y < height do
    local ci = y * 2.0 / height - 1.0
    local line = {}
    local x = 0
    while x < width do
        local cr = x * 3.0 / width - 2.0
        local zr = 0.0
        local zi = 0.0
        local i = 0
        while i < limit do
            local t = zr * zr - (zi * zi) + cr
            zi = 2.0 * zr * zi + ci
            zr = t
            if zr * zr + (zi * zi) > 4.0 then break end
            i = i + 1
        end
        total = total + i
        line[#line + 1] = chars:sub(i % 10 + 1, i % 10 + 1)
        x = x + 1
    end
    print(table.concat(line))
    y = y + 1
end
print(total)
