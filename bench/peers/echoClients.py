# Load for an echo server on 127.0.0.1: CLIENTS concurrent connections,
# each sending ROUNDS messages of 1-512 bytes and reading each back in
# full; prints round trips per second, errors and mismatched bytes.
#   python3 echoClients.py PORT CLIENTS ROUNDS
import asyncio, random, sys, time

async def client(port, rounds, seed, stats):
    rng = random.Random(seed)
    try:
        reader, writer = await asyncio.open_connection('127.0.0.1', port)
        for _ in range(rounds):
            message = bytes(rng.getrandbits(8) for _ in range(rng.randint(1, 512)))
            writer.write(message)
            await writer.drain()
            got = await reader.readexactly(len(message))
            stats['mismatched'] += sum(a != b for a, b in zip(got, message))
            stats['trips'] += 1
        writer.close()
        await writer.wait_closed()
    except Exception:
        stats['errors'] += 1

async def main(port, clients, rounds):
    stats = {'trips': 0, 'errors': 0, 'mismatched': 0}
    start = time.monotonic()
    await asyncio.gather(*(client(port, rounds, i, stats) for i in range(clients)))
    seconds = time.monotonic() - start
    print('%d %.3f %d %d' % (stats['trips'], seconds, stats['errors'], stats['mismatched']))

asyncio.run(main(int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])))
