-- The benchmark suite in Lua, the same programs as bench/smalltalk/suite.st.
--   lua5.4 suite.lua NAME SIZE      prints the program's checksum
local here = arg[0]:match("^(.*)/") or "."
INTERPRETER_LIBRARY = true
local interp = dofile(here .. "/interpreter.lua")

local P = {}

function P.fib(n) return interp.fib(n) end
function P.sieve(reps) return interp.sieve(reps) end
function P.sched(n) return interp.sched(n) end

function P.mandelbrot(size)
  local inside = 0
  for y = 0, size - 1 do
    local ci = 2.0 * y / size - 1.0
    for x = 0, size - 1 do
      local cr = 2.0 * x / size - 1.5
      local zr, zi, i = 0.0, 0.0, 0
      while i < 50 and zr * zr + zi * zi <= 4.0 do
        local t = zr * zr - zi * zi + cr
        zi = 2.0 * zr * zi + ci
        zr = t
        i = i + 1
      end
      if i == 50 then inside = inside + 1 end
    end
  end
  return inside
end

-- n-body: bodies with accessor methods, as the Smalltalk version.
local Body = {} Body.__index = Body
local PI = 3.141592653589793
local SOLAR_MASS = 4.0 * PI * PI
local PER_YEAR = 365.24
function Body.new(x, y, z, vx, vy, vz, mass)
  return setmetatable({x = x, y = y, z = z, vx = vx * PER_YEAR, vy = vy * PER_YEAR,
                       vz = vz * PER_YEAR, mass = mass * SOLAR_MASS}, Body)
end
function Body:getX() return self.x end function Body:setX(v) self.x = v end
function Body:getY() return self.y end function Body:setY(v) self.y = v end
function Body:getZ() return self.z end function Body:setZ(v) self.z = v end
function Body:getVx() return self.vx end function Body:setVx(v) self.vx = v end
function Body:getVy() return self.vy end function Body:setVy(v) self.vy = v end
function Body:getVz() return self.vz end function Body:setVz(v) self.vz = v end
function Body:getMass() return self.mass end

local function solarSystem()
  local bodies = {
    Body.new(0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0),
    Body.new(4.84143144246472090, -1.16032004402742839, -1.03622044471123109e-01,
             1.66007664274403694e-03, 7.69901118419740425e-03, -6.90460016972063023e-05,
             9.54791938424326609e-04),
    Body.new(8.34336671824457987, 4.12479856412430479, -4.03523417114321381e-01,
             -2.76742510726862411e-03, 4.99852801234917238e-03, 2.30417297573763929e-05,
             2.85885980666130812e-04),
    Body.new(1.28943695621391310e1, -1.51111514016986312e1, -2.23307578892655734e-01,
             2.96460137564761618e-03, 2.37847173959480950e-03, -2.96589568540237556e-05,
             4.36624404335156298e-05),
    Body.new(1.53796971148509165e1, -2.59193146099879641e1, 1.79258772950371181e-01,
             2.68067772490389322e-03, 1.62824170038242295e-03, -9.51592254519715870e-05,
             5.15138902046611451e-05),
  }
  local px, py, pz = 0.0, 0.0, 0.0
  for _, b in ipairs(bodies) do
    px = px + b:getVx() * b:getMass()
    py = py + b:getVy() * b:getMass()
    pz = pz + b:getVz() * b:getMass()
  end
  local sun = bodies[1]
  sun.vx = -px / SOLAR_MASS
  sun.vy = -py / SOLAR_MASS
  sun.vz = -pz / SOLAR_MASS
  return bodies
end

local function advance(bodies, dt)
  local n = #bodies
  for i = 1, n do
    local a = bodies[i]
    for j = i + 1, n do
      local b = bodies[j]
      local dx = a:getX() - b:getX()
      local dy = a:getY() - b:getY()
      local dz = a:getZ() - b:getZ()
      local distance = math.sqrt(dx * dx + dy * dy + dz * dz)
      local mag = dt / (distance * distance * distance)
      a:setVx(a:getVx() - dx * b:getMass() * mag)
      a:setVy(a:getVy() - dy * b:getMass() * mag)
      a:setVz(a:getVz() - dz * b:getMass() * mag)
      b:setVx(b:getVx() + dx * a:getMass() * mag)
      b:setVy(b:getVy() + dy * a:getMass() * mag)
      b:setVz(b:getVz() + dz * a:getMass() * mag)
    end
  end
  for _, body in ipairs(bodies) do
    body:setX(body:getX() + dt * body:getVx())
    body:setY(body:getY() + dt * body:getVy())
    body:setZ(body:getZ() + dt * body:getVz())
  end
end

local function energy(bodies)
  local e = 0.0
  local n = #bodies
  for i = 1, n do
    local a = bodies[i]
    e = e + 0.5 * a:getMass() * (a:getVx() * a:getVx() + a:getVy() * a:getVy() + a:getVz() * a:getVz())
    for j = i + 1, n do
      local b = bodies[j]
      local dx = a:getX() - b:getX()
      local dy = a:getY() - b:getY()
      local dz = a:getZ() - b:getZ()
      e = e - a:getMass() * b:getMass() / math.sqrt(dx * dx + dy * dy + dz * dz)
    end
  end
  return e
end

function P.nbody(steps)
  local bodies = solarSystem()
  for _ = 1, steps do advance(bodies, 0.01) end
  local v = -energy(bodies) * 1.0e9
  return math.floor(v)
end

local function swap(v, i, j) v[i], v[j] = v[j], v[i] end
local function permute(n, v)
  if n == 0 then return 0 end
  local count = 1 + permute(n - 1, v)
  for i = n - 1, 1, -1 do
    swap(v, n, i)
    count = count + 1 + permute(n - 1, v)
    swap(v, n, i)
  end
  return count
end
function P.permute(reps)
  local count = 0
  for _ = 1, reps do count = count + permute(6, {0, 0, 0, 0, 0, 0}) end
  return count
end

local function filled(n, v) local t = {} for i = 1, n do t[i] = v end return t end
local function place(c, rows, maxs, mins, placed)
  for r = 1, 8 do
    if rows[r] and maxs[c + r - 1] and mins[c - r + 8] then
      placed[c] = r
      rows[r] = false; maxs[c + r - 1] = false; mins[c - r + 8] = false
      if c == 8 then return true end
      if place(c + 1, rows, maxs, mins, placed) then return true end
      rows[r] = true; maxs[c + r - 1] = true; mins[c - r + 8] = true
    end
  end
  return false
end
function P.queens(reps)
  local found = 0
  for _ = 1, reps do
    for _ = 1, 10 do
      if place(1, filled(8, true), filled(16, true), filled(16, true), filled(8, 0)) then found = found + 1 end
    end
  end
  return found
end

local Disk = {} Disk.__index = Disk
function Disk.new(size) return setmetatable({size = size, next = nil}, Disk) end
local function push(disk, pile, piles)
  local top = piles[pile]
  if top ~= nil and disk.size >= top.size then error("cannot put a big disk on a smaller one") end
  disk.next = top
  piles[pile] = disk
end
local function pop(pile, piles)
  local top = piles[pile]
  piles[pile] = top.next
  top.next = nil
  return top
end
local function move(n, a, b, piles)
  if n == 1 then push(pop(a, piles), b, piles) return 1 end
  local other = 6 - a - b
  local moves = move(n - 1, a, other, piles)
  push(pop(a, piles), b, piles)
  return moves + 1 + move(n - 1, other, b, piles)
end
function P.towers(reps)
  local moves = 0
  for _ = 1, reps do
    local piles = {}
    for size = 13, 1, -1 do push(Disk.new(size), 1, piles) end
    moves = moves + move(13, 1, 2, piles)
  end
  return moves
end

local Element = {} Element.__index = Element
local function makeList(n)
  if n == 0 then return nil end
  return setmetatable({value = n, next = makeList(n - 1)}, Element)
end
function Element:length()
  if self.next == nil then return 1 end
  return 1 + self.next:length()
end
local function isShorter(x, y)
  local xs, ys = x, y
  while ys ~= nil do
    if xs == nil then return true end
    xs = xs.next
    ys = ys.next
  end
  return false
end
local function tail(x, y, z)
  if not isShorter(y, x) then return z end
  return tail(tail(x.next, y, z), tail(y.next, z, x), tail(z.next, x, y))
end
function P.list(reps)
  local total = 0
  for _ = 1, reps do total = total + tail(makeList(15), makeList(10), makeList(6)):length() end
  return total
end

local Node = {} Node.__index = Node
local function tree(d)
  if d == 0 then return setmetatable({}, Node) end
  return setmetatable({left = tree(d - 1), right = tree(d - 1)}, Node)
end
function Node:count()
  if self.left == nil then return 1 end
  return 1 + self.left:count() + self.right:count()
end
function P.trees(depth)
  local longLived = tree(depth)
  local total = 0
  for d = 4, depth, 2 do
    for _ = 1, 2 ^ (depth - d + 4) do total = total + tree(d):count() end
  end
  return total + longLived:count()
end

-- JSON: a character-at-a-time parser over a generated document.
local Parser = {} Parser.__index = Parser
function Parser.new(text)
  local p = setmetatable({input = text, index = 0, current = nil}, Parser)
  p:read()
  return p
end
function Parser:read()
  self.index = self.index + 1
  if self.index <= #self.input then
    self.current = self.input:sub(self.index, self.index)
  else
    self.current = nil
  end
end
local function isSeparator(c) return c == " " or c == "\t" or c == "\n" or c == "\r" or c == "\f" end
local function isDigit(c) return c >= "0" and c <= "9" end
local function isLetter(c) return (c >= "a" and c <= "z") or (c >= "A" and c <= "Z") end
function Parser:skipWhiteSpace()
  while self.current ~= nil and isSeparator(self.current) do self:read() end
end
function Parser:expect(c)
  if self.current ~= c then error("expected " .. c) end
  self:read()
end
function Parser:parse()
  local value = self:readValue()
  self:skipWhiteSpace()
  if self.current ~= nil then error("text after the value") end
  return value
end
local NULL = {}
function Parser:readValue()
  self:skipWhiteSpace()
  local c = self.current
  if c == "{" then return self:readObject() end
  if c == "[" then return self:readArray() end
  if c == '"' then return self:readString() end
  if c == "-" or isDigit(c) then return self:readNumber() end
  return self:readLiteral()
end
function Parser:readObject()
  local object = {}
  self:read(); self:skipWhiteSpace()
  if self.current == "}" then self:read() return object end
  repeat
    self:skipWhiteSpace()
    local key = self:readString()
    self:skipWhiteSpace(); self:expect(":")
    object[key] = self:readValue()
    self:skipWhiteSpace()
    local more = self.current == ","
    if more then self:read() end
  until not more
  self:expect("}")
  return object
end
function Parser:readArray()
  local items = {}
  self:read(); self:skipWhiteSpace()
  if self.current == "]" then self:read() return items end
  repeat
    items[#items + 1] = self:readValue()
    self:skipWhiteSpace()
    local more = self.current == ","
    if more then self:read() end
  until not more
  self:expect("]")
  return items
end
function Parser:readString()
  self:expect('"')
  local out = {}
  while self.current ~= '"' do
    if self.current == nil then error("unterminated string") end
    if self.current == "\\" then self:read() end
    out[#out + 1] = self.current
    self:read()
  end
  self:read()
  return table.concat(out)
end
function Parser:readNumber()
  local negative = self.current == "-"
  if negative then self:read() end
  local n = 0
  while self.current ~= nil and isDigit(self.current) do
    n = n * 10 + (self.current:byte() - 48)
    self:read()
  end
  if negative then return -n end
  return n
end
function Parser:readLiteral()
  local word = {}
  while self.current ~= nil and isLetter(self.current) do word[#word + 1] = self.current; self:read() end
  word = table.concat(word)
  if word == "true" then return true end
  if word == "false" then return false end
  if word == "null" then return NULL end
  error("unknown literal " .. word)
end

local function jsonDocument(n)
  local out = {'{"items": ['}
  for i = 1, n do
    if i > 1 then out[#out + 1] = ", " end
    out[#out + 1] = string.format('{"id": %d, "name": "item number %d", "active": %s, "parent": null, ' ..
      '"tags": ["red", "green", "blue \\"quoted\\""], "size": {"width": %d, "height": -%d}}',
      i, i, tostring(i % 3 == 0), i * 7, i % 13)
  end
  out[#out + 1] = string.format('], "count": %d, "title": "generated document"}', n)
  return table.concat(out)
end
local function checkJson(doc)
  local sum = doc["count"] + #doc["title"]
  for _, item in ipairs(doc["items"]) do
    sum = sum + item["id"] + #item["name"]
    if item["active"] then sum = sum + 1 end
    if item["parent"] == NULL then sum = sum + 1 end
    for _, tag in ipairs(item["tags"]) do sum = sum + #tag end
    for key, value in pairs(item) do
      if key == "size" then sum = sum + value["width"] + value["height"] end
    end
  end
  return sum
end
function P.json(reps)
  local text = jsonDocument(200)
  local total = 0
  for _ = 1, reps do total = total + checkJson(Parser.new(text):parse()) end
  return total
end

for name, program in pairs(dofile(here .. "/classics.lua")) do P[name] = program end

print(string.format("%d", P[arg[1]](tonumber(arg[2]))))
