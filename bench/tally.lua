local words = {"the", "quick", "brown", "fox", "jumps", "over", "the", "lazy", "dog", "and", "the", "cat"}
local counts, n = {}, 0
for _ = 1, 200000 do
  for _, w in ipairs(words) do
    local c = counts[w]
    if c == nil then n = n + 1 end
    counts[w] = 1 + (c or 0)
  end
end
local total = 0
for _, v in pairs(counts) do total = total + v end
print(n .. " " .. total .. " " .. counts["the"])
