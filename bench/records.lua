local seed = 42
local function random_below(n)
    seed = (seed * 75 + 74) % 65537
    return seed % n
end

local accounts = {}
for i = 1, 100 do accounts[i] = {id = i, balance = 0, count = 0} end

local kinds = {"deposit", "withdraw", "transfer", "interest"}
local transactions = {}
for i = 1, 1000 do
    local kind = kinds[1 + random_below(4)]
    local from = 1 + random_below(100)
    local to = 1 + random_below(100)
    local amount = 1 + random_below(100)
    transactions[i] = {kind = kind, from = from, to = to, amount = amount}
end

local handlers = {}
handlers.deposit = function(t)
    local a = accounts[t.to]
    a.balance = a.balance + t.amount
    a.count = a.count + 1
end
handlers.withdraw = function(t)
    local a = accounts[t.from]
    if a.balance >= t.amount then
        a.balance = a.balance - t.amount
        a.count = a.count + 1
    end
end
handlers.transfer = function(t)
    local a = accounts[t.from]
    local b = accounts[t.to]
    if a.balance >= t.amount then
        a.balance = a.balance - t.amount
        b.balance = b.balance + t.amount
        a.count = a.count + 1
        b.count = b.count + 1
    end
end
handlers.interest = function(t)
    local a = accounts[t.to]
    a.balance = a.balance + a.balance % 7
end

for _ = 1, 1000 do
    for _, t in ipairs(transactions) do
        local handler = handlers[t.kind]
        handler(t)
    end
end

local total, count = 0, 0
for _, a in ipairs(accounts) do
    total = total + a.balance
    count = count + a.count
end
print(total .. " " .. count)
