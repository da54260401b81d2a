"""A folder served over plain http on a loopback port of its own, as a
download site would serve it, by a thread of the check, until it ends."""

import atexit
import functools
import http.server
import threading


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    """Serves files, keeping each request's line off the check's output."""

    def log_message(self, *_):
        pass


def serve(folder):
    """Serves folder, which need not exist yet, until the check ends: its URL."""
    handler = functools.partial(QuietHandler, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    atexit.register(server.shutdown)
    return f"http://127.0.0.1:{server.server_address[1]}"
