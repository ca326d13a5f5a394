#!/usr/bin/env python3
"""A delaying TCP relay on loopback, for the benchmark's latency case and its 20 ms transports.

Usage: relay.py --listen PORT --to PORT [--delay-ms 10]

Accepts connections on 127.0.0.1:LISTEN and forwards each to 127.0.0.1:TO.
Every chunk is delivered DELAY ms after it was read, in each direction, in
order; chunks in flight overlap, so the delay adds latency, not a rate limit.
A new connection costs one round trip before any byte moves (the handshake
the kernel completes at once on loopback): DELAY for the way to the server
and DELAY for the way back. The bytes pass as they are, so TLS (and HTTP/2
inside it) goes end to end. Python standard library only; loopback only.
"""

import argparse
import asyncio
import signal
import socket

CHUNK = 256 * 1024
LOOPBACK = "127.0.0.1"


async def pump(reader, writer, delay):
    """Reads chunks as they come and writes each one `delay` seconds later."""
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def deliver():
        while True:
            due, data = await queue.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if data is None:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(data)
            await writer.drain()

    delivery = asyncio.create_task(deliver())
    try:
        while True:
            data = await reader.read(CHUNK)
            queue.put_nowait((loop.time() + delay, data or None))
            if not data:
                break
            if delivery.done():
                break
        await delivery
    except (ConnectionError, asyncio.CancelledError):
        delivery.cancel()
        raise


async def relay(client_reader, client_writer, target_port, delay):
    upstream_writer = None
    try:
        client_writer.get_extra_info("socket").setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        await asyncio.sleep(delay)  # the SYN on its way to the server
        upstream_reader, upstream_writer = await asyncio.open_connection(LOOPBACK, target_port)
        upstream_writer.get_extra_info("socket").setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        await asyncio.sleep(delay)  # and its answer on the way back
        await asyncio.gather(pump(client_reader, upstream_writer, delay),
                             pump(upstream_reader, client_writer, delay))
    except (ConnectionError, OSError):
        pass
    finally:
        for w in (client_writer, upstream_writer):
            if w is not None:
                w.close()


async def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--listen", type=int, required=True)
    parser.add_argument("--to", type=int, required=True)
    parser.add_argument("--delay-ms", type=float, default=10.0)
    args = parser.parse_args()
    delay = args.delay_ms / 1000.0

    server = await asyncio.start_server(lambda r, w: relay(r, w, args.to, delay), LOOPBACK, args.listen,
                                        reuse_address=True, backlog=256)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGINT, signal.SIGTERM):
        loop.add_signal_handler(sig, stop.set)
    async with server:
        await stop.wait()


if __name__ == "__main__":
    asyncio.run(main())
