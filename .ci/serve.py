"""Serves a folder over plain http on a loopback port of its own, as a
download site would, until it is killed; prints the port first.

    python3 -u .ci/serve.py FOLDER"""

import functools
import http.server
import sys

handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
with http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler) as server:
    print(server.server_address[1])
    server.serve_forever()
