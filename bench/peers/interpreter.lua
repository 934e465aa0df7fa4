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

local function run(name, f, arg, count)
  local t = clock()
  local result = f(arg)
  local elapsed = clock() - t
  if count == nil then count = result end
  print(string.format("%s %d %.6f", name, count, elapsed))
end

local fibN, loopReps, sieveReps = tonumber(arg[1]) or 32, tonumber(arg[2]) or 2000, tonumber(arg[3]) or 100
run("fib", fib, fibN)
run("loop", loop, loopReps, loopReps * 10000)
run("sieve", sieve, sieveReps, sieveReps)
