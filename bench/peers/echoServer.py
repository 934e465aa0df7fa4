# The echo server of bench/smalltalk/echoServer.st in Python asyncio:
# python3 echoServer.py PORT
import asyncio, sys

async def echo(reader, writer):
    while True:
        data = await reader.read(65536)
        if not data:
            break
        writer.write(data)
        await writer.drain()
    writer.close()

async def main(port):
    server = await asyncio.start_server(echo, '127.0.0.1', port, backlog=256)
    print('listening', flush=True)
    async with server:
        await server.serve_forever()

asyncio.run(main(int(sys.argv[1])))
