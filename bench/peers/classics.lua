-- Richards, DeltaBlue, Bounce, Storage, Havlak and CD in Lua, the same programs as
-- bench/smalltalk/classics.st; suite.lua loads this file and runs them.
-- Written for Lua 5.4 and LuaJIT both: no operators newer than Lua 5.1.
local P = {}
local bxor = bit and bit.bxor or load("return function(a, b) return a ~ b end")()
local floor = math.floor

-- The generator Bounce and Storage share: 16-bit linear congruential.
local Random = {} Random.__index = Random
function Random.new() return setmetatable({seed = 74755}, Random) end
function Random:next()
  self.seed = (self.seed * 1309 + 13849) % 65536
  return self.seed
end

---------------------------------------------------------------- Richards
-- An operating system's scheduler: tasks of four kinds pass packets
-- through their queues; a task control block holds a task's state.
local IDLE, WORKER, HANDLER_A, HANDLER_B, DEVICE_A, DEVICE_B = 1, 2, 3, 4, 5, 6
local DEVICE_PACKET, WORK_PACKET = 0, 1
local DATA_SIZE = 4

local Packet = {} Packet.__index = Packet
function Packet.new(link, identity, kind)
  return setmetatable({link = link, identity = identity, kind = kind, datum = 0,
                       data = {0, 0, 0, 0}}, Packet)
end
function Packet:addTo(queue)
  self.link = nil
  if queue == nil then return self end
  local last = queue
  while last.link ~= nil do last = last.link end
  last.link = self
  return queue
end

local Tcb = {} Tcb.__index = Tcb
function Tcb.new(link, identity, priority, queue, task)
  return setmetatable({link = link, identity = identity, priority = priority, queue = queue,
                       task = task, packetPending = queue ~= nil, waiting = true,
                       holding = false}, Tcb)
end
function Tcb:isHeldOrSuspended()
  return self.holding or (not self.packetPending and self.waiting)
end
function Tcb:run()
  local packet = nil
  if self.waiting and self.packetPending then
    packet = self.queue
    self.queue = packet.link
    self.packetPending = self.queue ~= nil
    self.waiting = false
  end
  return self.task:run(packet)
end
function Tcb:checkPriorityAdd(current, packet)
  if self.queue == nil then
    self.queue = packet
    self.packetPending = true
    if self.priority > current.priority then return self end
  else
    self.queue = packet:addTo(self.queue)
  end
  return current
end

local Scheduler = {} Scheduler.__index = Scheduler
function Scheduler.new()
  return setmetatable({list = nil, current = nil, currentId = 0, table = {},
                       queueCount = 0, holdCount = 0}, Scheduler)
end
function Scheduler:addTask(identity, priority, queue, task)
  self.list = Tcb.new(self.list, identity, priority, queue, task)
  self.table[identity] = self.list
  return self.list
end
function Scheduler:release(identity)
  local tcb = self.table[identity]
  if tcb == nil then return nil end
  tcb.holding = false
  if tcb.priority > self.current.priority then return tcb end
  return self.current
end
function Scheduler:holdCurrent()
  self.holdCount = self.holdCount + 1
  self.current.holding = true
  return self.current.link
end
function Scheduler:suspendCurrent()
  self.current.waiting = true
  return self.current
end
function Scheduler:queue(packet)
  local tcb = self.table[packet.identity]
  if tcb == nil then return nil end
  self.queueCount = self.queueCount + 1
  packet.link = nil
  packet.identity = self.currentId
  return tcb:checkPriorityAdd(self.current, packet)
end
function Scheduler:schedule()
  self.current = self.list
  while self.current ~= nil do
    if self.current:isHeldOrSuspended() then
      self.current = self.current.link
    else
      self.currentId = self.current.identity
      self.current = self.current:run()
    end
  end
end

local IdleTask = {} IdleTask.__index = IdleTask
function IdleTask.new(scheduler, count)
  return setmetatable({scheduler = scheduler, control = 1, count = count}, IdleTask)
end
function IdleTask:run(packet)
  self.count = self.count - 1
  if self.count == 0 then return self.scheduler:holdCurrent() end
  if self.control % 2 == 0 then
    self.control = floor(self.control / 2)
    return self.scheduler:release(DEVICE_A)
  end
  self.control = bxor(floor(self.control / 2), 0xD008)
  return self.scheduler:release(DEVICE_B)
end

local WorkerTask = {} WorkerTask.__index = WorkerTask
function WorkerTask.new(scheduler)
  return setmetatable({scheduler = scheduler, destination = HANDLER_A, count = 0}, WorkerTask)
end
function WorkerTask:run(packet)
  if packet == nil then return self.scheduler:suspendCurrent() end
  self.destination = self.destination == HANDLER_A and HANDLER_B or HANDLER_A
  packet.identity = self.destination
  packet.datum = 0
  for i = 1, DATA_SIZE do
    self.count = self.count + 1
    if self.count > 26 then self.count = 1 end
    packet.data[i] = self.count
  end
  return self.scheduler:queue(packet)
end

local HandlerTask = {} HandlerTask.__index = HandlerTask
function HandlerTask.new(scheduler)
  return setmetatable({scheduler = scheduler, work = nil, devices = nil}, HandlerTask)
end
function HandlerTask:run(packet)
  if packet ~= nil then
    if packet.kind == WORK_PACKET then self.work = packet:addTo(self.work)
    else self.devices = packet:addTo(self.devices) end
  end
  local work = self.work
  if work ~= nil then
    local count = work.datum
    if count < DATA_SIZE then
      local device = self.devices
      if device ~= nil then
        self.devices = device.link
        device.datum = work.data[count + 1]
        work.datum = count + 1
        return self.scheduler:queue(device)
      end
    else
      self.work = work.link
      return self.scheduler:queue(work)
    end
  end
  return self.scheduler:suspendCurrent()
end

local DeviceTask = {} DeviceTask.__index = DeviceTask
function DeviceTask.new(scheduler)
  return setmetatable({scheduler = scheduler, pending = nil}, DeviceTask)
end
function DeviceTask:run(packet)
  if packet == nil then
    local pending = self.pending
    if pending == nil then return self.scheduler:suspendCurrent() end
    self.pending = nil
    return self.scheduler:queue(pending)
  end
  self.pending = packet
  return self.scheduler:holdCurrent()
end

local function richards(count)
  local s = Scheduler.new()
  s:addTask(IDLE, 0, nil, IdleTask.new(s, count))
  s.list.waiting = false
  local queue = Packet.new(Packet.new(nil, 0, WORK_PACKET), 0, WORK_PACKET)
  s:addTask(WORKER, 1000, queue, WorkerTask.new(s))
  for _, ids in ipairs({{HANDLER_A, DEVICE_A, 2000}, {HANDLER_B, DEVICE_B, 3000}}) do
    queue = nil
    for _ = 1, 3 do queue = Packet.new(queue, ids[2], DEVICE_PACKET) end
    s:addTask(ids[1], ids[3], queue, HandlerTask.new(s))
  end
  s:addTask(DEVICE_A, 4000, nil, DeviceTask.new(s))
  s:addTask(DEVICE_B, 5000, nil, DeviceTask.new(s))
  s:schedule()
  return s.queueCount * 100000 + s.holdCount
end

function P.richards(reps)
  local sum = 0
  for _ = 1, reps do sum = sum + richards(1000) end
  return sum
end

---------------------------------------------------------------- DeltaBlue
-- An incremental solver of one-way constraints over variables. Strengths
-- are small integers, the strongest (required) 0, the weakest 6: a smaller
-- one is stronger.
local REQUIRED, STRONG_PREFERRED, PREFERRED, STRONG_DEFAULT, NORMAL, WEAK_DEFAULT, WEAKEST =
  0, 1, 2, 3, 4, 5, 6
local NONE, FORWARD, BACKWARD = 0, 1, 2
local function weakestOf(a, b) if a > b then return a end return b end

-- An ordered collection with removal from the front, as Smalltalk's.
local Vector = {} Vector.__index = Vector
function Vector.new() return setmetatable({first = 1, last = 0}, Vector) end
function Vector:add(x) self.last = self.last + 1; self[self.last] = x end
function Vector:isEmpty() return self.last < self.first end
function Vector:removeFirst()
  local x = self[self.first]
  self[self.first] = nil
  self.first = self.first + 1
  return x
end
function Vector:remove(x)
  local j = self.first
  for i = self.first, self.last do
    local y = self[i]
    if y ~= x then self[j] = y; j = j + 1 end
  end
  for i = j, self.last do self[i] = nil end
  self.last = j - 1
end
function Vector:at(i) return self[self.first + i - 1] end

local Variable = {} Variable.__index = Variable
function Variable.new(value)
  return setmetatable({value = value, constraints = Vector.new(), determinedBy = nil, mark = 0,
                       walkStrength = WEAKEST, stay = true}, Variable)
end
function Variable:addConstraint(c) self.constraints:add(c) end
function Variable:removeConstraint(c)
  self.constraints:remove(c)
  if self.determinedBy == c then self.determinedBy = nil end
end

local Planner = {} Planner.__index = Planner

-- Constraints: the abstract protocol, then unary (stay, edit) and binary
-- (equality, scale) ones.
local Constraint = {} Constraint.__index = Constraint
function Constraint:addConstraint()
  self:addToGraph()
  self.planner:incrementalAdd(self)
end
function Constraint:satisfy(mark)
  self:chooseMethod(mark)
  if not self:isSatisfied() then
    if self.strength == REQUIRED then error("could not satisfy a required constraint") end
    return nil
  end
  self:markInputs(mark)
  local out = self:output()
  local overridden = out.determinedBy
  if overridden ~= nil then overridden:markUnsatisfied() end
  out.determinedBy = self
  if not self.planner:addPropagate(self, mark) then error("cycle encountered") end
  out.mark = mark
  return overridden
end
function Constraint:destroyConstraint()
  if self:isSatisfied() then self.planner:incrementalRemove(self) else self:removeFromGraph() end
end
function Constraint:isInput() return false end

local function subclass(super)
  local class = setmetatable({}, super)
  class.__index = class
  return class
end

local UnaryConstraint = subclass(Constraint)
function UnaryConstraint.init(c, planner, v, strength)
  c.planner, c.strength, c.myOutput, c.satisfied = planner, strength, v, false
  c:addConstraint()
  return c
end
function UnaryConstraint:addToGraph()
  self.myOutput:addConstraint(self)
  self.satisfied = false
end
function UnaryConstraint:chooseMethod(mark)
  self.satisfied = self.myOutput.mark ~= mark and self.strength < self.myOutput.walkStrength
end
function UnaryConstraint:isSatisfied() return self.satisfied end
function UnaryConstraint:markInputs(mark) end
function UnaryConstraint:output() return self.myOutput end
function UnaryConstraint:recalculate()
  self.myOutput.walkStrength = self.strength
  self.myOutput.stay = not self:isInput()
  if self.myOutput.stay then self:execute() end
end
function UnaryConstraint:markUnsatisfied() self.satisfied = false end
function UnaryConstraint:inputsKnown(mark) return true end
function UnaryConstraint:removeFromGraph()
  self.myOutput:removeConstraint(self)
  self.satisfied = false
end

local StayConstraint = subclass(UnaryConstraint)
function StayConstraint.new(planner, v, strength)
  return UnaryConstraint.init(setmetatable({}, StayConstraint), planner, v, strength)
end
function StayConstraint:execute() end

local EditConstraint = subclass(UnaryConstraint)
function EditConstraint.new(planner, v, strength)
  return UnaryConstraint.init(setmetatable({}, EditConstraint), planner, v, strength)
end
function EditConstraint:isInput() return true end
function EditConstraint:execute() end

local BinaryConstraint = subclass(Constraint)
function BinaryConstraint.init(c, planner, v1, v2, strength)
  c.planner, c.strength, c.v1, c.v2, c.direction = planner, strength, v1, v2, NONE
  c:addConstraint()
  return c
end
function BinaryConstraint:chooseMethod(mark)
  local v1, v2, strength = self.v1, self.v2, self.strength
  if v1.mark == mark then
    self.direction = (v2.mark ~= mark and strength < v2.walkStrength) and FORWARD or NONE
  elseif v2.mark == mark then
    self.direction = (v1.mark ~= mark and strength < v1.walkStrength) and BACKWARD or NONE
  elseif v2.walkStrength < v1.walkStrength then
    self.direction = strength < v1.walkStrength and BACKWARD or NONE
  else
    self.direction = strength < v2.walkStrength and FORWARD or BACKWARD
  end
end
function BinaryConstraint:addToGraph()
  self.v1:addConstraint(self)
  self.v2:addConstraint(self)
  self.direction = NONE
end
function BinaryConstraint:isSatisfied() return self.direction ~= NONE end
function BinaryConstraint:markInputs(mark) self:input().mark = mark end
function BinaryConstraint:input()
  if self.direction == FORWARD then return self.v1 end
  return self.v2
end
function BinaryConstraint:output()
  if self.direction == FORWARD then return self.v2 end
  return self.v1
end
function BinaryConstraint:recalculate()
  local input, out = self:input(), self:output()
  out.walkStrength = weakestOf(self.strength, input.walkStrength)
  out.stay = input.stay
  if out.stay then self:execute() end
end
function BinaryConstraint:markUnsatisfied() self.direction = NONE end
function BinaryConstraint:inputsKnown(mark)
  local input = self:input()
  return input.mark == mark or input.stay or input.determinedBy == nil
end
function BinaryConstraint:removeFromGraph()
  self.v1:removeConstraint(self)
  self.v2:removeConstraint(self)
  self.direction = NONE
end

local EqualityConstraint = subclass(BinaryConstraint)
function EqualityConstraint.new(planner, v1, v2, strength)
  return BinaryConstraint.init(setmetatable({}, EqualityConstraint), planner, v1, v2, strength)
end
function EqualityConstraint:execute() self:output().value = self:input().value end

-- dest = src * scale + offset, either way.
local ScaleConstraint = subclass(BinaryConstraint)
function ScaleConstraint.new(planner, src, scale, offset, dest, strength)
  local c = setmetatable({scale = scale, offset = offset}, ScaleConstraint)
  return BinaryConstraint.init(c, planner, src, dest, strength)
end
function ScaleConstraint:addToGraph()
  BinaryConstraint.addToGraph(self)
  self.scale:addConstraint(self)
  self.offset:addConstraint(self)
end
function ScaleConstraint:removeFromGraph()
  BinaryConstraint.removeFromGraph(self)
  self.scale:removeConstraint(self)
  self.offset:removeConstraint(self)
end
function ScaleConstraint:markInputs(mark)
  BinaryConstraint.markInputs(self, mark)
  self.scale.mark = mark
  self.offset.mark = mark
end
function ScaleConstraint:execute()
  if self.direction == FORWARD then
    self.v2.value = self.v1.value * self.scale.value + self.offset.value
  else
    self.v1.value = floor((self.v2.value - self.offset.value) / self.scale.value)
  end
end
function ScaleConstraint:recalculate()
  local input, out = self:input(), self:output()
  out.walkStrength = weakestOf(self.strength, input.walkStrength)
  out.stay = input.stay and self.scale.stay and self.offset.stay
  if out.stay then self:execute() end
end

local Plan = {} Plan.__index = Plan
function Plan.new() return setmetatable({constraints = Vector.new()}, Plan) end
function Plan:addConstraint(c) self.constraints:add(c) end
function Plan:execute()
  local cs = self.constraints
  for i = cs.first, cs.last do cs[i]:execute() end
end

function Planner.new() return setmetatable({currentMark = 0}, Planner) end
function Planner:newMark()
  self.currentMark = self.currentMark + 1
  return self.currentMark
end
function Planner:incrementalAdd(c)
  local mark = self:newMark()
  local overridden = c:satisfy(mark)
  while overridden ~= nil do overridden = overridden:satisfy(mark) end
end
function Planner:incrementalRemove(c)
  local out = c:output()
  c:markUnsatisfied()
  c:removeFromGraph()
  local unsatisfied = self:removePropagateFrom(out)
  for strength = REQUIRED, WEAK_DEFAULT do
    for i = unsatisfied.first, unsatisfied.last do
      local u = unsatisfied[i]
      if u.strength == strength then self:incrementalAdd(u) end
    end
  end
end
function Planner:addConstraintsConsumingTo(v, todo)
  local determining = v.determinedBy
  local cs = v.constraints
  for i = cs.first, cs.last do
    local c = cs[i]
    if c ~= determining and c:isSatisfied() then todo:add(c) end
  end
end
function Planner:addPropagate(c, mark)
  local todo = Vector.new()
  todo:add(c)
  while not todo:isEmpty() do
    local d = todo:removeFirst()
    if d:output().mark == mark then
      self:incrementalRemove(c)
      return false
    end
    d:recalculate()
    self:addConstraintsConsumingTo(d:output(), todo)
  end
  return true
end
function Planner:removePropagateFrom(out)
  out.determinedBy = nil
  out.walkStrength = WEAKEST
  out.stay = true
  local unsatisfied, todo = Vector.new(), Vector.new()
  todo:add(out)
  while not todo:isEmpty() do
    local v = todo:removeFirst()
    local cs = v.constraints
    for i = cs.first, cs.last do
      if not cs[i]:isSatisfied() then unsatisfied:add(cs[i]) end
    end
    local determining = v.determinedBy
    for i = cs.first, cs.last do
      local next = cs[i]
      if next ~= determining and next:isSatisfied() then
        next:recalculate()
        todo:add(next:output())
      end
    end
  end
  return unsatisfied
end
function Planner:makePlan(sources)
  local mark = self:newMark()
  local plan = Plan.new()
  local todo = sources
  while not todo:isEmpty() do
    local c = todo:removeFirst()
    if c:output().mark ~= mark and c:inputsKnown(mark) then
      plan:addConstraint(c)
      c:output().mark = mark
      self:addConstraintsConsumingTo(c:output(), todo)
    end
  end
  return plan
end
function Planner:extractPlanFromConstraints(constraints)
  local sources = Vector.new()
  for i = constraints.first, constraints.last do
    local c = constraints[i]
    if c:isInput() and c:isSatisfied() then sources:add(c) end
  end
  return self:makePlan(sources)
end
-- Sets v to value through an edit constraint, ten times over its plan.
function Planner:change(v, value)
  local edit = EditConstraint.new(self, v, PREFERRED)
  local edits = Vector.new()
  edits:add(edit)
  local plan = self:extractPlanFromConstraints(edits)
  for _ = 1, 10 do
    v.value = value
    plan:execute()
  end
  edit:destroyConstraint()
end

-- A chain of n equalities, its first variable edited, its last held by a stay.
local function chainTest(n)
  local planner = Planner.new()
  local first, last, previous
  for i = 0, n do
    local v = Variable.new(0)
    if previous ~= nil then EqualityConstraint.new(planner, previous, v, REQUIRED) end
    if i == 0 then first = v end
    if i == n then last = v end
    previous = v
  end
  StayConstraint.new(planner, last, STRONG_DEFAULT)
  local edit = EditConstraint.new(planner, first, PREFERRED)
  local edits = Vector.new()
  edits:add(edit)
  local plan = planner:extractPlanFromConstraints(edits)
  local sum = 0
  for i = 0, 99 do
    first.value = i
    plan:execute()
    if last.value ~= i then error("chain test failed") end
    sum = sum + last.value
  end
  edit:destroyConstraint()
  return sum
end

-- n pairs of variables tied by one scale and offset, changed from either end.
local function projectionTest(n)
  local planner = Planner.new()
  local scale, offset = Variable.new(10), Variable.new(1000)
  local src, dst
  local dests = Vector.new()
  for i = 0, n - 1 do
    src, dst = Variable.new(i), Variable.new(i)
    dests:add(dst)
    StayConstraint.new(planner, src, NORMAL)
    ScaleConstraint.new(planner, src, scale, offset, dst, REQUIRED)
  end
  planner:change(src, 17)
  if dst.value ~= 1170 then error("projection test 1 failed") end
  planner:change(dst, 1050)
  if src.value ~= 5 then error("projection test 2 failed") end
  planner:change(scale, 5)
  for i = 0, n - 2 do
    if dests:at(i + 1).value ~= i * 5 + 1000 then error("projection test 3 failed") end
  end
  planner:change(offset, 2000)
  local sum = 0
  for i = 0, n - 2 do
    if dests:at(i + 1).value ~= i * 5 + 2000 then error("projection test 4 failed") end
    sum = sum + dests:at(i + 1).value
  end
  return sum
end

function P.deltablue(reps)
  local sum = 0
  for _ = 1, reps do sum = sum + chainTest(100) + projectionTest(100) end
  return sum
end

---------------------------------------------------------------- Bounce
-- Balls in a 500 x 500 box, counting the bounces off its walls.
local Ball = {} Ball.__index = Ball
function Ball.new(random)
  return setmetatable({x = random:next() % 500, y = random:next() % 500,
                       xVel = random:next() % 300 - 150, yVel = random:next() % 300 - 150}, Ball)
end
function Ball:bounce()
  local limit, bounced = 500, false
  self.x = self.x + self.xVel
  self.y = self.y + self.yVel
  if self.x > limit then self.x = limit; self.xVel = -math.abs(self.xVel); bounced = true end
  if self.x < 0 then self.x = 0; self.xVel = math.abs(self.xVel); bounced = true end
  if self.y > limit then self.y = limit; self.yVel = -math.abs(self.yVel); bounced = true end
  if self.y < 0 then self.y = 0; self.yVel = math.abs(self.yVel); bounced = true end
  return bounced
end

function P.bounce(reps)
  local total = 0
  for _ = 1, reps do
    local random = Random.new()
    local balls = {}
    for i = 1, 100 do balls[i] = Ball.new(random) end
    for _ = 1, 50 do
      for _, ball in ipairs(balls) do
        if ball:bounce() then total = total + 1 end
      end
    end
  end
  return total
end

---------------------------------------------------------------- Storage
-- A tree of arrays seven deep, four wide, with leaves of random sizes.
local function buildTree(depth, random, counter)
  counter.count = counter.count + 1
  if depth == 1 then
    local leaf = {}
    for i = 1, random:next() % 10 + 1 do leaf[i] = false end
    return leaf
  end
  local node = {}
  for i = 1, 4 do node[i] = buildTree(depth - 1, random, counter) end
  return node
end

function P.storage(reps)
  local counter = {count = 0}
  for _ = 1, reps do buildTree(7, Random.new(), counter) end
  return counter.count
end

---------------------------------------------------------------- Havlak
-- Loops found in a generated control flow graph by Havlak's algorithm: a
-- depth-first numbering, back and forward predecessors, and union-find
-- collapsing each loop body into its header, innermost loops first.
local BasicBlock = {} BasicBlock.__index = BasicBlock
function BasicBlock.new(name)
  return setmetatable({name = name, inEdges = {}, outEdges = {}}, BasicBlock)
end

local Cfg = {} Cfg.__index = Cfg
function Cfg.new() return setmetatable({blocks = {}, count = 0, start = nil, edges = {}}, Cfg) end
function Cfg:createNode(name)
  local block = self.blocks[name]
  if block == nil then
    block = BasicBlock.new(name)
    self.blocks[name] = block
    self.count = self.count + 1
    if self.count == 1 then self.start = block end
  end
  return block
end
function Cfg:connect(from, to)
  local a, b = self:createNode(from), self:createNode(to)
  a.outEdges[#a.outEdges + 1] = b
  b.inEdges[#b.inEdges + 1] = a
  self.edges[#self.edges + 1] = {from = a, to = b}
end
-- n blocks in a row after start; answers the last.
function Cfg:straight(start, n)
  for i = 0, n - 1 do self:connect(start + i, start + i + 1) end
  return start + n
end
function Cfg:diamond(start)
  self:connect(start, start + 1)
  self:connect(start, start + 2)
  self:connect(start + 1, start + 3)
  self:connect(start + 2, start + 3)
  return start + 3
end
-- A loop of two diamonds, the second in a loop of its own.
function Cfg:baseLoop(from)
  local header = self:straight(from, 1)
  local diamond1 = self:diamond(header)
  local d11 = self:straight(diamond1, 1)
  local diamond2 = self:diamond(d11)
  local footer = self:straight(diamond2, 1)
  self:connect(diamond2, d11)
  self:connect(diamond1, header)
  self:connect(footer, from)
  return self:straight(footer, 1)
end

local SimpleLoop = {} SimpleLoop.__index = SimpleLoop
function SimpleLoop.new(header, isReducible)
  local loop = setmetatable({blocks = {}, children = {}, parent = nil, header = header,
                             isRoot = false, isReducible = isReducible, counter = 0,
                             nestingLevel = 0, depthLevel = 0}, SimpleLoop)
  if header ~= nil then loop.blocks[header] = true end
  return loop
end
function SimpleLoop:addNode(block) self.blocks[block] = true end
function SimpleLoop:setParent(loop)
  self.parent = loop
  loop.children[self] = true
end
function SimpleLoop:setNestingLevel(level)
  self.nestingLevel = level
  if level == 0 then self.isRoot = true end
end

local LoopGraph = {} LoopGraph.__index = LoopGraph
function LoopGraph.new()
  local root = SimpleLoop.new(nil, true)
  root:setNestingLevel(0)
  return setmetatable({root = root, loops = {root}, counter = 1}, LoopGraph)
end
function LoopGraph:createNewLoop(header, isReducible)
  local loop = SimpleLoop.new(header, isReducible)
  loop.counter = self.counter
  self.counter = self.counter + 1
  self.loops[#self.loops + 1] = loop
  return loop
end
function LoopGraph:nestingLevelFrom(loop, depth)
  loop.depthLevel = depth
  for child in pairs(loop.children) do
    self:nestingLevelFrom(child, depth + 1)
    if child.nestingLevel + 1 > loop.nestingLevel then loop:setNestingLevel(child.nestingLevel + 1) end
  end
end
function LoopGraph:calculateNestingLevel()
  for _, loop in ipairs(self.loops) do
    if not loop.isRoot and loop.parent == nil then loop:setParent(self.root) end
  end
  self:nestingLevelFrom(self.root, 0)
end

local UnionFindNode = {} UnionFindNode.__index = UnionFindNode
function UnionFindNode.new() return setmetatable({parent = nil, block = nil, loop = nil, dfsNumber = 0}, UnionFindNode) end
function UnionFindNode:init(block, dfsNumber)
  self.parent = self
  self.block = block
  self.dfsNumber = dfsNumber
  self.loop = nil
end
-- The set's representative, with the path to it compressed.
function UnionFindNode:findSet()
  local path = {}
  local node = self
  while node ~= node.parent do
    if node.parent ~= node.parent.parent then path[#path + 1] = node end
    node = node.parent
  end
  for _, each in ipairs(path) do each.parent = node.parent end
  return node
end
function UnionFindNode:union(node) self.parent = node end

local UNVISITED = 2147483647
local NONHEADER, REDUCIBLE, SELF, IRREDUCIBLE, DEAD = 1, 2, 3, 4, 5

local LoopFinder = {} LoopFinder.__index = LoopFinder
function LoopFinder.new(cfg, lsg) return setmetatable({cfg = cfg, lsg = lsg}, LoopFinder) end
function LoopFinder:isAncestor(w, v) return w <= v and v <= self.last[w] end
function LoopFinder:depthFirst(block, current)
  self.nodes[current]:init(block, current)
  self.number[block] = current
  local last = current
  for _, target in ipairs(block.outEdges) do
    if self.number[target] == UNVISITED then last = self:depthFirst(target, last + 1) end
  end
  self.last[current] = last
  return last
end
function LoopFinder:identifyEdges(size)
  for w = 0, size - 1 do
    self.header[w] = 0
    self.type[w] = NONHEADER
    local block = self.nodes[w].block
    if block == nil then
      self.type[w] = DEAD
    else
      for _, pred in ipairs(block.inEdges) do
        local v = self.number[pred]
        if v ~= UNVISITED then
          if self:isAncestor(w, v) then
            local preds = self.backPreds[w]
            preds[#preds + 1] = v
          else
            self.nonBackPreds[w][v] = true
          end
        end
      end
    end
  end
end
function LoopFinder:findLoops()
  local size = self.cfg.count
  self.nonBackPreds, self.backPreds, self.number = {}, {}, {}
  self.header, self.type, self.last, self.nodes = {}, {}, {}, {}
  for w = 0, size - 1 do
    self.nonBackPreds[w] = {}
    self.backPreds[w] = {}
    self.nodes[w] = UnionFindNode.new()
  end
  for _, block in pairs(self.cfg.blocks) do self.number[block] = UNVISITED end
  self:depthFirst(self.cfg.start, 0)
  self:identifyEdges(size)
  self.header[0] = 0
  for w = size - 1, 0, -1 do
    local block = self.nodes[w].block
    if block ~= nil then
      local pool = {}
      for _, v in ipairs(self.backPreds[w]) do
        if v ~= w then pool[#pool + 1] = self.nodes[v]:findSet() else self.type[w] = SELF end
      end
      local work = Vector.new()
      for _, node in ipairs(pool) do work:add(node) end
      if #pool > 0 then self.type[w] = REDUCIBLE end
      while not work:isEmpty() do self:collapse(w, pool, work, work:removeFirst()) end
      if #pool > 0 or self.type[w] == SELF then
        self:setLoopAttributes(w, pool, self.lsg:createNewLoop(block, self.type[w] ~= IRREDUCIBLE))
      end
    end
  end
end
-- Adds the forward predecessors of x to w's loop, or marks it irreducible.
function LoopFinder:collapse(w, pool, work, x)
  for v in pairs(self.nonBackPreds[x.dfsNumber]) do
    local ydash = self.nodes[v]:findSet()
    if not self:isAncestor(w, ydash.dfsNumber) then
      self.type[w] = IRREDUCIBLE
      self.nonBackPreds[w][ydash.dfsNumber] = true
    elseif ydash.dfsNumber ~= w then
      local found = false
      for _, node in ipairs(pool) do if node == ydash then found = true break end end
      if not found then
        work:add(ydash)
        pool[#pool + 1] = ydash
      end
    end
  end
end
function LoopFinder:setLoopAttributes(w, pool, loop)
  local header = self.nodes[w]
  header.loop = loop
  for _, node in ipairs(pool) do
    self.header[node.dfsNumber] = w
    node:union(header)
    if node.loop ~= nil then node.loop:setParent(loop) else loop:addNode(node.block) end
  end
end

-- Ten trees of loops nested three deep, parLoops wide at each level, with
-- two base loops in each innermost one.
local function havlakGraph(parLoops)
  local cfg = Cfg.new()
  cfg:createNode(0)
  cfg:baseLoop(0)
  cfg:createNode(1)
  cfg:connect(0, 2)
  local n = 2
  for _ = 1, 10 do
    cfg:connect(2, n + 1)
    n = n + 1
    for _ = 1, parLoops do
      local top = n
      n = cfg:straight(n, 1)
      for _ = 1, parLoops do
        local middle = n
        n = cfg:straight(n, 1)
        for _ = 1, parLoops do
          local bottom = n
          n = cfg:straight(n, 1)
          n = cfg:baseLoop(n)
          n = cfg:baseLoop(n)
          cfg:connect(n, bottom)
          n = cfg:straight(n, 1)
        end
        cfg:connect(n, middle)
        n = cfg:straight(n, 1)
      end
      cfg:connect(n, top)
      n = cfg:straight(n, 1)
    end
    cfg:connect(n, 1)
  end
  return cfg
end

function P.havlak(reps)
  local cfg = havlakGraph(4)
  local sum = 0
  for _ = 1, reps do
    local lsg = LoopGraph.new()
    LoopFinder.new(cfg, lsg):findLoops()
    lsg:calculateNestingLevel()
    sum = sum + #lsg.loops
    for _, loop in ipairs(lsg.loops) do sum = sum + loop.nestingLevel * 100 + loop.depthLevel end
  end
  return sum
end

---------------------------------------------------------------- CD
-- Collision detection between aircraft: each frame the motions of all
-- aircraft are hashed into voxels along their paths (in a red-black tree),
-- and the pairs sharing a voxel are tested for coming within a radius.
local sqrt, cos, sin = math.sqrt, math.cos, math.sin
local MIN_X, MIN_Y, MAX_X, MAX_Y, MIN_Z, MAX_Z = 0.0, 0.0, 1000.0, 1000.0, 0.0, 10.0
local RADIUS = 1.0
local VOXEL = 2.0 * RADIUS

local Vector2 = {} Vector2.__index = Vector2
function Vector2.new(x, y) return setmetatable({x = x, y = y}, Vector2) end
function Vector2:plus(v) return Vector2.new(self.x + v.x, self.y + v.y) end
function Vector2:minus(v) return Vector2.new(self.x - v.x, self.y - v.y) end
local function compareNumbers(a, b)
  if a == b then return 0 end
  if a < b then return -1 end
  return 1
end
local function compareVectors(a, b)
  local c = compareNumbers(a.x, b.x)
  if c ~= 0 then return c end
  return compareNumbers(a.y, b.y)
end

local Vector3 = {} Vector3.__index = Vector3
function Vector3.new(x, y, z) return setmetatable({x = x, y = y, z = z}, Vector3) end
function Vector3:plus(v) return Vector3.new(self.x + v.x, self.y + v.y, self.z + v.z) end
function Vector3:minus(v) return Vector3.new(self.x - v.x, self.y - v.y, self.z - v.z) end
function Vector3:dot(v) return self.x * v.x + self.y * v.y + self.z * v.z end
function Vector3:squaredMagnitude() return self:dot(self) end
function Vector3:magnitude() return sqrt(self:squaredMagnitude()) end
function Vector3:times(k) return Vector3.new(self.x * k, self.y * k, self.z * k) end

-- A map ordered by a comparison function, balanced red-black.
local RedBlackTree = {} RedBlackTree.__index = RedBlackTree
function RedBlackTree.new(compare) return setmetatable({root = nil, compare = compare}, RedBlackTree) end
function RedBlackTree:get(key)
  local node = self.root
  while node ~= nil do
    local c = self.compare(key, node.key)
    if c == 0 then return node.value end
    if c < 0 then node = node.left else node = node.right end
  end
  return nil
end
-- Answers the value key had, or nil.
function RedBlackTree:put(key, value)
  local parent, node, c = nil, self.root, 0
  while node ~= nil do
    c = self.compare(key, node.key)
    if c == 0 then
      local old = node.value
      node.value = value
      return old
    end
    parent = node
    if c < 0 then node = node.left else node = node.right end
  end
  node = {key = key, value = value, left = nil, right = nil, parent = parent, red = true}
  if parent == nil then self.root = node
  elseif c < 0 then parent.left = node
  else parent.right = node end
  self:rebalance(node)
  return nil
end
function RedBlackTree:rotateLeft(x)
  local y = x.right
  x.right = y.left
  if y.left ~= nil then y.left.parent = x end
  y.parent = x.parent
  if x.parent == nil then self.root = y
  elseif x == x.parent.left then x.parent.left = y
  else x.parent.right = y end
  y.left = x
  x.parent = y
end
function RedBlackTree:rotateRight(x)
  local y = x.left
  x.left = y.right
  if y.right ~= nil then y.right.parent = x end
  y.parent = x.parent
  if x.parent == nil then self.root = y
  elseif x == x.parent.right then x.parent.right = y
  else x.parent.left = y end
  y.right = x
  x.parent = y
end
function RedBlackTree:rebalance(z)
  while z.parent ~= nil and z.parent.red do
    local grand = z.parent.parent
    if z.parent == grand.left then
      local uncle = grand.right
      if uncle ~= nil and uncle.red then
        z.parent.red, uncle.red, grand.red = false, false, true
        z = grand
      else
        if z == z.parent.right then
          z = z.parent
          self:rotateLeft(z)
        end
        z.parent.red, z.parent.parent.red = false, true
        self:rotateRight(z.parent.parent)
      end
    else
      local uncle = grand.left
      if uncle ~= nil and uncle.red then
        z.parent.red, uncle.red, grand.red = false, false, true
        z = grand
      else
        if z == z.parent.left then
          z = z.parent
          self:rotateRight(z)
        end
        z.parent.red, z.parent.parent.red = false, true
        self:rotateLeft(z.parent.parent)
      end
    end
  end
  self.root.red = false
end
local function walk(node, fn)
  if node == nil then return end
  walk(node.left, fn)
  fn(node.key, node.value)
  walk(node.right, fn)
end
function RedBlackTree:forEach(fn) walk(self.root, fn) end

local Motion = {} Motion.__index = Motion
function Motion.new(callsign, from, to)
  return setmetatable({callsign = callsign, from = from, to = to}, Motion)
end
function Motion:delta() return self.to:minus(self.from) end
-- The point where the two come within the radius during the frame, or nil.
function Motion:findIntersection(other)
  local init1, init2 = self.from, other.from
  local vec1, vec2 = self:delta(), other:delta()
  local a = vec2:minus(vec1):squaredMagnitude()
  if a ~= 0.0 then
    local b = 2.0 * init1:minus(init2):dot(vec1:minus(vec2))
    local c = init2:minus(init1):squaredMagnitude() - RADIUS * RADIUS
    local discriminant = b * b - 4.0 * a * c
    if discriminant < 0.0 then return nil end
    local root = sqrt(discriminant)
    local v1, v2 = (-b - root) / (2.0 * a), (-b + root) / (2.0 * a)
    if v1 <= v2 and ((v1 <= 1.0 and 1.0 <= v2) or (v1 <= 0.0 and 0.0 <= v2) or (0.0 <= v1 and v2 <= 1.0)) then
      local v = v1
      if v < 0.0 then v = 0.0 end
      local p = init1:plus(vec1:times(v)):plus(init2:plus(vec2:times(v))):times(0.5)
      if p.x >= MIN_X and p.x <= MAX_X and p.y >= MIN_Y and p.y <= MAX_Y and p.z >= MIN_Z and p.z <= MAX_Z then
        return p
      end
    end
    return nil
  end
  if init2:minus(init1):magnitude() <= RADIUS then return init1:plus(init2):times(0.5) end
  return nil
end

-- Whether a path from x0 moving by dx passes within the radius of [v, v + VOXEL],
-- and the interval of the frame (low, high) in which it does.
local function axisCrossing(v, x0, dx)
  local r = RADIUS / 2.0
  if dx == 0.0 then return v <= x0 + r and x0 - r <= v + VOXEL, 0.0, 0.0 end
  local low, high = (v - r - x0) / dx, (v + VOXEL + r - x0) / dx
  if dx < 0.0 then low, high = high, low end
  return (low <= 1.0 and 1.0 <= high) or (low <= 0.0 and 0.0 <= high) or (0.0 <= low and high <= 1.0), low, high
end
local function isInVoxel(voxel, motion)
  if voxel.x > MAX_X or voxel.x < MIN_X or voxel.y > MAX_Y or voxel.y < MIN_Y then return false end
  local from, to = motion.from, motion.to
  local dx, dy = to.x - from.x, to.y - from.y
  local inX, lowX, highX = axisCrossing(voxel.x, from.x, dx)
  if not inX then return false end
  local inY, lowY, highY = axisCrossing(voxel.y, from.y, dy)
  if not inY then return false end
  return dx == 0.0 or dy == 0.0 or (lowY <= highX and highX <= highY) or (lowY <= lowX and lowX <= highY)
    or (lowX <= lowY and highY <= highX)
end
local function voxelHash(position)
  local x, y = floor(position.x / VOXEL) * VOXEL, floor(position.y / VOXEL) * VOXEL
  return Vector2.new(x, y)
end

local HORIZONTAL, VERTICAL = Vector2.new(VOXEL, 0.0), Vector2.new(0.0, VOXEL)
local function drawOnVoxels(voxels, seen, voxel, motion)
  if not isInVoxel(voxel, motion) or seen:put(voxel, true) ~= nil then return end
  local motions = voxels:get(voxel)
  if motions == nil then
    motions = {}
    voxels:put(voxel, motions)
  end
  motions[#motions + 1] = motion
  drawOnVoxels(voxels, seen, voxel:minus(HORIZONTAL), motion)
  drawOnVoxels(voxels, seen, voxel:plus(HORIZONTAL), motion)
  drawOnVoxels(voxels, seen, voxel:minus(VERTICAL), motion)
  drawOnVoxels(voxels, seen, voxel:plus(VERTICAL), motion)
  drawOnVoxels(voxels, seen, voxel:minus(HORIZONTAL):minus(VERTICAL), motion)
  drawOnVoxels(voxels, seen, voxel:minus(HORIZONTAL):plus(VERTICAL), motion)
  drawOnVoxels(voxels, seen, voxel:plus(HORIZONTAL):minus(VERTICAL), motion)
  drawOnVoxels(voxels, seen, voxel:plus(HORIZONTAL):plus(VERTICAL), motion)
end

local Detector = {} Detector.__index = Detector
function Detector.new() return setmetatable({state = RedBlackTree.new(compareNumbers)}, Detector) end
-- Answers the number of collisions in the frame (an array of {callsign, position}).
function Detector:handleFrame(frame)
  local motions = {}
  for _, aircraft in ipairs(frame) do
    local old = self.state:put(aircraft[1], aircraft[2])
    motions[#motions + 1] = Motion.new(aircraft[1], old or aircraft[2], aircraft[2])
  end
  local voxels = RedBlackTree.new(compareVectors)
  for _, motion in ipairs(motions) do
    drawOnVoxels(voxels, RedBlackTree.new(compareVectors), voxelHash(motion.from), motion)
  end
  local collisions = 0
  voxels:forEach(function(_, group)
    for i = 1, #group do
      for j = i + 1, #group do
        if group[i]:findIntersection(group[j]) ~= nil then collisions = collisions + 1 end
      end
    end
  end)
  return collisions
end

-- Pairs of aircraft flying side by side, weaving on sine and cosine.
local function simulate(aircraft, time)
  local frame = {}
  for i = 0, aircraft - 1, 2 do
    frame[#frame + 1] = {i, Vector3.new(time, cos(time) * 2.0 + i * 3.0, 10.0)}
    frame[#frame + 1] = {i + 1, Vector3.new(time, sin(time) * 2.0 + i * 3.0, 10.0)}
  end
  return frame
end

function P.cd(aircraft)
  local detector = Detector.new()
  local collisions = 0
  for i = 0, 99 do collisions = collisions + detector:handleFrame(simulate(aircraft, i / 10.0)) end
  return collisions
end

return P
