# Richards, DeltaBlue, Bounce, Storage, Havlak and CD in Python, the same programs as
# bench/smalltalk/classics.st; suite.py imports this module and runs them.
import math


class Random:
    """The generator Bounce and Storage share: 16-bit linear congruential."""

    def __init__(self):
        self.seed = 74755

    def next(self):
        self.seed = (self.seed * 1309 + 13849) & 65535
        return self.seed


# ---------------------------------------------------------------- Richards
# An operating system's scheduler: tasks of four kinds pass packets through
# their queues; a task control block holds a task's state.
IDLE, WORKER, HANDLER_A, HANDLER_B, DEVICE_A, DEVICE_B = 1, 2, 3, 4, 5, 6
DEVICE_PACKET, WORK_PACKET = 0, 1
DATA_SIZE = 4


class Packet:
    def __init__(self, link, identity, kind):
        self.link = link
        self.identity = identity
        self.kind = kind
        self.datum = 0
        self.data = [0] * DATA_SIZE

    def add_to(self, queue):
        self.link = None
        if queue is None:
            return self
        last = queue
        while last.link is not None:
            last = last.link
        last.link = self
        return queue


class Tcb:
    def __init__(self, link, identity, priority, queue, task):
        self.link = link
        self.identity = identity
        self.priority = priority
        self.queue = queue
        self.task = task
        self.packet_pending = queue is not None
        self.waiting = True
        self.holding = False

    def is_held_or_suspended(self):
        return self.holding or (not self.packet_pending and self.waiting)

    def run(self):
        packet = None
        if self.waiting and self.packet_pending:
            packet = self.queue
            self.queue = packet.link
            self.packet_pending = self.queue is not None
            self.waiting = False
        return self.task.run(packet)

    def check_priority_add(self, current, packet):
        if self.queue is None:
            self.queue = packet
            self.packet_pending = True
            if self.priority > current.priority:
                return self
        else:
            self.queue = packet.add_to(self.queue)
        return current


class Scheduler:
    def __init__(self):
        self.list = None
        self.current = None
        self.current_id = 0
        self.table = [None] * 7
        self.queue_count = 0
        self.hold_count = 0

    def add_task(self, identity, priority, queue, task):
        self.list = Tcb(self.list, identity, priority, queue, task)
        self.table[identity] = self.list
        return self.list

    def release(self, identity):
        tcb = self.table[identity]
        if tcb is None:
            return None
        tcb.holding = False
        if tcb.priority > self.current.priority:
            return tcb
        return self.current

    def hold_current(self):
        self.hold_count += 1
        self.current.holding = True
        return self.current.link

    def suspend_current(self):
        self.current.waiting = True
        return self.current

    def queue(self, packet):
        tcb = self.table[packet.identity]
        if tcb is None:
            return None
        self.queue_count += 1
        packet.link = None
        packet.identity = self.current_id
        return tcb.check_priority_add(self.current, packet)

    def schedule(self):
        self.current = self.list
        while self.current is not None:
            if self.current.is_held_or_suspended():
                self.current = self.current.link
            else:
                self.current_id = self.current.identity
                self.current = self.current.run()


class IdleTask:
    def __init__(self, scheduler, count):
        self.scheduler = scheduler
        self.control = 1
        self.count = count

    def run(self, packet):
        self.count -= 1
        if self.count == 0:
            return self.scheduler.hold_current()
        if self.control & 1 == 0:
            self.control >>= 1
            return self.scheduler.release(DEVICE_A)
        self.control = (self.control >> 1) ^ 0xD008
        return self.scheduler.release(DEVICE_B)


class WorkerTask:
    def __init__(self, scheduler):
        self.scheduler = scheduler
        self.destination = HANDLER_A
        self.count = 0

    def run(self, packet):
        if packet is None:
            return self.scheduler.suspend_current()
        self.destination = HANDLER_B if self.destination == HANDLER_A else HANDLER_A
        packet.identity = self.destination
        packet.datum = 0
        for i in range(DATA_SIZE):
            self.count += 1
            if self.count > 26:
                self.count = 1
            packet.data[i] = self.count
        return self.scheduler.queue(packet)


class HandlerTask:
    def __init__(self, scheduler):
        self.scheduler = scheduler
        self.work = None
        self.devices = None

    def run(self, packet):
        if packet is not None:
            if packet.kind == WORK_PACKET:
                self.work = packet.add_to(self.work)
            else:
                self.devices = packet.add_to(self.devices)
        work = self.work
        if work is not None:
            count = work.datum
            if count < DATA_SIZE:
                device = self.devices
                if device is not None:
                    self.devices = device.link
                    device.datum = work.data[count]
                    work.datum = count + 1
                    return self.scheduler.queue(device)
            else:
                self.work = work.link
                return self.scheduler.queue(work)
        return self.scheduler.suspend_current()


class DeviceTask:
    def __init__(self, scheduler):
        self.scheduler = scheduler
        self.pending = None

    def run(self, packet):
        if packet is None:
            pending = self.pending
            if pending is None:
                return self.scheduler.suspend_current()
            self.pending = None
            return self.scheduler.queue(pending)
        self.pending = packet
        return self.scheduler.hold_current()


def richards_once(count):
    s = Scheduler()
    s.add_task(IDLE, 0, None, IdleTask(s, count))
    s.list.waiting = False
    queue = Packet(Packet(None, 0, WORK_PACKET), 0, WORK_PACKET)
    s.add_task(WORKER, 1000, queue, WorkerTask(s))
    for handler, device, priority in ((HANDLER_A, DEVICE_A, 2000), (HANDLER_B, DEVICE_B, 3000)):
        queue = None
        for _ in range(3):
            queue = Packet(queue, device, DEVICE_PACKET)
        s.add_task(handler, priority, queue, HandlerTask(s))
    s.add_task(DEVICE_A, 4000, None, DeviceTask(s))
    s.add_task(DEVICE_B, 5000, None, DeviceTask(s))
    s.schedule()
    return s.queue_count * 100000 + s.hold_count


def richards(reps):
    return sum(richards_once(1000) for _ in range(reps))


# ---------------------------------------------------------------- DeltaBlue
# An incremental solver of one-way constraints over variables. Strengths are
# small integers, the strongest (required) 0, the weakest 6: a smaller one is
# stronger.
REQUIRED, STRONG_PREFERRED, PREFERRED, STRONG_DEFAULT, NORMAL, WEAK_DEFAULT, WEAKEST = range(7)
NONE, FORWARD, BACKWARD = 0, 1, 2


def weakest_of(a, b):
    return a if a > b else b


class Variable:
    def __init__(self, value):
        self.value = value
        self.constraints = []
        self.determined_by = None
        self.mark = 0
        self.walk_strength = WEAKEST
        self.stay = True

    def add_constraint(self, c):
        self.constraints.append(c)

    def remove_constraint(self, c):
        self.constraints = [d for d in self.constraints if d is not c]
        if self.determined_by is c:
            self.determined_by = None


class Constraint:
    """The abstract protocol: unary (stay, edit) and binary (equality,
    scale) constraints below fill it in."""

    def add_constraint(self):
        self.add_to_graph()
        self.planner.incremental_add(self)

    def satisfy(self, mark):
        self.choose_method(mark)
        if not self.is_satisfied():
            if self.strength == REQUIRED:
                raise RuntimeError("could not satisfy a required constraint")
            return None
        self.mark_inputs(mark)
        out = self.output()
        overridden = out.determined_by
        if overridden is not None:
            overridden.mark_unsatisfied()
        out.determined_by = self
        if not self.planner.add_propagate(self, mark):
            raise RuntimeError("cycle encountered")
        out.mark = mark
        return overridden

    def destroy_constraint(self):
        if self.is_satisfied():
            self.planner.incremental_remove(self)
        else:
            self.remove_from_graph()

    def is_input(self):
        return False


class UnaryConstraint(Constraint):
    def __init__(self, planner, v, strength):
        self.planner = planner
        self.strength = strength
        self.my_output = v
        self.satisfied = False
        self.add_constraint()

    def add_to_graph(self):
        self.my_output.add_constraint(self)
        self.satisfied = False

    def choose_method(self, mark):
        self.satisfied = self.my_output.mark != mark and self.strength < self.my_output.walk_strength

    def is_satisfied(self):
        return self.satisfied

    def mark_inputs(self, mark):
        pass

    def output(self):
        return self.my_output

    def recalculate(self):
        self.my_output.walk_strength = self.strength
        self.my_output.stay = not self.is_input()
        if self.my_output.stay:
            self.execute()

    def mark_unsatisfied(self):
        self.satisfied = False

    def inputs_known(self, mark):
        return True

    def remove_from_graph(self):
        self.my_output.remove_constraint(self)
        self.satisfied = False


class StayConstraint(UnaryConstraint):
    def execute(self):
        pass


class EditConstraint(UnaryConstraint):
    def is_input(self):
        return True

    def execute(self):
        pass


class BinaryConstraint(Constraint):
    def __init__(self, planner, v1, v2, strength):
        self.planner = planner
        self.strength = strength
        self.v1 = v1
        self.v2 = v2
        self.direction = NONE
        self.add_constraint()

    def choose_method(self, mark):
        v1, v2, strength = self.v1, self.v2, self.strength
        if v1.mark == mark:
            self.direction = FORWARD if v2.mark != mark and strength < v2.walk_strength else NONE
        elif v2.mark == mark:
            self.direction = BACKWARD if v1.mark != mark and strength < v1.walk_strength else NONE
        elif v2.walk_strength < v1.walk_strength:
            self.direction = BACKWARD if strength < v1.walk_strength else NONE
        else:
            self.direction = FORWARD if strength < v2.walk_strength else BACKWARD

    def add_to_graph(self):
        self.v1.add_constraint(self)
        self.v2.add_constraint(self)
        self.direction = NONE

    def is_satisfied(self):
        return self.direction != NONE

    def mark_inputs(self, mark):
        self.input().mark = mark

    def input(self):
        return self.v1 if self.direction == FORWARD else self.v2

    def output(self):
        return self.v2 if self.direction == FORWARD else self.v1

    def recalculate(self):
        input, out = self.input(), self.output()
        out.walk_strength = weakest_of(self.strength, input.walk_strength)
        out.stay = input.stay
        if out.stay:
            self.execute()

    def mark_unsatisfied(self):
        self.direction = NONE

    def inputs_known(self, mark):
        input = self.input()
        return input.mark == mark or input.stay or input.determined_by is None

    def remove_from_graph(self):
        self.v1.remove_constraint(self)
        self.v2.remove_constraint(self)
        self.direction = NONE


class EqualityConstraint(BinaryConstraint):
    def execute(self):
        self.output().value = self.input().value


class ScaleConstraint(BinaryConstraint):
    """dest = src * scale + offset, either way."""

    def __init__(self, planner, src, scale, offset, dest, strength):
        self.scale = scale
        self.offset = offset
        super().__init__(planner, src, dest, strength)

    def add_to_graph(self):
        super().add_to_graph()
        self.scale.add_constraint(self)
        self.offset.add_constraint(self)

    def remove_from_graph(self):
        super().remove_from_graph()
        self.scale.remove_constraint(self)
        self.offset.remove_constraint(self)

    def mark_inputs(self, mark):
        super().mark_inputs(mark)
        self.scale.mark = mark
        self.offset.mark = mark

    def execute(self):
        if self.direction == FORWARD:
            self.v2.value = self.v1.value * self.scale.value + self.offset.value
        else:
            self.v1.value = (self.v2.value - self.offset.value) // self.scale.value

    def recalculate(self):
        input, out = self.input(), self.output()
        out.walk_strength = weakest_of(self.strength, input.walk_strength)
        out.stay = input.stay and self.scale.stay and self.offset.stay
        if out.stay:
            self.execute()


class Plan:
    def __init__(self):
        self.constraints = []

    def add_constraint(self, c):
        self.constraints.append(c)

    def execute(self):
        for c in self.constraints:
            c.execute()


class Planner:
    def __init__(self):
        self.current_mark = 0

    def new_mark(self):
        self.current_mark += 1
        return self.current_mark

    def incremental_add(self, c):
        mark = self.new_mark()
        overridden = c.satisfy(mark)
        while overridden is not None:
            overridden = overridden.satisfy(mark)

    def incremental_remove(self, c):
        out = c.output()
        c.mark_unsatisfied()
        c.remove_from_graph()
        unsatisfied = self.remove_propagate_from(out)
        for strength in range(REQUIRED, WEAKEST):
            for u in unsatisfied:
                if u.strength == strength:
                    self.incremental_add(u)

    def add_constraints_consuming_to(self, v, todo):
        determining = v.determined_by
        for c in v.constraints:
            if c is not determining and c.is_satisfied():
                todo.append(c)

    def add_propagate(self, c, mark):
        todo = [c]
        while todo:
            d = todo.pop(0)
            if d.output().mark == mark:
                self.incremental_remove(c)
                return False
            d.recalculate()
            self.add_constraints_consuming_to(d.output(), todo)
        return True

    def remove_propagate_from(self, out):
        out.determined_by = None
        out.walk_strength = WEAKEST
        out.stay = True
        unsatisfied = []
        todo = [out]
        while todo:
            v = todo.pop(0)
            for c in v.constraints:
                if not c.is_satisfied():
                    unsatisfied.append(c)
            determining = v.determined_by
            for next in v.constraints:
                if next is not determining and next.is_satisfied():
                    next.recalculate()
                    todo.append(next.output())
        return unsatisfied

    def make_plan(self, sources):
        mark = self.new_mark()
        plan = Plan()
        todo = sources
        while todo:
            c = todo.pop(0)
            if c.output().mark != mark and c.inputs_known(mark):
                plan.add_constraint(c)
                c.output().mark = mark
                self.add_constraints_consuming_to(c.output(), todo)
        return plan

    def extract_plan_from_constraints(self, constraints):
        return self.make_plan([c for c in constraints if c.is_input() and c.is_satisfied()])

    def change(self, v, value):
        """Sets v to value through an edit constraint, ten times over its plan."""
        edit = EditConstraint(self, v, PREFERRED)
        plan = self.extract_plan_from_constraints([edit])
        for _ in range(10):
            v.value = value
            plan.execute()
        edit.destroy_constraint()


def chain_test(n):
    """A chain of n equalities, its first variable edited, its last held by a stay."""
    planner = Planner()
    first = last = previous = None
    for i in range(n + 1):
        v = Variable(0)
        if previous is not None:
            EqualityConstraint(planner, previous, v, REQUIRED)
        if i == 0:
            first = v
        if i == n:
            last = v
        previous = v
    StayConstraint(planner, last, STRONG_DEFAULT)
    edit = EditConstraint(planner, first, PREFERRED)
    plan = planner.extract_plan_from_constraints([edit])
    total = 0
    for i in range(100):
        first.value = i
        plan.execute()
        if last.value != i:
            raise RuntimeError("chain test failed")
        total += last.value
    edit.destroy_constraint()
    return total


def projection_test(n):
    """n pairs of variables tied by one scale and offset, changed from either end."""
    planner = Planner()
    scale, offset = Variable(10), Variable(1000)
    src = dst = None
    dests = []
    for i in range(n):
        src, dst = Variable(i), Variable(i)
        dests.append(dst)
        StayConstraint(planner, src, NORMAL)
        ScaleConstraint(planner, src, scale, offset, dst, REQUIRED)
    planner.change(src, 17)
    if dst.value != 1170:
        raise RuntimeError("projection test 1 failed")
    planner.change(dst, 1050)
    if src.value != 5:
        raise RuntimeError("projection test 2 failed")
    planner.change(scale, 5)
    for i in range(n - 1):
        if dests[i].value != i * 5 + 1000:
            raise RuntimeError("projection test 3 failed")
    planner.change(offset, 2000)
    total = 0
    for i in range(n - 1):
        if dests[i].value != i * 5 + 2000:
            raise RuntimeError("projection test 4 failed")
        total += dests[i].value
    return total


def deltablue(reps):
    return sum(chain_test(100) + projection_test(100) for _ in range(reps))


# ---------------------------------------------------------------- Bounce
class Ball:
    """A ball in a 500 x 500 box."""

    def __init__(self, random):
        self.x = random.next() % 500
        self.y = random.next() % 500
        self.x_vel = random.next() % 300 - 150
        self.y_vel = random.next() % 300 - 150

    def bounce(self):
        limit = 500
        bounced = False
        self.x += self.x_vel
        self.y += self.y_vel
        if self.x > limit:
            self.x = limit
            self.x_vel = -abs(self.x_vel)
            bounced = True
        if self.x < 0:
            self.x = 0
            self.x_vel = abs(self.x_vel)
            bounced = True
        if self.y > limit:
            self.y = limit
            self.y_vel = -abs(self.y_vel)
            bounced = True
        if self.y < 0:
            self.y = 0
            self.y_vel = abs(self.y_vel)
            bounced = True
        return bounced


def bounce(reps):
    total = 0
    for _ in range(reps):
        random = Random()
        balls = [Ball(random) for _ in range(100)]
        for _ in range(50):
            for ball in balls:
                if ball.bounce():
                    total += 1
    return total


# ---------------------------------------------------------------- Storage
class Storage:
    """A tree of arrays seven deep, four wide, with leaves of random sizes."""

    def __init__(self):
        self.count = 0

    def build_tree(self, depth, random):
        self.count += 1
        if depth == 1:
            return [None] * (random.next() % 10 + 1)
        return [self.build_tree(depth - 1, random) for _ in range(4)]


def storage(reps):
    s = Storage()
    for _ in range(reps):
        s.build_tree(7, Random())
    return s.count


# ---------------------------------------------------------------- Havlak
# Loops found in a generated control flow graph by Havlak's algorithm: a
# depth-first numbering, back and forward predecessors, and union-find
# collapsing each loop body into its header, innermost loops first.
class BasicBlock:
    def __init__(self, name):
        self.name = name
        self.in_edges = []
        self.out_edges = []


class Cfg:
    def __init__(self):
        self.blocks = {}
        self.start = None
        self.edges = []

    def create_node(self, name):
        block = self.blocks.get(name)
        if block is None:
            block = BasicBlock(name)
            self.blocks[name] = block
            if len(self.blocks) == 1:
                self.start = block
        return block

    def connect(self, frm, to):
        a, b = self.create_node(frm), self.create_node(to)
        a.out_edges.append(b)
        b.in_edges.append(a)
        self.edges.append((a, b))

    def straight(self, start, n):
        """n blocks in a row after start; answers the last."""
        for i in range(n):
            self.connect(start + i, start + i + 1)
        return start + n

    def diamond(self, start):
        self.connect(start, start + 1)
        self.connect(start, start + 2)
        self.connect(start + 1, start + 3)
        self.connect(start + 2, start + 3)
        return start + 3

    def base_loop(self, frm):
        """A loop of two diamonds, the second in a loop of its own."""
        header = self.straight(frm, 1)
        diamond1 = self.diamond(header)
        d11 = self.straight(diamond1, 1)
        diamond2 = self.diamond(d11)
        footer = self.straight(diamond2, 1)
        self.connect(diamond2, d11)
        self.connect(diamond1, header)
        self.connect(footer, frm)
        return self.straight(footer, 1)


class SimpleLoop:
    def __init__(self, header, is_reducible):
        self.blocks = set()
        self.children = set()
        self.parent = None
        self.header = header
        self.is_root = False
        self.is_reducible = is_reducible
        self.counter = 0
        self.nesting_level = 0
        self.depth_level = 0
        if header is not None:
            self.blocks.add(header)

    def add_node(self, block):
        self.blocks.add(block)

    def set_parent(self, loop):
        self.parent = loop
        loop.children.add(self)

    def set_nesting_level(self, level):
        self.nesting_level = level
        if level == 0:
            self.is_root = True


class LoopGraph:
    def __init__(self):
        self.root = SimpleLoop(None, True)
        self.root.set_nesting_level(0)
        self.loops = [self.root]
        self.counter = 1

    def create_new_loop(self, header, is_reducible):
        loop = SimpleLoop(header, is_reducible)
        loop.counter = self.counter
        self.counter += 1
        self.loops.append(loop)
        return loop

    def nesting_level_from(self, loop, depth):
        loop.depth_level = depth
        for child in loop.children:
            self.nesting_level_from(child, depth + 1)
            if child.nesting_level + 1 > loop.nesting_level:
                loop.set_nesting_level(child.nesting_level + 1)

    def calculate_nesting_level(self):
        for loop in self.loops:
            if not loop.is_root and loop.parent is None:
                loop.set_parent(self.root)
        self.nesting_level_from(self.root, 0)


class UnionFindNode:
    def __init__(self):
        self.parent = None
        self.block = None
        self.loop = None
        self.dfs_number = 0

    def init(self, block, dfs_number):
        self.parent = self
        self.block = block
        self.dfs_number = dfs_number
        self.loop = None

    def find_set(self):
        """The set's representative, with the path to it compressed."""
        path = []
        node = self
        while node is not node.parent:
            if node.parent is not node.parent.parent:
                path.append(node)
            node = node.parent
        for each in path:
            each.parent = node.parent
        return node

    def union(self, node):
        self.parent = node


UNVISITED = 2147483647
NONHEADER, REDUCIBLE, SELF, IRREDUCIBLE, DEAD = 1, 2, 3, 4, 5


class LoopFinder:
    def __init__(self, cfg, lsg):
        self.cfg = cfg
        self.lsg = lsg

    def is_ancestor(self, w, v):
        return w <= v <= self.last[w]

    def depth_first(self, block, current):
        self.nodes[current].init(block, current)
        self.number[block] = current
        last = current
        for target in block.out_edges:
            if self.number[target] == UNVISITED:
                last = self.depth_first(target, last + 1)
        self.last[current] = last
        return last

    def identify_edges(self, size):
        for w in range(size):
            self.header[w] = 0
            self.type[w] = NONHEADER
            block = self.nodes[w].block
            if block is None:
                self.type[w] = DEAD
            else:
                for pred in block.in_edges:
                    v = self.number[pred]
                    if v != UNVISITED:
                        if self.is_ancestor(w, v):
                            self.back_preds[w].append(v)
                        else:
                            self.non_back_preds[w].add(v)

    def find_loops(self):
        size = len(self.cfg.blocks)
        self.non_back_preds = [set() for _ in range(size)]
        self.back_preds = [[] for _ in range(size)]
        self.number = {}
        self.header = [0] * size
        self.type = [0] * size
        self.last = [0] * size
        self.nodes = [UnionFindNode() for _ in range(size)]
        for block in self.cfg.blocks.values():
            self.number[block] = UNVISITED
        self.depth_first(self.cfg.start, 0)
        self.identify_edges(size)
        self.header[0] = 0
        for w in range(size - 1, -1, -1):
            block = self.nodes[w].block
            if block is not None:
                pool = []
                for v in self.back_preds[w]:
                    if v != w:
                        pool.append(self.nodes[v].find_set())
                    else:
                        self.type[w] = SELF
                work = list(pool)
                if pool:
                    self.type[w] = REDUCIBLE
                while work:
                    self.collapse(w, pool, work, work.pop(0))
                if pool or self.type[w] == SELF:
                    self.set_loop_attributes(w, pool, self.lsg.create_new_loop(block, self.type[w] != IRREDUCIBLE))

    def collapse(self, w, pool, work, x):
        """Adds the forward predecessors of x to w's loop, or marks it irreducible."""
        for v in self.non_back_preds[x.dfs_number]:
            ydash = self.nodes[v].find_set()
            if not self.is_ancestor(w, ydash.dfs_number):
                self.type[w] = IRREDUCIBLE
                self.non_back_preds[w].add(ydash.dfs_number)
            elif ydash.dfs_number != w:
                if ydash not in pool:
                    work.append(ydash)
                    pool.append(ydash)

    def set_loop_attributes(self, w, pool, loop):
        header = self.nodes[w]
        header.loop = loop
        for node in pool:
            self.header[node.dfs_number] = w
            node.union(header)
            if node.loop is not None:
                node.loop.set_parent(loop)
            else:
                loop.add_node(node.block)


def havlak_graph(par_loops):
    """Ten trees of loops nested three deep, par_loops wide at each level,
    with two base loops in each innermost one."""
    cfg = Cfg()
    cfg.create_node(0)
    cfg.base_loop(0)
    cfg.create_node(1)
    cfg.connect(0, 2)
    n = 2
    for _ in range(10):
        cfg.connect(2, n + 1)
        n += 1
        for _ in range(par_loops):
            top = n
            n = cfg.straight(n, 1)
            for _ in range(par_loops):
                middle = n
                n = cfg.straight(n, 1)
                for _ in range(par_loops):
                    bottom = n
                    n = cfg.straight(n, 1)
                    n = cfg.base_loop(n)
                    n = cfg.base_loop(n)
                    cfg.connect(n, bottom)
                    n = cfg.straight(n, 1)
                cfg.connect(n, middle)
                n = cfg.straight(n, 1)
            cfg.connect(n, top)
            n = cfg.straight(n, 1)
        cfg.connect(n, 1)
    return cfg


def havlak(reps):
    cfg = havlak_graph(4)
    total = 0
    for _ in range(reps):
        lsg = LoopGraph()
        LoopFinder(cfg, lsg).find_loops()
        lsg.calculate_nesting_level()
        total += len(lsg.loops)
        for loop in lsg.loops:
            total += loop.nesting_level * 100 + loop.depth_level
    return total


# ---------------------------------------------------------------- CD
# Collision detection between aircraft: each frame the motions of all
# aircraft are hashed into voxels along their paths (in a red-black tree),
# and the pairs sharing a voxel are tested for coming within a radius.
MIN_X, MIN_Y, MAX_X, MAX_Y, MIN_Z, MAX_Z = 0.0, 0.0, 1000.0, 1000.0, 0.0, 10.0
RADIUS = 1.0
VOXEL = 2.0 * RADIUS


class Vector2:
    def __init__(self, x, y):
        self.x = x
        self.y = y

    def plus(self, v):
        return Vector2(self.x + v.x, self.y + v.y)

    def minus(self, v):
        return Vector2(self.x - v.x, self.y - v.y)


def compare_numbers(a, b):
    if a == b:
        return 0
    if a < b:
        return -1
    return 1


def compare_vectors(a, b):
    c = compare_numbers(a.x, b.x)
    if c != 0:
        return c
    return compare_numbers(a.y, b.y)


class Vector3:
    def __init__(self, x, y, z):
        self.x = x
        self.y = y
        self.z = z

    def plus(self, v):
        return Vector3(self.x + v.x, self.y + v.y, self.z + v.z)

    def minus(self, v):
        return Vector3(self.x - v.x, self.y - v.y, self.z - v.z)

    def dot(self, v):
        return self.x * v.x + self.y * v.y + self.z * v.z

    def squared_magnitude(self):
        return self.dot(self)

    def magnitude(self):
        return math.sqrt(self.squared_magnitude())

    def times(self, k):
        return Vector3(self.x * k, self.y * k, self.z * k)


class TreeNode:
    def __init__(self, key, value, parent):
        self.key = key
        self.value = value
        self.left = None
        self.right = None
        self.parent = parent
        self.red = True


class RedBlackTree:
    """A map ordered by a comparison function, balanced red-black."""

    def __init__(self, compare):
        self.root = None
        self.compare = compare

    def get(self, key):
        node = self.root
        while node is not None:
            c = self.compare(key, node.key)
            if c == 0:
                return node.value
            node = node.left if c < 0 else node.right
        return None

    def put(self, key, value):
        """Answers the value key had, or None."""
        parent, node, c = None, self.root, 0
        while node is not None:
            c = self.compare(key, node.key)
            if c == 0:
                old = node.value
                node.value = value
                return old
            parent = node
            node = node.left if c < 0 else node.right
        node = TreeNode(key, value, parent)
        if parent is None:
            self.root = node
        elif c < 0:
            parent.left = node
        else:
            parent.right = node
        self.rebalance(node)
        return None

    def rotate_left(self, x):
        y = x.right
        x.right = y.left
        if y.left is not None:
            y.left.parent = x
        y.parent = x.parent
        if x.parent is None:
            self.root = y
        elif x is x.parent.left:
            x.parent.left = y
        else:
            x.parent.right = y
        y.left = x
        x.parent = y

    def rotate_right(self, x):
        y = x.left
        x.left = y.right
        if y.right is not None:
            y.right.parent = x
        y.parent = x.parent
        if x.parent is None:
            self.root = y
        elif x is x.parent.right:
            x.parent.right = y
        else:
            x.parent.left = y
        y.right = x
        x.parent = y

    def rebalance(self, z):
        while z.parent is not None and z.parent.red:
            grand = z.parent.parent
            if z.parent is grand.left:
                uncle = grand.right
                if uncle is not None and uncle.red:
                    z.parent.red, uncle.red, grand.red = False, False, True
                    z = grand
                else:
                    if z is z.parent.right:
                        z = z.parent
                        self.rotate_left(z)
                    z.parent.red, z.parent.parent.red = False, True
                    self.rotate_right(z.parent.parent)
            else:
                uncle = grand.left
                if uncle is not None and uncle.red:
                    z.parent.red, uncle.red, grand.red = False, False, True
                    z = grand
                else:
                    if z is z.parent.left:
                        z = z.parent
                        self.rotate_right(z)
                    z.parent.red, z.parent.parent.red = False, True
                    self.rotate_left(z.parent.parent)
        self.root.red = False

    def for_each(self, fn):
        self.walk(self.root, fn)

    def walk(self, node, fn):
        if node is None:
            return
        self.walk(node.left, fn)
        fn(node.key, node.value)
        self.walk(node.right, fn)


class Motion:
    def __init__(self, callsign, frm, to):
        self.callsign = callsign
        self.frm = frm
        self.to = to

    def delta(self):
        return self.to.minus(self.frm)

    def find_intersection(self, other):
        """The point where the two come within the radius during the frame, or None."""
        init1, init2 = self.frm, other.frm
        vec1, vec2 = self.delta(), other.delta()
        a = vec2.minus(vec1).squared_magnitude()
        if a != 0.0:
            b = 2.0 * init1.minus(init2).dot(vec1.minus(vec2))
            c = init2.minus(init1).squared_magnitude() - RADIUS * RADIUS
            discriminant = b * b - 4.0 * a * c
            if discriminant < 0.0:
                return None
            root = math.sqrt(discriminant)
            v1, v2 = (-b - root) / (2.0 * a), (-b + root) / (2.0 * a)
            if v1 <= v2 and ((v1 <= 1.0 and 1.0 <= v2) or (v1 <= 0.0 and 0.0 <= v2) or (0.0 <= v1 and v2 <= 1.0)):
                v = v1
                if v < 0.0:
                    v = 0.0
                p = init1.plus(vec1.times(v)).plus(init2.plus(vec2.times(v))).times(0.5)
                if MIN_X <= p.x <= MAX_X and MIN_Y <= p.y <= MAX_Y and MIN_Z <= p.z <= MAX_Z:
                    return p
            return None
        if init2.minus(init1).magnitude() <= RADIUS:
            return init1.plus(init2).times(0.5)
        return None


def axis_crossing(v, x0, dx):
    """Whether a path from x0 moving by dx passes within the radius of
    [v, v + VOXEL], and the interval of the frame (low, high) in which it does."""
    r = RADIUS / 2.0
    if dx == 0.0:
        return v <= x0 + r and x0 - r <= v + VOXEL, 0.0, 0.0
    low, high = (v - r - x0) / dx, (v + VOXEL + r - x0) / dx
    if dx < 0.0:
        low, high = high, low
    return (low <= 1.0 and 1.0 <= high) or (low <= 0.0 and 0.0 <= high) or (0.0 <= low and high <= 1.0), low, high


def is_in_voxel(voxel, motion):
    if voxel.x > MAX_X or voxel.x < MIN_X or voxel.y > MAX_Y or voxel.y < MIN_Y:
        return False
    frm, to = motion.frm, motion.to
    dx, dy = to.x - frm.x, to.y - frm.y
    in_x, low_x, high_x = axis_crossing(voxel.x, frm.x, dx)
    if not in_x:
        return False
    in_y, low_y, high_y = axis_crossing(voxel.y, frm.y, dy)
    if not in_y:
        return False
    return (dx == 0.0 or dy == 0.0 or (low_y <= high_x and high_x <= high_y) or (low_y <= low_x and low_x <= high_y)
            or (low_x <= low_y and high_y <= high_x))


def voxel_hash(position):
    return Vector2(math.floor(position.x / VOXEL) * VOXEL, math.floor(position.y / VOXEL) * VOXEL)


HORIZONTAL, VERTICAL = Vector2(VOXEL, 0.0), Vector2(0.0, VOXEL)


def draw_on_voxels(voxels, seen, voxel, motion):
    if not is_in_voxel(voxel, motion) or seen.put(voxel, True) is not None:
        return
    motions = voxels.get(voxel)
    if motions is None:
        motions = []
        voxels.put(voxel, motions)
    motions.append(motion)
    draw_on_voxels(voxels, seen, voxel.minus(HORIZONTAL), motion)
    draw_on_voxels(voxels, seen, voxel.plus(HORIZONTAL), motion)
    draw_on_voxels(voxels, seen, voxel.minus(VERTICAL), motion)
    draw_on_voxels(voxels, seen, voxel.plus(VERTICAL), motion)
    draw_on_voxels(voxels, seen, voxel.minus(HORIZONTAL).minus(VERTICAL), motion)
    draw_on_voxels(voxels, seen, voxel.minus(HORIZONTAL).plus(VERTICAL), motion)
    draw_on_voxels(voxels, seen, voxel.plus(HORIZONTAL).minus(VERTICAL), motion)
    draw_on_voxels(voxels, seen, voxel.plus(HORIZONTAL).plus(VERTICAL), motion)


class Detector:
    def __init__(self):
        self.state = RedBlackTree(compare_numbers)

    def handle_frame(self, frame):
        """Answers the number of collisions in the frame (a list of (callsign, position))."""
        motions = []
        for callsign, position in frame:
            old = self.state.put(callsign, position)
            motions.append(Motion(callsign, old if old is not None else position, position))
        voxels = RedBlackTree(compare_vectors)
        for motion in motions:
            draw_on_voxels(voxels, RedBlackTree(compare_vectors), voxel_hash(motion.frm), motion)
        collisions = 0

        def count(voxel, group):
            nonlocal collisions
            for i in range(len(group)):
                for j in range(i + 1, len(group)):
                    if group[i].find_intersection(group[j]) is not None:
                        collisions += 1
        voxels.for_each(count)
        return collisions


def simulate(aircraft, time):
    """Pairs of aircraft flying side by side, weaving on sine and cosine."""
    frame = []
    for i in range(0, aircraft, 2):
        frame.append((i, Vector3(time, math.cos(time) * 2.0 + i * 3.0, 10.0)))
        frame.append((i + 1, Vector3(time, math.sin(time) * 2.0 + i * 3.0, 10.0)))
    return frame


def cd(aircraft):
    detector = Detector()
    return sum(detector.handle_frame(simulate(aircraft, i / 10.0)) for i in range(100))


PROGRAMS = {"richards": richards, "deltablue": deltablue, "bounce": bounce, "storage": storage,
            "havlak": havlak, "cd": cd}
