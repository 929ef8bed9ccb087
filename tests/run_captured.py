"""subprocess.run with the output captured as text, shared by the test scripts that start Wine.

The output goes through files, not pipes: a Wine program that finds no wineserver running starts
one, with the prefix's services, and they inherit its output. A pipe would stay open until they
have ended, a second or more after the program, on every call; the files are read once the
program itself has ended.
"""
import io
import subprocess
import tempfile


def run_captured(args, errors="strict", **kwargs):
    """The result of subprocess.run(args, **kwargs), with stdout and stderr read as UTF-8 (with
    universal newlines, as text=True reads them); errors as for bytes.decode."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        code = subprocess.run(args, stdout=out, stderr=err, **kwargs).returncode
        texts = []
        for file in (out, err):
            file.seek(0)
            with io.TextIOWrapper(file, encoding="utf-8", errors=errors) as text:
                texts.append(text.read())
    return subprocess.CompletedProcess(args, code, *texts)
