"""A real web server."""

from collections import namedtuple

Request = namedtuple("Request", "client host target range status sent connection")


class Nginx:
    """Serves the files given to `put` on every address of a host. `directives` go into its server block."""

    def __init__(self, host, directives="", port=80):
        self.host = host
        self.port = port
        self._folder = host.folder / f"nginx-{port}"
        self._access_log = host.folder / f"nginx-{port}-access.log"
        self.root = self._folder / "root"
        self.root.mkdir(parents=True)
        kinds = ("client_body", "proxy", "fastcgi", "uwsgi", "scgi")
        (self._folder / "nginx.conf").write_text(f"""
            daemon off; master_process off; user root; pid nginx.pid; error_log stderr;
            events {{}}
            http {{
                {"".join(f"{kind}_temp_path {kind};" for kind in kinds)}
                log_format lab escape=none
                    '$remote_addr\\t$host\\t$request_uri\\t$http_range\\t$status\\t$body_bytes_sent\\t$connection';
                access_log {self._access_log} lab;
                sendfile on;
                server {{ listen {port}; root root; {directives} }}
            }}""")
        self.start()

    def start(self):
        self._process = self.host.start("nginx", "-e", "stderr", "-p", self._folder, "-c", "nginx.conf")
        self.host.wait_for_port(self.port)

    def stop(self):
        self._process.kill()

    def put(self, path, content):
        file = self.root / path.lstrip("/")
        file.parent.mkdir(parents=True, exist_ok=True)
        file.write_bytes(content)
        return file

    def requests(self):
        """The requests that have ended, oldest first."""
        rows = (line.split("\t") for line in self._access_log.read_text(errors="replace").split("\n")[:-1])
        return [Request(*row[:4], *map(int, row[4:])) for row in rows]
