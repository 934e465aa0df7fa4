# The interpreter benchmarks in Python, the same programs as bench/interpreter.cpp.
# Prints "name count seconds" per benchmark.
import sys
import time


def fib(n):
    if n < 2:
        return 1
    return fib(n - 1) + fib(n - 2) + 1


def loop(reps):
    total = 0
    for _ in range(reps):
        total = 0
        i = 1
        while i <= 10000:
            total = total + i
            i = i + 1
    return total


def sieve(reps):
    count = 0
    flags = [None] * 8191
    for _ in range(reps):
        count = 0
        for i in range(1, 8191):
            flags[i] = True
        for i in range(2, 8191):
            if flags[i]:
                k = i + i
                while k <= 8190:
                    flags[k] = False
                    k = k + i
                count = count + 1
    return count


def run(name, f, arg, count=None):
    t = time.process_time()
    result = f(arg)
    elapsed = time.process_time() - t
    print("%s %d %.6f" % (name, result if count is None else count, elapsed))


sys.setrecursionlimit(10000)
fib_n = int(sys.argv[1]) if len(sys.argv) > 1 else 32
loop_reps = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
sieve_reps = int(sys.argv[3]) if len(sys.argv) > 3 else 100
run("fib", fib, fib_n)
run("loop", loop, loop_reps, loop_reps * 10000)
run("sieve", sieve, sieve_reps, sieve_reps)
