local function qsort(b, from)
  from = from or 1
  if #b - from + 1 <= 1 then
    local c = {}
    for i = from, #b do c[#c + 1] = b[i] end
    return c
  end
  local p = b[from]
  local lo, hi = {}, {}
  for i = from + 1, #b do
    local x = b[i]
    local t = x < p and lo or hi
    t[#t + 1] = x
  end
  local r = qsort(lo)
  r[#r + 1] = p
  for _, v in ipairs(qsort(hi)) do r[#r + 1] = v end
  return r
end

local seed = 7
local data = {}
for i = 1, 2000 do
  seed = (seed * 1103 + 12345) % 65536
  data[#data + 1] = seed % 100000
end
local total = 0
for _ = 1, 200 do
  local s = qsort(data)
  total = total + s[1] + s[#s]
end
print(total)
