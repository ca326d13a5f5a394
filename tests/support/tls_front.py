#!/usr/bin/env python3
"""A TLS front for the scripted test server.

Usage: tls_front.py CERT KEY BACKEND_PORT

Listens on 127.0.0.1 (a free port, printed as the first line on standard
output), ends TLS for every connection with CERT/KEY and relays the plain bytes
to 127.0.0.1:BACKEND_PORT on a connection of its own, so that each client
connection is one connection of the scripted server. Stops when standard input
closes (its parent has gone).
"""
import select
import socket
import ssl
import sys
import threading


def relay(client, port, context):
    try:
        tls = context.wrap_socket(client, server_side=True)
    except (ssl.SSLError, OSError):
        client.close()  # the peer refused the certificate, or went away
        return
    try:
        backend = socket.create_connection(("127.0.0.1", port))
    except OSError:
        tls.close()
        return
    backend.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    try:
        while True:
            # Bytes already decrypted inside the TLS object are not seen by select.
            ready = [tls] if tls.pending() else select.select([tls, backend], [], [])[0]
            if tls in ready:
                data = tls.recv(65536)
                if not data:
                    break
                backend.sendall(data)
            if backend in ready:
                data = backend.recv(65536)
                if not data:
                    break
                tls.sendall(data)
    except (ssl.SSLError, OSError):
        pass
    finally:
        try:
            tls.unwrap()  # close_notify, so a body read to the close ends cleanly
        except (ssl.SSLError, OSError, ValueError):
            pass
        tls.close()
        backend.close()


def main():
    cert, key, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    print(listener.getsockname()[1], flush=True)

    def accept():
        while True:
            client, _ = listener.accept()
            threading.Thread(target=relay, args=(client, port, context), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    sys.stdin.read()


if __name__ == "__main__":
    main()
