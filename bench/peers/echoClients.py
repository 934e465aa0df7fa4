# Load for an echo server on 127.0.0.1: CLIENTS concurrent connections,
# each sending ROUNDS messages of 1-512 bytes and reading each back in
# full; prints round trips per second, errors and mismatched bytes.
# The connections are shared among WORKERS processes (default 4) whose
# messages are made before the clock starts, so that the load is bounded
# by the server rather than by one Python process.
#   python3 echoClients.py PORT CLIENTS ROUNDS [WORKERS]
import asyncio, os, random, sys, time

def messages(rounds, seed):
    rng = random.Random(seed)
    return [bytes(rng.getrandbits(8) for _ in range(rng.randint(1, 512))) for _ in range(rounds)]

async def client(port, messages, stats):
    try:
        reader, writer = await asyncio.open_connection('127.0.0.1', port)
        for message in messages:
            writer.write(message)
            await writer.drain()
            got = await reader.readexactly(len(message))
            if got != message:
                stats['mismatched'] += sum(a != b for a, b in zip(got, message)) + abs(len(got) - len(message))
            stats['trips'] += 1
        writer.close()
        await writer.wait_closed()
    except Exception:
        stats['errors'] += 1

def main(port, count, rounds, workers):
    workers = max(1, min(workers, count))
    ready, results, children = [], [], []
    for w in range(workers):
        go_r, go_w = os.pipe()
        ready_r, ready_w = os.pipe()
        out_r, out_w = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(go_w); os.close(ready_r); os.close(out_r)
            seeds = range(w, count, workers)
            # the messages are made, then the worker says so and waits for go
            stats = {'trips': 0, 'errors': 0, 'mismatched': 0}
            load = [messages(rounds, seed) for seed in seeds]
            os.write(ready_w, b'r')
            os.read(go_r, 1)
            async def all_clients():
                await asyncio.gather(*(client(port, each, stats) for each in load))
            asyncio.run(all_clients())
            os.write(out_w, ('%d %d %d' % (stats['trips'], stats['errors'], stats['mismatched'])).encode())
            os._exit(0)
        os.close(go_r); os.close(ready_w); os.close(out_w)
        ready.append((ready_r, go_w))
        results.append(out_r)
        children.append(pid)
    for ready_r, _ in ready:
        os.read(ready_r, 1)
    start = time.monotonic()
    for _, go_w in ready:
        os.write(go_w, b'g')
    totals = [0, 0, 0]
    for out_r in results:
        text = b''
        while chunk := os.read(out_r, 100):
            text += chunk
        for i, v in enumerate(text.split()):
            totals[i] += int(v)
    seconds = time.monotonic() - start
    for pid in children:
        os.waitpid(pid, 0)
    print('%d %.3f %d %d' % (totals[0], seconds, totals[1], totals[2]))

main(int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]) if len(sys.argv) > 4 else 4)
