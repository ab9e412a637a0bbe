local seed = 1
local function rnd(n)
  seed = (seed * 1103 + 12345) % 65536
  return seed % n
end

local total = 0
for _ = 1, 300 do
  local b = {}
  for _ = 1, 200 do table.insert(b, 1, rnd(1000)) end
  table.sort(b, function(a, c) return a > c end)
  total = total + b[1]
  local u, seen = {}, {}
  for _, v in ipairs(b) do
    if not seen[v] then seen[v] = true; u[#u + 1] = v end
  end
  total = total + #u
  while #b > 0 do
    local x = table.remove(b, 1)
    if x > 500 then total = total + 1 end
  end
  for _, v in ipairs(u) do if v == 7 then total = total + 1 break end end
end
print(total)
