# The benchmark suite in Python, the same programs as bench/smalltalk/suite.st.
#   python3 suite.py NAME SIZE      prints the program's checksum
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import classics  # noqa: E402
import interpreter  # noqa: E402

sys.setrecursionlimit(10000)


def mandelbrot(size):
    inside = 0
    for y in range(size):
        ci = 2.0 * y / size - 1.0
        for x in range(size):
            cr = 2.0 * x / size - 1.5
            zr = zi = 0.0
            i = 0
            while i < 50 and zr * zr + zi * zi <= 4.0:
                t = zr * zr - zi * zi + cr
                zi = 2.0 * zr * zi + ci
                zr = t
                i += 1
            if i == 50:
                inside += 1
    return inside


PI = 3.141592653589793
SOLAR_MASS = 4.0 * PI * PI
PER_YEAR = 365.24


class Body:
    def __init__(self, x, y, z, vx, vy, vz, mass):
        self._x, self._y, self._z = x, y, z
        self._vx, self._vy, self._vz = vx * PER_YEAR, vy * PER_YEAR, vz * PER_YEAR
        self._mass = mass * SOLAR_MASS

    def x(self): return self._x
    def set_x(self, v): self._x = v
    def y(self): return self._y
    def set_y(self, v): self._y = v
    def z(self): return self._z
    def set_z(self, v): self._z = v
    def vx(self): return self._vx
    def set_vx(self, v): self._vx = v
    def vy(self): return self._vy
    def set_vy(self, v): self._vy = v
    def vz(self): return self._vz
    def set_vz(self, v): self._vz = v
    def mass(self): return self._mass


def solar_system():
    bodies = [
        Body(0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0),
        Body(4.84143144246472090, -1.16032004402742839, -1.03622044471123109e-01,
             1.66007664274403694e-03, 7.69901118419740425e-03, -6.90460016972063023e-05,
             9.54791938424326609e-04),
        Body(8.34336671824457987, 4.12479856412430479, -4.03523417114321381e-01,
             -2.76742510726862411e-03, 4.99852801234917238e-03, 2.30417297573763929e-05,
             2.85885980666130812e-04),
        Body(1.28943695621391310e1, -1.51111514016986312e1, -2.23307578892655734e-01,
             2.96460137564761618e-03, 2.37847173959480950e-03, -2.96589568540237556e-05,
             4.36624404335156298e-05),
        Body(1.53796971148509165e1, -2.59193146099879641e1, 1.79258772950371181e-01,
             2.68067772490389322e-03, 1.62824170038242295e-03, -9.51592254519715870e-05,
             5.15138902046611451e-05),
    ]
    px = py = pz = 0.0
    for b in bodies:
        px = px + b.vx() * b.mass()
        py = py + b.vy() * b.mass()
        pz = pz + b.vz() * b.mass()
    sun = bodies[0]
    sun._vx, sun._vy, sun._vz = -px / SOLAR_MASS, -py / SOLAR_MASS, -pz / SOLAR_MASS
    return bodies


def advance(bodies, dt):
    n = len(bodies)
    for i in range(n):
        a = bodies[i]
        for j in range(i + 1, n):
            b = bodies[j]
            dx = a.x() - b.x()
            dy = a.y() - b.y()
            dz = a.z() - b.z()
            distance = math.sqrt(dx * dx + dy * dy + dz * dz)
            mag = dt / (distance * distance * distance)
            a.set_vx(a.vx() - dx * b.mass() * mag)
            a.set_vy(a.vy() - dy * b.mass() * mag)
            a.set_vz(a.vz() - dz * b.mass() * mag)
            b.set_vx(b.vx() + dx * a.mass() * mag)
            b.set_vy(b.vy() + dy * a.mass() * mag)
            b.set_vz(b.vz() + dz * a.mass() * mag)
    for body in bodies:
        body.set_x(body.x() + dt * body.vx())
        body.set_y(body.y() + dt * body.vy())
        body.set_z(body.z() + dt * body.vz())


def energy(bodies):
    e = 0.0
    n = len(bodies)
    for i in range(n):
        a = bodies[i]
        e = e + 0.5 * a.mass() * (a.vx() * a.vx() + a.vy() * a.vy() + a.vz() * a.vz())
        for j in range(i + 1, n):
            b = bodies[j]
            dx = a.x() - b.x()
            dy = a.y() - b.y()
            dz = a.z() - b.z()
            e = e - a.mass() * b.mass() / math.sqrt(dx * dx + dy * dy + dz * dz)
    return e


def nbody(steps):
    bodies = solar_system()
    for _ in range(steps):
        advance(bodies, 0.01)
    return int(-energy(bodies) * 1.0e9)


def permute_n(n, v):
    if n == 0:
        return 0
    count = 1 + permute_n(n - 1, v)
    for i in range(n - 1, 0, -1):
        v[n - 1], v[i - 1] = v[i - 1], v[n - 1]
        count += 1 + permute_n(n - 1, v)
        v[n - 1], v[i - 1] = v[i - 1], v[n - 1]
    return count


def permute(reps):
    return sum(permute_n(6, [0] * 6) for _ in range(reps))


def place(c, rows, maxs, mins, placed):
    for r in range(1, 9):
        if rows[r] and maxs[c + r - 1] and mins[c - r + 8]:
            placed[c] = r
            rows[r] = maxs[c + r - 1] = mins[c - r + 8] = False
            if c == 8:
                return True
            if place(c + 1, rows, maxs, mins, placed):
                return True
            rows[r] = maxs[c + r - 1] = mins[c - r + 8] = True
    return False


def queens(reps):
    found = 0
    for _ in range(reps):
        for _ in range(10):
            if place(1, [True] * 9, [True] * 17, [True] * 17, [0] * 9):
                found += 1
    return found


class Disk:
    __slots__ = ("size", "next")

    def __init__(self, size):
        self.size = size
        self.next = None


def push(disk, pile, piles):
    top = piles[pile]
    if top is not None and disk.size >= top.size:
        raise ValueError("cannot put a big disk on a smaller one")
    disk.next = top
    piles[pile] = disk


def pop(pile, piles):
    top = piles[pile]
    piles[pile] = top.next
    top.next = None
    return top


def move(n, a, b, piles):
    if n == 1:
        push(pop(a, piles), b, piles)
        return 1
    other = 6 - a - b
    moves = move(n - 1, a, other, piles)
    push(pop(a, piles), b, piles)
    return moves + 1 + move(n - 1, other, b, piles)


def towers(reps):
    moves = 0
    for _ in range(reps):
        piles = [None] * 4
        for size in range(13, 0, -1):
            push(Disk(size), 1, piles)
        moves += move(13, 1, 2, piles)
    return moves


class Element:
    __slots__ = ("value", "next")

    def __init__(self, value, next):
        self.value = value
        self.next = next

    def length(self):
        if self.next is None:
            return 1
        return 1 + self.next.length()


def make_list(n):
    return None if n == 0 else Element(n, make_list(n - 1))


def is_shorter(x, y):
    xs, ys = x, y
    while ys is not None:
        if xs is None:
            return True
        xs = xs.next
        ys = ys.next
    return False


def tail(x, y, z):
    if not is_shorter(y, x):
        return z
    return tail(tail(x.next, y, z), tail(y.next, z, x), tail(z.next, x, y))


def list_(reps):
    return sum(tail(make_list(15), make_list(10), make_list(6)).length() for _ in range(reps))


class Node:
    __slots__ = ("left", "right")

    def __init__(self, left=None, right=None):
        self.left = left
        self.right = right

    def count(self):
        if self.left is None:
            return 1
        return 1 + self.left.count() + self.right.count()


def tree(d):
    return Node() if d == 0 else Node(tree(d - 1), tree(d - 1))


def trees(depth):
    long_lived = tree(depth)
    total = 0
    for d in range(4, depth + 1, 2):
        for _ in range(1 << (depth - d + 4)):
            total += tree(d).count()
    return total + long_lived.count()


NULL = object()


class Parser:
    def __init__(self, text):
        self.input = text
        self.index = -1
        self.current = None
        self.read()

    def read(self):
        self.index += 1
        self.current = self.input[self.index] if self.index < len(self.input) else None

    def skip_white_space(self):
        while self.current is not None and self.current in " \t\n\r\f":
            self.read()

    def expect(self, c):
        if self.current != c:
            raise ValueError("expected " + c)
        self.read()

    def parse(self):
        value = self.read_value()
        self.skip_white_space()
        if self.current is not None:
            raise ValueError("text after the value")
        return value

    def read_value(self):
        self.skip_white_space()
        c = self.current
        if c == "{":
            return self.read_object()
        if c == "[":
            return self.read_array()
        if c == '"':
            return self.read_string()
        if c == "-" or c.isdigit():
            return self.read_number()
        return self.read_literal()

    def read_object(self):
        obj = {}
        self.read()
        self.skip_white_space()
        if self.current == "}":
            self.read()
            return obj
        while True:
            self.skip_white_space()
            key = self.read_string()
            self.skip_white_space()
            self.expect(":")
            obj[key] = self.read_value()
            self.skip_white_space()
            if self.current != ",":
                break
            self.read()
        self.expect("}")
        return obj

    def read_array(self):
        items = []
        self.read()
        self.skip_white_space()
        if self.current == "]":
            self.read()
            return items
        while True:
            items.append(self.read_value())
            self.skip_white_space()
            if self.current != ",":
                break
            self.read()
        self.expect("]")
        return items

    def read_string(self):
        self.expect('"')
        out = []
        while self.current != '"':
            if self.current is None:
                raise ValueError("unterminated string")
            if self.current == "\\":
                self.read()
            out.append(self.current)
            self.read()
        self.read()
        return "".join(out)

    def read_number(self):
        negative = self.current == "-"
        if negative:
            self.read()
        n = 0
        while self.current is not None and self.current.isdigit():
            n = n * 10 + ord(self.current) - 48
            self.read()
        return -n if negative else n

    def read_literal(self):
        word = []
        while self.current is not None and self.current.isalpha():
            word.append(self.current)
            self.read()
        word = "".join(word)
        if word == "true":
            return True
        if word == "false":
            return False
        if word == "null":
            return NULL
        raise ValueError("unknown literal " + word)


def json_document(n):
    out = ['{"items": [']
    for i in range(1, n + 1):
        if i > 1:
            out.append(", ")
        out.append('{"id": %d, "name": "item number %d", "active": %s, "parent": null, '
                   '"tags": ["red", "green", "blue \\"quoted\\""], "size": {"width": %d, "height": -%d}}'
                   % (i, i, "true" if i % 3 == 0 else "false", i * 7, i % 13))
    out.append('], "count": %d, "title": "generated document"}' % n)
    return "".join(out)


def check_json(doc):
    total = doc["count"] + len(doc["title"])
    for item in doc["items"]:
        total += item["id"] + len(item["name"])
        if item["active"]:
            total += 1
        if item["parent"] is NULL:
            total += 1
        for tag in item["tags"]:
            total += len(tag)
        for key, value in item.items():
            if key == "size":
                total += value["width"] + value["height"]
    return total


def json(reps):
    text = json_document(200)
    return sum(check_json(Parser(text).parse()) for _ in range(reps))


PROGRAMS = {"fib": interpreter.fib, "sieve": interpreter.sieve, "sched": interpreter.sched,
            "mandelbrot": mandelbrot, "nbody": nbody, "permute": permute, "queens": queens,
            "towers": towers, "list": list_, "trees": trees, "json": json,
            **classics.PROGRAMS}

if __name__ == "__main__":
    print(PROGRAMS[sys.argv[1]](int(sys.argv[2])))
