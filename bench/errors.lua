local seed = 42
local function random_below(n)
    seed = (seed * 75 + 74) % 65537
    return seed % n
end

-- A thousand records of six fields; one field in four is not a number.
local records = {}
for i = 1, 1000 do
    local record = {}
    for j = 1, 6 do
        local n = random_below(100000)
        local kind = random_below(8)
        if kind == 0 then
            record[j] = "x" .. n
        elseif kind == 1 then
            record[j] = n .. "z"
        else
            record[j] = tostring(n)
        end
    end
    records[i] = record
end

-- Raises on a text that is not a whole number, as the other twins' conversions do.
local function convert(text)
    local n = math.tointeger(tonumber(text))
    if not n then error("not a number: " .. text) end
    return n
end

local function to_number(text)
    local ok, n = pcall(convert, text)
    if ok then return n end
    return nil
end

local total, bad, uneven = 0, 0, 0
for _ = 1, 100 do
    for _, record in ipairs(records) do
        local sum, misses = 0, 0
        for _, field in ipairs(record) do
            local n = to_number(field)
            if n then sum = sum + n else misses = misses + 1 end
        end
        bad = bad + misses
        -- A record with no bad field divides by zero.
        local ok, rest = pcall(function() return sum % misses end)
        if ok then total = total + rest else uneven = uneven + 1 end
        total = (total + sum) % 1000003
    end
end
print(total .. " " .. bad .. " " .. uneven)
