"""An RFC 3161 timestamp server on 127.0.0.1 for the signing tests, made of `openssl ts -reply`.
Importing it does nothing but define."""
import http.server
import subprocess
import threading


class TimestampServer:
    """An RFC 3161 responder on 127.0.0.1, made of `openssl ts -reply`."""

    def __init__(self, pki, folder):
        """Signs with pki's TSA certificate; keeps its own files in folder."""
        self.folder = folder
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "tsaserial").write_text("01\n")
        (folder / "tsa.cnf").write_text(f"""[tsa]
default_tsa = tsa_config
[tsa_config]
serial = {folder}/tsaserial
signer_cert = {pki}/tsa.pem
certs = {pki}/ca.pem
signer_key = {pki}/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
""")

    def __enter__(self):
        folder = self.folder

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers["Content-Length"]))
                (folder / "query.tsq").write_bytes(query)
                subprocess.run(["openssl", "ts", "-reply", "-config", folder / "tsa.cnf", "-queryfile",
                                folder / "query.tsq", "-out", folder / "reply.tsr"], check=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                reply = (folder / "reply.tsr").read_bytes()
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def log_message(self, *args):
                pass

        self.server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return f"http://127.0.0.1:{self.server.server_port}/"

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()
