-- Matrices as tables of tables: products and a transpose through indexes.
local function make_matrix(n, seed)
  local m = {}
  for i = 1, n do
    local row = {}
    for j = 1, n do row[j] = (i * seed + j) % 10 end
    m[i] = row
  end
  return m
end
local function mul(a, b, n)
  local c = {}
  for i = 1, n do
    local row = {}
    for j = 1, n do
      local s = 0
      for k = 1, n do s = s + a[i][k] * b[k][j] end
      row[j] = s
    end
    c[i] = row
  end
  return c
end
local function transpose(m, n)
  for i = 1, n do
    for j = 1, i - 1 do m[i][j], m[j][i] = m[j][i], m[i][j] end
  end
  return m
end
local n = 60
local a, b = make_matrix(n, 3), make_matrix(n, 7)
local c
for _ = 1, 5 do
  c = mul(a, b, n)
  transpose(c, n)
end
local t = 0
for i = 1, n do t = t + c[i][1] * i + c[1][n - i + 1] end
print(t)
