-- The interpreter benchmarks in Lua, the same programs as bench/interpreter.cpp.
-- Prints "name count seconds" per benchmark.
local clock = os.clock

local function fib(n)
  if n < 2 then return 1 end
  return fib(n - 1) + fib(n - 2) + 1
end

local function loop(reps)
  local sum = 0
  for r = 1, reps do
    sum = 0
    for i = 1, 10000 do sum = sum + i end
  end
  return sum
end

local function sieve(reps)
  local count = 0
  local flags = {}
  for r = 1, reps do
    count = 0
    for i = 1, 8190 do flags[i] = true end
    for i = 2, 8190 do
      if flags[i] then
        local k = i + i
        while k <= 8190 do flags[k] = false; k = k + i end
        count = count + 1
      end
    end
  end
  return count
end

-- Richards-style scheduler simulation (as InterpreterBench>>sched).
local Packet = {} Packet.__index = Packet
function Packet.new() return setmetatable({next = nil, datum = 0, data = {0, 0, 0, 0}}, Packet) end

local Task = {} Task.__index = Task
function Task:enqueue(p)
  p.next = nil
  if self.tail == nil then self.head = p else self.tail.next = p end
  self.tail = p
end
function Task:dequeue()
  local p = self.head
  self.head = p.next
  if self.head == nil then self.tail = nil end
  return p
end
function Task:hasWork() return self.head ~= nil end
local function subclass() local c = setmetatable({}, {__index = Task}) c.__index = c return c end

local Idle, Worker, Handler, Device = subclass(), subclass(), subclass(), subclass()
function Idle:run(s)
  if self.remaining == 0 then return s:stop() end
  self.remaining = self.remaining - 1
  s:send(s:newPacketWith(self.remaining), self.worker)
end
function Worker:run(s)
  local p = self:dequeue()
  if self.destination == self.handlerA then self.destination = self.handlerB else self.destination = self.handlerA end
  local d = p.data
  for i = 1, 4 do
    self.count = self.count + 1
    if self.count > 26 then self.count = 1 end
    d[i] = self.count
  end
  s:send(p, self.destination)
end
function Handler:run(s)
  local p = self:dequeue()
  local d = p.data
  self.sum = (self.sum + d[1] + d[2] + d[3] + d[4] + p.datum) % 1000003
  s:send(p, self.device)
end
function Device:run(s)
  self.processed = self.processed + 1
  s:release(self:dequeue())
end

local Scheduler = {} Scheduler.__index = Scheduler
function Scheduler:nextTask()
  local tasks = self.tasks
  for i = 1, #tasks do if tasks[i]:hasWork() then return tasks[i] end end
  return self.idle
end
function Scheduler:send(p, task) task:enqueue(p) end
function Scheduler:newPacketWith(v)
  local p
  if self.free == nil then p = Packet.new() else p = self.free; self.free = p.next end
  p.datum = v
  return p
end
function Scheduler:release(p) p.next = self.free; self.free = p end
function Scheduler:stop() self.stopped = true end

local function sched(n)
  local device = setmetatable({processed = 0}, Device)
  local handlerA = setmetatable({sum = 0, device = device}, Handler)
  local handlerB = setmetatable({sum = 0, device = device}, Handler)
  local worker = setmetatable({count = 0, handlerA = handlerA, handlerB = handlerB, destination = handlerA}, Worker)
  local s = setmetatable({stopped = false, free = nil}, Scheduler)
  s.idle = setmetatable({remaining = n, worker = worker}, Idle)
  s.tasks = {device, handlerA, handlerB, worker}
  while not s.stopped do s:nextTask():run(s) end
  return device.processed
end

local function run(name, f, arg, count)
  local t = clock()
  local result = f(arg)
  local elapsed = clock() - t
  if count == nil then count = result end
  print(string.format("%s %d %.6f", name, count, elapsed))
end

-- bench/peers/suite.lua loads this file for fib, sieve and sched.
if INTERPRETER_LIBRARY then return {fib = fib, sieve = sieve, sched = sched} end

local fibN, loopReps, sieveReps = tonumber(arg[1]) or 32, tonumber(arg[2]) or 2000, tonumber(arg[3]) or 100
local schedN = tonumber(arg[4]) or 200000
run("fib", fib, fibN)
run("loop", loop, loopReps, loopReps * 10000)
run("sieve", sieve, sieveReps, sieveReps)
run("sched", sched, schedN)
