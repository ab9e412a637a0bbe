local Account = {}
Account.__index = Account

function Account.new(id)
    return setmetatable({id = id, balance = 0, moves = 0}, Account)
end

function Account:deposit(n)
    self.balance = self.balance + n
    self.moves = self.moves + 1
end

function Account:withdraw(n)
    if n <= self.balance then
        self.balance = self.balance - n
        self.moves = self.moves + 1
    end
end

function Account:worth()
    return self.balance * 2 + self.moves
end

local accounts = {}
for i = 1, 100000 do
    local a = Account.new(i)
    a:deposit(i % 1000)
    a:withdraw(i % 300)
    accounts[#accounts + 1] = a
end

local total = 0
local kept = 0
for _, a in ipairs(accounts) do
    total = total + a:worth()
    if a.moves == 2 then kept = kept + a.id % 7 end
end
print(total .. " " .. kept)
