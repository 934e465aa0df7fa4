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


# Richards-style scheduler simulation (as InterpreterBench>>sched).
class Packet:
    __slots__ = ("next", "datum", "data")

    def __init__(self):
        self.next = None
        self.datum = 0
        self.data = [0, 0, 0, 0]


class Task:
    def __init__(self):
        self.head = None
        self.tail = None

    def enqueue(self, p):
        p.next = None
        if self.tail is None:
            self.head = p
        else:
            self.tail.next = p
        self.tail = p

    def dequeue(self):
        p = self.head
        self.head = p.next
        if self.head is None:
            self.tail = None
        return p

    def has_work(self):
        return self.head is not None


class Idle(Task):
    def __init__(self, remaining, worker):
        super().__init__()
        self.remaining = remaining
        self.worker = worker

    def run(self, s):
        if self.remaining == 0:
            return s.stop()
        self.remaining = self.remaining - 1
        s.send(s.new_packet_with(self.remaining), self.worker)


class Worker(Task):
    def __init__(self, a, b):
        super().__init__()
        self.count = 0
        self.handler_a = a
        self.handler_b = b
        self.destination = a

    def run(self, s):
        p = self.dequeue()
        self.destination = self.handler_b if self.destination is self.handler_a else self.handler_a
        d = p.data
        for i in range(4):
            self.count = self.count + 1
            if self.count > 26:
                self.count = 1
            d[i] = self.count
        s.send(p, self.destination)


class Handler(Task):
    def __init__(self, device):
        super().__init__()
        self.sum = 0
        self.device = device

    def run(self, s):
        p = self.dequeue()
        d = p.data
        self.sum = (self.sum + d[0] + d[1] + d[2] + d[3] + p.datum) % 1000003
        s.send(p, self.device)


class Device(Task):
    def __init__(self):
        super().__init__()
        self.processed = 0

    def run(self, s):
        self.processed = self.processed + 1
        s.release(self.dequeue())


class Scheduler:
    def __init__(self):
        self.free = None
        self.stopped = False

    def next_task(self):
        for t in self.tasks:
            if t.has_work():
                return t
        return self.idle

    def send(self, p, task):
        task.enqueue(p)

    def new_packet_with(self, v):
        if self.free is None:
            p = Packet()
        else:
            p = self.free
            self.free = p.next
        p.datum = v
        return p

    def release(self, p):
        p.next = self.free
        self.free = p

    def stop(self):
        self.stopped = True


def sched(n):
    device = Device()
    a = Handler(device)
    b = Handler(device)
    worker = Worker(a, b)
    s = Scheduler()
    s.idle = Idle(n, worker)
    s.tasks = [device, a, b, worker]
    while not s.stopped:
        s.next_task().run(s)
    return device.processed


def run(name, f, arg, count=None):
    t = time.process_time()
    result = f(arg)
    elapsed = time.process_time() - t
    print("%s %d %.6f" % (name, result if count is None else count, elapsed))


# bench/peers/suite.py imports this file for fib, sieve and sched.
if __name__ == "__main__":
    sys.setrecursionlimit(10000)
    fib_n = int(sys.argv[1]) if len(sys.argv) > 1 else 32
    loop_reps = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    sieve_reps = int(sys.argv[3]) if len(sys.argv) > 3 else 100
    sched_n = int(sys.argv[4]) if len(sys.argv) > 4 else 200000
    run("fib", fib, fib_n)
    run("loop", loop, loop_reps, loop_reps * 10000)
    run("sieve", sieve, sieve_reps, sieve_reps)
    run("sched", sched, sched_n)
